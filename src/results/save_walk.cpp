/*
 * Writes recovered entries below an output folder, one file each. A SaveWalk keeps the
 * destinations it has promised (reserved_) and the folders it has made (freshFolders_) across all
 * its saves, so two choices never take the same name. saveFolder drives walkEntries with a
 * FolderSave visitor, which keeps one Frame per open folder. When parallelCopies is above 1,
 * FolderSave queues copies to a CopyPool in batches and reports their results in walk order from a
 * queue of pending files. saveChoices builds each choice's folder chain and then saves the choice,
 * while saveWithConfirmation counts, asks, saves and reports.
 */
#include "results/save_walk.h"

#include <algorithm>
#include <deque>
#include <unordered_set>
#include <utility>

#include "fs/entry_walk.h"
#include "platform/folders.h"
#include "platform/output_file.h"
#include "platform/text_format.h"
#include "results/copy_pool.h"
#include "results/output_names.h"
#include "results/save_selection.h"

namespace vdrec::results {

namespace {

// Whether a copy left a file at `destination` to report: a failed one may have left part of it.
bool leftFile(fs::CopyStatus status, const std::string& destination) {
    // Ok and Short always leave a file; for any other status, the disk is asked.
    return status == fs::CopyStatus::Ok || status == fs::CopyStatus::Short || platform::pathExists(destination);
}

}  // namespace

// One folder being walked: where its files go and the names promised in it.
struct SaveWalk::Frame {
    // Only folders with live files or live subfolders carry these; most frames of a deep chain
    // stay small.
    struct LiveNames {
        // Destinations promised to the live files before any deleted namesake is named, sorted
        // by entry once the chain is read.
        std::vector<std::pair<fs::EntryRef, std::string>> destinations;
        // Output names of live subfolders: a deleted subfolder of the same name shares their
        // output folder and is walked once the chain has ended, after the live one.
        std::unordered_set<std::string> folderNames;
        std::vector<fs::EntryRef> deferred;
        size_t nextDeferred = 0;

        // The destination promised to `file`, handed over once; empty when none.
        std::string takeDestination(fs::EntryRef file) {
            // The binary search works because promiseLiveNames sorts destinations by entry. The
            // exchange empties the promise, so a second request for the same file returns empty
            // and makes the caller reserve a new name.
            const auto it =
                std::lower_bound(destinations.begin(), destinations.end(), file,
                                 [](const auto& promised, fs::EntryRef entry) { return promised.first < entry; });
            if (it == destinations.end() || it->first != file) return {};
            return std::exchange(it->second, std::string());
        }
    };

