#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "image/block_device.h"

namespace vdrec::volumes {

// One volume found on the disk (or added by hand).
struct VolumeEntry {
    std::string fileSystem;  // as found: "NTFS", "FAT32", "FAT64" (exFAT), "extX", "HFS+", ...
    std::string label;       // the VOLUME column: a decimal number
    std::string sizeText;    // the VOLUME_SIZE column, for display only
    int64_t startSector = 0; // in 512-byte sectors from the start of the disk
    uint64_t sectorCount = 0;  // the volume's length in 512-byte sectors; 0 when not known
    std::string name = {};     // what its table calls it: a GPT or Apple partition name, "VG/LV"; "" when none
    // The device the volume lives on when it is not the disk: an LVM2 logical volume, which
    // starts at its own byte 0 (startSector then only shows where its first extent lies).
    std::shared_ptr<const image::BlockDevice> device = {};
};

// The volume's length in bytes as the parsers take it: its sector count. The size text is for
// display only: read back, it would turn a volume under 1 MiB into an empty one.
uint64_t volumeBytes(const VolumeEntry& volume);

}  // namespace vdrec::volumes
