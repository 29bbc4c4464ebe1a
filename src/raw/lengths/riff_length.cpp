// RIFF (AVI, WAV): the chunk size after "RIFF" plus its 8-byte header, and a pad byte when the size is odd.
// AVI files past 1 GiB continue in further "RIFF....AVIX" chunks right behind the first; an AVI's chunks
// must fill each of them.
#include "raw/lengths/measurers.h"

namespace vdrec::raw {

namespace {

// Offset past the RIFF chunk of form `form` at `position`, or nullopt when there is none.
std::optional<uint64_t> riffEnd(CandidateBuffer& in, uint64_t position, std::string_view form) {
    const auto header = in.at(position, 12);
    if (!header || !header->matches(0, "RIFF") || !header->matches(8, form)) return std::nullopt;
    const uint32_t size = header->le32Or0(4);
    if (size < 4) return std::nullopt;
    const uint64_t end = position + 8 + size;
    if (end > in.limit()) return std::nullopt;
    // The pad byte is counted only where it is there to be counted.
    return (size & 1) && end < in.limit() ? end + 1 : end;
}

// Whether the chunks inside the RIFF chunk at `position`, each with a printable name and its size, fill it
// to `end`: an AVI's index follows its frames, so in a file cut short the walk meets other bytes there.
bool chunksFill(CandidateBuffer& in, uint64_t position, uint64_t end) {
    const auto printable = [](const platform::ByteReader& name) {
        for (size_t k = 0; k < 4; ++k)
            if (name.u8Or0(k) < 0x20 || name.u8Or0(k) > 0x7E) return false;
        return true;
    };
    uint64_t at = position + 12;
    while (at + 8 <= end) {
        const auto chunk = in.at(at, 8);
        if (!chunk || !printable(*chunk)) return false;
        const uint64_t size = chunk->le32Or0(4);
        at += 8 + size + (size & 1);
    }
    // The last chunk's pad byte may lie past a size that left it out.
    return at == end || at == end + 1;
}

}  // namespace

std::optional<uint64_t> measureWav(CandidateBuffer& in) { return riffEnd(in, 0, "WAVE"); }

std::optional<uint64_t> measureWebp(CandidateBuffer& in) {
    const auto first = in.at(12, 4);
    // Its first chunk is the image: lossy, lossless or extended.
    if (!first || !(first->matches(0, "VP8 ") || first->matches(0, "VP8L") || first->matches(0, "VP8X")))
        return std::nullopt;
    const std::optional<uint64_t> end = riffEnd(in, 0, "WEBP");
    // Its chunks (an extended file's alpha, frames and metadata) fill the RIFF chunk.
    const auto size = in.at(4, 4);
    if (!end || !size || !chunksFill(in, 0, 8 + uint64_t{size->le32Or0(0)})) return std::nullopt;
    return end;
}

std::optional<uint64_t> measureAvi(CandidateBuffer& in) {
    std::optional<uint64_t> end = riffEnd(in, 0, "AVI ");
    const auto size = in.at(4, 4);
    if (!end || !size || !chunksFill(in, 0, 8 + uint64_t{size->le32Or0(0)})) return std::nullopt;
    for (;;) {
        const uint64_t at = *end;
        const std::optional<uint64_t> extension = riffEnd(in, at, "AVIX");
        if (!extension) return end;
        const auto size = in.at(at + 4, 4);
        if (!size || !chunksFill(in, at, at + 8 + size->le32Or0(0))) return end;
        end = extension;
    }
}

}  // namespace vdrec::raw