    // For a folder with an empty name, this is the parent's output folder, so its files land
    // beside the parent's files.
    std::string outputFolder;
    // This prefix starts each SavedFile::path and is empty or ends in "/".
    std::string path;
    // Passed to isDeleted for this folder's children.
    bool deleted = false;
    bool freshFolder = false;  // outputFolder was made by this walk
    std::unique_ptr<LiveNames> live;
};

SaveWalk::SaveWalk(fs::FileSystemAdapter& adapter, platform::UiSink& sink) : adapter_(adapter), sink_(sink) {}
SaveWalk::~SaveWalk() = default;

// Uses the same include filter and the same "." rule as FolderSave::visit, so the count can serve
// as the progress range of the save.
uint64_t SaveWalk::countFiles(fs::EntryRef folder, uint64_t* partlyOverwritten) const {
    // The files the save walk would meet: it walks the same folders.
    struct Counter final : fs::EntryVisitor {
        const fs::FileSystemAdapter& adapter;
        const std::function<bool(fs::EntryRef)>& include;
        uint64_t count = 0;
        uint64_t overwritten = 0;
        Counter(const fs::FileSystemAdapter& files, const std::function<bool(fs::EntryRef)>& taken)
            : adapter(files), include(taken) {}
        fs::WalkStep visit(fs::EntryRef child, bool) override {
            if (include && !include(child)) return fs::WalkStep::Next;
            switch (adapter.saveKind(child)) {
                case fs::SaveKind::Folder:
                    if (adapter.name(child) != ".") return fs::WalkStep::Descend;
                    break;
                case fs::SaveKind::File:
                    if (adapter.notes(child).partlyOverwritten) ++overwritten;
                    ++count;
                    break;
                case fs::SaveKind::CountedOnly: ++count; break;
                case fs::SaveKind::Skipped: break;
            }
            return fs::WalkStep::Next;
        }
    } counter(adapter_, include);
    fs::walkEntries(adapter_, folder, counter);
    // The count of partly overwritten files is stored only when the caller asks for it.
    if (partlyOverwritten != nullptr) *partlyOverwritten = counter.overwritten;
    return counter.count;
}

// The returned default keeps SavedFile's default status, Error, so callers must compare against
// PartlyOverwritten and never against Ok.
SavedFile SaveWalk::refuseOverwritten(fs::EntryRef file, const std::string& path) const {
    // Some of its blocks hold another file's bytes now: never written as if it were whole,
    // and not at all unless the user asked.
    if (includeOverwritten || !adapter_.notes(file).partlyOverwritten) return {};
    SavedFile refused;
    refused.path = path;
    refused.status = SavedFile::Status::PartlyOverwritten;
    return refused;
}

SavedFile SaveWalk::saveFile(fs::EntryRef file, const std::string& outputFolder, const std::string& path) {
    if (SavedFile refused = refuseOverwritten(file, path); refused.status == SavedFile::Status::PartlyOverwritten)
        return refused;
    // This path neither checks reserved_ nor adds to it.
    return copyTo(file, uniqueOutputPath(outputFolder, safeOutputName(adapter_.name(file))), path);
}

// The size shown for the file is cleared again once the copy returns. `output` is set only when
// leftFile finds something at the destination.
SavedFile SaveWalk::copyTo(fs::EntryRef file, const std::string& destination, const std::string& path) {
    SavedFile saved;
    saved.path = path;
    sink_.status("saving File  " + destination);
    sink_.detailStatus("File size: " + adapter_.sizeStatusText(file));
    const fs::CopyResult result = adapter_.saveFile(file, destination);
    sink_.detailStatus("");
    saved.bytes = result.bytesWritten;
    saved.status = savedStatus(result.status);
    if (leftFile(result.status, destination)) saved.output = destination;
    return saved;
}

// In a folder this walk did not make, uniqueOutputPath also treats every path already in reserved_
// as taken, and the chosen path is then reserved.
std::string SaveWalk::reserveDestination(const Frame& frame, const std::string& name) {
    const std::string& folder = frame.outputFolder;
    // A folder this walk made holds only what the walk promised, so the disk need not be asked.
    if (frame.freshFolder) return reserveInFreshFolder(folder, name);
    std::string destination =
        uniqueOutputPath(folder, name, [this](const std::string& path) { return reserved_.contains(path); });
    reserved_.insert(destination);
    return destination;
}

std::string SaveWalk::reserveInFreshFolder(const std::string& folder, const std::string& name) {
    std::string destination = folder;
    // Adds a separator only when the folder lacks a trailing one: folder "out" and name "a.txt"
    // give "out", the separator, then "a.txt".
    if (destination.empty() || destination.back() != platform::kPathSeparator)
        destination.push_back(platform::kPathSeparator);
    destination += name;
    // Most names are free: one look-up both tests and takes them.
    if (reserved_.insert(destination)) return destination;
    // The plain name was already promised, so a unique variant is chosen instead.
    destination = uniqueOutputPath(folder, name, [this](const std::string& path) { return reserved_.contains(path); });
    reserved_.insert(destination);
    return destination;
}

// Runs at beginFolder with the folder's whole chain, before any child is visited, so live files
// and folders claim their names before any deleted namesake.
void SaveWalk::promiseLiveNames(Frame& frame, std::span<const fs::EntryRef> chain) {
    for (fs::EntryRef child : chain) {
        // Deleted children, kinds other than File and Folder, and folders named "" or "." are
        // skipped; such folders get no output folder of their own.
        if (adapter_.isDeleted(child, frame.deleted)) continue;
        const fs::SaveKind kind = adapter_.saveKind(child);
        if (kind != fs::SaveKind::File && kind != fs::SaveKind::Folder) continue;
        const std::string name = adapter_.name(child);
        if (kind == fs::SaveKind::Folder && (name.empty() || name == ".")) continue;
        // LiveNames is allocated only when the first live file or named folder appears.
        if (!frame.live) frame.live = std::make_unique<Frame::LiveNames>();
        if (kind == fs::SaveKind::File)
            frame.live->destinations.emplace_back(child, reserveDestination(frame, safeOutputName(name)));
        else
            frame.live->folderNames.insert(safeOutputName(name));
    }
    // Sorted so that takeDestination can use lower_bound.
    if (frame.live)
        std::sort(frame.live->destinations.begin(), frame.live->destinations.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
}

// An existing folder of the same name is reused, which lets choices below the same folders share
// them; only a name promised to a file makes the folder take a unique variant.
std::string SaveWalk::folderDestination(const std::string& parent, const std::string& name) {
    const std::string base = platform::withTrailingSeparator(parent);
    std::string folderName = name;
    // A name promised to a file not written yet is not free for a folder.
    if (reserved_.contains(base + name) && !platform::isRealFolder(base + name))
        folderName = uniqueOutputPath(parent, name, [this](const std::string& path) {
                         return reserved_.contains(path);
                     }).substr(base.size());
    bool created = false;
    const std::string path = outputFolderFor(parent, folderName, &created);
    if (created) freshFolders_.insert(path);
    // Reserving the folder path keeps later files from taking its name.
    reserved_.insert(path);
    return path;
}

// One save of a folder: the walk's visitor, the frames of the folders open in the output, and
// the copies handed to the pool and not yet reported.
class SaveWalk::FolderSave final : public fs::EntryVisitor {
public:
    FolderSave(SaveWalk& walk, SaveReport& report) : walk_(walk), report_(report) {}

    // The top frame must be pushed before the walk starts, since beginFolder and visit use
    // stack_.back().
    void start(Frame top) { stack_.push_back(std::move(top)); }

    // The frame on top here is the one pushed by visit just before it returned Descend, or the top
    // frame for the first folder.
    void beginFolder(fs::EntryRef, std::span<const fs::EntryRef> chain) override {
        walk_.promiseLiveNames(stack_.back(), chain);
    }

    // The current batch is queued before its frame is popped, so the batch never mixes folders.
    void endFolder(fs::EntryRef) override {
        queueBatch();
        stack_.pop_back();
    }

    // `deferred` is true when a child that visit earlier answered with Defer is offered again.
    fs::WalkStep visit(fs::EntryRef child, bool deferred) override {
        fs::FileSystemAdapter& adapter = walk_.adapter_;
        if (walk_.include && !walk_.include(child)) return fs::WalkStep::Next;
        Frame& frame = stack_.back();
        // Progress counts the files met so far, which matches the count made by countFiles.
        walk_.sink_.progressPosition(static_cast<int64_t>(report_.files));
        const std::string name = adapter.name(child);
        switch (adapter.saveKind(child)) {
            case fs::SaveKind::Folder: {
                if (name == ".") break;
                const bool deleted = adapter.isDeleted(child, frame.deleted);
                // A deleted subfolder named as a live one shares its output folder, after it.
                if (deleted && !deferred && frame.live && !name.empty() &&
                    frame.live->folderNames.count(safeOutputName(name)) != 0)
                    return fs::WalkStep::Defer;
                // An unnamed folder keeps its parent's output folder and path.
                Frame inner;
                inner.outputFolder = frame.outputFolder;
                inner.path = frame.path;
                inner.deleted = deleted;
                inner.freshFolder = frame.freshFolder;
                if (!name.empty()) {
                    inner.outputFolder = walk_.folderDestination(frame.outputFolder, safeOutputName(name));
                    inner.path = frame.path + name + "/";
                    inner.freshFolder = walk_.freshFolders_.count(inner.outputFolder) != 0;
                }
                // Queues the parent's batch first, since a batch holds only the files of one
                // folder.
                queueBatch();
                stack_.push_back(std::move(inner));
                return fs::WalkStep::Descend;
            }
            case fs::SaveKind::File: {
                ++report_.files;
                if (SavedFile refused = walk_.refuseOverwritten(child, frame.path + name);
                    refused.status == SavedFile::Status::PartlyOverwritten) {
                    finishAll();  // keep walk order
                    report(refused);
                    break;
                }
                std::string destination;
                // A deleted file, or a live file whose promise was already taken, gets no promised
                // destination and reserves one now.
                if (frame.live) destination = frame.live->takeDestination(child);
                if (destination.empty()) destination = walk_.reserveDestination(frame, safeOutputName(name));
                if (walk_.pool_) {
                    // The pending entry starts as Error; finishOldest later fills in its status
                    // and bytes from the pool's result.
                    batch_.push_back({child, destination});
                    pending_.push_back({frame.path + name, std::move(destination), 0, SavedFile::Status::Error});
                    if (batch_.size() >= kBatchFiles) queueBatch();
                    // Half the window at a time: the walk sleeps once per batch, not per file.
                    if (pending_.size() >= kCopiesInFlight) finishOldest(kCopiesInFlight / 2);
                    break;
                }
                // Without a pool, the copy runs here and is reported at once.
                report(walk_.copyTo(child, destination, frame.path + name));
                break;
            }
            // Counted files count toward files but never toward notWritten, and they bypass
            // report.
            case fs::SaveKind::CountedOnly: {
                ++report_.files;
                finishAll();  // keep walk order
                SavedFile skipped;
                skipped.path = frame.path + name;
                skipped.status = SavedFile::Status::Skipped;
                if (walk_.onFile) walk_.onFile(skipped);
                break;
            }
            case fs::SaveKind::Skipped: break;
        }
        return fs::WalkStep::Next;
    }

    void finishAll() {
        if (!pending_.empty()) finishOldest(pending_.size());
    }

private:
    // Copies handed to the pool, reported in walk order as they finish.
    static constexpr size_t kCopiesInFlight = 512;
    // Copies of the current folder's files met in a row, queued together.
    static constexpr size_t kBatchFiles = 128;

    // Any status other than Ok, NoData or PartlyOverwritten, which in practice means Error, adds
    // the path to shortFiles.
    void report(const SavedFile& saved) {
        report_.bytes += saved.bytes;
        if (saved.status != SavedFile::Status::Ok) {
            ++report_.notWritten;
            if (saved.status == SavedFile::Status::NoData) ++report_.noData;
            else if (saved.status == SavedFile::Status::PartlyOverwritten)
                ++report_.partlyOverwritten;
            else report_.shortFiles.push_back(saved.path);
        }
        if (walk_.onFile) walk_.onFile(saved);
    }

    // Without a pool nothing is ever added to batch_, so this call does nothing.
    void queueBatch() {
        if (walk_.pool_) walk_.pool_->copyBatch(batch_);
    }

    // The batch is queued first so that every copy being waited for has reached the pool. Each
    // result is paired with the front of pending_, which relies on collect returning results in
    // the order the copies were queued.
    void finishOldest(size_t count) {
        queueBatch();
        for (const fs::CopyResult& result : walk_.pool_->collect(count)) {
            SavedFile done = std::move(pending_.front());
            pending_.pop_front();
            done.bytes = result.bytesWritten;
            done.status = savedStatus(result.status);
            // The pending entry's output was its destination; it is cleared when the failed copy
            // left nothing behind.
            if (!leftFile(result.status, done.output)) done.output.clear();
            report(done);
        }
    }

    SaveWalk& walk_;
    SaveReport& report_;
    std::vector<Frame> stack_;
    std::deque<SavedFile> pending_;
    std::vector<CopyPool::Copy> batch_;
};

SaveReport SaveWalk::saveFolder(fs::EntryRef folder, const std::string& outputFolder, const std::string& pathPrefix) {
    SaveReport report;
    // The pool is made on the first save that needs it and kept for the walk's later saves.
    if (parallelCopies > 1 && !pool_) pool_ = std::make_unique<CopyPool>(adapter_, parallelCopies);
    Frame top;
    top.outputFolder = outputFolder;
    top.path = pathPrefix;
    // kNoEntry is not valid, so the whole volume starts as not deleted.
    top.deleted = adapter_.isValid(folder) && adapter_.isDeleted(folder, false);
    // An output folder made earlier by this walk, for example by saveChoices, counts as fresh.
    top.freshFolder = freshFolders_.count(outputFolder) != 0;
    FolderSave save(*this, report);
    save.start(std::move(top));
    fs::walkEntries(adapter_, folder, save);
    // Drains the copies still pending so the report is complete before it is returned.
    save.finishAll();
    return report;
}

// A choice {entry, {"a", "b"}} goes to outputFolder/a/b with the path "a/b/". Once a folder is
// made it is a real folder, so later choices below "a" reuse it.
SaveReport SaveWalk::saveChoices(const std::vector<SaveChoice>& choices, const std::string& outputFolder) {
    SaveReport report;
    for (const SaveChoice& choice : choices) {
        // The choice's folders from the top, shared with every other choice below them.
        std::string folder = outputFolder;
        std::string path;
        for (const std::string& name : choice.folders) {
            folder = folderDestination(folder, safeOutputName(name));
            path += name + "/";
        }
        if (choice.entry == fs::kNoEntry) {
            report.add(saveFolder(fs::kNoEntry, folder, path));
            continue;
        }
        const std::string name = adapter_.name(choice.entry);
        switch (adapter_.saveKind(choice.entry)) {
            case fs::SaveKind::Folder:
                if (name == ".") break;
                if (!name.empty()) {
                    folder = folderDestination(folder, safeOutputName(name));
                    path += name + "/";
                }
                report.add(saveFolder(choice.entry, folder, path));
                break;
            // Tallies the same way as FolderSave::report, but the copy runs synchronously, with no
            // pool.
            case fs::SaveKind::File: {
                ++report.files;
                SavedFile saved = refuseOverwritten(choice.entry, path + name);
                if (saved.status != SavedFile::Status::PartlyOverwritten) {
                    const std::string destination =
                        uniqueOutputPath(folder, safeOutputName(name),
                                         [this](const std::string& taken) { return reserved_.contains(taken); });
                    reserved_.insert(destination);
                    saved = copyTo(choice.entry, destination, path + name);
                }
                report.bytes += saved.bytes;
                if (saved.status != SavedFile::Status::Ok) {
                    ++report.notWritten;
                    if (saved.status == SavedFile::Status::NoData)
                        ++report.noData;
                    else if (saved.status == SavedFile::Status::PartlyOverwritten)
                        ++report.partlyOverwritten;
                    else
                        report.shortFiles.push_back(saved.path);
                }
                if (onFile) onFile(saved);
                break;
            }
            case fs::SaveKind::CountedOnly: {
                ++report.files;
                SavedFile skipped;
                skipped.path = path + name;
                skipped.status = SavedFile::Status::Skipped;
                if (onFile) onFile(skipped);
                break;
            }
            case fs::SaveKind::Skipped: break;
        }
    }
    return report;
}

// Short file paths are appended after the existing ones, which keeps walk order across saves.
void SaveReport::add(const SaveReport& more) {
    files += more.files;
    bytes += more.bytes;
    notWritten += more.notWritten;
    noData += more.noData;
    partlyOverwritten += more.partlyOverwritten;
    shortFiles.insert(shortFiles.end(), more.shortFiles.begin(), more.shortFiles.end());
}

bool saveWithConfirmation(fs::FileSystemAdapter& adapter, platform::UiSink& sink, fs::EntryRef folder,
                          const std::string& outputFolder, SaveReport* report) {
    // Returns false without asking anything when the entry is not a valid folder.
    if (!adapter.isValid(folder) || adapter.saveKind(folder) != fs::SaveKind::Folder) return false;
    SaveWalk walk(adapter, sink);
    uint64_t overwritten = 0;
    const uint64_t count = walk.countFiles(folder, &overwritten);
    // Sets the progress range to the count, which the walk's progressPosition calls then advance
    // through.
    sink.progressRange(0, static_cast<int64_t>(count));
    const char* question =
        adapter.rules().capitalisedConfirmation
            ? "Number of files found inside this folder = %lld .Do you want to continue dumping these files..?"
            : "number of files found inside this folder = %lld .Do you want to continue dumping these files..?";
    if (!sink.question(platform::format(question, static_cast<long long>(count)))) return false;
    // The second question is asked only when at least one file is partly overwritten.
    walk.includeOverwritten = overwritten != 0 && sink.question(partlyOverwrittenQuestion(overwritten));
    const SaveReport result = walk.saveFolder(folder, outputFolder);
    sink.progressPosition(static_cast<int64_t>(count));
    reportSaved(sink, result);
    if (report != nullptr) *report = result;
    return true;
}

// Short and Failed both map to Error, which sends the file into shortFiles.
SavedFile::Status savedStatus(fs::CopyStatus status) {
    switch (status) {
        case fs::CopyStatus::Ok: return SavedFile::Status::Ok;
        case fs::CopyStatus::NoData: return SavedFile::Status::NoData;
        case fs::CopyStatus::Short:
        case fs::CopyStatus::Failed: break;
    }
    return SavedFile::Status::Error;
}

namespace {

// The format takes the number not written first and then the total, as in "3 of 40 files".
std::string notWrittenText(uint64_t files, uint64_t notWritten) {
    return platform::format("work done. %llu of %llu files could not be written completely.",
                            static_cast<unsigned long long>(notWritten), static_cast<unsigned long long>(files));
}

void reportPartlyOverwritten(platform::UiSink& sink, uint64_t files) {
    if (files != 0)
        sink.message(platform::format(
            files == 1 ? "%llu removed file was not saved: some of its blocks belong to other files now."
                       : "%llu removed files were not saved: some of their blocks belong to other files now.",
            static_cast<unsigned long long>(files)));
}

void reportNoData(platform::UiSink& sink, uint64_t noData) {
    // Counted, not told file by file: a removed folder can hold thousands of such files.
    if (noData != 0)
        sink.message(platform::format(noData == 1 ? "No data survives for %llu removed file; it was not written."
                                                  : "No data survives for %llu removed files; they were not written.",
                                      static_cast<unsigned long long>(noData)));
}

}  // namespace

std::string endOfSaveText(uint64_t files, uint64_t notWritten) {
    return notWritten == 0 ? std::string("work done") : notWrittenText(files, notWritten);
}

void reportSaved(platform::UiSink& sink, uint64_t files, uint64_t notWritten, uint64_t noData) {
    sink.message(endOfSaveText(files, notWritten));
    reportNoData(sink, noData);
}

// With 13 short files, the message names the first 10 and ends "and 3 more."; the no-data and
// partly overwritten notes follow in their own messages.
void reportSaved(platform::UiSink& sink, const SaveReport& report) {
    if (report.shortFiles.empty()) {
        reportSaved(sink, report.files, report.notWritten, report.noData);
        reportPartlyOverwritten(sink, report.partlyOverwritten);
        return;
    }
    // The files themselves, so that the user need not hunt for them: a few in the message, the
    // full list where the caller keeps it.
    std::string text = notWrittenText(report.files, report.notWritten);
    const size_t named = std::min(report.shortFiles.size(), kShortFilesNamed);
    for (size_t k = 0; k < named; ++k) text += "\n" + report.shortFiles[k];
    if (report.shortFiles.size() > named)
        text += platform::format("\nand %llu more.", static_cast<unsigned long long>(report.shortFiles.size() - named));
    sink.message(text);
    reportNoData(sink, report.noData);
    reportPartlyOverwritten(sink, report.partlyOverwritten);
}

std::string noDataMessage(const std::string& name) { return "No data survives for " + name; }

std::string partlyOverwrittenMessage(const std::string& name) {
    return "Not saved, partly overwritten (some of its blocks belong to other files now): " + name;
}

// The one-file form states no number.
std::string partlyOverwrittenQuestion(uint64_t files) {
    if (files == 1)
        return "This file is partly overwritten: some of its blocks belong to other files now, so what is saved is "
               "not all its own. Save it too?";
    return platform::format(
        "%llu of these files are partly overwritten: some of their blocks belong to other files now, so what is saved "
        "is not all theirs. Save them too?",
        static_cast<unsigned long long>(files));
}

}  // namespace vdrec::results
