/*
 * Turns raw on-disk XFS bytes into Inode and Extent values, and recovers the extent records a
 * freed inode still holds. decodeInode first checks the magic, the core version against the
 * superblock's version, and on v3 the CRC and the inode's own number. It then reads the mode, fork
 * format, link count, times, size and extent count, and ends the data fork where the attribute
 * fork begins. leftoverExtents runs decodeExtent over a fork and keeps the list only when every
 * record fits the superblock's geometry.
 */
#include "fs/xfs/inode.h"

#include <algorithm>

namespace vdrec::fs::xfs {

namespace {

// The core is 100 bytes on v1 and v2 and 176 bytes on v3. The data fork starts right after it.
constexpr size_t kCoreBytesV2 = 100;
constexpr size_t kCoreBytesV3 = 176;
constexpr size_t kInodeCrcOffset = 100;
// These are bits of the flags2 field at core offset 120, which only v3 cores have.
constexpr uint64_t kFlag2BigTime = 0x8;
constexpr uint64_t kFlag2LargeExtentCounts = 0x10;
// Big timestamps count nanoseconds from the earliest 32-bit time, 1901-12-13.
constexpr int64_t kBigTimeEpochOffset = 2147483648LL;

// The big form is one 64-bit count of nanoseconds. For example, 2147483648000000005 gives
// 2147483648 seconds, less the offset, so 0 seconds and 5 nanoseconds. The old form is signed
// 32-bit seconds followed by a nanosecond field; a nanosecond value of 10^9 or more is read as 0.
platform::UnixTime decodeTime(const platform::ByteReader& in, size_t offset, bool big) {
    if (big) {
        const uint64_t value = in.be64Or0(offset);
        return {static_cast<int64_t>(value / 1000000000) - kBigTimeEpochOffset,
                static_cast<uint32_t>(value % 1000000000)};
    }
    const auto seconds = static_cast<int32_t>(in.be32Or0(offset));
    const uint32_t nanoseconds = in.be32Or0(offset + 4);
    return {seconds, nanoseconds < 1000000000 ? nanoseconds : 0};
}

}  // namespace

std::optional<Inode> decodeInode(platform::Bytes bytes, const Superblock& superblock, uint64_t number) {
    const platform::ByteReader in(bytes);
    if (!in.matches(0, "IN") || bytes.size() != superblock.inodeBytes) return std::nullopt;
    const uint8_t version = in.u8Or0(4);
    // A v5 superblock accepts only v3 cores; any other superblock accepts only v1 or v2.
    if (superblock.version == 5 ? version != 3 : version < 1 || version > 2) return std::nullopt;
    const size_t coreBytes = version == 3 ? kCoreBytesV3 : kCoreBytesV2;
    // The core must leave at least one byte for the data fork.
    if (bytes.size() <= coreBytes) return std::nullopt;
    // A v3 core records its own number: one read from the wrong place is not taken for it.
    if (version == 3 && (!crcMatches(bytes, kInodeCrcOffset) || in.be64Or0(152) != number)) return std::nullopt;
    Inode inode;
    inode.mode = in.be16Or0(2);
    const uint8_t format = in.u8Or0(5);
    if (format > 3) return std::nullopt;
    inode.format = static_cast<ForkFormat>(format);
    // v1 keeps a 16-bit link count at offset 6; v2 and v3 keep a 32-bit count at offset 16.
    inode.links = version == 1 ? in.be16Or0(6) : in.be32Or0(16);
    const uint64_t flags2 = version == 3 ? in.be64Or0(120) : 0;
    // The big timestamp form applies only when both the superblock feature and this inode's flag
    // are set.
    const bool big = superblock.bigTimestamps && (flags2 & kFlag2BigTime) != 0;
    inode.accessed = decodeTime(in, 32, big);
    inode.modified = decodeTime(in, 40, big);
    inode.changed = decodeTime(in, 48, big);
    if (version == 3) inode.created = decodeTime(in, 144, big);
    inode.size = in.be64Or0(56);
    // The 64-bit count at offset 24 is used only when both the large-extent-counts feature and the
    // inode flag are set; otherwise the 32-bit count at offset 76 is used.
    inode.extentCount =
        superblock.largeExtentCounts && (flags2 & kFlag2LargeExtentCounts) != 0 ? in.be64Or0(24) : in.be32Or0(76);
    // The byte at 82 gives the attribute fork's start in 8-byte units from the data fork's start.
    // For example, 15 limits the data fork to 120 bytes.
    const size_t attributeOffset = size_t{in.u8Or0(82)} * 8;
    inode.forkOffset = coreBytes;
    inode.forkBytes = bytes.size() - coreBytes;
    // An attribute fork starts inside the literal area or there is none.
    if (attributeOffset != 0) {
        if (attributeOffset > inode.forkBytes) return std::nullopt;
        inode.forkBytes = attributeOffset;
    }
    return inode;
}

// The record is 128 bits, big-endian. The top bit is the unwritten flag, then 54 bits of file
// block. Next comes a 52-bit file-system block made from the high half's low 9 bits and the low
// half's top 43 bits. The last 21 bits are the block count.
Extent decodeExtent(platform::Bytes record) {
    const platform::ByteReader in(record);
    const uint64_t high = in.be64Or0(0);
    const uint64_t low = in.be64Or0(8);
    Extent extent;
    extent.unwritten = (high >> 63) != 0;
    extent.fileBlock = (high & ~(uint64_t{1} << 63)) >> 9;
    extent.fsBlock = ((high & 0x1FF) << 43) | (low >> 21);
    extent.count = low & 0x1FFFFF;
    return extent;
}

std::vector<Extent> leftoverExtents(const Inode& inode, platform::Bytes bytes, const Superblock& superblock) {
    std::vector<Extent> extents;
    // Only an extent-list fork is read; the fork is clipped to the bytes given.
    if (inode.format != ForkFormat::Extents || inode.forkOffset > bytes.size()) return extents;
    const auto fork = bytes.subspan(inode.forkOffset, std::min(inode.forkBytes, bytes.size() - inode.forkOffset));
    const uint64_t agMask = (uint64_t{1} << superblock.agBlockLog) - 1;
    // end is the file block just past the previous record. A record that starts before it is out
    // of order or overlaps, and the whole list is dropped.
    uint64_t end = 0;
    for (size_t at = 0; at + 16 <= fork.size(); at += 16) {
        const auto record = fork.subspan(at, 16);
        if (std::all_of(record.begin(), record.end(), [](std::byte b) { return b == std::byte{0}; })) break;
        const Extent e = decodeExtent(record);
        // agBlock is the block's place within its AG. For example, with 1000 blocks per AG, a
        // record at AG block 990 with 11 blocks runs past its AG and is rejected.
        const uint64_t agBlock = e.fsBlock & agMask;
        // No file reaches past 2^63 bytes.
        if (e.count == 0 || e.fileBlock < end || !superblock.fsBlockOffset(e.fsBlock) ||
            e.count > superblock.agBlocks - agBlock ||
            e.fileBlock + e.count > (uint64_t{1} << 63) / superblock.blockBytes)
            return {};
        extents.push_back(e);
        end = e.fileBlock + e.count;
    }
    return extents;
}

}  // namespace vdrec::fs::xfs
