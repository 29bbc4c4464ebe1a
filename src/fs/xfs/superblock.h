#pragma once
// The XFS superblock: the geometry every other structure is found by, and the features that
// change their layouts.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/byte_reader.h"

namespace vdrec::fs::xfs {

// The largest sector XFS allows: a superblock is read whole in this many bytes.
inline constexpr uint64_t kMaxSectorBytes = 32768;

struct Superblock {
    int version = 0;  // 4 or 5
    uint64_t blockBytes = 0;
    uint64_t sectorBytes = 0;
    uint64_t inodeBytes = 0;
    uint64_t directoryBlockBytes = 0;
    uint64_t dataBlocks = 0;
    uint64_t agBlocks = 0;
    uint64_t agCount = 0;
    uint64_t rootInode = 0;
    int agBlockLog = 0;
    int inodesPerBlockLog = 0;
    bool fileTypes = false;     // directory entries carry a file-type byte
    bool sparseInodes = false;  // inode B-tree records carry a hole mask
    bool bigTimestamps = false;
    bool largeExtentCounts = false;  // NREXT64: the data fork's extent count is 64 bits
    bool realtimeDevice = false;
    bool externalLog = false;

    uint64_t volumeBytes() const { return dataBlocks * blockBytes; }
    // An AG block number of an inode or a B-tree block to a byte offset in the volume.
    uint64_t agBlockOffset(uint64_t ag, uint64_t agBlock) const { return (ag * agBlocks + agBlock) * blockBytes; }
    // A file-system block number (AG in the high bits) to a byte offset; nullopt past the AGs.
    std::optional<uint64_t> fsBlockOffset(uint64_t fsBlock) const;
    // An inode number to its byte offset; nullopt when it names no slot of the AGs.
    std::optional<uint64_t> inodeOffset(uint64_t inode) const;
};

// Nullopt unless the bytes (at least the first sector) hold an XFS superblock with a geometry
// a volume can have; on v5 its CRC must match too.
std::optional<Superblock> decodeSuperblock(platform::Bytes bytes);

// What keeps a volume from being read here, by name ("" when nothing does).
std::string unreadableReason(const Superblock& superblock);

// CRC-32C (Castagnoli) of `bytes` with the 4 bytes at `crcOffset` taken as zeros, as v5 metadata
// stores it.
uint32_t metadataCrc(platform::Bytes bytes, size_t crcOffset);
bool crcMatches(platform::Bytes bytes, size_t crcOffset);

}  // namespace vdrec::fs::xfs
