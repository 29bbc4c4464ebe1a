/*
 * Decodes a 512-byte boot sector into a FatBootSector and rejects parameter blocks with an
 * unusable sector size, cluster size, reserved count or FAT count. The layout then picks the
 * width: a 16-bit FAT size means FAT12 or FAT16, settled by the data cluster count, and otherwise
 * FAT32.
 */
#include "fs/fat/fat_boot_sector.h"

namespace vdrec::fs::fat {

namespace {

bool isPowerOfTwo(uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

}  // namespace

std::optional<FatBootSector> decodeFatBootSector(platform::Bytes sector) {
    const platform::ByteReader in(sector);
    if (!in.has(0, 512)) return std::nullopt;
    FatBootSector boot;
    boot.bytesPerSector = in.le16Or0(11);
    boot.sectorsPerCluster = in.u8Or0(13);
    boot.reservedSectors = in.le16Or0(14);
    boot.fatCount = in.u8Or0(16);
    boot.rootEntryCount = in.le16Or0(17);
    const uint32_t totalSectors16 = in.le16Or0(19);
    const uint32_t sectorsPerFat16 = in.le16Or0(22);
    const uint32_t totalSectors32 = in.le32Or0(32);
    // The 16-bit total wins whenever it is nonzero; the 32-bit field is read only when it is 0.
    boot.totalSectors = totalSectors16 != 0 ? totalSectors16 : totalSectors32;

    if (!isPowerOfTwo(boot.bytesPerSector) || boot.bytesPerSector < 512 || boot.bytesPerSector > 4096) return std::nullopt;
    // clusterBytes() uses bytesPerSector, so the sector check must run first; e.g. 512 × 128 = 64
    // KiB passes, 4096 × 128 = 512 KiB fails.
    if (!isPowerOfTwo(boot.sectorsPerCluster) || boot.clusterBytes() > 256 * 1024) return std::nullopt;
    if (boot.reservedSectors == 0 || boot.fatCount == 0) return std::nullopt;

    if (sectorsPerFat16 != 0) {
        boot.sectorsPerFat = sectorsPerFat16;
        if (boot.rootEntryCount == 0) return std::nullopt;
    } else {
        boot.type = FatType::Fat32;
        boot.sectorsPerFat = in.le32Or0(36);
        boot.rootCluster = in.le32Or0(44) & 0x0FFFFFFF;
        boot.rootEntryCount = 0;
        if (boot.sectorsPerFat == 0 || boot.rootCluster < 2) return std::nullopt;
    }
    const uint64_t metadataSectors = boot.dataOffset() / boot.bytesPerSector;
    // If the metadata covers the whole volume, clusterCount stays 0.
    if (boot.totalSectors > metadataSectors)
        boot.clusterCount = (boot.totalSectors - metadataSectors) / boot.sectorsPerCluster;
    if (sectorsPerFat16 != 0) {
        // A FAT whose entries could not all be 12 bits wide is a FAT16 one.
        boot.type = boot.totalSectors != 0 && boot.clusterCount <= kMaxFat12Clusters ? FatType::Fat12 : FatType::Fat16;
    }
    return boot;
}

}  // namespace vdrec::fs::fat
