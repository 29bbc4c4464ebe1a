#pragma once
// Reads at any byte of the carving area, for the measurers and the end-signature search: from
// the chunks the scan holds or reads ahead when the bytes lie in them, else through a few cached
// aligned pieces.

#include <cstdint>
#include <span>
#include <vector>

#include "image/block_device.h"

namespace vdrec::raw {

class ChunkStream;

class AreaReader {
public:
    static constexpr uint64_t kPieceBytes = 256 * 1024;

    AreaReader(const image::BlockDevice& reader, uint64_t areaBytes);

    // The chunks read ahead of the scan, which serve reads they hold.
    void setReadAhead(ChunkStream* stream) { readAhead_ = stream; }
    // The chunk the scan holds now; reads inside it are served from memory.
    void setChunk(const uint8_t* bytes, uint64_t offset, uint64_t size);
    // Reads `size` bytes at area offset `offset`; returns the count read, fewer at the area's end.
    size_t read(uint64_t offset, uint8_t* into, size_t size);
    // The bytes from area offset `offset` on that the scan's chunks hold (or are about to), to the end of
    // the chunk holding it; empty when none do. Valid until the scan moves on from its chunk. Without
    // a scan's chunks, the image's own bytes where they lie in memory, valid while the image is open.
    std::span<const uint8_t> view(uint64_t offset);
    uint64_t areaBytes() const { return areaBytes_; }

private:
    struct Piece {
        uint64_t offset = UINT64_MAX;
        uint64_t lastUse = 0;
        std::vector<uint8_t> bytes;
    };
    const Piece& piece(uint64_t offset);

    const image::BlockDevice& reader_;
    ChunkStream* readAhead_ = nullptr;
    const uint64_t areaBytes_;
    const uint8_t* chunk_ = nullptr;
    uint64_t chunkOffset_ = 0, chunkSize_ = 0;
    Piece pieces_[4];
    uint64_t uses_ = 0;
};

}  // namespace vdrec::raw
