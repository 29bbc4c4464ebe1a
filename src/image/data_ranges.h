#pragma once
// Working with the data ranges of block devices: gathering them from the pieces a device is made
// of, counting them, and walking them in order a window at a time, so that a disk of millions of
// small runs is never listed whole at once.

#include <cstdint>
#include <optional>
#include <vector>

#include "image/block_device.h"
#include "platform/image_file.h"

namespace vdrec::image {

// How much of the disk one question asks about: big enough that a thin terabyte takes a few
// hundred questions, small enough that the answer stays small however scattered the data is.
inline constexpr uint64_t kDataRangeWindow = uint64_t{4} << 30;

// Appends `range` to `ranges`, joining it to the last one when they touch.
void appendRange(std::vector<ByteRange>& ranges, ByteRange range);

// The data of the `length` bytes of `source` at `fileOffset`, as the file system keeps them,
// shifted to start at `diskOffset`. All of it when the file system cannot tell.
void appendSourceData(const platform::ByteSource& source, uint64_t fileOffset, uint64_t length, uint64_t diskOffset,
                      std::vector<ByteRange>& ranges);

// The count of bytes of [offset, offset + length) that hold data.
uint64_t dataBytes(const BlockDevice& device, uint64_t offset, uint64_t length);

// The data ranges of [first, end) of a device in order, asked for a window at a time.
class DataRangeWalk {
public:
    DataRangeWalk(const BlockDevice& device, uint64_t first, uint64_t end);

    // The data at or after `position` up to the end of its range: nullopt when no data follows.
    // Positions asked for must not go back.
    std::optional<ByteRange> from(uint64_t position);
    // The count of data bytes from the walk's first byte to `position`, for progress that follows
    // the data; asked with positions that do not go back, between the calls of from().
    uint64_t dataBefore(uint64_t position);

private:
    const BlockDevice& device_;
    uint64_t end_;
    uint64_t windowEnd_;  // ranges_ answer for everything before it
    std::vector<ByteRange> ranges_;
    size_t next_ = 0;
    uint64_t countedTo_;
    uint64_t counted_ = 0;
};

// The pieces a scan reads to see every byte of data in [first, end) of a device, the holes passed
// over: each starts a whole number of `step`s from `first`, is at most `maxBytes` long, and ends
// at the step that holds the end of its data (or at `end`). A device that cannot tell where its
// data is gives the whole range in pieces of `maxBytes`, as a scan of every byte reads it.
class DataPieces {
public:
    DataPieces(const BlockDevice& device, uint64_t first, uint64_t end, uint64_t step, uint64_t maxBytes);

    // The next piece, after the last one; nullopt when no data follows.
    std::optional<ByteRange> next();
    // Whether the piece next() just gave starts where the one before it ended (nothing passed over).
    bool joined() const { return joined_; }
    // For progress that follows the data: the bytes of data in the range, and in the pieces given
    // so far, each at most the total.
    uint64_t dataTotal() const { return total_; }
    uint64_t dataDone() { return std::min(walk_.dataBefore(at_), total_); }

private:
    DataRangeWalk walk_;
    uint64_t first_;
    uint64_t end_;
    uint64_t step_;
    uint64_t maxBytes_;
    uint64_t at_;
    uint64_t total_;
    bool joined_ = true;
};

}  // namespace vdrec::image
