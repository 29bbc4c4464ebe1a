/*
 * Decodes and checks an XFS superblock, and turns block and inode numbers into byte offsets.
 * decodeSuperblock reads the big-endian fields and rejects any superblock whose log and size
 * fields disagree or whose geometry cannot hold. On v5 it also checks the CRC over the first
 * sector through metadataCrc, and it confirms that the root inode lands in an AG slot.
 * fsBlockOffset and inodeOffset split a number by agBlockLog and inodesPerBlockLog, then call
 * agBlockOffset.
 */
#include "fs/xfs/superblock.h"

#include <array>

namespace vdrec::fs::xfs {

namespace {

constexpr uint32_t kIncompatFileType = 0x1;
constexpr uint32_t kIncompatSparseInodes = 0x2;
constexpr uint32_t kIncompatBigTime = 0x8;
constexpr uint32_t kIncompatLargeExtentCounts = 0x20;
constexpr uint32_t kFeatures2FileType = 0x200;
constexpr uint16_t kVersionMoreBits = 0x8000;
constexpr size_t kCrcOffset = 224;
constexpr size_t kSuperblockBytes = 264;

// Builds the byte-at-a-time lookup table for CRC-32C in its reflected, low-bit-first form: each
// entry is that byte's remainder after eight shift-and-xor steps.
std::array<uint32_t, 256> castagnoliTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0x82F63B78 ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

}  // namespace

uint32_t metadataCrc(platform::Bytes bytes, size_t crcOffset) {
    // Built once on the first call and shared by every later call.
    static const std::array<uint32_t, 256> table = castagnoliTable();
    uint32_t crc = 0xFFFFFFFF;
    for (size_t k = 0; k < bytes.size(); ++k) {
        // The 4 stored CRC bytes are fed in as zeros so the checksum never covers itself; when
        // crcOffset lies past the data, every byte counts.
        const uint8_t byte = k >= crcOffset && k < crcOffset + 4 ? 0 : static_cast<uint8_t>(bytes[k]);
        crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}

bool crcMatches(platform::Bytes bytes, size_t crcOffset) {
    const platform::ByteReader in(bytes);
    // The stored CRC is read little-endian, unlike the big-endian fields around it; if its 4 bytes
    // do not fit in bytes, there is no value and so no match.
    const auto stored = in.le32(crcOffset);
    return stored && *stored == metadataCrc(bytes, crcOffset);
}

std::optional<uint64_t> Superblock::fsBlockOffset(uint64_t fsBlock) const {
    // Example: with agBlockLog 16, fsBlock 0x20005 splits into AG 2 and AG block 5. An AG at or
    // past agCount, or a block at or past agBlocks, gives nullopt.
    const uint64_t ag = fsBlock >> agBlockLog;
    const uint64_t agBlock = fsBlock & ((uint64_t{1} << agBlockLog) - 1);
    if (ag >= agCount || agBlock >= agBlocks) return std::nullopt;
    return agBlockOffset(ag, agBlock);
}

std::optional<uint64_t> Superblock::inodeOffset(uint64_t inode) const {
    const int agShift = agBlockLog + inodesPerBlockLog;
    // Shifting a 64-bit value by 64 or more is undefined, so such a geometry names no inode.
    if (agShift >= 64) return std::nullopt;
    // Example: with agBlockLog 16 and inodesPerBlockLog 3, inode (1 << 19) | (10 << 3) | 2 is AG
    // 1, block 10, slot 2, at agBlockOffset(1, 10) + 2 * inodeBytes.
    const uint64_t ag = inode >> agShift;
    const uint64_t agBlock = (inode >> inodesPerBlockLog) & ((uint64_t{1} << agBlockLog) - 1);
    const uint64_t slot = inode & ((uint64_t{1} << inodesPerBlockLog) - 1);
    if (ag >= agCount || agBlock >= agBlocks) return std::nullopt;
    return agBlockOffset(ag, agBlock) + slot * inodeBytes;
}

std::optional<Superblock> decodeSuperblock(platform::Bytes bytes) {
    const platform::ByteReader in(bytes);
    // The magic must lead, and the whole 264-byte structure must be present before any field is
    // read.
    if (!in.matches(0, "XFSB") || !in.has(0, kSuperblockBytes)) return std::nullopt;
    Superblock sb;
    const uint16_t versionBits = in.be16Or0(100);
    // Only the low 4 bits hold the version; a high bit of the same field is tested below for v4
    // features.
    sb.version = versionBits & 0xF;
    if (sb.version != 4 && sb.version != 5) return std::nullopt;
    sb.blockBytes = in.be32Or0(4);
    sb.dataBlocks = in.be64Or0(8);
    sb.realtimeDevice = in.be64Or0(16) != 0 || in.be64Or0(24) != 0;
    // A log start of zero at offset 48 is read as a log kept on another device.
    sb.externalLog = in.be64Or0(48) == 0;
    sb.rootInode = in.be64Or0(56);
    sb.agBlocks = in.be32Or0(84);
    sb.agCount = in.be32Or0(88);
    sb.sectorBytes = in.be16Or0(102);
    sb.inodeBytes = in.be16Or0(104);
    const uint64_t inodesPerBlock = in.be16Or0(106);
    const int blockLog = in.u8Or0(120);
    const int sectorLog = in.u8Or0(121);
    const int inodeLog = in.u8Or0(122);
    sb.inodesPerBlockLog = in.u8Or0(123);
    sb.agBlockLog = in.u8Or0(124);
    const int directoryLog = in.u8Or0(192);
    // The logs and sizes say the same thing twice; a superblock where they disagree is not one.
    if (blockLog < 9 || blockLog > 16 || sb.blockBytes != uint64_t{1} << blockLog) return std::nullopt;
    if (sectorLog < 9 || sectorLog > 15 || sb.sectorBytes != uint64_t{1} << sectorLog || sb.sectorBytes > sb.blockBytes)
        return std::nullopt;
    if (inodeLog < 8 || inodeLog > 11 || sb.inodeBytes != uint64_t{1} << inodeLog || sb.inodeBytes > sb.blockBytes)
        return std::nullopt;
    if (inodesPerBlock != sb.blockBytes / sb.inodeBytes || uint64_t{1} << sb.inodesPerBlockLog != inodesPerBlock)
        return std::nullopt;
    // agBlockLog must be the rounded-up log of agBlocks: 60000 blocks need log 16, since 32768 <
    // 60000 <= 65536.
    if (sb.agBlockLog < 1 || sb.agBlockLog > 31 || sb.agBlocks == 0 || sb.agBlocks > uint64_t{1} << sb.agBlockLog ||
        sb.agBlocks <= uint64_t{1} << (sb.agBlockLog - 1))
        return std::nullopt;
    // Byte offsets stay within 64 bits: no volume is larger than 2^63 bytes.
    if (sb.agCount == 0 || sb.dataBlocks == 0 || sb.dataBlocks > uint64_t{1} << (63 - blockLog) || sb.dataBlocks > sb.agCount * sb.agBlocks ||
        sb.dataBlocks <= (sb.agCount - 1) * sb.agBlocks)
        return std::nullopt;
    // Caps directory blocks at 64 KiB: with 4096-byte blocks (log 12), directoryLog may be at most
    // 4.
    if (directoryLog > 6 || blockLog + directoryLog > 16) return std::nullopt;
    sb.directoryBlockBytes = sb.blockBytes << directoryLog;
    if (sb.version == 5) {
        // The CRC covers the whole first sector, not just the 264 decoded bytes, so the caller
        // must pass at least sectorBytes.
        if (!in.has(0, sb.sectorBytes) || !crcMatches(bytes.first(static_cast<size_t>(sb.sectorBytes)), kCrcOffset))
            return std::nullopt;
        const uint32_t incompat = in.be32Or0(216);
        sb.fileTypes = (incompat & kIncompatFileType) != 0;
        sb.sparseInodes = (incompat & kIncompatSparseInodes) != 0;
        sb.bigTimestamps = (incompat & kIncompatBigTime) != 0;
        sb.largeExtentCounts = (incompat & kIncompatLargeExtentCounts) != 0;
    } else {
        // v4 keeps this flag in the second feature word, which counts only when the version's
        // more-bits flag is set.
        sb.fileTypes = (versionBits & kVersionMoreBits) != 0 && (in.be32Or0(200) & kFeatures2FileType) != 0;
    }
    // A root inode that names no AG slot rejects the superblock like any other bad geometry.
    if (sb.inodeOffset(sb.rootInode) == std::nullopt) return std::nullopt;
    return sb;
}

std::string unreadableReason(const Superblock& superblock) {
    // A realtime device is reported ahead of an external log when both apply.
    if (superblock.realtimeDevice)
        return "The XFS volume keeps file data on a separate realtime device, which this image does not hold.";
    if (superblock.externalLog)
        return "The XFS volume keeps its log on a separate device, which this image does not hold.";
    return {};
}

}  // namespace vdrec::fs::xfs
