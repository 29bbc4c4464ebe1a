#pragma once
// An LVM2 logical volume as a block device of its own: its segments map runs of its extents onto
// areas of its physical volumes, one area per stripe. A linear segment has one stripe; a striped
// one deals its extents out to its stripes in chunks of the stripe size, round-robin.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image/block_device.h"
#include "volumes/lvm_metadata.h"

namespace vdrec::volumes {

class LogicalVolumeDevice final : public image::BlockDevice {
public:
    struct Area {
        size_t physicalVolume = 0;  // index into the device's physical volumes
        uint64_t firstByte = 0;     // where the stripe's first extent lies on that volume
    };
    struct Segment {
        uint64_t firstByte = 0;  // in the logical volume
        uint64_t bytes = 0;
        uint64_t chunkBytes = 0;  // striped: the stripe size; linear: the whole segment
        std::vector<Area> areas;
    };

    LogicalVolumeDevice(std::vector<image::DeviceSlice> physicalVolumes, std::vector<Segment> segments);

    uint64_t size() const override { return size_; }
    image::ReadResult read(uint64_t offset, void* buffer, size_t count) const override;
    // What its physical volumes hold where its extents lie.
    std::vector<image::ByteRange> dataRanges(uint64_t offset, uint64_t length) const override;

private:
    // Where the bytes from `position` lie, up to `count` of them or the end of their stripe chunk.
    struct Piece {
        size_t physicalVolume = 0;
        uint64_t onVolume = 0;
        uint64_t bytes = 0;
    };
    Piece pieceAt(uint64_t position, uint64_t count) const;

    std::vector<image::DeviceSlice> physicalVolumes_;
    std::vector<Segment> segments_;  // contiguous from byte 0, in order
    uint64_t size_ = 0;
};

// What a logical volume of a group is, given the physical volumes found on the disk (by UUID,
// in the group's order; an unattached slice where one is missing).
struct LogicalVolumeBuild {
    std::shared_ptr<const LogicalVolumeDevice> device;  // null when it cannot be read
    std::string refusal;  // why not: a segment type ("thin", "snapshot", "raid1", ...), "incomplete" or "damaged"
    std::vector<std::string> missingVolumes;  // UUIDs of the physical volumes it needs and the disk lacks
    uint64_t firstDiskByte = 0;               // where its first extent lies on its physical volume
    size_t firstPhysicalVolume = 0;
};

LogicalVolumeBuild buildLogicalVolume(const VolumeGroup& group, const LvmLogicalVolume& volume,
                                      const std::vector<image::DeviceSlice>& physicalVolumes);

}  // namespace vdrec::volumes
