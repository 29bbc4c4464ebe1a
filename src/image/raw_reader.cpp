/*
 * Reads a flat image, where each disk byte is the file byte at the same position. openSource sizes
 * the disk from the device size when the source reports one, and from the file length otherwise; a
 * disk size entered by hand then replaces the measured sector count. read, dataRanges, inMemory
 * and seek each work directly on the one source, with no translation of positions.
 */
#include "image/raw_reader.h"

#include <cstring>

#include "image/data_ranges.h"
#include "image/wizard_state.h"

namespace vdrec::image {

bool RawReader::openSource(const std::string&, std::unique_ptr<platform::ByteSource> source) {
    if (!source) {
        sink_.message("Invalid handle .");
        return false;
    }
    source_ = std::move(source);
    // A device's reported size takes precedence over the source length, and fileLength is only
    // filled in here when nothing has set it before.
    if (auto device = source_->deviceSize()) {
        state_.totalSectors = sectorsHolding(*device);
        if (fileLength == 0) fileLength = static_cast<int64_t>(*device);
    } else {
        fileLength = static_cast<int64_t>(source_->length());
        state_.totalSectors = sectorsHolding(static_cast<uint64_t>(fileLength));
    }
    // An entered size is cut to whole sectors by integer division, so with 512-byte sectors 1000
    // bytes gives 1 sector.
    if (state_.enteredDiskSize != 0) state_.totalSectors = state_.enteredDiskSize / kSectorSize;
    return true;
}

uint64_t RawReader::size() const {
    if (!source_) return 0;
    if (auto device = source_->deviceSize()) return *device;
    return source_->length();
}

ReadResult RawReader::read(uint64_t offset, void* buffer, size_t count) const {
    const int64_t got = source_ ? platform::readFully(*source_, offset, buffer, count) : -1;
    // A negative result counts as no bytes, so the memset below clears the whole buffer when the
    // read fails.
    const size_t arrived = got > 0 ? static_cast<size_t>(got) : 0;
    // Past the end of the image the caller gets zeros, never stale buffer contents.
    std::memset(static_cast<uint8_t*>(buffer) + arrived, 0, count - arrived);
    // A full read wins first. A failure reports the source's last error. Otherwise it is a short
    // read: 1024 of 4096 bytes returns 1024 with PastEnd, and the remaining 3072 are zero.
    if (arrived == count) return {count, ReadResult::Error::None, 0};
    if (got < 0) return {0, ReadResult::Error::Failed, source_ ? source_->lastError() : 0};
    return {arrived, ReadResult::Error::PastEnd, 0};
}

std::vector<ByteRange> RawReader::dataRanges(uint64_t offset, uint64_t length) const {
    const uint64_t end = size();
    // An offset at or past the end, or a zero length, gives no ranges. A length running past the
    // end is clipped to the end.
    if (!source_ || offset >= end || length == 0) return {};
    std::vector<ByteRange> ranges;
    // The last argument is the disk position of the first byte, which here equals its file
    // position.
    appendSourceData(*source_, offset, std::min(length, end - offset), offset, ranges);
    return ranges;
}

std::optional<InMemory> RawReader::inMemory(uint64_t offset, uint64_t count) const {
    const platform::MappedBytes* mapped = source_ ? source_->mapped() : nullptr;
    if (!mapped) return std::nullopt;
    const std::span<const uint8_t> bytes = mapped->bytes();
    // offset is compared first and count against the remainder, so offset + count is never
    // computed and cannot overflow: with 100 mapped bytes, offset 90 and count 20 fails because 20
    // > 10.
    if (offset > bytes.size() || count > bytes.size() - offset) return std::nullopt;
    return InMemory{bytes.data() + offset, mapped, offset};
}

bool RawReader::seek(int64_t offset, uint32_t method) {
    if (!source_) return false;
    int64_t target = 0;
    switch (method) {
        case FromStart: target = offset; break;
        case FromCurrent: target = position_ + offset; break;
        case FromEnd: target = static_cast<int64_t>(source_->length()) + offset; break;
        default: return false;
    }
    // A negative target is refused and leaves position_ unchanged. A target past the end is
    // accepted.
    if (target < 0) return false;
    position_ = target;
    return true;
}

}  // namespace vdrec::image
