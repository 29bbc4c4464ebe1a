#pragma once
// What the results model asks of a file system about its entries. Each parser owns its entry
// records; the model, the save walk and the search hold only EntryRef values and ask here.
// Adding a file system means adding a parser and one of these, not editing the results code.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vdrec::fs {

// An entry of the parser's own numbering (NTFS: entry index; HFS+: catalog node ID; ...).
using EntryRef = int64_t;
inline constexpr EntryRef kNoEntry = -1;

// The texts of a file-list row, as the parser formats them.
struct ListTexts {
    std::string created, accessed, modified;
    std::string size;
    std::string attributes;
};

// How the save walk treats an entry.
enum class SaveKind {
    Folder,       // walked; its children are saved below it
    File,         // counted and copied
    CountedOnly,  // counted but not written (NTFS "$BadClus")
    Skipped,      // neither counted nor written
};

// What one copy achieved. Short: the file was written but not all of its data could be read.
// NoData: a removed file of which nothing survives; nothing was written, and the caller says so
// (once per file for a single save, as a count at the end of a folder's).
enum class CopyStatus { Ok, Short, Failed, NoData };

// How a removed file's data is found once its allocation is gone: each is a guess, and the
// listing says which one was made.
enum class DataRecovery : uint8_t {
    None,          // a live file, a folder, or nothing to guess
    Contiguous,    // the clusters that follow the first one
    FreeClusters,  // the free clusters from the first one on, allocated ones skipped
    Chain,         // the FAT chain, which the file system left in place
    Journal,       // an older copy of the inode (and its map) that the file system's journal holds
    Inode,         // the freed inode's own map, which the file system left in place
};

// What a listing notes about an entry beside its texts.
struct EntryNotes {
    DataRecovery recovery = DataRecovery::None;
    // A removed file whose first cluster holds another file now: nothing of it is saved.
    bool overwritten = false;
    // A removed name whose inode now belongs to another live file: no size and no data of its own.
    bool inodeReused = false;
    // The "created" text is the inode change time: the file system records no creation time.
    bool createdIsChangeTime = false;
    // A removed file of which some block now belongs to another file, or was rewritten after the
    // removal: what is saved is not all its own. Saved only when the user asks for it.
    bool partlyOverwritten = false;
};

struct CopyResult {
    CopyStatus status = CopyStatus::Failed;
    uint64_t bytesWritten = 0;
};

class FileSystemAdapter {
public:
    virtual ~FileSystemAdapter() = default;

    // The entries the parser's tree-building step puts under the volume's top item, in order.
    virtual std::vector<EntryRef> rootLevel() const = 0;

    virtual bool isValid(EntryRef entry) const = 0;
    // The tree's folder test.
    virtual bool isFolder(EntryRef entry) const = 0;
    virtual bool hasChildren(EntryRef entry) const = 0;
    // Child links; kNoEntry ends a chain. Callers bound their walks: links come from the disk.
    virtual EntryRef firstChild(EntryRef entry) const = 0;
    virtual EntryRef nextSibling(EntryRef entry) const = 0;
    // Drawn in the deleted style. `parentDeleted`: the folder being populated is deleted itself.
    virtual bool isDeleted(EntryRef entry, bool parentDeleted) const = 0;
    // The stored name as UTF-8, no path.
    virtual std::string name(EntryRef entry) const = 0;
    // The same name appended to `out`: no allocation once `out` has room.
    virtual void appendName(EntryRef entry, std::string& out) const { out += name(entry); }
    // Replaces the stored name (recycle-bin names): every later view, search and save sees it.
    virtual void rename(EntryRef entry, std::string name) = 0;
    virtual ListTexts listTexts(EntryRef entry) const = 0;
    // The same texts written into `texts`, reusing its buffers: a listing asks once per entry.
    // Without `withSize` the size text may be left as it was.
    virtual void fillListTexts(EntryRef entry, ListTexts& texts, bool withSize) const {
        (void)withSize;
        texts = listTexts(entry);
    }

    // A file system's own metadata kept as files (NTFS "$MFT", "$Bitmap", ...), which a listing
    // may leave out.
    virtual bool isSystemEntry(EntryRef entry) const {
        (void)entry;
        return false;
    }

    virtual EntryNotes notes(EntryRef entry) const {
        (void)entry;
        return {};
    }

    // The named stream (or fork) whose data the entry stands for, beside the file it belongs to;
    // empty for a file's own data.
    virtual std::string streamName(EntryRef entry) const {
        (void)entry;
        return {};
    }

    virtual SaveKind saveKind(EntryRef entry) const = 0;
    // What follows "File size: " on the second status line while the file is saved.
    virtual std::string sizeStatusText(EntryRef entry) const = 0;
    // The file's data length in bytes, as the parser would write it.
    virtual uint64_t dataSize(EntryRef entry) const = 0;
    // Writes the entry's data to `destinationPath`, which the caller has made safe and which does
    // not exist yet (create it new, never replace), then sets the recorded times it can.
    virtual CopyResult saveFile(EntryRef entry, const std::string& destinationPath) = 0;
    // The entry's data in memory, nullopt when larger than `maxBytes` or unreadable.
    virtual std::optional<std::vector<uint8_t>> readData(EntryRef entry, size_t maxBytes) = 0;

    // File-system rules the results model follows.
    struct Rules {
        bool expansionStopsAtEmptyName = false;     // NTFS: expansion ends at the first unnamed child
        bool capitalisedConfirmation = false;       // NTFS: "Number of files found ..." (others "number")
        bool recycleBinPerUserFolders = false;      // NTFS: "$I" files sit in per-user subfolders
        bool recycleBinNames = false;               // NTFS, FAT32, exFAT restore recycled names
        bool expansionClearsList = false;           // FAT16, FAT32, exFAT, HFS+: expanding empties the list
        bool doubleClickNeedsNoChildItems = false;  // all but NTFS: a placeholder blocks population
    };
    virtual Rules rules() const = 0;
};

}  // namespace vdrec::fs
