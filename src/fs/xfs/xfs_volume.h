#pragma once
// The XFS parser: reads the superblock, walks every allocation group's inode B-tree for the
// inodes in use, reads every directory in its four forms to name them, links them under "ROOT"
// and maps file data from extent lists and B-tree forks. Freed inodes that still hold extent
// records are listed as removed files, at their paths where a freed directory entry keeps their
// name, else under "ORPHAN_ENTRY". Scanning runs on one worker thread;
// list texts and saving run afterwards, never during a scan.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fs/file_map.h"
#include "fs/file_system_adapter.h"
#include "fs/xfs/inode.h"
#include "fs/xfs/superblock.h"
#include "image/block_device.h"
#include "platform/bulk_allocator.h"
#include "platform/byte_reader.h"
#include "platform/ui_sink.h"

namespace vdrec::fs::xfs {

inline constexpr int64_t kNoIndex = -1;
inline constexpr uint32_t kNoRecord = UINT32_MAX;
inline constexpr std::string_view kOrphanFolderName = "ORPHAN_ENTRY";

// What a listing shows of one inode, kept once however many names it has.
struct InodeRecord {
    enum Time : uint8_t { Accessed, Changed, Modified, Created };

    uint64_t inode = 0;
    uint64_t size = 0;
    // Seconds and nanoseconds apart: four times in 48 bytes, not 64.
    int64_t seconds[4] = {};
    uint32_t nanoseconds[4] = {};
    uint16_t mode = 0;
    bool hasCreated = false;
    bool removed = false;            // a freed inode whose extent records survive
    bool partlyOverwritten = false;  // removed, and some of its blocks are not free any more
    // A removed file's extents: freedExtents_[firstExtent, firstExtent + extentCount).
    uint32_t firstExtent = 0;
    uint32_t extentCount = 0;

    platform::UnixTime time(Time which) const { return {seconds[which], nanoseconds[which]}; }
    void setTime(Time which, platform::UnixTime value) {
        seconds[which] = value.seconds;
        nanoseconds[which] = value.nanoseconds;
    }
    bool isFolder() const { return (mode & kTypeMask) == kTypeDirectory; }
    bool isFile() const { return (mode & kTypeMask) == kTypeRegular || (mode & kTypeMask) == kTypeSymlink; }
};

// The record of inode `number` as its core reads.
InodeRecord recordFrom(uint64_t number, const Inode& inode);

// One named entry: a name, its place in the tree and its inode's record. Entry 0 is "ROOT", the
// root directory itself.
struct XfsEntry {
    uint32_t record = 0;
    uint32_t nameOffset = 0;
    int32_t parent = kNoIndex;
    int32_t firstChild = kNoIndex;
    int32_t lastChild = kNoIndex;
    int32_t nextSibling = kNoIndex;
    uint16_t nameLength = 0;
};

class XfsVolume {
public:
    explicit XfsVolume(platform::UiSink& sink);

    // The scan, in this order. `volumeBytes`: the size the volume list gives it; 0 when unknown.
    void attachVolume(const image::DeviceSlice& volume, uint64_t volumeBytes);
    bool readSuperblock();
    // Deep mode without a primary superblock: the geometry from the first AG's copy found in
    // the volume's first `scanBytes`, one whose AG header names the AG it sits at.
    bool findSuperblockCopy(uint64_t scanBytes);
    // Why the volume cannot be read here, by name; "" when it can.
    std::string unreadableReason() const;
    void readInodes();
    // Deep mode: every inode of every block that opens with an inode core, whatever the
    // inode B-trees say.
    void scanForInodes();
    void readDirectories();
    void linkRecords();
    // Metadata blocks and inodes skipped because their CRC or their header was wrong.
    uint64_t damagedCount() const { return damaged_; }

    std::vector<int64_t> rootLevel() const;
    size_t entryCount() const { return entries_.size(); }
    bool validEntry(int64_t index) const { return index > 0 && static_cast<uint64_t>(index) < entries_.size(); }
    const XfsEntry& entry(int64_t index) const { return entries_[static_cast<size_t>(index)]; }
    const InodeRecord& record(int64_t index) const { return records_[entries_[static_cast<size_t>(index)].record]; }
    std::string_view name(int64_t index) const;
    void rename(int64_t index, std::string_view name);

    ListTexts listTexts(int64_t index) const;
    void fillListTexts(int64_t index, ListTexts& texts, bool withSize) const;
    uint64_t dataSize(int64_t index) const;
    EntryNotes notes(int64_t index) const;
    CopyStatus mapFile(int64_t index, FileMap& map) const;
    CopyResult saveFile(int64_t index, const std::string& destinationPath) const;
    std::optional<std::vector<uint8_t>> readData(int64_t index, size_t maxBytes) const;

