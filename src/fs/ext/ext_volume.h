#pragma once
// The ext2/3/4 parser: finds a superblock, reads the group descriptors and inode tables, reads
// every directory to name inodes (live entries, and removed ones left in directory-block gaps),
// links them under "ROOT" and copies file data out with holes and times. Scanning runs on one
// worker thread; list texts and saving run afterwards, never during a scan.

#include <atomic>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fs/ext/block_map.h"
#include "fs/ext/directory_block.h"
#include "fs/ext/inode.h"
#include "fs/ext/journal.h"
#include "fs/ext/superblock.h"
#include "fs/file_map.h"
#include "fs/file_system_adapter.h"
#include "image/block_device.h"
#include "platform/bulk_allocator.h"
#include "platform/ui_sink.h"

namespace vdrec::fs::ext {

inline constexpr int64_t kNoIndex = -1;
inline constexpr uint32_t kRootInode = 2;
// The folder for removed files and folders whose name no copy keeps.
inline constexpr std::string_view kLostFolderName = "ORPHAN_ENTRY";

// One named entry. Entry 0 is "ROOT", the root directory itself.
struct ExtEntry {
    uint32_t inode = 0;
    uint16_t mode = 0;
    uint64_t size = 0;
    platform::UnixTime accessed, changed, modified;
    platform::UnixTime created;  // when hasCreated
    bool hasCreated = false;
    bool removed = false;          // named only by an entry found in a directory-block gap
    bool inodeReused = false;      // removed, and its inode holds a live file now: no size, no data
    int64_t recovered = kNoIndex;  // a removed inode whose data a journal copy or its freed map gives
    int64_t parent = kNoIndex;
    int64_t firstChild = kNoIndex;
    int64_t lastChild = kNoIndex;
    int64_t nextSibling = kNoIndex;
    uint64_t nameOffset = 0;
    uint32_t nameLength = 0;

    bool isFolder() const { return (mode & kTypeMask) == kTypeDirectory; }
    bool isFile() const { return (mode & kTypeMask) == kTypeRegular || (mode & kTypeMask) == kTypeSymlink; }
};

struct ExtListTexts {
    std::string created, accessed, modified, size, attributes;
};

class ExtVolume {
public:
    explicit ExtVolume(platform::UiSink& sink);

    // The scan, in this order.
    // `volumeBytes`: the size the volume list gives it; 0 when unknown.
    void attachVolume(const image::DeviceSlice& volume, uint64_t volumeBytes);
    uint64_t volumeBytes() const { return volumeBytes_; }
    bool findSuperblock();
    bool loadGroupDescriptors();
    void readInodeTables();
    // Reads the journal's log, when the volume keeps one on itself; a journal kept on another
    // device is named in a message and not read.
    void readJournal();
    // The same in two halves, the read on a thread of its own: the inode tables and then the
    // folders may be read in between. finishJournal rethrows what the read threw.
    void startJournal();
    void finishJournal();
    // Removed inodes whose data survives: the newest journal copy where each was a live file or
    // folder, else the freed inode's own map (ext2 keeps it).
    void recoverRemovedInodes();
    void readDirectories();
    // Names for the recovered inodes, from the journal's older copies of folder blocks.
    void nameRecoveredInodes();
    // Says how many journal blocks failed their checksums and were left out, if any, and lets
    // what the journal's thread kept go: nothing after the scan reads older copies.
    void finishWithJournal();
    void keepNamedRecords();
    void linkRecords();

    std::vector<int64_t> rootLevel() const;
    size_t entryCount() const { return entries_.size(); }
    bool validEntry(int64_t index) const { return index > 0 && static_cast<uint64_t>(index) < entries_.size(); }
    const ExtEntry& entry(int64_t index) const { return entries_[static_cast<size_t>(index)]; }
    std::string_view name(int64_t index) const;
    void rename(int64_t index, std::string_view name);

    ExtListTexts listTexts(int64_t index) const;
    // The list texts written into `texts`' buffers; the size text only `withSize`.
    void fillListTexts(int64_t index, ListTexts& texts, bool withSize) const;
    uint64_t dataSize(int64_t index) const;
    // Whether "created" is the change time, whether a removed name's inode is another file's now.
    EntryNotes notes(int64_t index) const;
    // Ok with `map` filled, or why there is nothing to copy (NoData: a removed file of which
    // nothing survives).
    CopyStatus mapFile(int64_t index, FileMap& map) const;
    CopyResult saveFile(int64_t index, const std::string& destinationPath) const;
    std::optional<std::vector<uint8_t>> readData(int64_t index, size_t maxBytes) const;

