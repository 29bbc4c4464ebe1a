#pragma once
// The FAT12/FAT16/FAT32 boot sector's BIOS parameter block, decoded and checked once. The OEM
// name is free text (mkfs.fat, "MSWIN4.1", "MSDOS5.0", ...) and is never trusted to tell the format.

#include <cstdint>
#include <optional>

#include "platform/byte_reader.h"

namespace vdrec::fs::fat {

// Exfat: 32-bit FAT entries with no reserved bits, used by the exFAT parser's chains.
enum class FatType { Fat12, Fat16, Fat32, Exfat };

// The cluster counts that separate the FAT widths: below 4085 clusters a FAT is 12 bits wide,
// below 65525 16 bits, else 32.
inline constexpr uint64_t kMaxFat12Clusters = 4084;
inline constexpr uint64_t kMaxFat16Clusters = 65524;

// FAT12 and FAT16 keep their root directory in a fixed area after the FATs.
inline bool hasFixedRoot(FatType type) { return type == FatType::Fat12 || type == FatType::Fat16; }

struct FatBootSector {
    FatType type = FatType::Fat16;
    uint32_t bytesPerSector = 0;
    uint32_t sectorsPerCluster = 0;
    uint32_t reservedSectors = 0;
    uint32_t fatCount = 0;
    uint32_t rootEntryCount = 0;     // FAT12/FAT16 fixed root; 0 on FAT32
    uint64_t sectorsPerFat = 0;
    uint64_t totalSectors = 0;       // 0 when the parameter block gives none
    uint64_t rootCluster = 0;        // FAT32
    uint64_t clusterCount = 0;       // data clusters the parameter block gives room for

    uint64_t clusterBytes() const { return uint64_t{bytesPerSector} * sectorsPerCluster; }
    uint64_t fatOffset() const { return uint64_t{reservedSectors} * bytesPerSector; }
    uint64_t fatBytes() const { return sectorsPerFat * bytesPerSector; }
    // The fixed root directory, rounded up to whole sectors (FAT16).
    uint64_t rootDirOffset() const { return fatOffset() + fatCount * fatBytes(); }
    uint64_t rootDirBytes() const {
        const uint64_t bytes = uint64_t{rootEntryCount} * 32;
        return (bytes + bytesPerSector - 1) / bytesPerSector * bytesPerSector;
    }
    uint64_t dataOffset() const { return rootDirOffset() + rootDirBytes(); }
};

// nullopt when the parameter block is not a usable FAT12, FAT16 or FAT32 one. A parameter block
// with a 16-bit FAT size and a fixed root is FAT12 or FAT16 by its cluster count (the count
// decides, whatever the type name in the boot sector says); one laid out for FAT32 (no 16-bit
// FAT size, a root cluster) is FAT32.
std::optional<FatBootSector> decodeFatBootSector(platform::Bytes sector);

}  // namespace vdrec::fs::fat
