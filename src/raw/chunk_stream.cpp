#include "raw/chunk_stream.h"

#include <algorithm>
#include <cstring>

namespace vdrec::raw {

namespace {

size_t chunkBytesOf(const std::vector<ByteRange>& ranges) {
    uint64_t largest = 1;
    for (const ByteRange& range : ranges) largest = std::max(largest, range.length);
    return static_cast<size_t>(std::min(ChunkStream::kChunkBytes, largest));
}

}  // namespace

ChunkStream::ChunkStream(const image::BlockDevice& reader, std::vector<ByteRange> ranges, uint64_t readAhead,
                         std::function<void(const Chunk&)> onRead)
    : reader_(reader),
      ranges_(std::move(ranges)),
      chunkBytes_(chunkBytesOf(ranges_)),
      slots_(std::max<size_t>(kSlots, static_cast<size_t>(std::min<uint64_t>(readAhead / chunkBytes_, kMostAhead)))),
      mostChunks_(slots_ + kMostChunks),
      onRead_(std::move(onRead)) {
    readTo_ = claimTo_ = ranges_.empty() ? 0 : ranges_.front().offset;
    const size_t readers = std::thread::hardware_concurrency() > 1 ? kReaders : 1;
    for (size_t k = 0; k < readers; ++k) threads_.emplace_back([this] { readAll(); });
}

ChunkStream::~ChunkStream() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    room_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    // The image stays open (the wizard carves again, saves): what this scan mapped goes now.
    if (!ranges_.empty()) unmap(unmappedTo_, ranges_.back().offset + ranges_.back().length);
}

const ChunkStream::Chunk& ChunkStream::next() {
    std::unique_lock lock(mutex_);
    read_.wait(lock, [&] { return !held_.empty() && held_.front()->ready; });
    return *held_.front();
}

size_t ChunkStream::copyHeld(uint64_t offset, uint8_t* into, size_t size) const {
    size_t done = 0;
    // Held chunks are never written: the reader fills only a buffer it has taken out of the spares.
    for (const auto& chunk : held_) {
        const uint64_t at = offset + done;
        if (done == size || !chunk->ready) break;
        if (at < chunk->offset) {
            if (done > 0) break;  // a gap between the chunks (the scan jumped, or the ranges do)
            continue;
        }
        if (at >= chunk->offset + chunk->size) continue;
        const size_t part = static_cast<size_t>(std::min<uint64_t>(size - done, chunk->offset + chunk->size - at));
        std::memcpy(into + done, chunk->data + (at - chunk->offset), part);
        done += part;
    }
    return done;
}

bool ChunkStream::awaitReading(std::unique_lock<std::mutex>& lock, uint64_t at, uint64_t wantedEnd) {
    // What is not held yet is waited for only when the reading goes on through it: not behind the
    // reading, not past the held chunks' bound, not once the stream is at its end.
    if (done_ || stopping_ || at < readTo_ || held_.size() >= mostChunks_) return false;
    // The reading runs a few chunks past the bytes asked for, so that it goes on while the measurer
    // works through them; the scan needs those bytes next in any case.
    wanted_ = std::max(wanted_, wantedEnd + kSlots * chunkBytes_);
    room_.notify_all();
    const uint64_t before = readTo_;
    read_.wait(lock, [&] { return readTo_ != before || done_ || stopping_; });
    return true;
}

size_t ChunkStream::copyReadAhead(uint64_t offset, uint8_t* into, size_t size) {
    std::unique_lock lock(mutex_);
    size_t done = 0;
    while (true) {
        done += copyHeld(offset + done, into + done, size - done);
        if (done == size || !awaitReading(lock, offset + done, offset + size)) return done;
    }
}

std::span<const uint8_t> ChunkStream::view(uint64_t offset) {
    std::unique_lock lock(mutex_);
    while (true) {
        for (const auto& chunk : held_)
            if (chunk->ready && offset >= chunk->offset && offset < chunk->offset + chunk->size)
                return {chunk->data + (offset - chunk->offset), chunk->offset + chunk->size - offset};
        if (!awaitReading(lock, offset, offset + 1)) return {};
    }
}

void ChunkStream::release(uint64_t resumeAt) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        spare_.push_back(std::move(held_.front()));
        held_.pop_front();
        resumeAt_ = std::max(resumeAt_, resumeAt);
        // Waking the reader for every chunk freed costs a switch of threads per chunk.
        wake = held_.size() + kRefill == slots_;
    }
    if (wake) room_.notify_all();
}

