#pragma once
// An LVM2 physical volume as its label tells it: the "LABELONE" sector in one of the device's
// first four sectors, the physical-volume header after it (the volume's UUID, its data and
// metadata areas), and the newest metadata text of the first metadata area.

#include <cstdint>
#include <optional>
#include <string>

#include "image/block_device.h"

namespace vdrec::volumes {

struct PhysicalVolumeLabel {
    std::string uuid;          // 32 characters, without the dashes the metadata text writes
    uint64_t labelSector = 0;  // 0 to 3
    uint64_t deviceBytes = 0;  // as the header gives it; 0 when it gives none
    std::string metadata;      // the current volume-group text; empty when the area holds none
};

// Metadata text larger than this is taken as damage: tools keep it well under 1 MiB.
inline constexpr uint64_t kMaxMetadataBytes = 4 * 1024 * 1024;

// The label sector alone: does `sector` (at `sectorNumber` of its device) carry a valid label
// (signature, type "LVM2 001", its own sector number and CRC)?
bool isPhysicalVolumeLabel(const uint8_t* sector, uint64_t sectorNumber);

// nullopt when no sector of 0 to 3 carries a valid LVM2 label.
std::optional<PhysicalVolumeLabel> readPhysicalVolume(const image::BlockDevice& device);

}  // namespace vdrec::volumes
