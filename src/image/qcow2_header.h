#pragma once
// The qcow2 header, its extensions and its snapshot table: big-endian structures at the start of the file and
// where the header points.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vdrec::image {

inline constexpr uint32_t kQcowMagic = 0x514649fb;  // "QFI\xfb"

// Incompatible feature bits vdrec reads; any other set bit is refused.
inline constexpr uint64_t kQcow2Dirty = 1ull << 0;
inline constexpr uint64_t kQcow2Corrupt = 1ull << 1;
inline constexpr uint64_t kQcow2ExternalData = 1ull << 2;
inline constexpr uint64_t kQcow2CompressionType = 1ull << 3;
inline constexpr uint64_t kQcow2ExtendedL2 = 1ull << 4;
inline constexpr uint64_t kQcow2KnownIncompatible =
    kQcow2Dirty | kQcow2Corrupt | kQcow2ExternalData | kQcow2CompressionType | kQcow2ExtendedL2;

struct Qcow2Header {
    uint32_t version = 0;
    uint64_t backingFileOffset = 0;
    uint32_t backingFileSize = 0;
    uint32_t clusterBits = 0;
    uint64_t size = 0;  // the virtual disk's bytes
    uint32_t cryptMethod = 0;
    uint32_t l1Size = 0;
    uint64_t l1TableOffset = 0;
    uint32_t snapshotCount = 0;
    uint64_t snapshotsOffset = 0;
    uint64_t incompatibleFeatures = 0;
    uint64_t compatibleFeatures = 0;
    uint64_t autoclearFeatures = 0;
    uint32_t headerLength = 0;
    uint8_t compressionType = 0;  // 0 deflate, 1 zstd

    // Read from the header extensions and the backing file name field.
    std::string backingFile;
    std::string backingFormat;
    std::string dataFile;
    bool luksHeader = false;
    std::vector<std::pair<uint8_t, std::string>> incompatibleFeatureNames;  // bit, name

    uint64_t clusterBytes() const { return uint64_t{1} << clusterBits; }
    bool extendedL2() const { return (incompatibleFeatures & kQcow2ExtendedL2) != 0; }
};

// Decodes the header from the file's first cluster (or as much of it as the file holds); nullopt when it is
// not a qcow header at all. Fields are not yet checked against the file.
std::optional<Qcow2Header> decodeQcow2Header(std::span<const std::byte> head);

struct Qcow2Snapshot {
    std::string id;
    std::string name;
    uint64_t l1TableOffset = 0;
    uint32_t l1Size = 0;
    uint64_t diskSize = 0;  // the disk's size when the snapshot was taken
};

// Decodes `count` snapshot table entries from `table`; nullopt when an entry runs past it.
std::optional<std::vector<Qcow2Snapshot>> decodeQcow2Snapshots(std::span<const std::byte> table, uint32_t count,
                                                               uint64_t headerSize);

}  // namespace vdrec::image
