// Deep mode: the geometry from an AG's copy of the superblock when the primary is gone, and
// every inode found by its core's magic instead of through the inode B-trees.

#include <algorithm>

#include "fs/xfs/xfs_volume.h"
#include "platform/text_format.h"

namespace vdrec::fs::xfs {

namespace {

constexpr uint64_t kScanChunkBytes = uint64_t{1} << 20;
constexpr size_t kAgfCrcOffset = 216;

}  // namespace

bool XfsVolume::findSuperblockCopy(uint64_t scanBytes) {
    superblock_.reset();
    entries_.clear();
    damaged_ = 0;
    if (!volume_.attached() || volumeBytes_ < image::kSectorSize) return false;
    readableBytes_ = std::max(volumeBytes_, scanBytes);
    const uint64_t end = scanBytes != 0 ? scanBytes : volumeBytes_;
    sink_.status("searching for a copy of the XFS superblock....");
    std::vector<std::byte> chunk, copy, agf;
    // Copies sit at the start of each AG, on block boundaries; the primary's own place is
    // skipped, since it failed to read.
    for (uint64_t base = 0; base < end; base += kScanChunkBytes) {
        if (stopConsumed()) return false;
        const uint64_t length = std::min(kScanChunkBytes, end - base) / image::kSectorSize * image::kSectorSize;
        if (length == 0 || !readBytes(base, chunk, length)) break;
        for (uint64_t at = base == 0 ? image::kSectorSize : 0; at + 4 <= length; at += image::kSectorSize) {
            if (std::to_integer<char>(chunk[at]) != 'X' ||
                !platform::ByteReader(platform::Bytes(chunk.data() + at, 4)).matches(0, "XFSB"))
                continue;
            const uint64_t offset = base + at;
            if (!readBytes(offset, copy,
                           std::min(kMaxSectorBytes, end - offset) / image::kSectorSize * image::kSectorSize))
                continue;
            const auto sb = decodeSuperblock(platform::Bytes(copy.data(), copy.size()));
            if (!sb) continue;
            // The AG header after the copy names its AG: the copy is where that AG starts.
            if (!readBytes(offset + sb->sectorBytes, agf, sb->sectorBytes)) continue;
            const platform::Bytes agfBytes(agf.data(), agf.size());
            const platform::ByteReader in(agfBytes);
            const uint64_t ag = in.be32Or0(8);
            if (!in.matches(0, "XAGF") || ag == 0 || ag >= sb->agCount || sb->agBlockOffset(ag, 0) != offset ||
                (sb->version == 5 && !crcMatches(agfBytes, kAgfCrcOffset)))
                continue;
            superblock_ = sb;
            readableBytes_ = std::min(volumeBytes_, sb->volumeBytes());
            return true;
        }
    }
    return false;
}

void XfsVolume::scanForInodes() {
    records_.clear();
    usedRecords_ = 0;
    directories_.clear();
    freed_.clear();
    freedExtents_.clear();
    if (!superblock_) return;
    const Superblock& sb = *superblock_;
    records_.reserve(static_cast<size_t>(std::min<uint64_t>(readableBytes_ / sb.inodeBytes, 1 << 20)));
    sink_.progressRange(0, static_cast<int64_t>(sb.agCount));
    const uint64_t chunkBlocks = std::max<uint64_t>(kScanChunkBytes / sb.blockBytes, 1);
    const uint64_t inodesPerBlock = uint64_t{1} << sb.inodesPerBlockLog;
    std::vector<std::byte> chunk;
    for (uint64_t ag = 0; ag < sb.agCount; ++ag) {
        sink_.status(platform::format("searching allocation group %lld  of %lld for inodes",
                                      static_cast<long long>(ag + 1), static_cast<long long>(sb.agCount)));
        sink_.progressPosition(static_cast<int64_t>(ag + 1));
        for (uint64_t first = 0; first < sb.agBlocks; first += chunkBlocks) {
            if (stopConsumed()) return;
            const uint64_t offset = sb.agBlockOffset(ag, first);
            if (offset >= readableBytes_) break;
            const uint64_t blocks =
                std::min({chunkBlocks, sb.agBlocks - first, (readableBytes_ - offset) / sb.blockBytes});
            if (blocks == 0 || !readBytes(offset, chunk, blocks * sb.blockBytes)) continue;
            for (uint64_t b = 0; b < blocks; ++b) {
                const std::byte* block = chunk.data() + b * sb.blockBytes;
                // An inode block opens with an inode core; any other block is passed over.
                if (std::to_integer<char>(block[0]) != 'I' || std::to_integer<char>(block[1]) != 'N') continue;
                const uint64_t firstInode = ((ag << sb.agBlockLog) | (first + b)) << sb.inodesPerBlockLog;
                for (uint64_t k = 0; k < inodesPerBlock; ++k) {
                    const platform::Bytes bytes(block + k * sb.inodeBytes, sb.inodeBytes);
                    const auto inode = decodeInode(bytes, sb, firstInode + k);
                    // A block of file data that opens with "IN" is no inode block: skipped, not damage.
                    if (inode) takeInode(firstInode + k, inode, bytes, false);
                }
            }
        }
    }
    finishInodes();
}

}  // namespace vdrec::fs::xfs
