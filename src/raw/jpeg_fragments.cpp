#include "raw/jpeg_fragments.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "raw/jpeg_decode.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vdrec::raw {

namespace {

// The first piece ends at the latest where the decoder met a fault or its bytes stop looking like
// coded data; the break is looked for at this many cluster boundaries before that, this far back
// at most. Noise fails the decoder within a few hundred bytes; bytes that decoded further past the
// break were coded data, another file's, and where the file's own end lies in them cannot be told.
constexpr size_t kMostBreaks = 8;
constexpr uint64_t kDecoderSlack = 8;
constexpr uint64_t kBreakReach = 2048;
// Each joined candidate is decoded from the start: the work per find is bounded by the attempts
// and by the bytes decoded over all of them.
constexpr size_t kMostJoins = 128;
constexpr size_t kNearestStarts = 4;
constexpr uint64_t kMostDecodedBytes = uint64_t{64} << 20;
// Once a candidate joins, this many more are tried for a rival (its neighbours first). The join taken
// is at most this share as rough at its seam as the smoothest rival: in a small picture, or one with
// rough rows of its own, a wrong join can be the smoother by a little.
constexpr size_t kMostRivalTries = 12;
constexpr double kMostSeamShare = 0.33;
constexpr uint32_t kRowsBeforeSeamToJudge = 16;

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

// Coded data has its high bit set in about half its bytes; zeros and text, in none. A sector of
// it with fewer than this many is suspect.
constexpr unsigned kFewestHighBytes = 64;
constexpr size_t kSector = 512;
constexpr size_t kReadBlock = 1 << 20;

// Reads may come back short where a joined stream passes from one piece to the next.
size_t readFully(const CandidateRead& read, uint64_t offset, uint8_t* into, size_t size) {
    size_t done = 0;
    while (done < size) {
        const size_t got = read(offset + done, into + done, size - done);
        if (got == 0) break;
        done += got;
    }
    return done;
}

unsigned highBytes(const uint8_t* bytes) {
#if defined(__SSE2__)
    // Sixteen bytes at a time: a byte with its high bit set is negative, and each compare's -1 is
    // taken from that lane's count (32 at most a sector); the lanes are summed at the end.
    const __m128i zero = _mm_setzero_si128();
    __m128i counts = zero;
    for (size_t k = 0; k < kSector; k += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + k));
        counts = _mm_sub_epi8(counts, _mm_cmplt_epi8(v, zero));
    }
    const __m128i sums = _mm_sad_epu8(counts, zero);
    return static_cast<unsigned>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
#else
    // Eight bytes at a time: their high bits, moved to the low bit of each byte, summed into the top byte.
    unsigned count = 0;
    for (size_t k = 0; k < kSector; k += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + k, 8);
        count += static_cast<unsigned>((((word >> 7) & 0x0101010101010101u) * 0x0101010101010101u) >> 56);
    }
    return count;
#endif
}

// Other data decoded as a picture's rest can come out whole by chance (coded data without
// restart markers checks little), but mostly not as a picture: it is far rougher than the rows before.
bool smoothAcrossSeam(const JpegDecode& joined) { return joined.roughnessAtSeam <= 3 * joined.roughnessTypical + 16; }
// Deep in a picture the rows at a right seam are its own and seldom twice as rough as its typical
// row; other data that decoded through a foreign first piece's end is. The first rows of a picture
// vary too much to tell.
bool seamLikeItsRows(const JpegDecode& joined) {
    return joined.rowsBeforeSeam < kRowsBeforeSeamToJudge || joined.roughnessAtSeam <= 2 * joined.roughnessTypical + 1;
}

// Where the first piece ends at the latest, in its bytes [from, to): before the first marker that
// cannot stand inside coded data, and before the first sector that cannot be coded data.
uint64_t lastPossibleBreak(const CandidateRead& read, uint64_t from, uint64_t to) {
    std::vector<uint8_t> bytes;
    for (uint64_t at = from / kSector * kSector; at < to;) {
        const auto span = static_cast<size_t>(std::min<uint64_t>(kReadBlock, to - at));
        bytes.resize(span + 1);
        bytes.resize(readFully(read, at, bytes.data(), span + 1));
        if (bytes.size() <= span) return std::min(to, at + bytes.size());
        for (size_t k = at < from ? kSector : 0; k + kSector <= span; k += kSector)
            if (highBytes(bytes.data() + k) < kFewestHighBytes) return at + k;
        const std::vector<uint64_t> markers = endingMarkers(bytes);
        for (const uint64_t marker : markers)
            if (at + marker - 1 >= from && marker - 1 < span) return at + marker - 1;
        at += span;
    }
    return to;
}

}  // namespace

