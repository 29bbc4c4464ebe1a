#pragma once
// An XFS inode core (v1-v3) and its data fork: the extent records and directory forms it holds.

#include <cstdint>
#include <optional>
#include <vector>

#include "fs/xfs/superblock.h"
#include "platform/byte_reader.h"
#include "platform/file_times.h"

namespace vdrec::fs::xfs {

inline constexpr uint16_t kTypeMask = 0xF000;
inline constexpr uint16_t kTypeDirectory = 0x4000;
inline constexpr uint16_t kTypeRegular = 0x8000;
inline constexpr uint16_t kTypeSymlink = 0xA000;

enum class ForkFormat : uint8_t { Device = 0, Local = 1, Extents = 2, Btree = 3 };

struct Inode {
    uint16_t mode = 0;
    ForkFormat format = ForkFormat::Device;
    uint32_t links = 0;
    uint64_t size = 0;
    uint64_t extentCount = 0;
    platform::UnixTime accessed, modified, changed;
    std::optional<platform::UnixTime> created;  // v3 only
    size_t forkOffset = 0;                      // where the data fork starts in the inode
    size_t forkBytes = 0;

    bool isDirectory() const { return (mode & kTypeMask) == kTypeDirectory; }
    bool isSymlink() const { return (mode & kTypeMask) == kTypeSymlink; }
};

// Nullopt unless the bytes hold an inode core ("IN", a known version and fork format) whose
// fork fits the inode; a v3 core must match its CRC and name itself `number`.
std::optional<Inode> decodeInode(platform::Bytes bytes, const Superblock& superblock, uint64_t number);

// One extent record: `count` blocks of the file from `fileBlock` at file-system block `fsBlock`.
struct Extent {
    uint64_t fileBlock = 0;
    uint64_t fsBlock = 0;
    uint64_t count = 0;
    bool unwritten = false;  // preallocated: reads as zeros
};

Extent decodeExtent(platform::Bytes record);

// The extent records a freed inode's data fork still holds: freeing zeroes the mode, size and
// extent count but not the records. They run to the first all-zero slot; empty unless every one
// is an extent the volume can hold, in file order (anything else is not an extent list).
std::vector<Extent> leftoverExtents(const Inode& inode, platform::Bytes bytes, const Superblock& superblock);

}  // namespace vdrec::fs::xfs
