#pragma once
// The ranges of the area to scan in large chunks, read on a thread of its own one step ahead of
// the scan, so that reading and testing overlap. A chunk never spans two ranges. The scan may say
// where it goes on; chunks it has jumped over are not read at all.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "image/block_device.h"
#include "raw/carver.h"

namespace vdrec::raw {

class ChunkStream {
public:
    // A ring small enough to stay in cache: copying from the page cache into buffers that were
    // evicted since their last use costs half as much again as the read itself.
    static constexpr size_t kSlots = 4;
    static constexpr uint64_t kChunkBytes = 256u << 10;

    struct Chunk {
        std::vector<uint8_t> bytes;
        uint64_t offset = 0;  // area-relative
        uint32_t size = 0;    // whole sectors
        bool last = false;
    };

    // Reads the ranges (sorted, not overlapping, whole sectors, at least one) of the reader.
    ChunkStream(const image::BlockDevice& reader, std::vector<ByteRange> ranges);
    ~ChunkStream();
    ChunkStream(const ChunkStream&) = delete;
    ChunkStream& operator=(const ChunkStream&) = delete;

    // The next chunk in area order, once read; valid until release(). Its `last` is set on the
    // chunk that reaches the area's end.
    const Chunk& next();
    // Copies `size` bytes at `offset` from a chunk already read ahead of the scan, when one holds them
    // all; false otherwise. Measuring a file that runs past the scan's chunk then costs no second read.
    bool copyReadAhead(uint64_t offset, uint8_t* into, size_t size);
    // Done with the chunk next() gave; the scan goes on at `resumeAt` (chunks wholly before it
    // are skipped).
    void release(uint64_t resumeAt);

private:
    void readAll();

    const image::BlockDevice& reader_;
    const std::vector<ByteRange> ranges_;
    Chunk slots_[kSlots];
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t head_ = 0, filled_ = 0;
    uint64_t resumeAt_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace vdrec::raw