bool jpegLooksWhole(const CandidateRead& read, uint64_t length, const JpegHeaders& headers, const CandidateView& view) {
    if (!read || length < 2 || headers.entropyStart >= length - 2) return false;
    const uint64_t end = length - 2;  // the EOI
    // Blocks start on sector boundaries (of the file, and so of the area): each whole sector of
    // coded data is counted once.
    // Not zeroed: every byte looked at is read first, and zeroing a block per find cost more than
    // the checks. Made only when a block is not held where the view can show it.
    std::unique_ptr<uint8_t[]> copied;
    uint64_t restarts = 0;
    std::vector<uint64_t> intervals;  // bytes from the coded data's start or a restart marker to the next
    uint64_t intervalStart = headers.entropyStart;
    for (uint64_t at = headers.entropyStart / kSector * kSector; at < end;) {
        // This block's coded bytes, and one more: what follows an FF at its end.
        auto span = static_cast<size_t>(std::min<uint64_t>(kReadBlock, end - at));
        const uint8_t* block = nullptr;
        if (view) {
            // Whole sectors of what is held, with a byte after them; the blocks stay on the sector grid.
            const std::span<const uint8_t> held = view(at);
            const size_t usable = held.empty() ? 0 : (held.size() - 1) / kSector * kSector;
            if (usable >= kSector) {
                span = std::min(span, usable);
                block = held.data();
            } else if (!held.empty()) {
                span =
                    std::min<size_t>(span, kSector);  // the last sector held: copied, so the next block is held whole
            }
        }
        if (block == nullptr) {
            if (!copied) copied = std::make_unique_for_overwrite<uint8_t[]>(kReadBlock + 1);
            if (readFully(read, at, copied.get(), span + 1) != span + 1) return false;
            block = copied.get();
        }
        for (size_t k = at < headers.entropyStart ? kSector : 0; k + kSector <= span; k += kSector)
            if (highBytes(block + k) < kFewestHighBytes) return false;
        // Inside the coded data only stuffed zeros, fill and restart markers, each the next of the
        // eight in turn.
        for (auto k = static_cast<size_t>(std::max(at, headers.entropyStart) - at); k < span;) {
            const void* ff = std::memchr(block + k, 0xFF, span - k);
            if (ff == nullptr) break;
            k = static_cast<size_t>(static_cast<const uint8_t*>(ff) - block) + 1;
            const uint8_t code = block[k];
            if (code == 0x00 || code == 0xFF) continue;
            if (!isRestart(code) || code != 0xD0 + restarts % 8) return false;
            ++restarts;
            intervals.push_back(at + k - intervalStart);
            intervalStart = at + k;
        }
        at += span;
    }
    if (restarts > 0) intervals.push_back(end - intervalStart);
    if (headers.restartInterval == 0) return restarts == 0;
    if (restarts + 1 != (headers.mcuCount + headers.restartInterval - 1) / headers.restartInterval) return false;
    // Each interval codes as many MCUs: one far longer than the typical one may hold another
    // file's coded data.
    if (intervals.empty()) return true;
    std::vector<uint64_t> sorted = intervals;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2), sorted.end());
    const uint64_t median = sorted[sorted.size() / 2];
    return std::all_of(intervals.begin(), intervals.end(),
                       [&](uint64_t bytes) { return bytes <= 2 * median + kSector; });
}

std::optional<JpegPieces> reassembleJpeg(const CandidateRead& read, uint64_t limit, uint32_t clusterBytes) {
    if (!read) return std::nullopt;
    return reassembleJpeg(read, limit, clusterBytes, decodeJpeg(read, limit));
}