    const std::optional<Superblock>& superblock() const { return superblock_; }
    const std::vector<GroupDescriptor>& groups() const { return groups_; }
    const JournalLog& journalLog() const { return journalLog_; }
    const BlockMap& journalBlocks() const { return journalBlocks_; }
    size_t recoveredCount() const { return recovered_.size(); }
    uint64_t superblockOffset() const { return superblockOffset_; }

    std::atomic<bool> stopRequested{false};

private:
    // A used inode slot, as the inode table pass saw it.
    struct InodeSlot {
        uint32_t inode;
        uint16_t mode;
        uint16_t links;
        uint32_t generation;
        uint64_t size;
        platform::UnixTime accessed, changed, modified;
        std::optional<platform::UnixTime> created;
    };
    // A removed inode whose data survives, and the name that last pointed at it.
    struct RecoveredInode {
        uint32_t inode = 0;
        Inode record;       // the copy its data is read by
        uint32_t rank = 0;  // the copy's transaction, as the journal orders them (Journal only)
        // Names from folder-block copies at or past this rank are not its own: its inode held
        // another file by then (UINT32_MAX: no bound).
        uint32_t nameRankLimit = UINT32_MAX;
        DataRecovery source = DataRecovery::None;
        BlockMap own;  // its data blocks that no file has taken or rewritten since
        bool partlyOverwritten = false;
        bool named = false;
        uint64_t nameRank = 0;   // which name wins: newer copies rank higher, names in gaps lowest
        uint32_t directory = 0;  // the folder inode that named it
        uint64_t nameOffset = 0;
        uint32_t nameLength = 0;
    };
    // A log block the journal's thread saw go by, and what it took from it: of a copy of an
    // inode-table block, each slot where a removed file was live then (told from the table as
    // it is now, read by the same rules the scan parses it with); of a whole folder block, its
    // bytes, for the naming pass.
    struct EarlyCopy {
        uint64_t logBlock = 0;
        uint64_t block = 0;
        uint32_t sequence = 0;
        uint32_t checksum = 0;
        bool escaped = false;
        CopyRead result = CopyRead::Unreadable;
        bool table = false;
        uint32_t firstFound = 0, foundCount = 0;  // its slots in earlyFound_ (table)
        int64_t folderOffset = -1;                // its bytes in earlyFolderBlocks_ (a folder block)
    };
    struct EarlyFound {
        uint32_t slot = 0;
        bool liveNow = false;  // another file holds the slot now
        Inode inode;
    };
    struct Name {
        uint32_t directory;
        uint32_t inode;
        uint8_t fileType;
        bool removed;
        uint64_t nameOffset;
        uint32_t nameLength;
    };

