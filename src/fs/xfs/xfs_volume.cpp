/*
 * Reads an XFS volume into flat tables: inode records, directory names kept in one string pool,
 * and a linked entry tree. The calls run in order. attachVolume comes first, then readSuperblock,
 * which sets superblock_ and readableBytes_ and clears entries and the damage count. readInodes
 * then gathers sorted records and directory numbers, readDirectories turns those into names, and
 * linkRecords builds entries with parent and child links. Every read goes through readBytes,
 * bounded by readableBytes_, and failed checks add to damaged_ while the scan goes on.
 */
#include "fs/xfs/xfs_volume.h"

#include <algorithm>
#include <functional>
#include <unordered_set>

#include "platform/text_format.h"

namespace vdrec::fs::xfs {

namespace {

// An inode B-tree record covers 64 inodes, one per bit of its 64-bit free mask.
constexpr uint64_t kInodesPerChunk = 64;
constexpr size_t kAgiCrcOffset = 312;
constexpr size_t kShortBtreeHeaderV4 = 16;
constexpr size_t kShortBtreeHeaderV5 = 56;
constexpr size_t kShortBtreeCrcOffset = 52;
constexpr size_t kLongBtreeHeaderV4 = 24;
constexpr size_t kLongBtreeHeaderV5 = 72;
constexpr size_t kLongBtreeCrcOffset = 64;
constexpr size_t kDataHeaderV4 = 16;
constexpr size_t kDataHeaderV5 = 64;
constexpr size_t kDataCrcOffset = 4;
// Directory data blocks live below this file offset; leaf and free-index blocks above it.
constexpr uint64_t kDirectoryLeafOffset = uint64_t{32} << 30;
// Depth limit for every B-tree walked here; a larger level count is treated as bad metadata.
constexpr uint32_t kMaxTreeLevels = 9;

}  // namespace

// Copies what the listing needs; the creation time is set only when the inode carries one, and
// hasCreated records which case applied.
InodeRecord recordFrom(uint64_t number, const Inode& inode) {
    InodeRecord r;
    r.inode = number;
    r.size = inode.size;
    r.mode = inode.mode;
    r.setTime(InodeRecord::Accessed, inode.accessed);
    r.setTime(InodeRecord::Changed, inode.changed);
    r.setTime(InodeRecord::Modified, inode.modified);
    r.hasCreated = inode.created.has_value();
    if (inode.created) r.setTime(InodeRecord::Created, *inode.created);
    return r;
}

namespace {

// Rounds up to whole sectors: with 512-byte sectors, 300 bytes become 512 and 1024 stay 1024.
uint64_t roundToSectors(uint64_t bytes) {
    return (bytes + image::kSectorSize - 1) / image::kSectorSize * image::kSectorSize;
}

}  // namespace

XfsVolume::XfsVolume(platform::UiSink& sink) : sink_(sink) {}

// Only stores the slice and its size; readableBytes_ is set by readSuperblock, which must come
// before any other read.
void XfsVolume::attachVolume(const image::DeviceSlice& volume, uint64_t volumeBytes) {
    volume_ = volume;
    volumeBytes_ = volumeBytes;
}

// Refuses any range outside readableBytes_, compared against the bytes left after offset so
// nothing overflows, and any range above 32 bits. It reads whole sectors, then trims into to
// exactly bytes, whether or not the read succeeded.
bool XfsVolume::readBytes(uint64_t offset, std::vector<std::byte>& into, uint64_t bytes) const {
    if (!volume_.attached() || offset > readableBytes_ || bytes > readableBytes_ - offset || bytes > UINT32_MAX)
        return false;
    into.resize(static_cast<size_t>(roundToSectors(bytes)));
    const bool read = volume_.readAt(offset, into.data(), into.size());
    into.resize(static_cast<size_t>(bytes));
    return read;
}

bool XfsVolume::readSuperblock() {
    // Clears earlier results first, so a failed call leaves no stale superblock, entries or damage
    // count.
    superblock_.reset();
    entries_.clear();
    damaged_ = 0;
    if (!volume_.attached() || volumeBytes_ < image::kSectorSize) return false;
    // Set to the whole volume for now so that the superblock read itself passes the bound in
    // readBytes.
    readableBytes_ = volumeBytes_;
    std::vector<std::byte> bytes;
    // Reads up to the largest sector size, cut to the whole sectors of a shorter volume: a
    // 20000-byte volume with 512-byte sectors gives 19968 bytes.
    const uint64_t first = std::min(volumeBytes_ / image::kSectorSize * image::kSectorSize, kMaxSectorBytes);
    if (!readBytes(0, bytes, first)) return false;
    superblock_ = decodeSuperblock(platform::Bytes(bytes.data(), bytes.size()));
    if (!superblock_) return false;
    // Blocks past the file system's end are none of its own.
    readableBytes_ = std::min(volumeBytes_, superblock_->volumeBytes());
    return true;
}

std::string XfsVolume::unreadableReason() const {
    return superblock_ ? xfs::unreadableReason(*superblock_) : std::string();
}

// bytes is the caller's buffer, reused across calls. The result is nullopt without a superblock,
// for a number outside the AGs, or for a failed read; otherwise it is whatever decodeInode makes
// of the bytes.
std::optional<Inode> XfsVolume::readInode(uint64_t inode, std::vector<std::byte>& bytes) const {
    if (!superblock_) return std::nullopt;
    const auto offset = superblock_->inodeOffset(inode);
    if (!offset || !readBytes(*offset, bytes, superblock_->inodeBytes)) return std::nullopt;
    return decodeInode(platform::Bytes(bytes.data(), bytes.size()), *superblock_, inode);
}

// Standard scan: for each AG, reads its AGI header and walks the inode B-tree rooted there, then
// sorts and dedupes through finishInodes.
void XfsVolume::readInodes() {
    records_.clear();
    usedRecords_ = 0;
    directories_.clear();
    freed_.clear();
    freedExtents_.clear();
    if (!superblock_) return;
    const Superblock& sb = *superblock_;
    // Every inode takes inodeBytes of the volume.
    records_.reserve(static_cast<size_t>(std::min<uint64_t>(readableBytes_ / sb.inodeBytes, 1 << 20)));
    sink_.progressRange(0, static_cast<int64_t>(sb.agCount));
    std::vector<std::byte> agi;
    for (uint64_t ag = 0; ag < sb.agCount; ++ag) {
        sink_.status(platform::format("parsing allocation group %lld  of %lld ", static_cast<long long>(ag + 1),
                                      static_cast<long long>(sb.agCount)));
        sink_.progressPosition(static_cast<int64_t>(ag + 1));
        if (stopConsumed()) return;
        // The AGI sits in the third sector of its AG.
        if (!readBytes(sb.agBlockOffset(ag, 0) + 2 * sb.sectorBytes, agi, sb.sectorBytes)) {
            ++damaged_;
            continue;
        }
        const platform::ByteReader in(platform::Bytes(agi.data(), agi.size()));
        // The header must carry its magic, its own AG number and, on v5, a matching CRC; the tree
        // root is at 20 and its level count at 24.
        if (!in.matches(0, "XAGI") || in.be32Or0(8) != ag ||
            (sb.version == 5 && !crcMatches(platform::Bytes(agi.data(), agi.size()), kAgiCrcOffset))) {
            ++damaged_;
            continue;
        }
        walkInodeTree(ag, in.be32Or0(20), in.be32Or0(24));
    }
    finishInodes();
}

void XfsVolume::finishInodes() {
    // A chunk named by two records (a damaged tree) gives its inodes once.
    const auto byInode = [](const InodeRecord& a, const InodeRecord& b) { return a.inode < b.inode; };
    const auto sameInode = [](const InodeRecord& a, const InodeRecord& b) { return a.inode == b.inode; };
    std::sort(records_.begin(), records_.end(), byInode);
    records_.erase(std::unique(records_.begin(), records_.end(), sameInode), records_.end());
    // usedRecords_ marks the sorted, deduplicated prefix that recordOf searches; records added
    // later stay outside it.
    usedRecords_ = records_.size();
    std::sort(directories_.begin(), directories_.end());
    directories_.erase(std::unique(directories_.begin(), directories_.end()), directories_.end());
    std::sort(freed_.begin(), freed_.end(), byInode);
    freed_.erase(std::unique(freed_.begin(), freed_.end(), sameInode), freed_.end());
    readFreeSpace();
}

void XfsVolume::walkInodeTree(uint64_t ag, uint32_t root, uint32_t levels) {
    const Superblock& sb = *superblock_;
    // A bad level count is counted as damage here, where walkShortBtree would only return.
    if (levels == 0 || levels > kMaxTreeLevels) {
        ++damaged_;
        return;
    }
    // Leaf records are 16 bytes: the first AG inode at 0, the hole mask at 4 and the free mask at
    // 8. The hole mask is read only with sparse inodes; otherwise it is 0 and all 64 inodes are
    // taken. Keys are 4 bytes.
    walkShortBtree(ag, root, levels, sb.version == 5 ? "IAB3" : "IABT", 16, 4,
                   [&](const platform::ByteReader& in, size_t at) {
                       readInodeChunk(ag, in.be32Or0(at), sb.sparseInodes ? in.be16Or0(at + 4) : 0, in.be64Or0(at + 8));
                   });
}

// Depth-first walk with an explicit stack of (AG block, expected level) pairs, starting at the
// root with levels - 1. Each block's level field must equal what its parent implied, so a pointer
// to the wrong depth counts as damage.
void XfsVolume::walkShortBtree(uint64_t ag, uint32_t root, uint32_t levels, const char* magic, size_t recordBytes,
                               size_t keyBytes,
                               const std::function<void(const platform::ByteReader&, size_t)>& onRecord) {
    const Superblock& sb = *superblock_;
    if (levels == 0 || levels > kMaxTreeLevels) return;
    const size_t header = sb.version == 5 ? kShortBtreeHeaderV5 : kShortBtreeHeaderV4;
    // Each block is read once: a pointer back up the tree or across it ends there.
    std::unordered_set<uint32_t> visited;
    std::vector<std::pair<uint32_t, uint32_t>> pending{{root, levels - 1}};
    std::vector<std::byte> block;
    while (!pending.empty()) {
        const auto [agBlock, level] = pending.back();
        pending.pop_back();
        // Pointers outside the AG and repeated blocks are dropped without counting damage, as are
        // failed reads.
        if (agBlock >= sb.agBlocks || !visited.insert(agBlock).second) continue;
        if (!readBytes(sb.agBlockOffset(ag, agBlock), block, sb.blockBytes)) continue;
        const platform::Bytes bytes(block.data(), block.size());
        const platform::ByteReader in(bytes);
        if (!in.matches(0, magic) || in.be16Or0(4) != level ||
            (sb.version == 5 && !crcMatches(bytes, kShortBtreeCrcOffset))) {
            ++damaged_;
            continue;
        }
        const uint16_t records = in.be16Or0(6);
        if (level == 0) {
            // Example: a 4096-byte v5 leaf with 16-byte records holds at most (4096 - 56) / 16 =
            // 252 records.
            if (records > (sb.blockBytes - header) / recordBytes) {
                ++damaged_;
                continue;
            }
            for (size_t k = 0; k < records; ++k) onRecord(in, header + k * recordBytes);
            continue;
        }
        // A node holds as many keys as fit beside their pointers (4 bytes each), keys first.
        const size_t maxRecords = (sb.blockBytes - header) / (keyBytes + 4);
        // Example: a 4096-byte v5 node with 4-byte keys has maxRecords 505, and its pointer array
        // starts at 56 + 505 * 4 = 2076 whatever the actual record count.
        if (records > maxRecords) {
            ++damaged_;
            continue;
        }
        // Pushed in reverse so that the leaves are read in key order.
        for (size_t k = records; k-- > 0;)
            pending.emplace_back(in.be32Or0(header + maxRecords * keyBytes + k * 4), level - 1);
    }
}

// firstInode puts the AG number above the AG-relative inode bits. The chunk is read in one go when
// possible; when that fails, each inode is read on its own so that one bad block does not lose the
// rest.
void XfsVolume::readInodeChunk(uint64_t ag, uint32_t firstAgInode, uint16_t holeMask, uint64_t freeMask) {
    const Superblock& sb = *superblock_;
    const uint64_t agInodeBits = static_cast<uint64_t>(sb.agBlockLog + sb.inodesPerBlockLog);
    const uint64_t firstInode = (ag << agInodeBits) | firstAgInode;
    const auto offset = sb.inodeOffset(firstInode);
    if (!offset) {
        ++damaged_;
        return;
    }
    std::vector<std::byte> chunk;
    // A chunk smaller than a block sits in one; a larger one fills whole blocks of its AG.
    const uint64_t chunkBytes = kInodesPerChunk * sb.inodeBytes;
    const bool whole = readBytes(*offset, chunk, chunkBytes);
    std::vector<std::byte> single;
    for (uint64_t k = 0; k < kInodesPerChunk; ++k) {
        // Each hole-mask bit stands for a quarter of a sixteenth of the chunk: four inodes.
        if ((holeMask >> (k / 4) & 1) != 0) continue;
        // A set free-mask bit marks the slot as free.
        const bool free = (freeMask >> k & 1) != 0;
        const uint64_t number = firstInode + k;
        std::optional<Inode> inode;
        platform::Bytes bytes;
        if (whole) {
            bytes = platform::Bytes(chunk.data() + k * sb.inodeBytes, sb.inodeBytes);
            inode = decodeInode(bytes, sb, number);
        } else {
            inode = readInode(number, single);
            bytes = platform::Bytes(single.data(), single.size());
        }
        takeInode(number, inode, bytes, free);
    }
}

// A free slot is kept, as a freed inode, only when it decodes with mode 0; a free slot with a
// mode, or one that fails to decode, is dropped silently. An in-use slot that fails to decode is
// damage, and one with mode 0 is treated as freed.
void XfsVolume::takeInode(uint64_t number, std::optional<Inode> inode, platform::Bytes bytes, bool free) {
    if (free) {
        // A free slot may still hold a removed file's extents; one that reads as nothing held
        // no file, and is no damage.
        if (inode && inode->mode == 0) keepFreedInode(number, *inode, bytes);
        return;
    }
    if (!inode) {
        ++damaged_;
        return;
    }
    if (inode->mode == 0) {
        keepFreedInode(number, *inode, bytes);
        return;
    }
    // records_ never grows past one record per inode-sized slot of the readable bytes.
    if (records_.size() >= readableBytes_ / superblock_->inodeBytes) return;
    records_.push_back(recordFrom(number, *inode));
    // Directory numbers are queued for readDirectories.
    if (inode->isDirectory()) directories_.push_back(number);
}

// Maps a run of count blocks from fsBlock to a byte offset, true only when the run stays in one AG
// and inside the readable bytes. fsBlockOffset has already rejected agBlock >= agBlocks, so the
// subtraction cannot wrap.
bool XfsVolume::fsBlockRange(uint64_t fsBlock, uint64_t count, uint64_t& offset) const {
    const Superblock& sb = *superblock_;
    const auto start = sb.fsBlockOffset(fsBlock);
    const uint64_t agBlock = fsBlock & ((uint64_t{1} << sb.agBlockLog) - 1);
    // An extent never crosses the end of its AG.
    if (!start || count > sb.agBlocks - agBlock) return false;
    offset = *start;
    // Compared against the bytes left after offset, so count * blockBytes is never added to
    // offset.
    return offset <= readableBytes_ && count * sb.blockBytes <= readableBytes_ - offset;
}

// Builds the data-fork extent map, sorted by file block with overlaps removed. complete is false
// when any part could not be read or checked, but the extents that were found are still returned.
XfsVolume::ExtentList XfsVolume::extentsOf(const Inode& inode, platform::Bytes bytes) const {
    ExtentList list;
    const Superblock& sb = *superblock_;
    const auto fork = bytes.subspan(inode.forkOffset, inode.forkBytes);
    const platform::ByteReader in(fork);
    // No file has more extents than the volume has blocks.
    const uint64_t maxExtents = readableBytes_ / sb.blockBytes;
    if (inode.format == ForkFormat::Extents) {
        // Inline extents are 16 bytes each; a count larger than the fork can hold is cut and
        // marked incomplete.
        const uint64_t count = std::min<uint64_t>(inode.extentCount, fork.size() / 16);
        list.complete = count == inode.extentCount;
        for (uint64_t k = 0; k < count; ++k) list.extents.push_back(decodeExtent(fork.subspan(k * 16, 16)));
    } else if (inode.format == ForkFormat::Btree) {
        const uint16_t level = in.be16Or0(0);
        const uint16_t records = in.be16Or0(2);
        // The root inside the inode keeps its level at 0 and its count at 2, then rootMax 8-byte
        // keys and as many 8-byte pointers: a 100-byte fork gives rootMax 6 and pointers from 4 +
        // 48 = 52.
        const size_t rootMax = fork.size() >= 4 ? (fork.size() - 4) / 16 : 0;
        if (level == 0 || level > kMaxTreeLevels || records > rootMax) return {{}, false};
        const size_t header = sb.version == 5 ? kLongBtreeHeaderV5 : kLongBtreeHeaderV4;
        const char* magic = sb.version == 5 ? "BMA3" : "BMAP";
        std::vector<std::pair<uint64_t, uint16_t>> pending;
        for (size_t k = records; k-- > 0;) pending.emplace_back(in.be64Or0(4 + rootMax * 8 + k * 8), level - 1);
        std::unordered_set<uint64_t> visited;
        std::vector<std::byte> block;
        // Stops once more extents than volume blocks have been gathered; any blocks still pending
        // then mark the list incomplete.
        while (!pending.empty() && list.extents.size() <= maxExtents) {
            const auto [fsBlock, blockLevel] = pending.back();
            pending.pop_back();
            uint64_t offset = 0;
            // A repeated block, one outside an AG or the readable bytes, or a failed read leaves a
            // gap in the map.
            if (!visited.insert(fsBlock).second || !fsBlockRange(fsBlock, 1, offset) ||
                !readBytes(offset, block, sb.blockBytes)) {
                list.complete = false;
                continue;
            }
            const platform::Bytes node(block.data(), block.size());
            const platform::ByteReader nodeIn(node);
            const uint16_t nodeRecords = nodeIn.be16Or0(6);
            // Node keys and pointers are both 8 bytes, so pointers start after maxRecords keys:
            // (4096 - 72) / 16 = 251 on a 4096-byte v5 block.
            const size_t maxRecords = (sb.blockBytes - header) / 16;
            if (!nodeIn.matches(0, magic) || nodeIn.be16Or0(4) != blockLevel || nodeRecords > maxRecords ||
                (sb.version == 5 && !crcMatches(node, kLongBtreeCrcOffset))) {
                list.complete = false;
                continue;
            }
            if (blockLevel == 0) {
                for (size_t k = 0; k < nodeRecords; ++k)
                    list.extents.push_back(decodeExtent(node.subspan(header + k * 16, 16)));
                continue;
            }
            for (size_t k = nodeRecords; k-- > 0;)
                pending.emplace_back(nodeIn.be64Or0(header + maxRecords * 8 + k * 8),
                                     static_cast<uint16_t>(blockLevel - 1));
        }
        if (!pending.empty()) list.complete = false;
    }
    std::sort(list.extents.begin(), list.extents.end(),
              [](const Extent& a, const Extent& b) { return a.fileBlock < b.fileBlock; });
    // Overlapping records cannot both be right: the later one is dropped and the map is not whole.
    std::vector<Extent> kept;
    uint64_t end = 0;
    for (const Extent& e : list.extents) {
        // Zero-length extents are dropped too. Example: of extents at file block 0 (count 4) and
        // file block 2, only the first is kept, since 2 < 4.
        if (e.count == 0 || e.fileBlock < end) {
            list.complete = false;
            continue;
        }
        kept.push_back(e);
        end = e.fileBlock + e.count;
    }
    list.extents = std::move(kept);
    return list;
}

// Needs the sorted, non-overlapping list that extentsOf gives. For each position it finds the last
// extent starting at or before that block, then reads as far as that extent allows in one go. A
// hole, an unwritten extent or an unreadable range returns false, with into zeroed past what was
// copied.
bool XfsVolume::readMapped(const ExtentList& list, uint64_t fileOffset, std::vector<std::byte>& into,
                           uint64_t length) const {
    const uint64_t blockBytes = superblock_->blockBytes;
    into.assign(static_cast<size_t>(length), std::byte{0});
    std::vector<std::byte> piece;
    for (uint64_t done = 0; done < length;) {
        const uint64_t fileBlock = (fileOffset + done) / blockBytes;
        const auto it = std::upper_bound(list.extents.begin(), list.extents.end(), fileBlock,
                                         [](uint64_t value, const Extent& e) { return value < e.fileBlock; });
        if (it == list.extents.begin()) return false;
        const Extent& e = *std::prev(it);
        if (fileBlock >= e.fileBlock + e.count || e.unwritten) return false;
        const uint64_t inExtent = fileBlock - e.fileBlock;
        uint64_t offset = 0;
        if (!fsBlockRange(e.fsBlock + inExtent, e.count - inExtent, offset)) return false;
        const uint64_t within = (fileOffset + done) % blockBytes;
        // Example: with 4096-byte blocks, an extent at file block 2 with count 3 and fileOffset
        // 9000, within is 808, so up to 3 * 4096 - 808 = 11480 bytes come from this extent.
        const uint64_t bytes = std::min(length - done, (e.count - inExtent) * blockBytes - within);
        if (!readBytes(offset + within, piece, bytes)) return false;
        std::copy(piece.begin(), piece.end(), into.begin() + static_cast<ptrdiff_t>(done));
        done += bytes;
    }
    return true;
}

void XfsVolume::addName(uint64_t directory, uint64_t inode, std::string_view name, bool removed) {
    // Empty names, "." and ".." never become entries, and once the pool would pass 32-bit offsets
    // no more names are taken; while readingRemovedFolder_ is set, every added name is marked
    // removed.
    if (name.empty() || name == "." || name == ".." || namePool_.size() + name.size() > UINT32_MAX) return;
    const auto at = static_cast<uint32_t>(namePool_.size());
    namePool_.append(name.data(), name.size());
    names_.push_back({directory, inode, at, static_cast<uint16_t>(name.size()), removed || readingRemovedFolder_});
}

// Short-form layout: a count at 0, a flag at 1 choosing 8- or 4-byte inode numbers, the parent
// number, then entries of name length, 2 offset bytes, name, optional file type and inode number.
// Example with 4-byte numbers and file types: an entry at 6 with a 5-byte name has its number at
// 15, and the next entry starts at 19.
void XfsVolume::readShortFormDirectory(uint64_t inode, platform::Bytes fork) {
    const platform::ByteReader in(fork);
    const size_t count = in.u8Or0(0);
    const bool wide = in.u8Or0(1) != 0;
    const size_t numberBytes = wide ? 8 : 4;
    size_t at = 2 + numberBytes;
    const size_t typeBytes = superblock_->fileTypes ? 1 : 0;
    for (size_t k = 0; k < count; ++k) {
        const size_t nameLength = in.u8Or0(at);
        const size_t numberAt = at + 3 + nameLength + typeBytes;
        // A zero length or a number past the fork ends the list; the names read so far stay.
        if (nameLength == 0 || !in.has(numberAt, numberBytes)) return;
        const uint64_t number = wide ? in.be64Or0(numberAt) : in.be32Or0(numberAt);
        const auto name = in.text(at + 3, nameLength);
        if (name) addName(inode, number, *name);
        at = numberAt + numberBytes;
    }
}

void XfsVolume::readDirectoryBlock(uint64_t inode, platform::Bytes block) {
    const Superblock& sb = *superblock_;
    const platform::ByteReader in(block);
    const bool v5 = sb.version == 5;
    // Single-block folders and multi-block data blocks use different magic in each version.
    const bool single = in.matches(0, v5 ? "XDB3" : "XD2B");
    if (!single && !in.matches(0, v5 ? "XDD3" : "XD2D")) return;  // a leaf or free block, or none
    if (v5 && !crcMatches(block, kDataCrcOffset)) {
        ++damaged_;
        return;
    }
    size_t end = block.size();
    if (single) {
        // A single-block folder keeps its hash leaf and tail at the block's end.
        const uint64_t leaves = in.be32Or0(block.size() - 8);
        // Example: a 4096-byte block with 10 leaf entries ends its data at 4096 - 8 - 80 = 4008; a
        // leaf count that cannot fit drops the whole block.
        if (leaves > (block.size() - 8) / 8) return;
        end = block.size() - 8 - static_cast<size_t>(leaves) * 8;
    }
    const size_t typeBytes = sb.fileTypes ? 1 : 0;
    for (size_t at = v5 ? kDataHeaderV5 : kDataHeaderV4; at + 8 <= end;) {
        // 0xFFFF tags an unused span, whose length at +2 must be a positive multiple of 8 that
        // fits; dead names inside it are looked for only when freed inodes exist.
        if (in.be16Or0(at) == 0xFFFF) {
            const size_t length = in.be16Or0(at + 2);
            if (length < 8 || length % 8 != 0 || length > end - at) return;
            if (!freed_.empty()) readFreedEntries(inode, in, at, at + length);
            at += length;
            continue;
        }
        const size_t nameLength = in.u8Or0(at + 8);
        // An entry is the 8-byte inode number, name length, name, optional file type and a 2-byte
        // tag, padded to 8: a 5-byte name with file types takes 17 bytes, so 24.
        const size_t length = (8 + 1 + nameLength + typeBytes + 2 + 7) / 8 * 8;
        if (nameLength == 0 || length > end - at) return;
        if (const auto name = in.text(at + 9, nameLength)) addName(inode, in.be64Or0(at), *name);
        at += length;
    }
}

// Short-form folders are read straight from the inode. Others are mapped through their extents and
// read one directory block at a time; an incomplete map counts as damage, but the blocks it does
// name are still read.
void XfsVolume::readDirectory(uint64_t number) {
    const Superblock& sb = *superblock_;
    std::vector<std::byte> bytes;
    const auto inode = readInode(number, bytes);
    if (!inode || !inode->isDirectory()) return;
    const platform::Bytes all(bytes.data(), bytes.size());
    if (inode->format == ForkFormat::Local) {
        readShortFormDirectory(number, all.subspan(inode->forkOffset, std::min<size_t>(inode->forkBytes, inode->size)));
        return;
    }
    const ExtentList list = extentsOf(*inode, all);
    if (!list.complete) ++damaged_;
    const uint64_t blockBytes = sb.blockBytes;
    const uint64_t directoryBlock = sb.directoryBlockBytes;
    std::vector<std::byte> block;
    // The size covers the data blocks only; none lies past the volume's bytes either.
    const uint64_t dataEnd = std::min({inode->size, kDirectoryLeafOffset, readableBytes_});
    uint64_t next = 0;  // each directory block is read once, even when extents share one
    for (const Extent& e : list.extents) {
        // Extents are sorted by file block, so the first one past the data end ends the loop.
        if (e.fileBlock >= dataEnd / blockBytes + 1) break;
        // Starts at the directory block holding this extent's first byte, but not before blocks
        // already read: with 4096-byte blocks and 16384-byte directory blocks, file block 5 (byte
        // 20480) starts at 16384.
        const uint64_t first = std::max(e.fileBlock * blockBytes / directoryBlock * directoryBlock, next);
        const uint64_t last = std::min((e.fileBlock + e.count) * blockBytes, dataEnd);
        for (uint64_t offset = first; offset < last; offset += directoryBlock) {
            if (stopRequested) return;
            next = offset + directoryBlock;
            if (!readMapped(list, offset, block, directoryBlock)) continue;
            readDirectoryBlock(number, platform::Bytes(block.data(), block.size()));
        }
    }
}

// Reads every directory queued by the inode pass, then frees that queue; status and the stop check
// run on every 256th folder.
void XfsVolume::readDirectories() {
    names_.clear();
    namePool_.clear();
    if (!superblock_) return;
    names_.reserve(records_.size());
    const auto count = static_cast<long long>(directories_.size());
    sink_.progressRange(0, count);
    for (size_t k = 0; k < directories_.size(); ++k) {
        if ((k & 0xFF) == 0) {
            sink_.status(platform::format("parsing folder %lld  of %lld ", static_cast<long long>(k + 1), count));
            sink_.progressPosition(static_cast<long long>(k + 1));
            if (stopConsumed()) return;
        }
        readDirectory(directories_[k]);
    }
    directories_.clear();
    directories_.shrink_to_fit();
    readRemovedDirectories();
}

// Binary search over the sorted prefix only; kNoRecord when the inode has no record there.
uint32_t XfsVolume::recordOf(uint64_t inode) const {
    const auto end = records_.begin() + static_cast<ptrdiff_t>(usedRecords_);
    const auto it = std::lower_bound(records_.begin(), end, inode,
                                     [](const InodeRecord& r, uint64_t value) { return r.inode < value; });
    return it != end && it->inode == inode ? static_cast<uint32_t>(it - records_.begin()) : kNoRecord;
}

uint32_t XfsVolume::addRecord(const InodeRecord& record) {
    // Appends past usedRecords_, so recordOf never finds a record added here.
    records_.push_back(record);
    return static_cast<uint32_t>(records_.size() - 1);
}

int32_t XfsVolume::addEntry(uint32_t record, uint32_t nameOffset, uint16_t nameLength, int32_t parent) {
    XfsEntry e;
    e.record = record;
    e.nameOffset = nameOffset;
    e.nameLength = nameLength;
    e.parent = parent;
    entries_.push_back(e);
    return static_cast<int32_t>(entries_.size() - 1);
}

// Builds entries in two passes. The first adds one entry per live name whose inode has a record;
// folders get an entry only at their first name. The second sets parents from the entry of each
// name's directory. Entry 0 is the root, named ROOT; if the root inode has no record, one is made
// with only its number and directory mode.
void XfsVolume::linkRecords() {
    sink_.status("Maintaining Parent Child....");
    entries_.clear();
    orphanFolder_ = kNoIndex;
    if (!superblock_) return;
    const uint64_t rootInode = superblock_->rootInode;
    // Entries are numbered in 32 bits; no volume this tool reads holds more names.
    const size_t maxEntries = INT32_MAX - 2;
    entries_.reserve(std::min(names_.size() + 1, maxEntries));
    uint32_t rootRecord = recordOf(rootInode);
    if (rootRecord == kNoRecord) {
        InodeRecord root;
        root.inode = rootInode;
        root.mode = kTypeDirectory;
        rootRecord = addRecord(root);
    }
    const auto rootName = static_cast<uint32_t>(namePool_.size());
    namePool_ += "ROOT";
    addEntry(rootRecord, rootName, 4, kNoIndex);
    // A folder has one entry, from its first name: a second name would give it two parents.
    std::unordered_map<uint64_t, int32_t> folderEntry{{rootInode, 0}};
    // Maps an entry index back to its name; slot 0 stands in for the root and is never read.
    std::vector<uint32_t> nameOfEntry{0};
    for (size_t k = 0; k < names_.size() && entries_.size() < maxEntries; ++k) {
        const Name& name = names_[k];
        // Names of the root itself are skipped, so entry 0 stays its only entry.
        if (name.removed || name.inode == rootInode) continue;
        const uint32_t record = recordOf(name.inode);
        if (record == kNoRecord) continue;
        const auto next = static_cast<int32_t>(entries_.size());
        if (records_[record].isFolder() && !folderEntry.emplace(name.inode, next).second) continue;
        addEntry(record, name.nameOffset, name.nameLength, kNoIndex);
        nameOfEntry.push_back(static_cast<uint32_t>(k));
    }
    const auto count = static_cast<int32_t>(entries_.size());
    for (int32_t k = 1; k < count; ++k) {
        XfsEntry& child = entries_[static_cast<size_t>(k)];
        const auto found = folderEntry.find(names_[nameOfEntry[static_cast<size_t>(k)]].directory);
        child.parent = found != folderEntry.end() ? found->second : kNoIndex;
        const InodeRecord& r = records_[child.record];
        // Only files and folders with a known parent go into a child list; an entry naming itself
        // as parent is left out so the list cannot loop on itself.
        if (!(r.isFolder() || r.isFile()) || child.parent == kNoIndex || child.parent == k) continue;
        appendChild(child.parent, k);
    }
    nameOfEntry.clear();
    nameOfEntry.shrink_to_fit();
    // Removed files are linked through the folder map before names_ is freed.
    linkRemovedFiles(folderEntry);
    names_.clear();
    names_.shrink_to_fit();
}

std::vector<int64_t> XfsVolume::rootLevel() const {
    std::vector<int64_t> level;
    if (entries_.empty()) return level;
    size_t steps = 0;
    // Follows the root's child chain, stopping after as many steps as there are entries so that a
    // looped chain still ends.
    for (int64_t k = entries_[0].firstChild; k != kNoIndex && steps < entries_.size();
         k = entries_[static_cast<size_t>(k)].nextSibling, ++steps)
        level.push_back(k);
    return level;
}

std::string_view XfsVolume::name(int64_t index) const {
    // An out-of-range index gives an empty name.
    if (index < 0 || static_cast<uint64_t>(index) >= entries_.size()) return {};
    const XfsEntry& e = entries_[static_cast<size_t>(index)];
    return std::string_view(namePool_).substr(e.nameOffset, e.nameLength);
}

void XfsVolume::rename(int64_t index, std::string_view name) {
    // Names are offsets of 32 bits into the pool, and at most 65535 bytes long.
    if (!validEntry(index) || name.size() > UINT16_MAX || namePool_.size() + name.size() > UINT32_MAX) return;
    XfsEntry& e = entries_[static_cast<size_t>(index)];
    e.nameOffset = static_cast<uint32_t>(namePool_.size());
    e.nameLength = static_cast<uint16_t>(name.size());
    namePool_ += name;
}

}  // namespace vdrec::fs::xfs