    const std::optional<Superblock>& superblock() const { return superblock_; }

    std::atomic<bool> stopRequested{false};

private:
    struct Name {
        uint64_t directory;
        uint64_t inode;  // of a removed name: the low 32 bits only, the rest is overwritten
        uint32_t nameOffset;
        uint16_t nameLength;
        bool removed;
    };
    // Free blocks of the volume, as linear block numbers (AG × agBlocks + AG block).
    struct FreeRange {
        uint64_t first;
        uint64_t count;
    };
    struct ExtentList {
        std::vector<Extent> extents;  // ascending by file block, not overlapping
        bool complete = true;
    };

    bool stopConsumed() { return stopRequested.exchange(false); }
    bool readBytes(uint64_t offset, std::vector<std::byte>& into, uint64_t bytes) const;
    std::optional<Inode> readInode(uint64_t inode, std::vector<std::byte>& bytes) const;
    void walkInodeTree(uint64_t ag, uint32_t root, uint32_t levels);
    // A short-form B-tree of one AG (inodes, free space), its leaf records handed to `onRecord` at
    // their offset in the block, in key order; damaged blocks are counted and passed over.
    void walkShortBtree(uint64_t ag, uint32_t root, uint32_t levels, const char* magic, size_t recordBytes,
                        size_t keyBytes, const std::function<void(const platform::ByteReader&, size_t)>& onRecord);
    void readInodeChunk(uint64_t ag, uint32_t firstAgInode, uint16_t holeMask, uint64_t freeMask);
    // One inode as an inode walk found it; `free`: the inode B-tree calls it free.
    void takeInode(uint64_t number, std::optional<Inode> inode, platform::Bytes bytes, bool free);
    void finishInodes();
    ExtentList extentsOf(const Inode& inode, platform::Bytes bytes) const;
    void readDirectory(uint64_t inode);
    void readShortFormDirectory(uint64_t inode, platform::Bytes fork);
    void readDirectoryBlock(uint64_t inode, platform::Bytes block);
    void addName(uint64_t directory, uint64_t inode, std::string_view name, bool removed = false);
    // Names of removed entries left in a free region [from, end) of a directory data block.
    void readFreedEntries(uint64_t directory, const platform::ByteReader& in, size_t from, size_t end);
    void keepFreedInode(uint64_t number, const Inode& inode, platform::Bytes bytes);
    // Removed folders whose blocks no file has taken since: their freed entries name removed files.
    void readRemovedDirectories();
    void readFreeSpace();
    void walkFreeSpaceTree(uint64_t ag, uint32_t root, uint32_t levels);
    bool blocksFree(uint64_t fsBlock, uint64_t count) const;
    // Entries for the freed inodes: under their folders where a removed name names them, the
    // rest under the orphan folder.
    void linkRemovedFiles(const std::unordered_map<uint64_t, int32_t>& folderEntry);
    void appendChild(int32_t parent, int32_t child);
    CopyStatus mapRemovedFile(const InodeRecord& r, FileMap& map) const;
    // The record of a used inode, by binary search of the sorted records; kNoRecord when none.
    uint32_t recordOf(uint64_t inode) const;
    uint32_t addRecord(const InodeRecord& record);
    int32_t addEntry(uint32_t record, uint32_t nameOffset, uint16_t nameLength, int32_t parent);
    // The bytes of `length` at `fileOffset` through `extents`; false where any is not mapped.
    bool readMapped(const ExtentList& list, uint64_t fileOffset, std::vector<std::byte>& into, uint64_t length) const;
    bool fsBlockRange(uint64_t fsBlock, uint64_t count, uint64_t& offset) const;

    platform::UiSink& sink_;
    image::DeviceSlice volume_;
    uint64_t volumeBytes_ = 0;
    uint64_t readableBytes_ = 0;  // no read goes past this: the volume's end or the file system's
    std::optional<Superblock> superblock_;
    uint64_t damaged_ = 0;

    // Used inodes, ascending, until linking appends removed files and the scan's own folders.
    platform::BulkVector<InodeRecord> records_;
    size_t usedRecords_ = 0;  // the sorted part
    std::vector<uint64_t> directories_;
    platform::BulkVector<Name> names_;
    platform::BulkString namePool_;
    platform::BulkVector<XfsEntry> entries_;
    int32_t orphanFolder_ = kNoIndex;
    bool readingRemovedFolder_ =
        false;  // every name read now is a removed one  // made only when some removed file has no folder
    std::vector<InodeRecord> freed_;  // freed inodes whose data fork still holds extent records
    std::vector<Extent> freedExtents_;
    std::vector<FreeRange> freeRanges_;  // ascending, merged
};

}  // namespace vdrec::fs::xfs
