#pragma once
// The Apple partition map: a driver descriptor ("ER") in block 0 giving the block size, then one
// "PM" entry per block from block 1, each naming a partition's start, length, name and type in
// blocks of that size. Old Mac disks and hybrid ISO images with an HFS+ volume carry one.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/block_device.h"

namespace vdrec::volumes {

struct ApplePartition {
    std::string name;          // pmPartName
    std::string type;          // pmParType: "Apple_HFS", "Apple_HFSX", "Apple_UFS", "Apple_Free", ...
    uint64_t startSector = 0;  // in 512-byte sectors, whatever the map's block size
    uint64_t sectorCount = 0;
};

// Bound on the entries read, whatever the first entry's map length says.
inline constexpr uint32_t kMaxApplePartitions = 256;

// The partitions of the map in map order, Apple_Free included; nullopt when the disk carries no
// Apple partition map.
std::optional<std::vector<ApplePartition>> readApplePartitionMap(const image::BlockDevice& disk, uint64_t totalSectors);

}  // namespace vdrec::volumes
