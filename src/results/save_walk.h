#pragma once
// Saving: a folder with everything below it, or one file, into a folder the user chose.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "fs/file_system_adapter.h"
#include "platform/ui_sink.h"
#include "results/path_set.h"

namespace vdrec::results {

struct SavedFile {
    // PartlyOverwritten: not saved, since some of its blocks belong to other files now and the
    // user did not ask for such files.
    enum class Status { Ok, Skipped, Error, NoData, PartlyOverwritten };
    std::string path;    // names below the walked folder joined by "/"
    std::string output;  // where it was written ("" when nothing was)
    uint64_t bytes = 0;
    Status status = Status::Error;
};

struct SaveReport {
    uint64_t files = 0;                   // files met, as counted for the confirmation
    uint64_t bytes = 0;                   // bytes written
    uint64_t notWritten = 0;              // failed or short copies, and files with no data
    uint64_t noData = 0;                  // removed files of which nothing survives
    uint64_t partlyOverwritten = 0;       // removed files not saved: some of their blocks are other files' now
    std::vector<std::string> shortFiles;  // paths of the failed or short copies, in walk order

    void add(const SaveReport& more);
};

struct SaveChoice;

SavedFile::Status savedStatus(fs::CopyStatus status);

// The message that ends a save: "work done", or how many of the files were not written whole,
// then how many of those had no data left to write.
void reportSaved(platform::UiSink& sink, uint64_t files, uint64_t notWritten, uint64_t noData = 0);
// The same for a walk, naming the first kShortFilesNamed short files and counting the rest.
inline constexpr size_t kShortFilesNamed = 10;
void reportSaved(platform::UiSink& sink, const SaveReport& report);
// "work done", or "work done. N of M files could not be written completely."
std::string endOfSaveText(uint64_t files, uint64_t notWritten);
// The message for one file of which nothing survives.
std::string noDataMessage(const std::string& name);
// The message for one partly overwritten file that was not saved.
std::string partlyOverwrittenMessage(const std::string& name);
// The question before saving files of which some blocks belong to other files now.
std::string partlyOverwrittenQuestion(uint64_t files);

class CopyPool;

class SaveWalk {
public:
    SaveWalk(fs::FileSystemAdapter& adapter, platform::UiSink& sink);
    ~SaveWalk();

    // Files below `folder` that saving would handle ("$BadClus" included); kNoEntry: the volume's.
    // `partlyOverwritten`, when given, receives how many of them are partly overwritten.
    uint64_t countFiles(fs::EntryRef folder, uint64_t* partlyOverwritten = nullptr) const;
    // Saves the children of `folder` into `outputFolder` (the folder itself gets no folder).
    // `pathPrefix` starts every SavedFile::path (empty, or a path ending in "/"). kNoEntry: the
    // whole volume, whose root level is saved as any folder's children are.
    SaveReport saveFolder(fs::EntryRef folder, const std::string& outputFolder, const std::string& pathPrefix = "");
    // The whole volume: each root-level folder into a folder of its name, the files beside them.
    SaveReport saveVolume(const std::string& outputFolder) { return saveFolder(fs::kNoEntry, outputFolder); }
    // Saves each choice below `outputFolder` in the folders of its path from the volume's top:
    // a folder with everything below it, a file alone, or (kNoEntry) the whole volume.
    SaveReport saveChoices(const std::vector<SaveChoice>& choices, const std::string& outputFolder);
    // Saves one file into `outputFolder`.
    SavedFile saveFile(fs::EntryRef file, const std::string& outputFolder, const std::string& path);

    // Called for every file the walk handles, in walk order.
    std::function<void(const SavedFile&)> onFile;
    // Entries the walk takes; the others are neither saved nor walked into. Empty: all.
    std::function<bool(fs::EntryRef)> include;
    // Whether removed files of which some blocks belong to other files now are saved too (the
    // user asked); otherwise they are reported and not written.
    bool includeOverwritten = false;
    // Files copied at once. Above 1 the copies run on helper threads (the adapter must allow
    // that) and no per-file status is shown; results still arrive in walk order.
    unsigned parallelCopies = 1;

private:
    class FolderSave;
    struct Frame;
    // Promises destinations to the live files of a folder's chain before any deleted namesake
    // takes one, and notes its live subfolders' names.
    void promiseLiveNames(Frame& frame, std::span<const fs::EntryRef> chain);
    std::string folderDestination(const std::string& parent, const std::string& name);
    // A PartlyOverwritten result when the file may not be saved; else a default one.
    SavedFile refuseOverwritten(fs::EntryRef file, const std::string& path) const;
    SavedFile copyTo(fs::EntryRef file, const std::string& destination, const std::string& path);
    // A free destination for `name` in the frame's output folder, promised to it.
    std::string reserveDestination(const Frame& frame, const std::string& name);
    // The same in a folder this walk made, which holds only what the walk promised.
    std::string reserveInFreshFolder(const std::string& folder, const std::string& name);

    fs::FileSystemAdapter& adapter_;
    platform::UiSink& sink_;
    std::unique_ptr<CopyPool> pool_;
    PathSet reserved_;                              // destinations promised to files and folders of this walk
    std::unordered_set<std::string> freshFolders_;  // folders this walk created
};

// The Save button: confirmation with the file count (and, when some are partly overwritten,
// whether to save those too), the walk, then the end message, which says how many files could
// not be written. False when the user declined or nothing was saved.
bool saveWithConfirmation(fs::FileSystemAdapter& adapter, platform::UiSink& sink, fs::EntryRef folder,
                          const std::string& outputFolder, SaveReport* report = nullptr);

}  // namespace vdrec::results
