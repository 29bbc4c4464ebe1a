#include "raw/jpeg_fragments.h"

#include <algorithm>
#include <vector>

#include "raw/jpeg_decode.h"

namespace vdrec::raw {

namespace {

// The decoder meets a fault a little after the first piece ends (at the next restart marker at the
// latest); the break is looked for at this many cluster boundaries before it, this far back at most.
constexpr size_t kMostBreaks = 16;
constexpr uint64_t kBreakReach = 256 * 1024;
// Each joined candidate is decoded from the start: the work per find is bounded by the attempts
// and by the bytes decoded over all of them.
constexpr size_t kMostJoins = 128;
constexpr uint64_t kMostDecodedBytes = uint64_t{1} << 30;

constexpr uint8_t kEoi = 0xD9;

bool isRestart(uint8_t code) { return code >= 0xD0 && code <= 0xD7; }

// Offsets in `bytes` of the code bytes of markers that end coded data: FF followed by neither a
// stuffed 00, a restart code nor fill (more FF).
std::vector<uint64_t> endingMarkers(const std::vector<uint8_t>& bytes) {
    std::vector<uint64_t> out;
    for (size_t k = 0; k + 1 < bytes.size(); ++k) {
        if (bytes[k] != 0xFF) continue;
        const uint8_t code = bytes[k + 1];
        if (code != 0x00 && code != 0xFF && !isRestart(code)) out.push_back(k + 1);
    }
    return out;
}

}  // namespace

std::optional<JpegPieces> reassembleJpeg(const CandidateRead& read, uint64_t limit, uint32_t clusterBytes) {
    if (!read) return std::nullopt;
    return reassembleJpeg(read, limit, clusterBytes, decodeJpeg(read, limit));
}

std::optional<JpegPieces> reassembleJpeg(const CandidateRead& read, uint64_t limit, uint32_t clusterBytes,
                                         const JpegDecode& whole) {
    if (!read || clusterBytes == 0) return std::nullopt;
    if (whole.outcome != JpegDecode::Outcome::Corrupt) return std::nullopt;

    // Where the first piece may end: cluster boundaries after the scan's first byte, up to the fault.
    std::vector<uint64_t> breaks;
    for (uint64_t at = whole.failedAt / clusterBytes * clusterBytes;
         at > whole.entropyStart && breaks.size() < kMostBreaks && whole.failedAt - at <= kBreakReach;
         at -= clusterBytes)
        breaks.push_back(at);
    if (breaks.empty()) return std::nullopt;

    // The bytes where the second piece may start: after the earliest break, to the window's end past
    // the latest.
    const uint64_t first = breaks.back();
    const uint64_t windowEnd =
        std::min(limit, breaks.front() + std::min(kJpegGapWindow + clusterBytes, limit - breaks.front()));
    if (windowEnd <= first) return std::nullopt;
    std::vector<uint8_t> window(static_cast<size_t>(windowEnd - first));
    window.resize(read(first, window.data(), window.size()));
    const std::vector<uint64_t> markers = endingMarkers(window);

    // A cluster can start the second piece only if the coded data from it runs to EOI, or past the
    // window: the first marker that ends coded data is EOI. Random data passes about one time in 250.
    std::vector<uint64_t> starts;
    for (uint64_t at = first + clusterBytes; at < first + window.size(); at += clusterBytes) {
        const uint64_t local = at - first;
        const auto marker = std::upper_bound(markers.begin(), markers.end(), local);
        if (marker == markers.end() || window[*marker] == kEoi) starts.push_back(at);
    }

    size_t joins = 0;
    uint64_t decoded = 0;
    for (const uint64_t end : breaks) {
        for (const uint64_t start : starts) {
            if (start <= end || start - end > kJpegGapWindow) continue;
            if (joins++ == kMostJoins || decoded > kMostDecodedBytes) return std::nullopt;
            const CandidateRead joined = [&](uint64_t offset, uint8_t* into, size_t size) -> size_t {
                if (offset < end) return read(offset, into, static_cast<size_t>(std::min<uint64_t>(size, end - offset)));
                return read(start + (offset - end), into, size);
            };
            const JpegDecode result = decodeJpeg(joined, end + (limit - start));
            decoded += result.outcome == JpegDecode::Outcome::Clean ? result.end : result.failedAt;
            if (result.outcome == JpegDecode::Outcome::Clean && result.end > end)
                return JpegPieces{end, start, result.end - end};
        }
    }
    return std::nullopt;
}

}  // namespace vdrec::raw
