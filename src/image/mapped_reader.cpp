#include "image/mapped_reader.h"

#include <algorithm>
#include <cstring>

#include "image/data_ranges.h"

namespace vdrec::image {

ReadResult MappedReader::read(uint64_t offset, void* buffer, size_t count) const {
    auto* out = static_cast<uint8_t*>(buffer);
    if (!source_) {
        std::memset(out, 0, count);
        return {0, ReadResult::Error::Failed, 0};
    }
    ReadResult result{count, ReadResult::Error::None, 0};
    uint64_t done = 0;
    while (done < count) {
        const uint64_t remaining = count - done;
        Run run;
        {
            std::lock_guard lock(locateLock_);
            if (offset <= UINT64_MAX - done) run = locate(offset + done);
        }
        const uint64_t length =
            (run.kind == Run::Kind::Outside || run.length == 0) ? remaining : std::min(run.length, remaining);
        if (run.kind == Run::Kind::Parent && parent_ && parent_->reader) {
            const ImageReader& parent = *parent_->reader;
            const uint64_t at = offset + done;
            const uint64_t inside = at < parent.size() ? std::min(length, parent.size() - at) : 0;
            std::memset(out + done + inside, 0, length - inside);
            if (inside != 0) {
                const ReadResult got = parent.read(at, out + done, inside);
                if (!got.complete() && result.complete())
                    result = {done + got.bytes, ReadResult::Error::Failed, got.platformError};
            }
        } else if (run.kind == Run::Kind::Encoded) {
            if (!decode(run, out + done, length)) {
                std::memset(out + done, 0, length);
                if (result.complete()) result = {done, ReadResult::Error::Failed, 0};
            }
        } else if (run.kind == Run::Kind::Stored) {
            platform::ByteSource* file = runSource(run.source);
            if (!file && result.complete()) result = {done, ReadResult::Error::Failed, 0};
            const int64_t got = file ? platform::readFully(*file, run.fileOffset, out + done, length) : -1;
            // A block that points past the end of the container lost its data: it reads as zeros.
            const uint64_t arrived = got > 0 ? static_cast<uint64_t>(got) : 0;
            std::memset(out + done + arrived, 0, length - arrived);
        } else {
            std::memset(out + done, 0, length);
            if (run.kind == Run::Kind::Outside && result.complete()) result = {done, ReadResult::Error::PastEnd, 0};
        }
        done += length;
    }
    return result;
}

std::vector<ByteRange> MappedReader::dataRanges(uint64_t offset, uint64_t length) const {
    std::vector<ByteRange> ranges;
    const uint64_t diskEnd = diskBytes();
    if (!source_ || offset >= diskEnd || length == 0) return ranges;
    const uint64_t end = offset + std::min(length, diskEnd - offset);
    for (uint64_t at = offset; at < end;) {
        Run run;
        {
            std::lock_guard lock(locateLock_);
            run = locate(at);
        }
        // A run that cannot be placed is read, and its read reports why.
        if (run.kind == Run::Kind::Outside || run.length == 0) {
            appendRange(ranges, {at, end - at});
            break;
        }
        const uint64_t length = std::min(run.length, end - at);
        if (run.kind == Run::Kind::Parent) {
            const ImageReader* parent = parent_ ? parent_->reader.get() : nullptr;
            // Past the parent's end the child reads zeros.
            if (parent != nullptr && at < parent->size())
                for (const ByteRange& range : parent->dataRanges(at, std::min(length, parent->size() - at)))
                    appendRange(ranges, range);
        } else if (run.kind != Run::Kind::Zero) {
            appendRange(ranges, {at, length});
        }
        at += length;
    }
    return ranges;
}

bool MappedReader::decode(const Run&, uint8_t*, uint64_t) const { return false; }

platform::ByteSource* MappedReader::runSource(uint32_t source) const { return source == 0 ? source_.get() : nullptr; }

bool MappedReader::seek(int64_t offset, uint32_t method) {
    if (!source_) return false;
    int64_t target = 0;
    // A disk size from a damaged header can be near 2^64: a move that overflows is refused.
    const uint64_t end = diskBytes();
    const int64_t base = method == FromStart         ? 0
                         : method == FromCurrent     ? position_.load()
                         : end > uint64_t{INT64_MAX} ? INT64_MAX
                                                     : static_cast<int64_t>(end);
    if (method > FromEnd || __builtin_add_overflow(base, offset, &target)) return false;
    position_ = target;
    if (target < 0) {
        mapped = false;
        return false;
    }
    Run run;
    {
        std::lock_guard lock(locateLock_);
        run = locate(static_cast<uint64_t>(target));
    }
    if (run.kind == Run::Kind::Outside) return false;
    mapped = run.kind == Run::Kind::Stored;
    return true;
}

}  // namespace vdrec::image