ChunkStream::Chunk* ChunkStream::claimNext() {
    if (claimedLast_) return nullptr;
    // A chunk the scan has jumped past is never read.
    if (resumeAt_ > claimTo_) claimTo_ = resumeAt_ / kCarveSectorSize * kCarveSectorSize;
    std::unique_ptr<Chunk> chunk;
    if (!spare_.empty()) {
        chunk = std::move(spare_.back());
        spare_.pop_back();
    } else {
        chunk = std::make_unique<Chunk>();
    }
    while (range_ + 1 < ranges_.size() && claimTo_ >= ranges_[range_].offset + ranges_[range_].length) ++range_;
    if (ranges_.empty()) {
        chunk->offset = 0;
        chunk->size = 0;
        chunk->last = true;
    } else {
        const ByteRange& in = ranges_[range_];
        const uint64_t offset = std::clamp(claimTo_, in.offset, in.offset + in.length);
        chunk->offset = offset;
        chunk->size = static_cast<uint32_t>(std::min<uint64_t>(chunkBytes_, in.offset + in.length - offset));
        chunk->last = range_ + 1 == ranges_.size() && offset + chunk->size >= in.offset + in.length;
    }
    chunk->ready = false;
    claimTo_ = chunk->offset + chunk->size;
    claimedLast_ = chunk->last;
    held_.push_back(std::move(chunk));
    return held_.back().get();
}

void ChunkStream::markRead(Chunk& chunk) {
    chunk.ready = true;
    for (const auto& held : held_) {
        if (!held->ready) break;
        readTo_ = std::max(readTo_, held->offset + held->size);
        if (held->last) done_ = true;
    }
}

void ChunkStream::fill(Chunk& chunk) const {
    // The chunk is this reader's alone until it is marked read: no other thread touches it.
    const std::optional<image::InMemory> inMemory = reader_.inMemory(chunk.offset, chunk.size);
    // Pages not in memory are read by a copy: touching them would wait on the disk a page at a time.
    if (inMemory && inMemory->readyFor(chunk.size)) {
        // Touched here, so that mapping them in is this thread's work, not the scan's.
        constexpr size_t kPage = 4096;
        for (size_t at = 0; at < chunk.size; at += kPage)
            (void)*static_cast<const volatile uint8_t*>(inMemory->bytes + at);
        chunk.data = inMemory->bytes;
        return;
    }
    if (chunk.bytes.size() < chunkBytes_) chunk.bytes.resize(chunkBytes_);
    chunk.data = chunk.bytes.data();
    // A read that fails leaves zeros, which no signature matches; the scan goes on.
    if (chunk.size > 0) reader_.readAt(chunk.offset, chunk.bytes.data(), chunk.size);
}

void ChunkStream::unmap(uint64_t from, uint64_t to) const {
    if (from >= to) return;
    if (const std::optional<image::InMemory> inMemory = reader_.inMemory(from, to - from))
        inMemory->source->release(inMemory->sourceOffset, to - from);
}

void ChunkStream::readAll() {
    uint64_t unmapFrom = 0, unmapTo = 0;
    while (true) {
        Chunk* chunk = nullptr;
        {
            std::unique_lock lock(mutex_);
            // Once the slots are full it waits until several are free, not one.
            const size_t below = held_.size() >= slots_ ? slots_ - kRefill + 1 : slots_;
            room_.wait(lock, [&] {
                return stopping_ || claimedLast_ || held_.size() < below ||
                       (claimTo_ < wanted_ && held_.size() < mostChunks_);
            });
            if (stopping_ || claimedLast_) return;
            chunk = claimNext();
            // Far enough behind the scan that nothing it holds or reads back to lies there.
            const uint64_t passed = resumeAt_ > kUnmapStretch ? resumeAt_ - kUnmapStretch : 0;
            if (passed >= unmappedTo_ + kUnmapStretch) {
                unmapFrom = unmappedTo_;
                unmapTo = unmappedTo_ = passed;
            }
        }
        unmap(unmapFrom, unmapTo);
        unmapFrom = unmapTo = 0;
        fill(*chunk);
        if (onRead_) onRead_(*chunk);
        {
            std::lock_guard lock(mutex_);
            markRead(*chunk);
        }
        read_.notify_all();
    }
}

}  // namespace vdrec::raw
