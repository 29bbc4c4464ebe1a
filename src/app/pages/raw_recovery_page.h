#pragma once
// The raw recovery page without its window: loads signature files, carves the selected volume
// on a worker with Pause, Resume and Stop, shows the finds as a check-box tree (category, then
// extension, then each find) beside the list of the clicked folder's finds, and saves the checked
// finds. Its view is apps/gui/raw_recovery_page.h.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/page_texts.h"
#include "app/progress_meter.h"
#include "fs/file_system.h"
#include "image/wizard_state.h"
#include "platform/recording_sink.h"
#include "platform/ui_sink.h"
#include "platform/worker.h"
#include "raw/carver.h"
#include "results/check_tree.h"
#include "results/live_files.h"
#include "results/scan_session.h"
#include "volumes/volume_entry.h"

namespace vdrec::app {

class SignatureEditorPage;

class RawRecoveryPage {
public:
    // `defaultSignaturePath`: "FileSetting.txt" beside the program unless a caller says otherwise.
    RawRecoveryPage(image::WizardState& state, platform::UiSink& sink, const volumes::VolumeEntry& volume,
                    std::function<void()> onBack = {}, std::optional<std::string> defaultSignaturePath = std::nullopt);
    ~RawRecoveryPage();
    RawRecoveryPage(const RawRecoveryPage&) = delete;
    RawRecoveryPage& operator=(const RawRecoveryPage&) = delete;

    // --- commands ---
    // "...": false (after the message) while a scan runs; the view then asks for a file.
    bool browse();
    // The file the user picked with "..."; ignored unless it exists.
    void signatureFileChosen(const std::string& path);
    void parse();
    void pause();
    void resume();
    void stop();
    // The settings button: the signature editor to show modally, or null when refused.
    std::unique_ptr<SignatureEditorPage> openSignatureEditor();
    void labelClick(results::ItemId item);
    void setChecked(results::ItemId item, bool checked);
    void save();
    // True when the page has left (the parent is shown, this object is to be destroyed).
    bool back();
    // Escape is Back.
    bool escape() { return back(); }
    // The close box and Escape: true when the user confirmed and the application should end.
    bool close();

    size_t pumpWorker() { return worker_.pump(); }
    void waitForWorker() { worker_.join(); }
    platform::Worker& worker() { return worker_; }
    // The finds, once no scan runs (null before the first Parse).
    const raw::Carver* carver() const { return carver_.get(); }
    // The running job's count, rate and time left; empty when there is nothing to say.
    std::string progressText() const { return running ? meter_.text() : std::string(); }
    bool pauseEnabled() const { return running && worker_.running() && !worker_.paused(); }
    bool resumeEnabled() const { return running && worker_.running() && worker_.paused(); }

    // --- what the view shows ---
    struct ListRow {
        std::string text;
        results::ItemId item = results::kNoItem;
        uint64_t length = 0;
        std::string state;  // how its length is known: raw::findState
    };
    std::string defaultSignaturePath;
    std::string signaturePath;  // the text field
    bool loadDefaultItems = true;
    // "List only": Parse lists the finds and Save writes the checked ones. Unticked, Parse asks for
    // a folder first and writes every find as it is made.
    bool listOnly = true;
    // Carve only what the volume's file system marks free; offered (and ticked) when the volume
    // holds a file system vdrec reads. Finds that are copies of listed files are not written.
    bool freeSpaceOffered = false;
    bool freeSpaceOnly = false;
    bool parseEnabled = true;
    bool settingsEnabled = true;
    bool pathEnabled = true;
    bool progressVisible = false;
    bool runButtonsVisible = false;
    bool backEnabled = true;
    bool saveEnabled = true;
    bool running = false;
    results::CheckTree tree;
    results::ItemId rootItem = results::kNoItem;
    std::vector<ListRow> listRows;
    bool visible = true;

private:
    void startScan(std::optional<std::string> outputFolder);
    // On the worker: the file system's free space as the carver's ranges; false after a message.
    bool restrictToFreeSpace();
    // Writes a find unless it copies a live file; false when it could not be written whole.
    bool saveFind(const raw::FoundFile& file, const std::string& folder, uint64_t& liveCopies);
    // Ends a Parse that scanned nothing.
    void endWithoutScan();
    void buildFolders();
    void addFind(const raw::FoundFile& file, uint64_t categoryCount);
    results::ItemId extensionFolder(size_t category, const std::string& extension);
    std::vector<size_t> checkedFinds() const;
    void stopAndJoin();

    image::WizardState& state_;
    platform::UiSink& sink_;
    volumes::VolumeEntry volume_;
    std::function<void()> onBack_;
    std::unique_ptr<raw::Carver> carver_;
    std::vector<results::ItemId> categoryItems_;
    // The extension folders under each category, in the order their first finds came.
    struct ExtensionFolder {
        std::string extension;
        results::ItemId item = results::kNoItem;
        uint64_t count = 0;
    };
    std::vector<std::vector<ExtensionFolder>> extensionFolders_;
    // The find each file item stands for.
    std::vector<std::pair<results::ItemId, size_t>> findItems_;
    fs::FileSystem fileSystem_ = fs::FileSystem::None;
    // Takes the file system scan's own messages, which are not this page's to show.
    platform::RecordingSink sessionSink_;
    std::unique_ptr<results::ScanSession> session_;
    std::unique_ptr<results::LiveFiles> liveFiles_;
    ProgressMeter meter_{sink_};
    platform::PausableSink workerSink_{meter_, worker_};
    // Declared last: destroyed first, while everything its job uses still exists.
    platform::Worker worker_;
};

}  // namespace vdrec::app
