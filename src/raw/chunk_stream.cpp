#include "raw/chunk_stream.h"

#include <algorithm>
#include <cstring>

namespace vdrec::raw {

ChunkStream::ChunkStream(const image::BlockDevice& reader, std::vector<ByteRange> ranges)
    : reader_(reader), ranges_(std::move(ranges)) {
    uint64_t largest = 1;
    for (const ByteRange& range : ranges_) largest = std::max(largest, range.length);
    for (auto& slot : slots_) slot.bytes.resize(static_cast<size_t>(std::min(kChunkBytes, largest)));
    thread_ = std::thread([this] { readAll(); });
}

ChunkStream::~ChunkStream() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

const ChunkStream::Chunk& ChunkStream::next() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return filled_ > 0; });
    return slots_[head_];
}

bool ChunkStream::copyReadAhead(uint64_t offset, uint8_t* into, size_t size) {
    std::lock_guard lock(mutex_);
    // The filled slots are never written while filled: the reader fills only the one after them.
    for (size_t k = 0; k < filled_; ++k) {
        const Chunk& chunk = slots_[(head_ + k) % kSlots];
        if (offset >= chunk.offset && offset - chunk.offset <= chunk.size &&
            size <= chunk.size - (offset - chunk.offset)) {
            std::memcpy(into, chunk.bytes.data() + (offset - chunk.offset), size);
            return true;
        }
    }
    return false;
}

void ChunkStream::release(uint64_t resumeAt) {
    {
        std::lock_guard lock(mutex_);
        head_ = (head_ + 1) % kSlots;
        --filled_;
        resumeAt_ = std::max(resumeAt_, resumeAt);
    }
    changed_.notify_all();
}

void ChunkStream::readAll() {
    size_t tail = 0;
    size_t range = 0;
    uint64_t offset = ranges_.empty() ? 0 : ranges_.front().offset;
    while (true) {
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stopping_ || filled_ < kSlots; });
            if (stopping_) return;
            // A chunk the scan has jumped past is never read.
            if (resumeAt_ > offset) offset = resumeAt_ / kCarveSectorSize * kCarveSectorSize;
        }
        while (range + 1 < ranges_.size() && offset >= ranges_[range].offset + ranges_[range].length) ++range;
        Chunk& chunk = slots_[tail];
        if (ranges_.empty()) {
            chunk.offset = 0;
            chunk.size = 0;
            chunk.last = true;
        } else {
            const ByteRange& in = ranges_[range];
            offset = std::clamp(offset, in.offset, in.offset + in.length);
            chunk.offset = offset;
            chunk.size = static_cast<uint32_t>(std::min(kChunkBytes, in.offset + in.length - offset));
            chunk.last = range + 1 == ranges_.size() && offset + chunk.size >= in.offset + in.length;
        }
        // A read that fails leaves zeros, which no signature matches; the scan goes on.
        if (chunk.size > 0) reader_.readAt(static_cast<int64_t>(offset), chunk.bytes.data(), chunk.size);
        offset += chunk.size;
        {
            std::lock_guard lock(mutex_);
            tail = (tail + 1) % kSlots;
            ++filled_;
        }
        changed_.notify_all();
        if (chunk.last) return;
    }
}

}  // namespace vdrec::raw
