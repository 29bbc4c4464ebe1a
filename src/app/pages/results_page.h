#pragma once
// The results page without its window: set-up, the scan worker, Pause, Resume, Stop, Back,
// close and exit, Save, double click and Search, over the results model of src/results. Its
// view is apps/gui/results_page.h.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/progress_meter.h"
#include "image/wizard_state.h"
#include "platform/ui_sink.h"
#include "platform/worker.h"
#include "results/file_preview.h"
#include "results/name_search.h"
#include "results/save_selection.h"
#include "results/save_walk.h"
#include "results/scan_session.h"
#include "volumes/volume_entry.h"

namespace vdrec::app {

class ResultsPage {
public:
    // Sets the page up and starts the scan worker. In Advanced mode `session` is the anchor
    // page's, already searched; otherwise null and the page creates its own.
    ResultsPage(image::WizardState& state, platform::UiSink& sink, const volumes::VolumeEntry& volume,
                results::ScanMode mode, std::unique_ptr<results::ScanSession> session = nullptr,
                results::AdvancedChoice choice = {}, std::function<void()> onBack = {});
    ~ResultsPage();
    ResultsPage(const ResultsPage&) = delete;
    ResultsPage& operator=(const ResultsPage&) = delete;

    // --- commands ---
    void pause();
    void resume();
    void stop();
    // True when the page has left: the parent is shown and this object is destroyed.
    bool back();
    // Escape is Back.
    bool escape() { return back(); }
    // The close box and Escape: true when the user confirmed and the application should end.
    bool close();
    // Enter runs Search from the search box; it never quits.
    void enter() { search(); }
    void save();
    // "Save to..." of a right-click menu: the item (or row) alone, whatever is ticked.
    void saveItem(results::ItemId item);
    void saveRow(size_t row);
    // A search hit's file, selected in the tree with its folders opened, and listed beside it.
    void showInTree(size_t row);
    // "ROOT/Docs/report.txt"
    std::string itemPath(results::ItemId item) const;
    std::string rowPath(size_t row) const;
    void search();
    // Tree and list input; ignored while a worker runs (the tree and list are inert then).
    void labelClick(results::ItemId item);
    void expand(results::ItemId item);
    void doubleClick(results::ItemId item);
    void listCheckClick(size_t row);
    // A tree check box: ticks or clears the item and everything below it.
    void treeCheckClick(results::ItemId item);
    void listHeaderClick();
    // "Show system files": the volume's metadata files in the root level.
    void setShowSystemFiles(bool show);
    bool showSystemFiles() const;
    // A list column's header: sorts by it, the other way round when it already was.
    void sortList(size_t column);
    // The list rows the filter bar lets through, in list order.
    std::vector<size_t> visibleRows() const;
    // The preview of a tree item or a list row (a search hit too); a message while a worker runs.
    results::FilePreview previewItem(results::ItemId item);
    results::FilePreview previewRow(size_t row);

    // The model, for the view to draw; only while no worker runs (see inert()).
    results::ResultsModel* model();
    bool inert() const { return workerRunning; }
    // The running job's count, rate and time left; empty when there is nothing to say.
    std::string progressText() const { return workerRunning ? meter_.text() : std::string(); }
    bool pauseEnabled() const { return workerRunning && !worker_.paused(); }
    bool resumeEnabled() const { return workerRunning && worker_.paused(); }
    size_t pumpWorker() { return worker_.pump(); }
    void waitForWorker() { worker_.join(); }
    platform::Worker& worker() { return worker_; }

    // --- what the view shows ---
    std::string volumeData;  // "Volume Data:"
    std::string searchText;  // the search box
    std::string outputFolder;
    results::ListFilter listFilter;  // the filter bar
    // The files the last save could not write whole; the end message names only the first few.
    std::vector<std::string> shortFiles;
    // The end of the last save, for the summary.
    struct SaveSummary {
        results::SaveReport report;
        std::string folder;    // where it was written
        std::string headline;  // "work done", or how many files fell short
    };
    std::optional<SaveSummary> lastSave;
    // Shows the summary in place of the end messages when the view has one.
    std::function<void(const SaveSummary&)> showSaveSummary;
    // What the ticks choose now, for the total beside the list.
    results::SaveTotals tickedTotals() const;
    // `shortFiles`, one path a line, for the copy button.
    std::string shortFilesText() const;
    bool progressVisible = true;
    bool pauseVisible = true;
    bool resumeVisible = true;
    bool stopVisible = true;
    bool backEnabled = false;
    bool workerRunning = false;
    bool searching = false;
    bool visible = true;

private:
    void startScan(results::ScanMode mode, results::AdvancedChoice choice);
    void endOfScan();
    bool refuseWhileRunning();
    // The output folder: nullopt when the user cancelled (nothing is said) or chose no folder.
    std::optional<std::string> pickOutputFolder();
    // Every save is confirmed here, with what it holds, before anything is written.
    bool confirmSave(const std::string& question);
    void runSave(const std::vector<results::SaveChoice>& choices, std::optional<fs::EntryRef> highlightedFolder);
    void finishSave(const results::SaveReport& report);
    void stopAndJoin();

    image::WizardState& state_;
    platform::UiSink& sink_;
    std::function<void()> onBack_;
    std::unique_ptr<results::ScanSession> session_;
    std::unique_ptr<results::NameSearch> search_;
    ProgressMeter meter_{sink_};
    platform::PausableSink workerSink_{meter_, worker_};
    // Declared last: destroyed first, while everything its job uses still exists.
    platform::Worker worker_;
};

}  // namespace vdrec::app
