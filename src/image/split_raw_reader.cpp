/*
 * Presents a raw disk split across numbered segment files as one continuous disk. openSource
 * refuses a later segment, a gap in the numbering, or a segment that will not open. It then opens
 * every segment and records in starts_ where each begins on the disk, so the final entry is the
 * total size. read and dataRanges find the segment holding an offset by binary search over
 * starts_, and a single call may span several segments. seek only moves position_.
 */
#include "image/split_raw_reader.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "image/data_ranges.h"
#include "image/header_facts.h"
#include "image/image_kind.h"
#include "image/wizard_state.h"
#include "platform/text_format.h"

namespace vdrec::image {

bool SplitRawReader::openSource(const std::string& path, std::unique_ptr<platform::ByteSource> source) {
    if (!source) {
        sink_.message("Invalid handle .");
        return false;
    }
    // Read from a later segment, the disk's middle would be taken for its start.
    if (const auto first = firstSplitSegmentBefore(path))
        return refuse(platform::format("\"%s\" is a later segment of a split raw image; open its first segment \"%s\".",
                                       path.c_str(), first->c_str()));
    // The gap check runs before the list is built, so a missing middle segment is named rather
    // than silently ending the disk early.
    if (const auto missing = missingSplitSegment(path))
        return refuse(platform::format("The segment \"%s\" of the split raw image \"%s\" is missing.", missing->c_str(),
                                       path.c_str()));
    // splitSegments gives the segments in order, starting with `path`. An empty list means the
    // name is not a recognised first segment.
    std::vector<std::string> paths = splitSegments(path);
    if (paths.empty())
        return refuse(platform::format(
            "%s is not the first segment of a split raw image (a name ending in .000, .001 or .aa).", path.c_str()));
    // Both vectors are reset so that a repeated open starts fresh. starts_ begins with the single
    // entry 0.
    segments_.clear();
    starts_.assign(1, 0);
    for (size_t k = 0; k < paths.size(); ++k) {
        // The caller's source serves as segment 0. The others are opened by path.
        auto file = k == 0 ? std::move(source) : platform::ImageFile::open(paths[k]);
        if (!file) return refuse(platform::format("The segment \"%s\" cannot be opened.", paths[k].c_str()));
        // Segments of 100 and 40 bytes give starts_ {0, 100, 140}, so size() is 140.
        starts_.push_back(starts_.back() + file->length());
        segments_.push_back({paths[k], std::move(file)});
    }
    source_ = platform::ImageFile::open(paths.front());
    fileLength = static_cast<int64_t>(size());
    state_.totalSectors = sectorsHolding(size());
    // As for a flat image, an entered disk size replaces the measured sector count, cut to whole
    // sectors.
    if (state_.enteredDiskSize != 0) state_.totalSectors = state_.enteredDiskSize / kSectorSize;
    return true;
}

ReadResult SplitRawReader::read(uint64_t offset, void* buffer, size_t count) const {
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    ReadResult result{count, ReadResult::Error::None, 0};
    // The loop stops at the end of the disk. Any remainder of `count` is handled after the loop.
    while (done < count && offset + done < size()) {
        const uint64_t at = offset + done;
        // The segment whose range holds `at`: the last start at or before it.
        const size_t k =
            static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), at) - starts_.begin()) - 1;
        // Each piece is clamped to its segment's end, so no single readFully crosses a boundary.
        // With starts_ {0, 100, 140}, offset 90 and count 30 read 10 bytes from segment 0 at 90.
        // Then at = 100 finds k = 1, and 20 bytes come from segment 1 at 0.
        const uint64_t length = std::min<uint64_t>(count - done, starts_[k + 1] - at);
        const int64_t got = platform::readFully(*segments_[k].file, at - starts_[k], out + done, length);
        // A short or failed segment read ends the whole read. Bytes before it are kept, the rest
        // of the buffer is zeroed, and the segment's own error is returned.
        if (got != static_cast<int64_t>(length)) {
            const size_t arrived = got > 0 ? static_cast<size_t>(got) : 0;
            std::memset(out + done + arrived, 0, count - done - arrived);
            return {done + arrived, ReadResult::Error::Failed, segments_[k].file->lastError()};
        }
        done += length;
    }
    // The end of the disk came before `count` bytes: the tail is zeroed and the result is PastEnd.
    if (done < count) {
        std::memset(out + done, 0, count - done);
        result = {done, ReadResult::Error::PastEnd, 0};
    }
    return result;
}

std::vector<ByteRange> SplitRawReader::dataRanges(uint64_t offset, uint64_t length) const {
    std::vector<ByteRange> ranges;
    // `end` is clipped to the disk size. An offset at or past the size gives end == offset and an
    // empty list.
    const uint64_t end = offset + std::min(length, size() > offset ? size() - offset : 0);
    for (uint64_t at = offset; at < end;) {
        const size_t k =
            static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), at) - starts_.begin()) - 1;
        // Each piece stops at the segment boundary or at `end`, whichever is first.
        // appendSourceData gets the offset within the segment and the matching disk offset.
        const uint64_t piece = std::min(end, starts_[k + 1]) - at;
        appendSourceData(*segments_[k].file, at - starts_[k], piece, at, ranges);
        at += piece;
    }
    return ranges;
}

bool SplitRawReader::seek(int64_t offset, uint32_t method) {
    // Seeking fails until openSource has opened the segments.
    if (segments_.empty()) return false;
    int64_t target = 0;
    switch (method) {
        case FromStart: target = offset; break;
        case FromCurrent: target = position_ + offset; break;
        case FromEnd: target = static_cast<int64_t>(size()) + offset; break;
        default: return false;
    }
    if (target < 0) return false;
    position_ = target;
    return true;
}

void SplitRawReader::describe(HeaderFacts& facts) const {
    // The base reader's facts come first. Then one entry per segment gives its file name and its
    // length, taken as the difference of neighbouring starts_ entries.
    ImageReader::describe(facts);
    for (size_t k = 0; k < segments_.size(); ++k)
        facts.details.emplace_back(
            "Segment " + std::to_string(k + 1),
            platform::format("%s (%llu bytes)", std::filesystem::path(segments_[k].path).filename().string().c_str(),
                             static_cast<unsigned long long>(starts_[k + 1] - starts_[k])));
}

}  // namespace vdrec::image