    bool stopConsumed();
    bool readBytes(uint64_t offset, std::vector<std::byte>& into, uint64_t bytes) const;
    bool readBlock(uint64_t block, std::vector<std::byte>& into) const;
    std::optional<Inode> readInode(uint32_t inode) const;
    // Slots of group `g` that can hold inodes: none in an uninitialised group, none past the
    // unused count.
    uint64_t usableSlots(uint64_t group) const;
    MapLimits limitsFor(uint64_t size) const;
    // A removed file's runs without the blocks the volume has given to others since.
    BlockMap unclaimedPart(const BlockMap& map) const;
    // `removed`: a folder that was removed itself; its blocks are read only where no file has
    // taken them since and when its first block still starts with its own ".", and every name
    // in it is removed.
    void readDirectory(uint32_t inode, const Inode& record, bool removed = false);
    bool startsWithOwnDot(uint32_t inode, const std::vector<std::byte>& block) const;
    // A folder whose entries live in its inode (inline data).
    void readInlineDirectory(uint32_t inode, const Inode& record);
    const InodeSlot* slot(uint32_t inode) const;
    // The same, trying first the slot after `previous` (nullptr: none).
    const InodeSlot* slotAfter(uint32_t inode, const InodeSlot* previous) const;
    void status(std::string_view text) { sink_.status(text); }
    void loadJournal();
    // A copy's bytes, in the held log or in `scratch`; false when unreadable or its checksum fails
    // (counted, and said once the scan is done).
    bool readJournalCopy(const JournalCopy& copy, std::vector<std::byte>& scratch, platform::Bytes& out) const;
    // The first inode a block of an inode table holds; 0 for any other block.
    uint64_t firstInodeOfTableBlock(uint64_t block) const;
    // Whether a block is one of an inode table or a bitmap now.
    bool isMetadata(uint64_t block) const;
    // What the journal's thread took from a log block as the walk passed it; null when it took
    // nothing from `copy`'s log block or saw another claim there.
    const EarlyCopy* earlyCopy(const JournalCopy& copy) const;
    // The copies at `indices` of the log's list, in log order; failing checksums are counted.
    void visitCopies(std::vector<size_t> indices, const JournalCopyVisitor& visit) const;
    JournalRangeReader logReader() const;
    bool readLogBlocks(uint64_t first, uint64_t count, std::byte* into) const;
    // Reads a block as it was at a transaction of rank `rank`: the newest journal copy no newer,
    // else the block as it is now.
    BlockReader olderBlockReader(uint32_t rank) const;
    using BitmapCache = std::vector<std::optional<std::vector<std::byte>>>;  // per group: its block bitmap, once read
    bool blockInUse(uint64_t block, BitmapCache& bitmaps) const;
    void addRecovered(uint32_t inode, const Inode& record, uint32_t rank, DataRecovery source, uint32_t nameRankLimit,
                      BitmapCache& bitmaps);
    const RecoveredInode* findRecovered(uint32_t inode) const;
    RecoveredInode* recoveredInode(uint32_t inode);
    void nameFromBlock(uint32_t owner, platform::Bytes block, uint64_t nameRank, uint32_t copyRank,
                       std::vector<DirectoryEntryView>& entries);
    std::string lostName(const RecoveredInode& r) const;
    CopyStatus mapRecovered(const ExtEntry& e, FileMap& map) const;

    platform::UiSink& sink_;
    image::DeviceSlice volume_;
    uint64_t volumeBytes_ = 0;
    std::optional<Superblock> superblock_;
    uint64_t superblockOffset_ = 0;
    std::vector<GroupDescriptor> groups_;
    uint64_t volumeBlocks_ = 0;  // blocks a read may name: the superblock's count within the volume

    platform::BulkVector<InodeSlot> slots_;  // used inodes, ascending
    // Per group, the slots the table pass reads (none in an uninitialised group, none past the
    // unused count) and of those the ones it parsed: fewer when a read failed.
    uint64_t readableSlots(uint64_t group) const;
    std::vector<uint64_t> parsedSlots_;
    std::vector<std::pair<uint32_t, Inode>> freed_;  // removed files and folders, ascending
    std::optional<JournalSuperblock> journal_;
    BlockMap journalBlocks_;  // where the journal's log blocks lie
    JournalLog journalLog_;
    std::vector<std::pair<uint64_t, uint64_t>> inodeTables_;  // first block, group; ascending
    std::vector<std::pair<uint64_t, uint64_t>> metadata_;     // inode tables and bitmaps: first block, end
    std::vector<EarlyCopy> earlyCopies_;                      // ascending log block
    platform::BulkVector<EarlyFound> earlyFound_;
    platform::BulkVector<std::byte> earlyFolderBlocks_;
    mutable std::unordered_set<uint64_t> failedCopies_;     // log blocks whose tag checksum failed
    std::vector<RecoveredInode> recovered_;                 // ascending inode
    std::vector<bool> recoveredBits_;                       // by inode number: one of recovered_
    std::unordered_map<uint64_t, uint32_t> folderOfBlock_;  // folder blocks of live folders
    std::vector<std::pair<uint32_t, Inode>> directories_;
    // Removed folders whose blocks may still be mapped (ext2 keeps the map of a removed inode).
    std::vector<std::pair<uint32_t, Inode>> removedDirectories_;
    std::unordered_set<uint64_t> directoryBlocks_;  // each block is parsed once, for one folder
    platform::BulkVector<Name> names_;
    platform::BulkString namePool_;
    platform::BulkVector<ExtEntry> entries_;
    std::exception_ptr journalFailure_;
    std::jthread journalReader_;  // last: joined before anything it fills is destroyed
};

}  // namespace vdrec::fs::ext
