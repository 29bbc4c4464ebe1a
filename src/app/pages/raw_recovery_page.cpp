/*
 * Carves one volume for files by their signatures and saves what it finds. Parse loads the
 * signature files into a new raw::Carver, works out the size of the area from the volume, asks for
 * an output folder unless List only is ticked, and starts the worker. On the worker, each find
 * goes back to the page thread through callOnPage, which adds it to the check tree (root,
 * category, extension, find) and records which find each file item stands for. When a folder was
 * chosen, each find is also written as soon as it is made. When free space is ticked, the worker
 * first scans the file system's live files, limits the carver to free extents and skips finds that
 * copy a listed file. Save later writes the checked finds on the same worker.
 */
#include "app/pages/raw_recovery_page.h"

#include <sys/stat.h>

#include <algorithm>
#include <unordered_map>

#include "app/pages/signature_editor_page.h"
#include "fs/registry.h"
#include "image/image_reader.h"
#include "platform/text_format.h"
#include "raw/carve_area.h"
#include "raw/signature_file.h"
#include "results/save_walk.h"
#include "volumes/volume_filter.h"

namespace vdrec::app {

namespace {

constexpr std::string_view kProcessing = "Processing.....";
// The constructor passes this text, like raw::kCarveDone, to the meter's sayWhenStopped, paired
// with kStoppedShowingFound.
constexpr std::string_view kWorkerEnded = "Scanning processing done.Select save button to save the data";
constexpr std::string_view kReadingFreeSpace = "Reading the file system's map of free space.....";
constexpr std::string_view kFreeSpaceUnknown =
    "The file system's allocation map could not be read; free space is not known.";

// For example, a count of 3 gives "3 found files are copies of files the volume lists; they were
// not written."
std::string liveCopiesMessage(uint64_t count) {
    return std::to_string(count) + " found files are copies of files the volume lists; they were not written.";
}

// False when stat fails or the path is a directory or other non-regular entry, so a missing file
// is never taken as the signature file.
bool isRegularFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

RawRecoveryPage::RawRecoveryPage(image::WizardState& state, platform::UiSink& sink, const volumes::VolumeEntry& volume,
                                 std::function<void()> onBack, std::optional<std::string> defaultPath)
    : state_(state), sink_(sink), volume_(volume), onBack_(std::move(onBack)) {
    // A caller's path wins; otherwise raw::defaultSignaturePath(). The text field starts out
    // naming the same file.
    defaultSignaturePath = defaultPath ? *defaultPath : raw::defaultSignaturePath();
    signaturePath = defaultSignaturePath;
    // A volume whose file system vdrec reads can be carved in its free space only.
    if (state_.reader && volume_.startSector >= 0 && !volume_.device)
        fileSystem_ = fs::probeFileSystem(
            image::DeviceSlice::toEnd(*state_.reader, static_cast<uint64_t>(volume_.startSector) * image::kSectorSize));
    // Both flags start true only when the probe found a file system. The probe runs only with a
    // reader, a non-negative start sector and a volume that is not a device, so otherwise both
    // stay false.
    freeSpaceOffered = freeSpaceOnly = fileSystem_ != fs::FileSystem::None;
    meter_.sayWhenStopped(std::string(kWorkerEnded), std::string(kStoppedShowingFound));
    meter_.sayWhenStopped(std::string(raw::kCarveDone), std::string(kStoppedShowingFound));
    sink_.status(kRawRecoveryIntro);
}

RawRecoveryPage::~RawRecoveryPage() { stopAndJoin(); }

// Stops the carver first so that a run in progress can return, then stops and joins the worker.
// Back, Close and the destructor all come through here.
void RawRecoveryPage::stopAndJoin() {
    if (carver_) carver_->stop();
    worker_.stop();
    worker_.join();
}

// Refusing here keeps the signature path steady while a Parse reads it.
bool RawRecoveryPage::browse() {
    if (running) {
        sink_.message(kWaitForRunningProcess);
        return false;
    }
    return true;
}

void RawRecoveryPage::signatureFileChosen(const std::string& path) {
    if (!running && isRegularFile(path)) signaturePath = path;
}

// Every exit after running is set goes through endWithoutScan, which turns the buttons back on.
// Only a successful start leaves them to the worker's last callOnPage.
void RawRecoveryPage::parse() {
    if (running) {
        sink_.message(kWaitForRunningProcess);
        return;
    }
    progressVisible = runButtonsVisible = true;
    running = true;
    parseEnabled = settingsEnabled = false;
    // Each Parse carves with the signatures it loads now, never with a previous run's as well.
    carver_.reset();

    // The default file and the field naming the same file load it once, not twice.
    const std::string defaultPath = loadDefaultItems ? defaultSignaturePath : std::string();
    // With the defaults unticked, defaultPath is empty, so only the field's file is loaded.
    if (loadDefaultItems) sink_.status(kProcessing);
    const raw::LoadedSignatures loaded = raw::loadSignatureFiles(defaultPath, signaturePath, sink_);
    // Clearing the path makes the check below refuse a run that wanted the default signatures.
    if (loaded.defaultInvalid) defaultSignaturePath.clear();
    if (loadDefaultItems || !signaturePath.empty()) {
        // carver_ was reset above, so a carver that reads through state_.reader is made whenever
        // any signatures are wanted. Without a reader the Parse ends.
        if (!carver_ || loadDefaultItems) {
            if (!state_.reader) {
                endWithoutScan();
                return;
            }
            carver_ = std::make_unique<raw::Carver>(*state_.reader);
        }
        carver_->addSignatures(loaded.records);
    }
    // A user file that failed ends the Parse even when the default file loaded.
    if (loaded.userFailed) {
        endWithoutScan();
        return;
    }
    if ((loadDefaultItems && defaultSignaturePath.empty()) || !carver_ || carver_->signatures().empty()) {
        sink_.message("Enter the info file first..");
        endWithoutScan();
        return;
    }
    // A negative result from leadingMegabytes is clamped to 0 before the cast, so it cannot wrap
    // to a huge unsigned size.
    const auto megabytes = static_cast<uint64_t>(std::max<int64_t>(volumes::leadingMegabytes(volume_.sizeText), 0));
    // The volume's sector count where it has one (the volume page fits it to the disk): its size
    // text says "0" under 1 MiB.
    const uint64_t bytes = volume_.sectorCount != 0
                               ? volumes::volumeBytes(volume_)
                               : raw::carveAreaBytes(volume_.startSector, megabytes, state_.totalSectors);
    // An area of zero bytes ends the Parse after a message.
    if (bytes == 0) {
        sink_.message(raw::kZeroSizeVolume);
        endWithoutScan();
        return;
    }
    // The folder is asked for only when finds are written as they are made; cancelling, or an
    // empty answer, ends the Parse.
    std::optional<std::string> outputFolder;
    if (!listOnly) {
        outputFolder = sink_.pickFolder(kChooseFolder);
        if (!outputFolder || outputFolder->empty()) {
            endWithoutScan();
            return;
        }
    }
    // The carve starts at the volume's first sector. The meter counts the same bytes that the
    // carver covers.
    carver_->setArea(volume_.startSector, bytes);
    carver_->setListOnly(listOnly);
    pathEnabled = false;
    meter_.begin(ProgressMeter::Unit::Bytes, bytes);
    startScan(outputFolder);
}

// Runs on the worker and reports through workerSink_. The copied volume carries the probed file
// system's name so that the session scans that file system. The scan is Standard, limited to live
// files, and its messages go to sessionSink_.
bool RawRecoveryPage::restrictToFreeSpace() {
    workerSink_.status(kReadingFreeSpace);
    volumes::VolumeEntry volume = volume_;
    volume.fileSystem = std::string(fs::fileSystemName(fileSystem_));
    // The file system's own scan messages ("Scanning processing done...") are not this page's.
    session_ = results::ScanSession::create(volume, state_, sessionSink_);
    std::optional<std::vector<fs::VolumeExtent>> free;
    // The free space and the live files are all carving free space needs of the file system.
    results::AdvancedChoice liveFiles;
    liveFiles.liveFilesOnly = true;
    if (session_ && session_->run(results::ScanMode::Standard, liveFiles)) free = session_->freeSpace();
    // When the scan or its free-space map fails, the caller skips the carve but still reports and
    // re-enables the page.
    if (!free) {
        workerSink_.message(kFreeSpaceUnknown);
        return false;
    }
    std::vector<raw::ByteRange> ranges;
    ranges.reserve(free->size());
    for (const fs::VolumeExtent& extent : *free) ranges.push_back({extent.offset, extent.length});
    carver_->setRanges(std::move(ranges));
    // A split JPEG's second piece starts on a cluster of the file system.
    carver_->setClusterBytes(raw::clusterBytesOfRanges(carver_->ranges()));
    // Kept for saveFind, which compares each find against the live files through the session's
    // adapter.
    liveFiles_ = std::make_unique<results::LiveFiles>(session_->adapter());
    return true;
}

// A find whose content a live file already holds counts as written. It raises liveCopies and
// returns true, so it is never counted as a failure. Any other find succeeds only when the save
// had error 0 and no failed read.
bool RawRecoveryPage::saveFind(const raw::FoundFile& found, const std::string& folder, uint64_t& liveCopies) {
    // A JPEG listed by its structure alone is decoded first: it may be split, or not whole.
    const raw::FoundFile file = carver_->settled(found);
    if (liveFiles_ && liveFiles_->holds(file.length, [&](uint64_t offset, uint8_t* into, size_t size) {
            return carver_->readFound(file, offset, into, size);
        })) {
        ++liveCopies;
        return true;
    }
    const raw::SavedFind saved = carver_->save(file, folder);
    return saved.error == 0 && !saved.readFailed;
}

void RawRecoveryPage::endWithoutScan() {
    backEnabled = saveEnabled = true;
    parseEnabled = settingsEnabled = pathEnabled = true;
    progressVisible = runButtonsVisible = false;
    running = false;
    sink_.status(kRawScanEnded);
}

// categoryItems_[i] is the folder of the carver's category i, and extensionFolders_ gets one empty
// list per category. addFind and extensionFolder rely on both.
void RawRecoveryPage::buildFolders() {
    tree.clear();
    listRows.clear();
    categoryItems_.clear();
    extensionFolders_.clear();
    findItems_.clear();
    rootItem =
        tree.insert(results::kNoItem, std::string(raw::kRawRecoveryRoot), results::ItemIcon::Folder, std::nullopt);
    for (const raw::Category& category : carver_->categories())
        categoryItems_.push_back(tree.insert(rootItem, category.name, results::ItemIcon::Folder, std::nullopt));
    extensionFolders_.resize(categoryItems_.size());
    tree.setExpanded(rootItem, true);
}

// Searches the category's folders linearly and creates one on its extension's first find. Every
// call raises the count and relabels the folder: a second "jpg" find sets count 2 and text
// categoryText({"jpg", 2}).
results::ItemId RawRecoveryPage::extensionFolder(size_t category, const std::string& extension) {
    std::vector<ExtensionFolder>& folders = extensionFolders_[category];
    auto folder = std::find_if(folders.begin(), folders.end(),
                               [&](const ExtensionFolder& f) { return f.extension == extension; });
    if (folder == folders.end()) {
        const results::ItemId item =
            tree.insert(categoryItems_[category], extension, results::ItemIcon::Folder, std::nullopt);
        folders.push_back({extension, item, 0});
        folder = folders.end() - 1;
    }
    ++folder->count;
    tree.item(folder->item).text = raw::categoryText({extension, folder->count});
    return folder->item;
}

// A category outside the tree is ignored. The new item is paired with the index of the carver's
// last find at the time this runs.
void RawRecoveryPage::addFind(const raw::FoundFile& file, uint64_t categoryCount) {
    if (file.category >= categoryItems_.size()) return;
    raw::Category counted{carver_->categories()[file.category].name, categoryCount};
    tree.item(categoryItems_[file.category]).text = raw::categoryText(counted);
    const results::ItemId folder = extensionFolder(file.category, file.extension);
    const results::ItemId item = tree.insert(folder, file.name, results::ItemIcon::File, std::nullopt);
    findItems_.emplace_back(item, carver_->foundFiles().size() - 1);
}

// freeOnly is read on the page thread before the worker starts, so ticking the box later has no
// effect on this run.
void RawRecoveryPage::startScan(std::optional<std::string> outputFolder) {
    buildFolders();
    const bool freeOnly = freeSpaceOffered && freeSpaceOnly;
    worker_.start(
        [this, freeOnly, outputFolder] {
            worker_.callOnPage([this] {
                backEnabled = saveEnabled = false;
                sink_.status(kProcessing);
            });
            // The counters live on the worker's stack and onFound captures them by reference.
            // onFound is cleared below before they go away.
            uint64_t written = 0, notWritten = 0, liveCopies = 0;
            carver_->onFound = [&](const raw::FoundFile& file, const raw::Category& category) {
                const uint64_t count = category.count;
                worker_.callOnPage([this, &file, count] { addFind(file, count); });
                if (!outputFolder) return;
                // Live copies are subtracted only in the report: 10 finds with 2 live copies and 1
                // failure report reportSaved(8, 1).
                ++written;
                if (!saveFind(file, *outputFolder, liveCopies)) ++notWritten;
            };
            if (!freeOnly || restrictToFreeSpace()) {
                if (freeOnly) workerSink_.status(kProcessing);
                carver_->run(workerSink_);
            }
            carver_->onFound = nullptr;
            if (outputFolder) results::reportSaved(workerSink_, written - liveCopies, notWritten);
            if (liveCopies != 0) workerSink_.message(liveCopiesMessage(liveCopies));
            // Runs whether the carve finished, was stopped or was skipped, so the page always
            // leaves the running state.
            worker_.callOnPage([this] {
                meter_.end();
                backEnabled = saveEnabled = true;
                // Another Parse may follow, with other signatures.
                parseEnabled = settingsEnabled = pathEnabled = true;
                meter_.status(kWorkerEnded);
                progressVisible = runButtonsVisible = false;
                running = false;
            });
        },
        [this] { carver_->stop(); });
}

void RawRecoveryPage::pause() {
    if (!worker_.running()) return;
    worker_.pause();
    sink_.status("Pause button pressed.");
}

void RawRecoveryPage::resume() {
    if (!worker_.running()) return;
    worker_.resume();
    sink_.status("Resume button pressed.");
}

// The meter is marked before the worker stops, so the texts registered with sayWhenStopped apply.
void RawRecoveryPage::stop() {
    if (!worker_.running()) return;
    meter_.markStopped();
    worker_.stop();
    sink_.status("Stop button pressed.Please wait for the process to stop");
}

std::unique_ptr<SignatureEditorPage> RawRecoveryPage::openSignatureEditor() {
    if (running) {
        sink_.message(kWaitForRunningProcess);
        return nullptr;
    }
    return std::make_unique<SignatureEditorPage>(sink_);
}

// Clicking a file item selects it and leaves the list empty. A folder is walked with a stack whose
// children are pushed in reverse, so they pop in tree order. Rows with no matching find keep
// length 0 and an empty state.
void RawRecoveryPage::labelClick(results::ItemId item) {
    if (!tree.contains(item)) return;
    tree.selected = item;
    listRows.clear();
    if (tree.item(item).icon != results::ItemIcon::Folder) return;
    std::unordered_map<results::ItemId, size_t> findOf;
    for (const auto& [findItem, find] : findItems_) findOf.emplace(findItem, find);
    // Every find below the folder, in tree order: a category lists the finds of all its extensions.
    std::vector<results::ItemId> pending{item};
    while (!pending.empty()) {
        const results::ItemId at = pending.back();
        pending.pop_back();
        const results::TreeItem& row = tree.item(at);
        if (row.icon != results::ItemIcon::Folder) {
            ListRow listed{row.text, at, 0, {}};
            if (const auto find = findOf.find(at);
                find != findOf.end() && find->second < carver_->foundFiles().size()) {
                const raw::FoundFile& file = carver_->foundFiles()[find->second];
                listed.length = file.length;
                listed.state = raw::findState(file);
            }
            listRows.push_back(std::move(listed));
            continue;
        }
        pending.insert(pending.end(), row.children.rbegin(), row.children.rend());
    }
}

void RawRecoveryPage::setChecked(results::ItemId item, bool checked) {
    if (tree.contains(item)) tree.setCheck(item, checked);
}

// Finds come out in the order their items were added, which is the order they were found.
std::vector<size_t> RawRecoveryPage::checkedFinds() const {
    std::vector<size_t> finds;
    for (const auto& [item, find] : findItems_)
        if (tree.contains(item) && tree.getCheck(item)) finds.push_back(find);
    return finds;
}

// An empty selection is reported before the running check, so it is shown even while a scan runs.
void RawRecoveryPage::save() {
    const std::vector<size_t> finds = checkedFinds();
    if (finds.empty()) {
        sink_.message("Please select folder to continue the saving process.");
        return;
    }
    if (running) {
        sink_.message(kWaitForRunningProcess);
        return;
    }
    const auto folder = sink_.pickFolder(kChooseFolder);
    if (!folder || folder->empty()) return;
    running = true;
    backEnabled = saveEnabled = false;
    progressVisible = true;
    meter_.begin(ProgressMeter::Unit::Items, 0, "files");
    worker_.start(
        [this, finds, folder = *folder] {
            workerSink_.progressRange(0, static_cast<int64_t>(finds.size()));
            uint64_t notWritten = 0, liveCopies = 0;
            uint64_t done = 0;
            for (size_t find : finds) {
                // Stop is checked between files, so the file being written is finished first.
                if (worker_.stopRequested()) break;
                const raw::FoundFile& file = carver_->foundFiles()[find];
                workerSink_.status("saving File  " + folder + "/" + file.name);
                if (!saveFind(file, folder, liveCopies)) ++notWritten;
                workerSink_.progressPosition(static_cast<int64_t>(++done));
            }
            // A stopped save is not "work done": it says how far it came.
            if (worker_.stopRequested())
                workerSink_.message(platform::format("Stopped. %llu of %zu files were saved.",
                                                     static_cast<unsigned long long>(done - notWritten - liveCopies),
                                                     finds.size()));
            else
                results::reportSaved(workerSink_, finds.size() - liveCopies, notWritten);
            // With 5 files done, 1 failure and 1 live copy, a stopped save reports "Stopped. 3 of
            // N files were saved."
            if (liveCopies != 0) workerSink_.message(liveCopiesMessage(liveCopies));
            worker_.callOnPage([this] {
                meter_.end();
                backEnabled = saveEnabled = true;
                progressVisible = false;
                running = false;
            });
        },
        [] {});
}

// onBack_ is moved into a local before it is called, so the call may destroy the page safely.
bool RawRecoveryPage::back() {
    if (!backEnabled || running) {
        sink_.message(kWaitForRunningProcess);
        return false;
    }
    stopAndJoin();
    visible = false;
    auto leave = std::move(onBack_);
    if (leave) leave();  // may destroy this page: nothing of it is touched below
    return true;
}

// The worker is stopped and joined only after the user confirms; a refusal leaves the scan
// running.
bool RawRecoveryPage::close() {
    if (!sink_.question(kCloseQuestion)) return false;
    stopAndJoin();
    return true;
}

}  // namespace vdrec::app
