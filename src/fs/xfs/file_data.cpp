// A file's map from its extent list or B-tree fork, a link's target text, and the list texts.

#include <algorithm>

#include "fs/file_copier.h"
#include "fs/xfs/xfs_volume.h"
#include "platform/file_times.h"
#include "platform/text_format.h"

namespace vdrec::fs::xfs {

namespace {

// Appends one three-character label for each set bit among the low nine mode bits, from others'
// execute up to the owner's read; the type bits are ignored. For example, 0x1A4 gives
// "-OR-GR-UW-UR".
void appendPermissionText(std::string& text, uint16_t mode) {
    static constexpr std::pair<uint16_t, const char*> kBits[] = {
        {0x001, "-OE"}, {0x002, "-OW"}, {0x004, "-OR"}, {0x008, "-GE"}, {0x010, "-GW"},
        {0x020, "-GR"}, {0x040, "-UE"}, {0x080, "-UW"}, {0x100, "-UR"},
    };
    for (const auto& [bit, label] : kBits)
        if (mode & bit) text.append(label, 3);
}
// A remote link's blocks open with a header on v5; no link is longer than this.
constexpr size_t kRemoteLinkHeader = 56;
// This is where the CRC sits in a v5 remote link block's header.
constexpr size_t kRemoteLinkCrcOffset = 12;
// mapFile reports a link longer than this as lost in full, without reading its blocks.
constexpr uint64_t kLinkMaxBytes = 1024;

}  // namespace

// Asks fillListTexts for every column, the size included.
ListTexts XfsVolume::listTexts(int64_t index) const {
    ListTexts texts;
    fillListTexts(index, texts, true);
    return texts;
}

// Clears the columns first, so an out-of-range index or the orphan folder returns blank texts.
// When withSize is false, texts.size is left as the caller gave it.
void XfsVolume::fillListTexts(int64_t index, ListTexts& texts, bool withSize) const {
    texts.created.clear();
    texts.accessed.clear();
    texts.modified.clear();
    texts.attributes.clear();
    if (withSize) texts.size.clear();
    // The orphan folder is the scan's own: it has no times or mode bits.
    if (index < 0 || static_cast<uint64_t>(index) >= entries_.size() || index == orphanFolder_) return;
    const InodeRecord& e = record(index);
    // v1 and v2 cores have no creation time, so the change time stands in; notes flags this case
    // through createdIsChangeTime.
    platform::appendListTimeText(texts.created, e.time(e.hasCreated ? InodeRecord::Created : InodeRecord::Changed));
    platform::appendListTimeText(texts.accessed, e.time(InodeRecord::Accessed));
    platform::appendListTimeText(texts.modified, e.time(InodeRecord::Modified));
    if (withSize) texts.size = platform::formatSize(e.size);
    appendPermissionText(texts.attributes, e.mode);
}

EntryNotes XfsVolume::notes(int64_t index) const {
    EntryNotes notes;
    if (index < 0 || static_cast<uint64_t>(index) >= entries_.size() || index == orphanFolder_) return notes;
    const InodeRecord& e = record(index);
    notes.createdIsChangeTime = !e.hasCreated;
    // Removed entries are recovered from their kept extent records. partlyOverwritten is set when
    // some of their blocks are no longer free.
    if (e.removed) {
        notes.recovery = DataRecovery::Inode;
        notes.partlyOverwritten = e.partlyOverwritten;
    }
    return notes;
}

// Returns 0 for an invalid index and for any record that is not a file.
uint64_t XfsVolume::dataSize(int64_t index) const {
    if (!validEntry(index) || !record(index).isFile()) return 0;
    return record(index).size;
}

// Failed is returned only when there is no volume, no superblock, or no valid file entry.
// Otherwise the result is Ok, with complete set to false wherever bytes could not be placed.
CopyStatus XfsVolume::mapFile(int64_t index, FileMap& map) const {
    if (!volume_.attached() || !superblock_ || !validEntry(index)) return CopyStatus::Failed;
    const InodeRecord& e = record(index);
    if (!e.isFile()) return CopyStatus::Failed;
    const Superblock& sb = *superblock_;
    const uint64_t blockBytes = sb.blockBytes;
    map.size = e.size;
    map.retryBytes = blockBytes;
    map.accessed = e.time(InodeRecord::Accessed);
    map.modified = e.time(InodeRecord::Modified);
    // Removed files map from their saved extents, because their inode was freed.
    if (e.removed) return mapRemovedFile(e, map);
    std::vector<std::byte> bytes;
    // The inode is read again now rather than trusted from the scan; a type change means the slot
    // has been reused.
    const auto inode = readInode(e.inode, bytes);
    // An inode that cannot be read now, or holds another type than the scan saw, is not this file.
    if (!inode || (inode->mode & kTypeMask) != (e.mode & kTypeMask)) {
        map.addLost(0, e.size);
        map.complete = false;
        return CopyStatus::Ok;
    }
    const platform::Bytes all(bytes.data(), bytes.size());
    if (inode->isSymlink()) {
        map.kind = FileMap::Kind::SymbolicLink;
        if (e.size > kLinkMaxBytes) {
            map.addLost(0, e.size);
            map.complete = false;
            return CopyStatus::Ok;
        }
    }
    if (inode->format == ForkFormat::Local) {
        // A local fork keeps the data in the inode itself, after the core. For example, a 512-byte
        // v3 inode has a 336-byte fork: a size of 400 holds 336 bytes, and the last 64 are lost.
        const size_t held = static_cast<size_t>(std::min<uint64_t>(e.size, inode->forkBytes));
        map.addHeld(0, all.data() + inode->forkOffset, held);
        map.addLost(held, e.size - held);
        map.complete = held == e.size;
        return CopyStatus::Ok;
    }
    // Any other fork format, such as Device, holds no data blocks, so the whole size is lost.
    if (inode->format != ForkFormat::Extents && inode->format != ForkFormat::Btree) {
        map.addLost(0, e.size);
        map.complete = false;
        return CopyStatus::Ok;
    }
    const ExtentList list = extentsOf(*inode, all);
    // When extentsOf could not read the whole list, the map is marked incomplete.
    map.complete = list.complete;
    if (inode->isSymlink()) {
        // A remote link's text, block by block; on v5 each block opens with its own header.
        std::string text;
        std::vector<std::byte> block;
        for (const Extent& x : list.extents) {
            for (uint64_t k = 0; k < x.count && text.size() < e.size; ++k) {
                uint64_t offset = 0;
                if (!fsBlockRange(x.fsBlock + k, 1, offset) || !readBytes(offset, block, blockBytes)) break;
                const platform::Bytes b(block.data(), block.size());
                const platform::ByteReader in(b);
                size_t from = 0, length = blockBytes;
                // A v5 block whose magic or CRC fails stops the read. Otherwise the 56-byte header
                // is skipped and the byte count stored at offset 8 is used, capped at the room
                // left in the block.
                if (sb.version == 5) {
                    if (!in.matches(0, "XSLM") || !crcMatches(b, kRemoteLinkCrcOffset)) break;
                    from = kRemoteLinkHeader;
                    length = std::min<size_t>(in.be32Or0(8), blockBytes - kRemoteLinkHeader);
                }
                // Never takes more than the size still missing, so padding at the end of the last
                // block is left out.
                length = std::min<size_t>(length, static_cast<size_t>(e.size - text.size()));
                text.append(reinterpret_cast<const char*>(block.data() + from), length);
            }
        }
        // The text read so far is held, and whatever a bad or missing block cut off is marked
        // lost.
        map.addHeld(0, text.data(), text.size());
        map.addLost(text.size(), e.size - text.size());
        if (text.size() != e.size) map.complete = false;
        return CopyStatus::Ok;
    }
    for (const Extent& x : list.extents) {
        // Stops at the first extent that begins past the file's last block. For example, with a
        // size of 10000 and 4096-byte blocks, an extent at file block 2 maps 8192 through 9999
        // (1808 bytes).
        if (x.fileBlock >= e.size / blockBytes + 1) break;
        const uint64_t start = x.fileBlock * blockBytes;
        if (start >= e.size) break;
        const uint64_t length = std::min(x.count * blockBytes, e.size - start);
        uint64_t offset = 0;
        // Preallocated blocks read as zeros: they stay holes of the output.
        if (x.unwritten)
            map.addHole(start, length);
        else if (fsBlockRange(x.fsBlock, x.count, offset))
            map.addDevice(start, length, offset);
        else {
            map.addLost(start, length);
            map.complete = false;
        }
    }
    return CopyStatus::Ok;
}

// The file is mapped first. When the map fails, its status comes back with 0 and nothing is
// copied.
CopyResult XfsVolume::saveFile(int64_t index, const std::string& destinationPath) const {
    FileMap map;
    const CopyStatus mapped = mapFile(index, map);
    if (mapped != CopyStatus::Ok) return {mapped, 0};
    return copyFile(volume_, map, destinationPath, sink_);
}

std::optional<std::vector<uint8_t>> XfsVolume::readData(int64_t index, size_t maxBytes) const {
    // The recorded size is checked against maxBytes before the file is mapped.
    if (!validEntry(index) || record(index).size > maxBytes) return std::nullopt;
    FileMap map;
    if (mapFile(index, map) != CopyStatus::Ok) return std::nullopt;
    return readFileData(volume_, map, maxBytes);
}

}  // namespace vdrec::fs::xfs
