#pragma once
// The ranges of the area to scan in large chunks, read on a thread of its own a few steps ahead of
// the scan, so that reading and testing overlap. A chunk never spans two ranges. The scan may say
// where it goes on; chunks it has jumped over are not read at all. A measurer that needs bytes
// further ahead has the reading run on to them, so a find's bytes are read once, by the stream,
// and are there for the scan when it goes on after the find. Where the image file's pages are in
// memory already, a chunk is those pages, touched by the reader, not a copy of them.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "image/block_device.h"
#include "raw/carver.h"

namespace vdrec::raw {

class ChunkStream {
public:
    // Read ahead of the scan when no find asks for more: few enough to stay in cache, as copying from
    // the page cache into buffers evicted since their last use costs half as much again as the read.
    static constexpr size_t kSlots = 8;
    // Readers at once: copying from the page cache is most of a list-only run's work, and two cores
    // copy nearly twice as fast as one. Each takes the next chunk in turn.
    static constexpr size_t kReaders = 2;
    // The reader waits until this many slots are free, so it is woken once for every few chunks.
    static constexpr size_t kRefill = 4;
    static constexpr uint64_t kChunkBytes = 256u << 10;
    // How much a find may have held at once; the bytes of a larger one past it are read where they lie.
    static constexpr size_t kMostChunks = 128;
    // The most chunks a caller may have read ahead of the scan.
    static constexpr size_t kMostAhead = 1024;
    // The image's pages the scan has passed leave the process's mapping in stretches of this size: one
    // at a time would cost a flush of every core's address cache each time.
    static constexpr uint64_t kUnmapStretch = 256ull << 20;

    struct Chunk {
        const uint8_t* data = nullptr;  // `size` bytes: in `bytes`, or where the image lies in memory
        std::vector<uint8_t> bytes;     // sized when first read into
        uint64_t offset = 0;            // area-relative
        uint32_t size = 0;              // whole sectors
        bool last = false;
        bool ready = false;  // read; until then a reader is filling it
    };

    // Reads the ranges (sorted, not overlapping, whole sectors, at least one) of the reader, at least
    // `readAhead` bytes ahead of the scan when no find asks for more. `onRead`, when given, is shown
    // each chunk on the reading thread once it is read, before the scan can have it.
    ChunkStream(const image::BlockDevice& reader, std::vector<ByteRange> ranges, uint64_t readAhead = 0,
                std::function<void(const Chunk&)> onRead = {});
    ~ChunkStream();
    ChunkStream(const ChunkStream&) = delete;
    ChunkStream& operator=(const ChunkStream&) = delete;

    // The next chunk in area order, once read; valid until release(). Its `last` is set on the
    // chunk that reaches the area's end.
    const Chunk& next();
    // Copies bytes from `offset` on out of the chunks held, waiting for the reading to reach them when
    // they lie ahead of it within the ranges; returns how many of the first bytes it copied (0 when
    // the stream does not hold or will not read the byte at `offset`).
    size_t copyReadAhead(uint64_t offset, uint8_t* into, size_t size);
    // The bytes from `offset` to the end of the held chunk holding it, waiting as copyReadAhead does;
    // empty when the stream does not hold or will not read that byte. Valid until that chunk is released.
    std::span<const uint8_t> view(uint64_t offset);
    // Done with the chunk next() gave; the scan goes on at `resumeAt` (chunks wholly before it
    // are skipped).
    void release(uint64_t resumeAt);

private:
    void readAll();
    // Makes `chunk` its bytes: the image's own where they are in memory, else a copy read into it.
    void fill(Chunk& chunk) const;
    // Lets go of the image's pages from `from` to `to` (area offsets) where they were mapped.
    void unmap(uint64_t from, uint64_t to) const;
    // The bytes from `offset` on that the held chunks hold without a gap, copied; the count copied.
    size_t copyHeld(uint64_t offset, uint8_t* into, size_t size) const;
    // Waits for the reading to go on when the byte at `at` lies ahead of it, within the ranges and the
    // bound of chunks held, and has it read on to `wantedEnd`; false, without waiting, when it does not.
    bool awaitReading(std::unique_lock<std::mutex>& lock, uint64_t at, uint64_t wantedEnd);

    // Takes the next chunk to read into the held ones (not yet ready); nullptr once every chunk is taken.
    Chunk* claimNext();
    // Marks `chunk` read, and moves readTo_ over the chunks read without a gap.
    void markRead(Chunk& chunk);

    const image::BlockDevice& reader_;
    const std::vector<ByteRange> ranges_;
    const size_t chunkBytes_;
    const size_t slots_;       // chunks read ahead of the scan
    const size_t mostChunks_;  // chunks held at most, a find's wish included
    const std::function<void(const Chunk&)> onRead_;
    // Chunks taken by a reader and not released, in area order; the first is the one next() gives
    // once it is ready.
    std::deque<std::unique_ptr<Chunk>> held_;
    // Buffers released, reused last-in first-out so that the ones just used (still in cache) come first.
    std::vector<std::unique_ptr<Chunk>> spare_;
    std::mutex mutex_;
    // The reader waits on `room_` (slots freed, a measurer's wish, the end), the scan on `read_`.
    std::condition_variable room_;
    std::condition_variable read_;
    uint64_t resumeAt_ = 0;
    // The end of the chunks read without a gap, where the next chunk is taken from, and how far a
    // measurer wants the reading to go.
    uint64_t readTo_ = 0;
    uint64_t claimTo_ = 0;
    uint64_t wanted_ = 0;
    uint64_t unmappedTo_ = 0;  // the scan is past what lies before, and it is out of the mapping
    size_t range_ = 0;         // the range claimTo_ lies in
    bool claimedLast_ = false;
    bool done_ = false;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace vdrec::raw
