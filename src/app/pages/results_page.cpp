/*
 * Runs the results page without its window. The constructor adopts or creates a ScanSession and
 * starts its scan on worker_, which reports through workerSink_ and hands endOfScan back via
 * callOnPage. While workerRunning is true, model() returns null, so tree, list, sort and preview
 * input does nothing, and Save, Back and Search answer with a wait message. Every save path (save,
 * saveItem, saveRow) ends in runSave: pick a folder, count, confirm, maybe include partly
 * overwritten files, walk, then finishSave. Search reuses the same worker with a NameSearch job,
 * and stopAndJoin ends any job before the page goes.
 */
#include "app/pages/results_page.h"

#include "app/page_texts.h"
#include "platform/folders.h"
#include "platform/text_format.h"

namespace vdrec::app {

ResultsPage::ResultsPage(image::WizardState& state, platform::UiSink& sink, const volumes::VolumeEntry& volume,
                         results::ScanMode mode, std::unique_ptr<results::ScanSession> session,
                         results::AdvancedChoice choice, std::function<void()> onBack)
    : state_(state), sink_(sink), onBack_(std::move(onBack)), session_(std::move(session)) {
    meter_.sayWhenStopped(std::string(fs::kScanDone), std::string(kStoppedShowingFound));
    meter_.sayWhenStopped("Searching Finished", std::string(kStoppedShowingFound));
    // An unlabelled volume is named by its size text instead.
    volumeData = volume.label.empty() ? volume.sizeText : volume.label;
    // Standard and Deep arrive with a null session and get one here; create can still fail, which
    // the next check handles.
    if (!session_) session_ = results::ScanSession::create(volume, state_, sink_);
    if (!session_) {
        // No worker starts: Back must stay usable.
        backEnabled = true;
        return;
    }
    // The volume's metadata files are for deep looks; they are a toggle away otherwise.
    session_->model().setShowSystemFiles(mode == results::ScanMode::Deep);
    session_->model().foldersFirst = true;
    // Called last, once the model's display settings are in place.
    startScan(mode, choice);
}

void ResultsPage::setShowSystemFiles(bool show) {
    if (auto* results = model()) results->setShowSystemFiles(show);
}

bool ResultsPage::showSystemFiles() const { return session_ && session_->model().showSystemFiles(); }

// Joining here keeps the worker's jobs, which capture this, from outliving the page.
ResultsPage::~ResultsPage() { stopAndJoin(); }

// Both jobs are asked to stop before the worker is stopped and joined, so whichever job is running
// can return and join does not wait on a full scan or search.
void ResultsPage::stopAndJoin() {
    if (session_) session_->requestStop();
    if (search_) search_->stopRequested = true;
    worker_.stop();
    worker_.join();
}

void ResultsPage::startScan(results::ScanMode mode, results::AdvancedChoice choice) {
    // Set before the job starts, so model() is already null when the worker begins filling the
    // model.
    workerRunning = true;
    // While the job runs the session reports through workerSink_; endOfScan puts sink_ back.
    session_->setSink(workerSink_);
    meter_.begin(ProgressMeter::Unit::Fraction);
    worker_.start(
        [this, mode, choice] {
            session_->run(mode, choice);
            // The end of the scan is handed to callOnPage, so the flags and sink are changed there
            // rather than on the worker thread.
            worker_.callOnPage([this] { endOfScan(); });
        },
        [this] { session_->requestStop(); });
}

void ResultsPage::endOfScan() {
    session_->setSink(sink_);
    meter_.end();
    backEnabled = true;
    // After a scan the progress bar and its buttons go away for good; only a search shows them
    // again.
    progressVisible = pauseVisible = resumeVisible = stopVisible = false;
    workerRunning = false;
}

// Null whenever there is no session or a job is running; every handler that goes through it is
// then a no-op.
results::ResultsModel* ResultsPage::model() { return session_ && !workerRunning ? &session_->model() : nullptr; }

// True means the caller must stop: the user has already been told to wait.
bool ResultsPage::refuseWhileRunning() {
    if (!workerRunning) return false;
    sink_.message(kWaitForRunningProcess);
    return true;
}

// Without a running job, Pause and Resume do nothing, not even a status line.
void ResultsPage::pause() {
    if (!workerRunning) return;
    worker_.pause();
    sink_.status(kPausePressed);
}

void ResultsPage::resume() {
    if (!workerRunning) return;
    worker_.resume();
    sink_.status(kResumePressed);
}

// Unlike Pause, Stop acts whenever a session exists; the meter is marked stopped only if a job is
// running.
void ResultsPage::stop() {
    if (!session_) return;
    session_->requestStop();
    if (search_) search_->stopRequested = true;
    if (workerRunning) meter_.markStopped();
    // A paused worker must see the request: release it.
    worker_.resume();
    sink_.status("stop button pressed.Please wait for the process to be stopped.");
}

// Refused while a job runs; otherwise the worker is joined before the page hides and hands control
// back.
bool ResultsPage::back() {
    if (refuseWhileRunning()) return false;
    stopAndJoin();
    visible = false;
    // Moved out first, so the callback survives this object's destruction and a second back()
    // calls nothing.
    auto leave = std::move(onBack_);
    if (leave) leave();  // may destroy this page: nothing of it is touched below
    return true;
}

// Answering No returns false and leaves any job running.
bool ResultsPage::close() {
    if (!sink_.question(kCloseQuestion)) return false;
    if (session_) session_->requestStop();
    sink_.status(kAllThreadsStopped);
    stopAndJoin();
    return true;
}

// outputFolder changes only on a valid pick, so a cancelled or invalid choice keeps the previous
// folder.
std::optional<std::string> ResultsPage::pickOutputFolder() {
    auto folder = sink_.pickFolder(kChooseFolder);
    if (!folder) return std::nullopt;  // Cancel is the user's answer, not a fault
    if (!platform::isFolder(*folder)) {
        sink_.message(kInvalidOutputFolder);
        return std::nullopt;
    }
    outputFolder = *folder;
    return folder;
}

bool ResultsPage::confirmSave(const std::string& question) { return sink_.question(question); }

// Empty totals while a job runs, matching model()'s rule.
results::SaveTotals ResultsPage::tickedTotals() const {
    if (!session_ || workerRunning) return {};
    return results::countChoices(session_->adapter(), results::tickedChoices(session_->model()));
}

// Order of choice: the ticked items; else the highlighted top item as a whole; else a highlighted
// valid entry; else a message and nothing is saved.
void ResultsPage::save() {
    if (refuseWhileRunning() || !session_) return;
    results::ResultsModel& results = session_->model();
    fs::FileSystemAdapter& adapter = session_->adapter();
    // The ticks choose what is saved, each below its folders from the volume's top. With nothing
    // ticked the highlighted item is saved: a folder's files straight into the output folder.
    std::vector<results::SaveChoice> choices = results::tickedChoices(results);
    std::optional<fs::EntryRef> highlightedFolder;
    if (choices.empty()) {
        const results::ItemId selected = results.tree.selected;
        if (selected == results.topItem && results.tree.contains(selected)) {
            // A choice of fs::kNoEntry stands for the top item itself.
            choices.push_back({fs::kNoEntry, {}});
        } else if (results.tree.contains(selected) && results.tree.item(selected).entry &&
                   adapter.isValid(*results.tree.item(selected).entry)) {
            const fs::EntryRef entry = *results.tree.item(selected).entry;
            // A folder goes to runSave separately, so its own files are counted and confirmed with
            // the folder question.
            if (adapter.saveKind(entry) == fs::SaveKind::Folder)
                highlightedFolder = entry;
            else
                choices.push_back({entry, {}});
        } else {
            sink_.message(kNothingToSave);
            return;
        }
    }
    runSave(choices, highlightedFolder);
}

// Ignores ticks; an unknown item or an invalid entry is dropped without a message.
void ResultsPage::saveItem(results::ItemId item) {
    if (refuseWhileRunning() || !session_) return;
    results::ResultsModel& results = session_->model();
    if (!results.tree.contains(item)) return;
    if (item == results.topItem) {
        runSave({{fs::kNoEntry, {}}}, std::nullopt);
        return;
    }
    const auto& entry = results.tree.item(item).entry;
    if (entry && session_->adapter().isValid(*entry)) runSave({{*entry, {}}}, std::nullopt);
}

// A row backed by a tree item is saved as that item; a search hit without one is saved by its
// entry alone.
void ResultsPage::saveRow(size_t row) {
    if (refuseWhileRunning() || !session_) return;
    const auto& rows = session_->model().list.rows();
    if (row >= rows.size()) return;
    if (session_->model().tree.contains(rows[row].treeItem))
        saveItem(rows[row].treeItem);
    else if (rows[row].entry != fs::kNoEntry && session_->adapter().isValid(rows[row].entry))
        runSave({{rows[row].entry, {}}}, std::nullopt);
}

void ResultsPage::runSave(const std::vector<results::SaveChoice>& choices,
                          std::optional<fs::EntryRef> highlightedFolder) {
    fs::FileSystemAdapter& adapter = session_->adapter();
    // Cancel here ends the save before anything is counted or asked.
    const auto folder = pickOutputFolder();
    if (!folder) return;

    results::SaveWalk walk(adapter, sink_);
    std::string question;
    int64_t count = 0;
    uint64_t overwritten = 0;
    if (highlightedFolder) {
        // countFiles also reports how many of those files are partly overwritten.
        count = static_cast<int64_t>(walk.countFiles(*highlightedFolder, &overwritten));
        // The adapter's rules pick which capitalisation of the question is shown.
        question = platform::format(
            adapter.rules().capitalisedConfirmation
                ? "Number of files found inside this folder = %lld .Do you want to continue dumping these files..?"
                : "number of files found inside this folder = %lld .Do you want to continue dumping these files..?",
            static_cast<long long>(count));
    } else {
        const results::SaveTotals totals = results::countChoices(adapter, choices);
        count = static_cast<int64_t>(totals.files);
        overwritten = totals.partlyOverwritten;
        question = "Save " + results::totalsText(totals) + " into " + *folder + "?";
    }
    // The range is set to the file count before the user confirms.
    sink_.progressRange(0, count);
    if (!confirmSave(question)) return;
    // Files some of whose blocks are other files' now are saved only when the user says so.
    walk.includeOverwritten = overwritten != 0 && sink_.question(results::partlyOverwrittenQuestion(overwritten));
    const results::SaveReport report =
        highlightedFolder ? walk.saveFolder(*highlightedFolder, *folder) : walk.saveChoices(choices, *folder);
    // The bar is set to the end once the walk returns, whatever the report says.
    sink_.progressPosition(count);
    finishSave(report);
}

// Climbs parent links until an id outside the tree, putting each text in front: "report.txt" under
// "Docs" under "ROOT" gives "ROOT/Docs/report.txt". Empty while a job runs or for an unknown item.
std::string ResultsPage::itemPath(results::ItemId item) const {
    if (!session_ || workerRunning) return {};
    const results::CheckTree& tree = session_->model().tree;
    std::string path;
    for (results::ItemId id = item; tree.contains(id); id = tree.item(id).parent)
        path = tree.item(id).text + (path.empty() ? "" : "/") + path;
    return path;
}

std::string ResultsPage::rowPath(size_t row) const {
    if (!session_ || workerRunning) return {};
    const auto& rows = session_->model().list.rows();
    if (row >= rows.size()) return {};
    if (session_->model().tree.contains(rows[row].treeItem)) return itemPath(rows[row].treeItem);
    return rows[row].texts[0];  // a search hit shows its path
}

// Splits the hit's path on '/' and follows it from the top item: "ROOT/Docs/report.txt" skips
// "ROOT", opens ROOT and finds "Docs", then opens Docs and finds "report.txt". A name missing on
// the way ends the walk with nothing selected.
void ResultsPage::showInTree(size_t row) {
    auto* results = model();
    if (!results || row >= results->list.rows().size()) return;
    // A copy, so it stays usable whatever the populate and labelClick calls below do to the list.
    const results::ListRow hit = results->list.rows()[row];
    if (hit.entry == fs::kNoEntry) return;
    // Down the hit's path from the top item, opening each folder on the way.
    std::vector<std::string> names;
    // "a/b" gives "a" (slash 1), then "b" (slash npos becomes 3), then start 4 ends the loop; a
    // trailing slash adds an empty last name.
    for (size_t start = 0, slash; start <= hit.texts[0].size(); start = slash + 1) {
        slash = hit.texts[0].find('/', start);
        if (slash == std::string::npos) slash = hit.texts[0].size();
        names.push_back(hit.texts[0].substr(start, slash - start));
    }
    results::ItemId at = results->topItem;
    for (size_t k = 1; k < names.size() && results->tree.contains(at); ++k) {
        // Only items with an entry are populated; each is expanded before its children are
        // searched.
        if (results->tree.item(at).entry) results->populate(at, true, false);
        results->tree.setExpanded(at, true);
        results::ItemId next = results::kNoItem;
        for (results::ItemId child : results->tree.item(at).children) {
            const auto& node = results->tree.item(child);
            // Namesakes (a live file and its deleted twin): the one of this very entry.
            if (node.text == names[k] && (k + 1 < names.size() || node.entry == hit.entry)) next = child;
            if (next != results::kNoItem) break;
        }
        if (next == results::kNoItem) return;
        at = next;
    }
    // A path of one name stops at the top item, and nothing is selected then.
    if (!results->tree.contains(at) || at == results->topItem) return;
    const results::ItemId parent = results->tree.item(at).parent;
    // Clicking the parent lists the file's siblings beside the tree before the file itself is
    // selected.
    results->labelClick(parent);
    results->tree.selected = at;
}

void ResultsPage::finishSave(const results::SaveReport& report) {
    shortFiles = report.shortFiles;
    lastSave = SaveSummary{report, outputFolder, results::endOfSaveText(report.files, report.notWritten)};
    // A view that set showSaveSummary gets the summary; otherwise the sink's end messages are
    // used.
    if (showSaveSummary)
        showSaveSummary(*lastSave);
    else
        results::reportSaved(sink_, report);
}

std::string ResultsPage::shortFilesText() const {
    std::string text;
    // Every path ends with a newline; no short files give an empty string.
    for (const std::string& path : shortFiles) text += path + "\n";
    return text;
}

void ResultsPage::doubleClick(results::ItemId item) {
    if (!session_ || workerRunning) return;
    results::ResultsModel& results = session_->model();
    // The model returns a file only for an item that is one; anything else ends here.
    const auto file = results.doubleClick(item);
    if (!file) return;
    // A file is never written without a folder the user picked.
    if (outputFolder.empty() && !pickOutputFolder()) return;
    results::SaveWalk walk(session_->adapter(), sink_);
    if (session_->adapter().notes(*file).partlyOverwritten) {
        walk.includeOverwritten = sink_.question(results::partlyOverwrittenQuestion(1));
        // Declining the partly overwritten question skips this file entirely.
        if (!walk.includeOverwritten) return;
    }
    const results::SavedFile saved = walk.saveFile(*file, outputFolder, session_->adapter().name(*file));
    // No data and an incomplete write get different messages; Ok says nothing.
    if (saved.status == results::SavedFile::Status::NoData)
        sink_.message(results::noDataMessage(session_->adapter().name(*file)));
    else if (saved.status != results::SavedFile::Status::Ok)
        sink_.message("The file could not be written completely: " + saved.output);
}

void ResultsPage::search() {
    if (!session_) return;
    if (refuseWhileRunning()) return;
    workerRunning = searching = true;
    progressVisible = pauseVisible = resumeVisible = stopVisible = true;
    search_ = std::make_unique<results::NameSearch>(session_->model(), workerSink_);
    meter_.begin(ProgressMeter::Unit::Items, 0, "files");
    // Copied before the job starts, so editing the box during a search does not reach the worker.
    const std::string pattern = searchText;
    worker_.start(
        [this, pattern] {
            search_->run(pattern);
            worker_.callOnPage([this] {
                meter_.end();
                // The hit list is sorted once, after the job, on the page side.
                session_->model().list.applySort();
                workerRunning = searching = false;
                progressVisible = pauseVisible = resumeVisible = stopVisible = false;
            });
        },
        [this] { search_->stopRequested = true; });
}

void ResultsPage::labelClick(results::ItemId item) {
    if (auto* results = model()) {
        results->tree.selected = item;
        results->labelClick(item);
    }
}

void ResultsPage::expand(results::ItemId item) {
    if (auto* results = model()) results->expand(item);
}

void ResultsPage::listCheckClick(size_t row) {
    if (auto* results = model()) results->listCheckClick(row);
}

void ResultsPage::treeCheckClick(results::ItemId item) {
    if (auto* results = model(); results && results->tree.contains(item)) {
        // Flips the item's current tick and also makes it the selected item.
        results->setCheck(item, !results->tree.item(item).checked);
        results->tree.selected = item;
    }
}

void ResultsPage::sortList(size_t column) {
    auto* results = model();
    if (!results) return;
    // Clicking the sorted column flips its direction; a different column starts ascending.
    const bool again = results->list.sortColumn() == column;
    results->list.sortBy(column, again && !results->list.sortDescending());
}

std::vector<size_t> ResultsPage::visibleRows() const {
    if (!session_ || workerRunning) return {};
    return session_->model().list.visibleRows(listFilter);
}

results::FilePreview ResultsPage::previewItem(results::ItemId item) {
    auto* results = model();
    if (!results || !results->tree.contains(item) || !results->tree.item(item).entry) return {};
    return results::previewFile(session_->adapter(), *results->tree.item(item).entry);
}

// A row backed by a tree item previews as that item; otherwise a search hit's entry; a row with
// neither gives an empty preview.
results::FilePreview ResultsPage::previewRow(size_t row) {
    auto* results = model();
    if (!results || row >= results->list.rows().size()) return {};
    const results::ListRow& shown = results->list.rows()[row];
    if (results->tree.contains(shown.treeItem)) return previewItem(shown.treeItem);
    if (shown.entry != fs::kNoEntry) return results::previewFile(session_->adapter(), shown.entry);
    return {};
}

void ResultsPage::listHeaderClick() {
    if (auto* results = model()) results->toggleListHeader();
}

}  // namespace vdrec::app