std::optional<JpegPieces> reassembleJpeg(const CandidateRead& read, uint64_t limit, uint32_t clusterBytes,
                                         const JpegDecode& whole) {
    if (!read || clusterBytes == 0) return std::nullopt;
    if (whole.outcome != JpegDecode::Outcome::Corrupt) return std::nullopt;

    // Where the first piece may end: cluster boundaries after the scan's first byte, up to the fault.
    // The decoder's position may stop short of the foreign bytes by the few it holds unread.
    const uint64_t latest =
        lastPossibleBreak(read, whole.entropyStart, std::min(whole.failedAt + kDecoderSlack, limit));
    const uint64_t reach = latest - std::min(latest, kBreakReach);
    std::vector<uint64_t> breaks;
    for (uint64_t at = latest / clusterBytes * clusterBytes;
         at > whole.entropyStart && breaks.size() < kMostBreaks && at >= reach; at -= clusterBytes)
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
        if (local + kSector <= window.size() && highBytes(window.data() + local) < kFewestHighBytes) continue;
        if (marker == markers.end() || window[*marker] == kEoi) starts.push_back(at);
    }

    // Pairs in the order a join is likeliest: each of the nearest few second pieces with every
    // break (most gaps are short), then every farther one with the latest break, the next, ...
    std::vector<std::pair<uint64_t, uint64_t>> pairs;
    const size_t nearest = std::min(starts.size(), kNearestStarts);
    for (size_t s = 0; s < nearest; ++s)
        for (const uint64_t end : breaks) pairs.emplace_back(end, starts[s]);
    for (const uint64_t end : breaks)
        for (size_t s = nearest; s < starts.size() && pairs.size() < kMostJoins; ++s)
            pairs.emplace_back(end, starts[s]);

    const std::optional<JpegHeaders> headers = readJpegHeaders(read, limit);
    if (!headers) return std::nullopt;
    // A wrong candidate can decode whole too: the right pieces less a sector of either, or other
    // data that runs on to an EOI of its own. It is mostly rougher at the seam than the right one,
    // which is the picture as it was; a join is taken only when it is by far the smoothest of those
    // that decode whole, counting the rivals tried after it.
    const uint64_t seamReach = 2 * uint64_t{clusterBytes};
    std::optional<JpegPieces> best;
    double bestSeam = 0;
    std::optional<double> rivalSeam;  // the smoothest of the others
    bool bestLikeItsRows = false;
    size_t joins = 0, triesAfterFound = 0;
    uint64_t decoded = 0;
    std::set<std::pair<uint64_t, uint64_t>> tried;
    // The candidates next to the first join, tried before the rest: the likeliest rivals.
    std::vector<std::pair<uint64_t, uint64_t>> neighbours;
    for (size_t next = 0; next < pairs.size() || !neighbours.empty();) {
        std::pair<uint64_t, uint64_t> pair;
        if (!neighbours.empty()) {
            pair = neighbours.back();
            neighbours.pop_back();
        } else {
            pair = pairs[next++];
        }
        const uint64_t end = pair.first, start = pair.second;
        if (start <= end || start - end > kJpegGapWindow || end <= whole.entropyStart || !tried.insert(pair).second)
            continue;
        if (joins++ == kMostJoins || decoded > kMostDecodedBytes) break;
        if (best && triesAfterFound++ == kMostRivalTries) break;
        const CandidateRead joined = [&](uint64_t offset, uint8_t* into, size_t size) -> size_t {
            if (offset < end) return read(offset, into, static_cast<size_t>(std::min<uint64_t>(size, end - offset)));
            return read(start + (offset - end), into, size);
        };
        const JpegDecode result = decodeJpeg(joined, end + (limit - start), end, seamReach);
        decoded += result.outcome == JpegDecode::Outcome::Clean ? result.end : result.failedAt;
        // Other data can decode by chance; the joined bytes must also read as this file's coded data
        // throughout, and the rows past the seam be decoded from the second piece alone (as far as the
        // seam's watch reaches), to judge it by.
        if (result.outcome != JpegDecode::Outcome::Clean || result.end < end + seamReach || !smoothAcrossSeam(result) ||
            !jpegLooksWhole(joined, result.end, *headers))
            continue;
        if (!best) {
            // Either piece a cluster or two shorter or longer.
            const uint64_t cluster = clusterBytes;
            for (const uint64_t shorter : {cluster, 2 * cluster})
                neighbours.emplace_back(end - std::min(end, shorter), start);
            neighbours.emplace_back(end + cluster, start);
            neighbours.emplace_back(end, start + cluster);
            neighbours.emplace_back(end, start - cluster);
        }
        if (!best || result.roughnessAtSeam < bestSeam) {
            if (best) rivalSeam = bestSeam;
            best = JpegPieces{end, start, result.end - end};
            bestSeam = result.roughnessAtSeam;
            bestLikeItsRows = seamLikeItsRows(result);
        } else if (!rivalSeam || result.roughnessAtSeam < *rivalSeam) {
            rivalSeam = result.roughnessAtSeam;
        }
    }
    // The smoothest is judged only after the rivals: a stricter test that refused the right join
    // would leave a wrong one standing alone.
    if (best && rivalSeam && bestSeam > kMostSeamShare * *rivalSeam) return std::nullopt;
    if (best && !bestLikeItsRows) return std::nullopt;
    return best;
}

bool jpegHasPlainSector(const CandidateRead& read, uint64_t length, const JpegHeaders& headers,
                        const CandidateView& view) {
    if (!read || length < 2 || headers.entropyStart >= length - 2) return false;
    // Whole sectors of coded data only: the one the headers end in holds tables, the last the EOI.
    const uint64_t first = (headers.entropyStart + kSector - 1) / kSector * kSector;
    const uint64_t end = (length - 2) / kSector * kSector;
    std::unique_ptr<uint8_t[]> copied;
    for (uint64_t at = first; at < end;) {
        auto span = static_cast<size_t>(std::min<uint64_t>(kReadBlock, end - at));
        const uint8_t* block = nullptr;
        if (view) {
            const std::span<const uint8_t> held = view(at);
            if (held.size() >= kSector) {
                span = std::min(span, held.size() / kSector * kSector);
                block = held.data();
            }
        }
        if (block == nullptr) {
            if (!copied) copied = std::make_unique_for_overwrite<uint8_t[]>(kReadBlock);
            if (readFully(read, at, copied.get(), span) != span) return false;
            block = copied.get();
        }
        for (size_t k = 0; k < span; k += kSector)
            if (highBytes(block + k) < kFewestHighBytes) return true;
        at += span;
    }
    return false;
}

}  // namespace vdrec::raw
