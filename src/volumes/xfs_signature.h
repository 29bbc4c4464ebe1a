#pragma once
// The advanced volume scan's test for XFS: a superblock, the primary or an allocation group's
// copy, tells where its volume starts by the AG header that follows it.

#include <cstdint>
#include <optional>

#include "image/block_device.h"

namespace vdrec::volumes {

struct XfsFind {
    uint64_t startSector = 0;
    uint64_t bytes = 0;  // the file system's size
};

// Nullopt unless the disk's `sector` holds an XFS superblock of a sound geometry followed by an
// AG header naming an AG that starts at that sector. `totalSectors`: the disk's size.
std::optional<XfsFind> xfsSuperblockAt(const image::BlockDevice& reader, uint64_t sector, uint64_t totalSectors);

}  // namespace vdrec::volumes
