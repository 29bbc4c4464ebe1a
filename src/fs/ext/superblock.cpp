/*
 * Decodes an ext2/3/4 superblock from its 1024 bytes into a Superblock, rejecting geometry no
 * volume can have, then decodes the group descriptor table. decodeSuperblock comes first:
 * decodeGroupDescriptors reads descriptorBytes and trustsGroupFlags from its result. Every field
 * is read little-endian at a fixed offset.
 */
#include "fs/ext/superblock.h"

namespace vdrec::fs::ext {

namespace {

constexpr uint16_t kMagic = 0xEF53;
constexpr uint32_t kCompatHasJournal = 0x4;
constexpr uint32_t kIncompatFileType = 0x2;
constexpr uint32_t kIncompatExtents = 0x40;
constexpr uint32_t kIncompat64Bit = 0x80;
constexpr uint32_t kIncompatFlexGroups = 0x200;
constexpr uint32_t kRoCompatExtraInodeSize = 0x40;
constexpr uint32_t kRoCompatGroupChecksum = 0x10;
constexpr uint32_t kRoCompatMetadataChecksum = 0x400;
constexpr uint16_t kGroupInodesUninitialised = 0x1;
constexpr uint16_t kGroupBlocksUninitialised = 0x2;

// Subtracting one clears the lowest set bit, so only a single-bit value gives zero: 256&255 is 0
// (true), 384&383 is 256 (false). Zero is excluded explicitly.
bool powerOfTwo(uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

}  // namespace

uint64_t Superblock::groupCount() const {
    // Guards the division below against zero and rejects volumes with no blocks past the first
    // data block.
    if (blocksPerGroup == 0 || blocksCount <= firstDataBlock) return 0;
    // Ceiling division over the blocks after firstDataBlock: 10000 blocks, first data block 1,
    // 8192 per group gives (9999+8191)/8192 = 2 groups.
    return (blocksCount - firstDataBlock + blocksPerGroup - 1) / blocksPerGroup;
}

std::optional<Superblock> decodeSuperblock(platform::Bytes bytes) {
    const platform::ByteReader in(bytes);
    if (!in.has(0, kSuperblockBytes) || in.le16Or0(56) != kMagic) return std::nullopt;
    const uint32_t logBlock = in.le32Or0(24);
    // Caps the block size at 1024<<3 = 8192 bytes, matching kMaxBlockBytes, and keeps the shift
    // small.
    if (logBlock > 3) return std::nullopt;
    Superblock sb;
    sb.blockBytes = uint64_t{1024} << logBlock;
    sb.inodesCount = in.le32Or0(0);
    sb.freeInodes = in.le32Or0(16);
    sb.blocksCount = in.le32Or0(4);
    sb.firstDataBlock = in.le32Or0(20);
    sb.blocksPerGroup = in.le32Or0(32);
    sb.inodesPerGroup = in.le32Or0(40);
    const uint32_t revision = in.le32Or0(76);
    // Revision 0 has fixed 128-byte inodes; the size field at 88 counts only from revision 1.
    sb.inodeBytes = revision == 0 ? 128 : in.le16Or0(88);
    const uint32_t incompat = in.le32Or0(96);
    const uint32_t roCompat = in.le32Or0(100);
    sb.fileTypeInEntries = (incompat & kIncompatFileType) != 0;
    sb.extents = (incompat & kIncompatExtents) != 0;
    // ext2 and ext3 drivers never write i_crtime; what mke2fs leaves there is no file's.
    sb.ext4 = (incompat & (kIncompatExtents | kIncompat64Bit | kIncompatFlexGroups)) != 0 ||
              (roCompat & kRoCompatExtraInodeSize) != 0;
    sb.trustsGroupFlags = (roCompat & (kRoCompatGroupChecksum | kRoCompatMetadataChecksum)) != 0;
    // On revision 0, or when the field is zero, firstInode keeps its default of 11.
    if (revision != 0 && in.le32Or0(84) != 0) sb.firstInode = in.le32Or0(84);
    sb.hasJournal = (in.le32Or0(92) & kCompatHasJournal) != 0;
    sb.journalInode = in.le32Or0(224);
    sb.journalDevice = in.le32Or0(228);
    sb.descriptorBytes = 32;
    if (incompat & kIncompat64Bit) {
        sb.descriptorBytes = in.le16Or0(254);
        // The high 32 bits of the block count exist only on 64bit volumes.
        sb.blocksCount |= uint64_t{in.le32Or0(336)} << 32;
    }
    // One bitmap block maps a group's blocks and inodes: larger counts are not a superblock.
    const uint64_t bitsPerBlock = sb.blockBytes * 8;
    // With 4096-byte blocks a bitmap holds 32768 bits, so at most 32768 blocks or inodes per
    // group.
    if (sb.blocksPerGroup == 0 || sb.blocksPerGroup > bitsPerBlock) return std::nullopt;
    if (sb.inodesPerGroup == 0 || sb.inodesPerGroup > bitsPerBlock) return std::nullopt;
    if (sb.inodeBytes < 128 || sb.inodeBytes > sb.blockBytes || !powerOfTwo(sb.inodeBytes)) return std::nullopt;
    if (sb.descriptorBytes < 32 || sb.descriptorBytes > sb.blockBytes || !powerOfTwo(sb.descriptorBytes))
        return std::nullopt;
    // Also rejects a superblock whose geometry yields no group at all.
    if (sb.groupCount() == 0) return std::nullopt;
    return sb;
}

std::vector<GroupDescriptor> decodeGroupDescriptors(platform::Bytes table, const Superblock& sb, uint64_t count) {
    std::vector<GroupDescriptor> groups;
    const platform::ByteReader in(table);
    const uint64_t size = sb.descriptorBytes;
    // Stops at `count` or at the first descriptor the table cannot hold whole.
    for (uint64_t g = 0; g < count && in.has(static_cast<size_t>(g * size), static_cast<size_t>(size)); ++g) {
        const size_t at = static_cast<size_t>(g * size);
        GroupDescriptor group;
        group.blockBitmap = in.le32Or0(at);
        group.inodeBitmap = in.le32Or0(at + 4);
        group.inodeTable = in.le32Or0(at + 8);
        // The unused-inode count keeps its low 16 bits here; descriptors of 64 bytes or more add
        // the high 16 bits from offset 50.
        uint64_t unused = in.le16Or0(at + 28);
        if (size >= 64) {
            group.blockBitmap |= uint64_t{in.le32Or0(at + 32)} << 32;
            group.inodeBitmap |= uint64_t{in.le32Or0(at + 36)} << 32;
            group.inodeTable |= uint64_t{in.le32Or0(at + 40)} << 32;
            unused |= uint64_t{in.le16Or0(at + 50)} << 16;
        }
        // Without group or metadata checksums, the flags stay false and unusedInodes stays 0.
        if (sb.trustsGroupFlags) {
            group.inodesUninitialised = (in.le16Or0(at + 18) & kGroupInodesUninitialised) != 0;
            group.blocksUninitialised = (in.le16Or0(at + 18) & kGroupBlocksUninitialised) != 0;
            group.unusedInodes = unused;
        }
        groups.push_back(group);
    }
    return groups;
}

}  // namespace vdrec::fs::ext
