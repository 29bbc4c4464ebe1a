/*
 * Gathers, counts and walks the data ranges of a block device. appendSourceData asks a byte source
 * where its data lies and appends each run through appendRange, which joins runs that touch.
 * dataBytes and DataRangeWalk ask the device one kDataRangeWindow at a time. The walk keeps the
 * last window's answer and an index into it, so positions given to from() and dataBefore() must
 * not go back. DataPieces drives one walk forward, widens each run to whole steps, and measures
 * progress against the total that dataBytes found when it was built.
 */
#include "image/data_ranges.h"

#include <algorithm>

namespace vdrec::image {

void appendRange(std::vector<ByteRange>& ranges, ByteRange range) {
    if (range.length == 0) return;
    // Only a range that starts exactly at the last one's end is joined; overlapping ranges stay
    // apart, so callers append in order.
    if (!ranges.empty() && ranges.back().end() == range.first) {
        ranges.back().length += range.length;
        return;
    }
    ranges.push_back(range);
}

void appendSourceData(const platform::ByteSource& source, uint64_t fileOffset, uint64_t length, uint64_t diskOffset,
                      std::vector<ByteRange>& ranges) {
    const uint64_t end = fileOffset + length;
    uint64_t at = fileOffset;
    while (at < end) {
        const auto data = source.mappedDataFrom(at);
        // Data that starts at or past end means the rest of the span is a hole, so nothing more is
        // appended.
        if (data && data->first >= end) return;
        // A file system that cannot say, or an answer that does not move on: the rest is data.
        if (!data || data->length == 0 || data->first < at) {
            appendRange(ranges, {diskOffset + (at - fileOffset), end - at});
            return;
        }
        // Clipped to end: data at 100 of length 50 with end 120 appends 20 bytes, then at becomes
        // 120 and the loop ends.
        const uint64_t dataEnd = std::min(data->first + data->length, end);
        appendRange(ranges, {diskOffset + (data->first - fileOffset), dataEnd - data->first});
        at = dataEnd;
    }
}

uint64_t dataBytes(const BlockDevice& device, uint64_t offset, uint64_t length) {
    uint64_t total = 0;
    const uint64_t size = device.size();
    if (offset >= size) return 0;
    // Clamped to the device: size 10, offset 8, length 5 gives end 10.
    const uint64_t end = offset + std::min(length, size - offset);
    for (uint64_t at = offset; at < end;) {
        const uint64_t window = std::min(kDataRangeWindow, end - at);
        for (const ByteRange& range : device.dataRanges(at, window)) total += range.length;
        at += window;
    }
    return total;
}

DataRangeWalk::DataRangeWalk(const BlockDevice& device, uint64_t first, uint64_t end)
    : device_(device), end_(std::min(end, device.size())), windowEnd_(first), countedTo_(first) {}

std::optional<ByteRange> DataRangeWalk::from(uint64_t position) {
    for (;;) {
        while (next_ < ranges_.size() && ranges_[next_].end() <= position) ++next_;
        if (next_ < ranges_.size()) {
            const ByteRange& range = ranges_[next_];
            const uint64_t first = std::max(range.first, position);
            return ByteRange{first, range.end() - first};
        }
        // Past what the last window answered: ask the next one from here.
        const uint64_t start = std::max(position, windowEnd_);
        if (start >= end_) return std::nullopt;
        // windowEnd_ lets a position that lies in a hole of this window start the next question
        // from there, rather than ask this window again.
        windowEnd_ = start + std::min(kDataRangeWindow, end_ - start);
        ranges_ = device_.dataRanges(start, windowEnd_ - start);
        next_ = 0;
    }
}

uint64_t DataRangeWalk::dataBefore(uint64_t position) {
    while (countedTo_ < position) {
        const auto range = from(countedTo_);
        if (!range || range->first >= position) {
            countedTo_ = position;
            break;
        }
        const uint64_t end = std::min(range->end(), position);
        counted_ += end - range->first;
        countedTo_ = end;
    }
    return counted_;
}

DataPieces::DataPieces(const BlockDevice& device, uint64_t first, uint64_t end, uint64_t step, uint64_t maxBytes)
    : walk_(device, first, end),
      first_(first),
      end_(std::max(first, std::min(end, device.size()))),
      step_(std::max<uint64_t>(step, 1)),
      maxBytes_(std::max(maxBytes, step_)),
      at_(first),
      total_(dataBytes(device, first, end_ - first)) {}

std::optional<ByteRange> DataPieces::next() {
    if (at_ >= end_) return std::nullopt;
    const auto data = walk_.from(at_);
    if (!data) {
        at_ = end_;
        return std::nullopt;
    }
    // Rounded down to a step from first_, but never before at_, so pieces never overlap: first 0,
    // step 512, data at 1000 gives start 512.
    const uint64_t start = std::max(at_, first_ + (data->first - first_) / step_ * step_);
    // The step holding the data's last byte is read whole, unless the range ends inside it.
    const uint64_t steps = (data->end() - first_ + step_ - 1) / step_;
    // Past the last whole step, the piece stops at end_: first 0, end 1000, step 512 and data
    // ending at 900 give steps 2 > 1, so stop is 1000.
    const uint64_t stop = steps > (end_ - first_) / step_ ? end_ : first_ + steps * step_;
    const uint64_t length = std::min({maxBytes_, stop - start, end_ - start});
    // False when a hole was passed over since the last piece.
    joined_ = start == at_;
    at_ = start + length;
    return ByteRange{start, length};
}

}  // namespace vdrec::image
