#pragma once
// The space a file system marks free, as byte ranges of its volume: what carving reads when it is
// to bring back only what the file system no longer holds.

#include <cstdint>
#include <optional>
#include <vector>

namespace vdrec::fs {

struct VolumeExtent {
    uint64_t offset = 0;  // bytes from the volume's start
    uint64_t length = 0;
};

// Gathers free allocation units, in ascending order, into as few extents as they make.
class FreeSpaceBuilder {
public:
    void addFree(uint64_t offset, uint64_t length) {
        if (length == 0) return;
        if (!extents_.empty() && extents_.back().offset + extents_.back().length == offset) {
            extents_.back().length += length;
            return;
        }
        extents_.push_back({offset, length});
    }
    // The units `first` to `first + count - 1` of a map of one bit per unit, where a set bit
    // (lowest bit first in each byte, or highest first when `highBitFirst`) marks a unit in use.
    void addBitmap(const uint8_t* bits, uint64_t count, uint64_t firstOffset, uint64_t unitBytes,
                   bool highBitFirst = false) {
        for (uint64_t unit = 0; unit < count; ++unit) {
            const uint8_t byte = bits[unit / 8];
            // Whole free or used bytes go at once: most of a map is one or the other.
            if (unit % 8 == 0 && unit + 8 <= count && (byte == 0 || byte == 0xFF)) {
                if (byte == 0) addFree(firstOffset + unit * unitBytes, 8 * unitBytes);
                unit += 7;
                continue;
            }
            const unsigned bit = highBitFirst ? 7 - unit % 8 : unit % 8;
            if (((byte >> bit) & 1) == 0) addFree(firstOffset + unit * unitBytes, unitBytes);
        }
    }
    std::vector<VolumeExtent> take() { return std::move(extents_); }

private:
    std::vector<VolumeExtent> extents_;
};

}  // namespace vdrec::fs
