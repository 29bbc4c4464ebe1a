#include "raw/jpeg_fragments.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "raw/jpeg_coded_data.h"
#include "raw/jpeg_decode.h"
#include "raw/jpeg_step_table.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vdrec::raw {

namespace {

// The first piece ends at the latest where the decoder met a fault or its bytes stop looking like
// coded data; the break is looked for at this many cluster boundaries before that, this far back
// at most. Noise fails the decoder within a few hundred bytes; bytes that decoded further past the
// break were coded data, another file's, and where the file's own end lies in them is told by the
// picture (firstForeignSeam).
constexpr size_t kMostBreaks = 8;
constexpr uint64_t kDecoderSlack = 8;
constexpr uint64_t kBreakReach = 2048;
// Noise decoded as coded data meets a fault within this many bytes.
constexpr uint64_t kNoiseReach = 1024;
// Where the bytes past the first piece may be coded data, its decode must fail within this many.
constexpr uint64_t kSureReach = 256;
constexpr uint8_t kEoi = 0xD9;

bool isRestart(uint8_t code) { return code >= 0xD0 && code <= 0xD7; }

// Offsets in `bytes` of the code bytes of markers that end coded data: FF followed by neither a
// stuffed 00, a restart code nor fill (more FF).
std::vector<uint64_t> endingMarkers(const std::vector<uint8_t>& bytes) {
    std::vector<uint64_t> out;
    if (bytes.size() < 2) return out;
    const uint8_t* const data = bytes.data();
    for (size_t k = 0; k + 1 < bytes.size();) {
        const void* ff = std::memchr(data + k, 0xFF, bytes.size() - 1 - k);
        if (ff == nullptr) break;
        k = static_cast<size_t>(static_cast<const uint8_t*>(ff) - data) + 1;
        const uint8_t code = data[k];
        if (code != 0x00 && code != 0xFF && !isRestart(code)) out.push_back(k);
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

// Where the first piece ends at the latest, in its bytes [from, to): before the first sector that
// cannot be coded data, and with `oneScan` before the first marker that cannot stand inside coded
// data (a progressive file's scans end at such markers).
uint64_t lastPossibleBreak(const CandidateRead& read, uint64_t from, uint64_t to, bool oneScan = true) {
    std::vector<uint8_t> bytes;
    for (uint64_t at = from / kSector * kSector; at < to;) {
        const auto span = static_cast<size_t>(std::min<uint64_t>(kReadBlock, to - at));
        bytes.resize(span + 1);
        bytes.resize(readFully(read, at, bytes.data(), span + 1));
        if (bytes.size() <= span) return std::min(to, at + bytes.size());
        for (size_t k = at < from ? kSector : 0; k + kSector <= span; k += kSector)
            if (highBytes(bytes.data() + k) < kFewestHighBytes) return at + k;
        if (oneScan)
            for (const uint64_t marker : endingMarkers(bytes))
                if (at + marker - 1 >= from && marker - 1 < span) return at + marker - 1;
        at += span;
    }
    return to;
}

// The bytes of a join as one stream: `read`'s own up to `end`, then those from `start` on.
CandidateRead joinedRead(const CandidateRead& read, uint64_t end, uint64_t start) {
    return [&read, end, start](uint64_t offset, uint8_t* into, size_t size) -> size_t {
        if (offset < end) return read(offset, into, static_cast<size_t>(std::min<uint64_t>(size, end - offset)));
        return read(start + (offset - end), into, size);
    };
}

// Whether two joins, each a first piece ending at `end` and a second from `start`, give the same
// `length` bytes.
bool sameJoinedBytes(const CandidateRead& read, std::pair<uint64_t, uint64_t> a, std::pair<uint64_t, uint64_t> b,
                     uint64_t length) {
    const CandidateRead readA = joinedRead(read, a.first, a.second), readB = joinedRead(read, b.first, b.second);
    std::vector<uint8_t> x(kSector * 64), y(kSector * 64);
    for (uint64_t at = std::min(a.first, b.first); at < length;) {
        const auto span = static_cast<size_t>(std::min<uint64_t>(x.size(), length - at));
        if (readFully(readA, at, x.data(), span) != span || readFully(readB, at, y.data(), span) != span ||
            std::memcmp(x.data(), y.data(), span) != 0)
            return false;
        at += span;
    }
    return true;
}

// Reads more of what follows `window` (held from `windowStart`), at least `least` bytes or as much
// again as it holds, up to `most` in all and nothing at or past `limit`; false when nothing more came.
bool growHeld(const CandidateRead& read, uint64_t limit, uint64_t windowStart, std::vector<uint8_t>& window,
              uint64_t least, uint64_t most) {
    const uint64_t held = windowStart + window.size();
    if (held >= limit || window.size() >= most) return false;
    const uint64_t more = std::min({limit - held, std::max<uint64_t>(window.size(), least), most - window.size()});
    const size_t before = window.size();
    window.resize(before + static_cast<size_t>(more));
    const size_t got = readFully(read, held, window.data() + before, static_cast<size_t>(more));
    window.resize(before + got);
    return got > 0;
}

// The coded data followed block by block, without libjpeg: only each block's DC value is kept, and
// the state between MCUs is small enough to copy, so each candidate join is decoded from where the
// first piece's own decode stood just before the break, and only as far as its seam can be judged.

constexpr unsigned kFastBits = 9;

// A canonical Huffman code as DHT defines it.
class HuffmanCode {
public:
    bool build(const JpegHuffmanTable& table) {
        if (!table.present) return false;
        int32_t code = 0;
        int32_t index = 0;
        for (unsigned length = 1; length <= 16; ++length) {
            const int32_t count = table.counts[length];
            offset_[length] = index - code;
            index += count;
            code += count;
            if (code > (int32_t{1} << length) || index > 256) return false;
            maxCode_[length] = count > 0 ? code - 1 : -1;
            for (int32_t k = code - count; k < code && length <= kFastBits; ++k) {
                const auto value =
                    static_cast<uint16_t>(length << 8 | table.values[static_cast<size_t>(k + offset_[length])]);
                const auto first = static_cast<size_t>(k) << (kFastBits - length);
                std::fill_n(fast_.begin() + static_cast<long>(first), size_t{1} << (kFastBits - length), value);
            }
            code <<= 1;
        }
        values_ = table.values;
        // For AC codes: a code and the bits of its coefficient that fit in the lookup taken at once.
        for (size_t index = 0; index < fast_.size(); ++index) {
            const uint16_t hit = fast_[index];
            if (hit == 0) continue;
            const unsigned length = hit >> 8, run = (hit >> 4) & 15u, size = hit & 15u;
            const unsigned kind = size > 0 ? kCoefficient : run == 0 ? kEndOfBlock : run == 15 ? kSixteenZeros : 0;
            if (kind != 0 && length + size <= kFastBits)
                fastAc_[index] = static_cast<uint16_t>(kind << 8 | run << 4 | (length + size));
        }
        return true;
    }
    static constexpr unsigned kCoefficient = 1, kEndOfBlock = 2, kSixteenZeros = 3;
    // The AC step the next kFastBits bits code whole: its kind << 8 | run << 4 | bits; 0: none.
    uint16_t fastAc(uint32_t bits) const { return fastAc_[bits]; }
    // The symbol whose code `bits` (the next `available` bits, at most 16, left-aligned in 16) begins
    // with, and the code's length; length 0: no code, or more bits needed than are available.
    std::pair<uint8_t, unsigned> decode(uint32_t bits, unsigned available) const {
        if (const uint16_t hit = fast_[bits >> (16 - kFastBits)]; hit != 0) {
            const unsigned length = hit >> 8;
            return {static_cast<uint8_t>(hit & 0xFF), length <= available ? length : 0};
        }
        for (unsigned length = kFastBits + 1; length <= 16 && length <= available; ++length) {
            const auto code = static_cast<int32_t>(bits >> (16 - length));
            if (code <= maxCode_[length]) return {values_[static_cast<size_t>(code + offset_[length]) & 0xFF], length};
        }
        return {0, 0};
    }

private:
    std::array<int32_t, 17> maxCode_{};
    std::array<int32_t, 17> offset_{};
    std::array<uint8_t, 256> values_{};
    std::array<uint16_t, size_t{1} << kFastBits> fast_{};
    std::array<uint16_t, size_t{1} << kFastBits> fastAc_{};
};

// The coded bytes a decode reads, by offset in the file being rebuilt: the bytes held from `base`
// up to `split`, then the bytes held for the second piece.
struct ScanBytes {
    const uint8_t* first = nullptr;
    uint64_t base = 0;
    uint64_t split = 0;
    const uint8_t* second = nullptr;
    uint64_t secondSize = 0;  // held from `split` on

    // The byte at `at`, or -1 past what is held.
    int at(uint64_t offset) const {
        if (offset < split) return offset >= base ? first[offset - base] : -1;
        return offset - split < secondSize ? second[offset - split] : -1;
    }
};

// Where the decode stands between two MCUs.
struct ScanState {
    uint64_t bits = 0;  // `count` bits not yet used, the next the highest
    unsigned count = 0;
    uint64_t next = 0;      // the next byte to fetch
    bool marker = false;    // a marker stands at `next`
    uint64_t mcu = 0;       // the next MCU
    uint32_t restarts = 0;  // restart markers passed
    std::array<int32_t, 4> predictions{};
};

enum class Step { Decoded, Corrupt, OutOfBytes };

// The layout of the scan and the decoding of its MCUs.
class ScanDecoder {
public:
    explicit ScanDecoder(const JpegHeaders& headers) : headers_(headers) {
        if (!headers.sequential || !headers.huffman8Bit || headers.components.empty() ||
            headers.components.size() > 4 || headers.mcusAcross == 0 || headers.mcusDown == 0)
            return;
        uint64_t blocks = 0;
        for (size_t k = 0; k < headers.components.size(); ++k) {
            const JpegScanComponent& component = headers.components[k];
            if (!dc_[k].build(headers.dcTables[component.dcTable]) ||
                !ac_[k].build(headers.acTables[component.acTable]))
                return;
            // Left empty where libjpeg would refuse the table: its steps are then taken one by one.
            if (acSteps_[k].build(headers.acTables[component.acTable], false)) acSteps_[k].buildSteps();
            blocks += uint64_t{component.across} * component.down;
        }
        if (blocks == 0 || blocks > 10 || headers.mcuCount * blocks > kMostBlocks) return;
        usable_ = true;
    }
    bool usable() const { return usable_; }
    const JpegHeaders& headers() const { return headers_; }

    // Decodes one MCU, handing each block's DC value to `block(component, row, column, value)`, and
    // with kKeep its coefficients in zigzag order too, as a fifth argument.
    template <bool kKeep = false, typename Sink>
    Step mcu(ScanState& state, const ScanBytes& bytes, Sink&& block) const {
        if (headers_.restartInterval > 0 && state.mcu > 0 && state.mcu % headers_.restartInterval == 0) {
            // Past the padding of the interval before, the next restart marker in turn.
            fill(state, bytes);
            if (state.count >= 8) return Step::Corrupt;
            if (!state.marker) return Step::OutOfBytes;
            const int code = bytes.at(state.next + 1);
            if (code != 0xD0 + static_cast<int>(state.restarts % 8)) return Step::Corrupt;
            state.next += 2;
            state.marker = false;
            state.bits = 0;
            state.count = 0;
            ++state.restarts;
            state.predictions = {};
        }
        const uint64_t across = headers_.mcusAcross;
        const uint64_t mcuRow = state.mcu / across, mcuColumn = state.mcu % across;
        for (size_t k = 0; k < headers_.components.size(); ++k) {
            const JpegScanComponent& component = headers_.components[k];
            for (unsigned down = 0; down < component.down; ++down)
                for (unsigned along = 0; along < component.across; ++along) {
                    if constexpr (kKeep) {
                        std::array<int32_t, 64> coefficients{};
                        const Step step = decodeBlock<true>(state, bytes, k, coefficients.data());
                        if (step != Step::Decoded) return step;
                        block(k, mcuRow * component.down + down, mcuColumn * component.across + along,
                              state.predictions[k], coefficients);
                    } else {
                        const Step step = decodeBlock<false>(state, bytes, k, nullptr);
                        if (step != Step::Decoded) return step;
                        block(k, mcuRow * component.down + down, mcuColumn * component.across + along,
                              state.predictions[k]);
                    }
                }
        }
        ++state.mcu;
        return Step::Decoded;
    }

    static void fillTo(ScanState& state, const ScanBytes& bytes) { fill(state, bytes); }

    // The offset of the first byte the decode has not yet used a bit of (stuffed bytes aside).
    static uint64_t consumedTo(const ScanState& state) { return state.next - state.count / 8; }

private:
    static constexpr uint64_t kMostBlocks = uint64_t{1} << 22;

    static void fill(ScanState& state, const ScanBytes& bytes) {
        while (state.count <= 56 && !state.marker) {
            // The bytes held from here on in one piece, taken while they hold no FF.
            const uint8_t* run = nullptr;
            uint64_t held = 0;
            if (state.next < bytes.split) {
                if (state.next >= bytes.base) {
                    run = bytes.first + (state.next - bytes.base);
                    held = bytes.split - state.next;
                }
            } else if (state.next - bytes.split < bytes.secondSize) {
                run = bytes.second + (state.next - bytes.split);
                held = bytes.secondSize - (state.next - bytes.split);
            }
            if (run == nullptr) return;
            uint64_t taken = 0;
            // Eight bytes at a time while they hold no FF.
            while (state.count <= 56 && held - taken >= 8) {
                uint64_t word = 0;
                std::memcpy(&word, run + taken, 8);
                word = __builtin_bswap64(word);
                if (jpeg_steps::holdsFF(word)) break;
                const unsigned bytes = (64 - state.count) / 8;
                state.bits = bytes == 8 ? word : state.bits << (8 * bytes) | word >> (64 - 8 * bytes);
                state.count += 8 * bytes;
                taken += bytes;
            }
            while (state.count <= 56 && taken < held && run[taken] != 0xFF) {
                state.bits = state.bits << 8 | run[taken++];
                state.count += 8;
            }
            state.next += taken;
            if (state.count > 56 || taken == held) continue;
            // An FF: a stuffed byte when 00 follows, else a marker.
            const int following = bytes.at(state.next + 1);
            if (following < 0) return;
            if (following != 0) {
                state.marker = true;
                return;
            }
            state.next += 2;
            state.bits = state.bits << 8 | 0xFF;
            state.count += 8;
        }
    }
    // What is missing when fewer bits are at hand than a code needs.
    static Step shortage(const ScanState& state) { return state.marker ? Step::Corrupt : Step::OutOfBytes; }

    static uint32_t peek16(const ScanState& state) {
        return state.count >= 16 ? static_cast<uint32_t>(state.bits >> (state.count - 16)) & 0xFFFF
                                 : static_cast<uint32_t>(state.bits << (16 - state.count)) & 0xFFFF;
    }

    static Step symbol(ScanState& state, const ScanBytes& bytes, const HuffmanCode& code, uint8_t& value) {
        if (state.count < 16) fill(state, bytes);
        const auto [decoded, length] = code.decode(peek16(state), std::min(state.count, 16u));
        if (length == 0) return state.count >= 16 ? Step::Corrupt : shortage(state);
        state.count -= length;
        value = decoded;
        return Step::Decoded;
    }

    static Step extra(ScanState& state, const ScanBytes& bytes, unsigned size, int32_t& value) {
        if (size == 0) {
            value = 0;
            return Step::Decoded;
        }
        if (state.count < size) fill(state, bytes);
        if (state.count < size) return shortage(state);
        const auto raw = static_cast<int32_t>((state.bits >> (state.count - size)) & ((uint64_t{1} << size) - 1));
        state.count -= size;
        value = raw < (int32_t{1} << (size - 1)) ? raw - (int32_t{1} << size) + 1 : raw;
        return Step::Decoded;
    }

    // `coefficients` (kKeep): the block's 64 quantized coefficients in zigzag order, zeroed before.
    template <bool kKeep>
    Step decodeBlock(ScanState& state, const ScanBytes& bytes, size_t component, int32_t* coefficients) const {
        uint8_t size = 0;
        int32_t value = 0;
        if (Step step = symbol(state, bytes, dc_[component], size); step != Step::Decoded) return step;
        if (size > 11) return Step::Corrupt;
        if (Step step = extra(state, bytes, size, value); step != Step::Decoded) return step;
        // Held within a sample's reach: garbage decoded as differences drifts without bound.
        state.predictions[component] = std::clamp(state.predictions[component] + value, -32768, 32767);
        if constexpr (kKeep) coefficients[0] = state.predictions[component];
        const HuffmanCode& ac = ac_[component];
        const jpeg_steps::StepTable& steps = acSteps_[component];
        for (unsigned k = 1; k < 64;) {
            if (state.count < 16) fill(state, bytes);
            // Several steps at once where each but the last begins inside the block.
            if (!kKeep && state.count >= jpeg_steps::kLookBits) {
                const uint64_t window = (state.bits >> (state.count - jpeg_steps::kLookBits)) &
                                        ((uint64_t{1} << jpeg_steps::kLookBits) - 1);
                const uint32_t taken = steps.steps(window << (64 - jpeg_steps::kLookBits));
                if (taken != 0 && k + (taken >> 8 & 0xFF) < 64) {
                    state.count -= taken & 0xFF;
                    k += taken >> 16;
                    if (k >= jpeg_steps::kEndOfBlock) break;
                    if (k > 64) return Step::Corrupt;
                    continue;
                }
            }
            if (!kKeep && state.count >= kFastBits) {
                const uint16_t step =
                    ac.fastAc(static_cast<uint32_t>(state.bits >> (state.count - kFastBits)) & ((1u << kFastBits) - 1));
                if (step != 0) {
                    state.count -= step & 15u;
                    const unsigned kind = step >> 8, run = (step >> 4) & 15u;
                    if (kind == HuffmanCode::kEndOfBlock) break;
                    if (kind == HuffmanCode::kSixteenZeros) {
                        k += 16;
                        if (k > 64) return Step::Corrupt;
                        continue;
                    }
                    if (k + run > 63) return Step::Corrupt;
                    k += run + 1;
                    continue;
                }
            }
            uint8_t runSize = 0;
            if (Step step = symbol(state, bytes, ac, runSize); step != Step::Decoded) return step;
            const unsigned run = runSize >> 4, bits = runSize & 15u;
            if (bits == 0) {
                if (run != 15) break;  // end of block
                k += 16;
                if (k > 64) return Step::Corrupt;
                continue;
            }
            k += run;
            if (k > 63 || bits > 10) return Step::Corrupt;
            if (Step step = extra(state, bytes, bits, value); step != Step::Decoded) return step;
            if constexpr (kKeep) coefficients[k] = value;
            ++k;
        }
        return Step::Decoded;
    }

    const JpegHeaders& headers_;
    std::array<HuffmanCode, 4> dc_{};
    std::array<HuffmanCode, 4> ac_{};
    std::array<jpeg_steps::StepTable, 4> acSteps_{};
    bool usable_ = false;
};

// The DC value of every block of each component, as far as a decode got.
class DcPlane {
public:
    DcPlane(const JpegHeaders& headers) {
        for (const JpegScanComponent& component : headers.components) {
            widths_.push_back(size_t{headers.mcusAcross} * component.across);
            heights_.push_back(size_t{headers.mcusDown} * component.down);
            values_.emplace_back(widths_.back() * heights_.back(), int16_t{0});
        }
    }
    void set(size_t component, uint64_t row, uint64_t column, int32_t value) {
        values_[component][row * widths_[component] + column] = static_cast<int16_t>(value);
    }
    int32_t get(size_t component, uint64_t row, uint64_t column) const {
        return values_[component][row * widths_[component] + column];
    }
    size_t components() const { return values_.size(); }
    size_t width(size_t component) const { return widths_[component]; }

private:
    std::vector<size_t> widths_, heights_;
    std::vector<std::vector<int16_t>> values_;
};

// A join is judged by its seam. Past a wrong one the blocks' DC values are off by what the DC
// prediction carried over wrongly, the same for every block after it (scoreSeam measures how far, in
// the chance errors of the measure and the picture's own unevenness). A join is taken when it
// decodes whole and its seam scores at most this; every other that decodes whole must score at
// least the second (another picture's coded data may decode whole from the same MCU on, and seam
// nearly as well where both pictures are alike).
constexpr double kSeamScore = 2;
constexpr double kRivalScore = 4;
// A second piece that only continues other coded data is taken seaming at most this well.
constexpr double kContinuingScore = 1.25;
// Where both pieces' ends are sure (zeros or noise follow the first, a break lies before the second),
// a seam scoring under this is taken when the samples across it agree.
constexpr double kSurePairScore = 8;
// A join whose seam scores between those is taken past a break when the samples across its seam
// differ at most this much more than across the picture's other block boundaries near it.
constexpr double kSampleSpread = 1.25;
constexpr double kSampleSlack = 4;
// A picture's own rows near the seam, on either side, that its seam is measured against.
constexpr unsigned kRowsBefore = 6;
constexpr unsigned kRowsAfter = 2;
// Second pieces that start this many clusters past a good join's are still tried as its rivals.
constexpr uint64_t kNeighbours = 2;
// The work per find: candidate joins judged, and coded bytes decoded over all of them.
constexpr size_t kMostJoins = 2048;
// Once a join seams well, this many more are judged as its rivals (the nearest second pieces first:
// the neighbours of the right join, which most often decode whole too, come among them).
constexpr size_t kMostRivalJoins = 512;
constexpr uint64_t kMostDecodedBytes = uint64_t{4} << 20;
// Where another file's coded data follows the first piece and decodes on without a fault, the file
// as it lies shows a seam scoring at least this: the first piece ends at one of this many clusters
// around it.
constexpr size_t kMostStepBreaks = 64;
constexpr double kForeignScore = 4;
// Rows whose sides part by less than this many chance errors are not scored; the columns this far
// either side of where they part most are.
constexpr double kForeignParting = 3;
constexpr uint64_t kForeignReach = 3;
// At most this many rows are scored so (a large picture of many edges costs no more).
constexpr unsigned kMostForeignRows = 256;
// The most bytes of the file as it lies that are decoded to find the break.
constexpr uint64_t kMostHeadBytes = uint64_t{32} << 20;
constexpr uint64_t kMostWindowBytes = uint64_t{32} << 20;
// The decode's state is kept at every this many MCUs of the file as it lies.
constexpr uint64_t kSnapshotEvery = 8;

double median(std::vector<double>& values) {
    const auto middle = values.begin() + static_cast<long>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// The natural (row by row) index of each coefficient in zigzag order.
constexpr std::array<uint8_t, 64> kNaturalOrder = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                                   12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                                   35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                                   58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The samples along a block's top and bottom edges.
struct BlockEdges {
    std::array<float, 8> top{}, bottom{};
};

// The inverse DCT's basis: kBasis[x][u] = C(u) / 2 * cos((2x + 1) u pi / 16).
const std::array<std::array<float, 8>, 8>& idctBasis() {
    static const auto basis = [] {
        std::array<std::array<float, 8>, 8> out{};
        for (unsigned x = 0; x < 8; ++x)
            for (unsigned u = 0; u < 8; ++u)
                out[x][u] = static_cast<float>((u == 0 ? std::sqrt(0.5) : 1.0) / 2 *
                                               std::cos((2 * x + 1) * u * 3.14159265358979323846 / 16));
        return out;
    }();
    return basis;
}

// A block's edge samples from its quantized coefficients (zigzag order), clamped as a decoder does.
BlockEdges blockEdges(const std::array<int32_t, 64>& zigzag, const std::array<uint16_t, 64>& quantizer) {
    const auto& basis = idctBasis();
    std::array<float, 64> natural{};
    for (size_t k = 0; k < 64; ++k)
        if (zigzag[k] != 0) natural[kNaturalOrder[k]] = static_cast<float>(zigzag[k]) * quantizer[kNaturalOrder[k]];
    // Each frequency row v across the samples x, then rows 0 and 7 of the samples.
    std::array<float, 64> rows{};
    for (size_t v = 0; v < 8; ++v)
        for (size_t u = 0; u < 8; ++u)
            if (const float value = natural[v * 8 + u]; value != 0)
                for (size_t x = 0; x < 8; ++x) rows[v * 8 + x] += basis[x][u] * value;
    BlockEdges edges;
    for (size_t x = 0; x < 8; ++x) {
        float top = 128, bottom = 128;
        for (size_t v = 0; v < 8; ++v) {
            top += basis[0][v] * rows[v * 8 + x];
            bottom += basis[7][v] * rows[v * 8 + x];
        }
        edges.top[x] = std::clamp(top, 0.0f, 255.0f);
        edges.bottom[x] = std::clamp(bottom, 0.0f, 255.0f);
    }
    return edges;
}

// The edge samples of the blocks of a few MCU rows, per component.
class EdgeRows {
public:
    void reset(const JpegHeaders& headers, uint64_t firstMcuRow, uint64_t mcuRows) {
        blocks_.resize(headers.components.size());
        set_.resize(headers.components.size());
        widths_.resize(headers.components.size());
        firstRows_.resize(headers.components.size());
        for (size_t k = 0; k < headers.components.size(); ++k) {
            const JpegScanComponent& component = headers.components[k];
            widths_[k] = uint64_t{headers.mcusAcross} * component.across;
            firstRows_[k] = firstMcuRow * component.down;
            const uint64_t count = widths_[k] * mcuRows * component.down;
            blocks_[k].resize(count);
            set_[k].assign(count, false);
        }
    }
    void set(size_t k, uint64_t row, uint64_t column, const BlockEdges& edges) {
        if (const auto index = at(k, row, column)) {
            blocks_[k][*index] = edges;
            set_[k][*index] = true;
        }
    }
    const BlockEdges* get(size_t k, uint64_t row, uint64_t column) const {
        const auto index = at(k, row, column);
        return index && set_[k][*index] ? &blocks_[k][*index] : nullptr;
    }

private:
    std::optional<uint64_t> at(size_t k, uint64_t row, uint64_t column) const {
        if (k >= blocks_.size() || row < firstRows_[k] || column >= widths_[k]) return std::nullopt;
        const uint64_t index = (row - firstRows_[k]) * widths_[k] + column;
        return index < blocks_[k].size() ? std::optional(index) : std::nullopt;
    }
    std::vector<std::vector<BlockEdges>> blocks_;
    std::vector<std::vector<bool>> set_;
    std::vector<uint64_t> widths_, firstRows_;
};

class Joiner {
public:
    Joiner(const CandidateRead& read, uint64_t limit, uint32_t clusterBytes, const ScanDecoder& decoder)
        : read_(read),
          limit_(limit),
          cluster_(clusterBytes),
          decoder_(decoder),
          headers_(decoder.headers()),
          plane_(headers_) {}

    // A join that decodes whole to EOI: where it ends, how its seam scored, how long the second piece is.
    struct Candidate {
        uint64_t end, start;
        std::optional<double> score;
        uint64_t length;
        bool eligible;  // may be taken; one that may not still stands against the others
        // Its second piece follows bytes that are no coded data (a marker that ends it, or a plain
        // sector), as one after a break does; else it may only continue another file's coded data.
        bool afterBreak;
        bool betweenZeros;  // zeros (or text) follow the first piece and lie before the second
    };

    // The join taken: the one whose seam is like the picture's own rows, when every other that
    // decodes whole is far off at its seam. Its bytes must then decode whole with libjpeg too.
    std::optional<JpegPieces> choose(std::vector<Candidate>& joined) {
        if (joined.empty()) return std::nullopt;
        const auto score = [](const Candidate& candidate) { return candidate.score.value_or(INFINITY); };
        std::sort(joined.begin(), joined.end(),
                  [&](const Candidate& a, const Candidate& b) { return score(a) < score(b); });
        // A join that leaves out bytes another join decodes on through (the same
        // second piece after a longer first, or an earlier start of a second piece with the same EOI)
        // drops the file's own bytes: coded data between the pieces shows as a seam in the first
        // piece (such a first piece is refused), and noise or zeros do not decode on.
        std::vector<Candidate> kept;
        for (const Candidate& dropping : joined) {
            const bool dropped = std::any_of(joined.begin(), joined.end(), [&](const Candidate& keeping) {
                return (keeping.start == dropping.start && keeping.end > dropping.end) ||
                       (keeping.end == dropping.end && keeping.start < dropping.start &&
                        keeping.start + keeping.length == dropping.start + dropping.length);
            });
            if (!dropped) kept.push_back(dropping);
        }
        joined = std::move(kept);
        if (joined.empty()) return std::nullopt;
        // The best join past a break first: one that only continues other coded data stands
        // against no such join.
        auto taken =
            std::find_if(joined.begin(), joined.end(), [](const Candidate& c) { return c.eligible && c.afterBreak; });
        if (taken == joined.end())
            taken = std::find_if(joined.begin(), joined.end(), [](const Candidate& c) { return c.eligible; });
        if (taken == joined.end() || score(*taken) >= (surePair(*taken) ? kSurePairScore : kRivalScore))
            return std::nullopt;
        const Candidate best = *taken;
        // Past a break, a second piece follows bytes that are no coded data; one that only
        // continues other coded data (another file's, decoding whole from this one's state by
        // chance) stands against no such join. Nor, where zeros end the first piece, does an
        // unsure join that leaves out bytes before them that decode as this file's.
        // Nor does one whose bytes are the same (a copy of the file's second piece lies further on).
        for (const Candidate& other : joined)
            if (&other != &*taken && score(other) < std::max(kRivalScore, score(best)) &&
                !(best.afterBreak && !other.afterBreak) &&
                !(best.betweenZeros && !other.eligible && other.end < best.end) && !sameBytes(best, other))
                return std::nullopt;
        // A seam less like the picture's rows is taken only past a break, and when the samples
        // along it differ no more than across the picture's other block boundaries there.
        if (score(best) > kSeamScore && (!best.afterBreak || !samplesAgree(best))) return std::nullopt;
        // A longer first piece with the same second piece that decodes whole too (however it seams:
        // a seam inside smooth rows may score badly) holds the file's own bytes the join leaves out.
        wholly_ = true;
        const bool longer = std::any_of(tried_.begin(), tried_.end(), [&](uint64_t at) {
            return at > best.end && at < best.start && judge(at, best.start).whole;
        });
        wholly_ = false;
        if (longer) return std::nullopt;
        const uint64_t end = best.end, start = best.start;
        const CandidateRead read = joinedRead(read_, end, start);
        const JpegDecode result = decodeJpeg(read, end + best.length);
        if (result.outcome != JpegDecode::Outcome::Clean || result.end != end + best.length ||
            !jpegLooksWhole(read, result.end, headers_))
            return std::nullopt;
        return JpegPieces{end, start, best.length};
    }

    // The candidates are judged in rounds: first the first piece ending where its decode fails
    // (noise, zeros, a marker follow it), then, when none of those decodes whole, ending around the
    // first seam the file as it lies shows (other coded data decodes on without a fault), near its
    // MCU and then from the MCU row before.
    std::optional<JpegPieces> join(const JpegDecode& whole) {
        decodeAsItLies(whole);
        // A first piece holds no seam: the breaks past the first one the picture shows are left.
        foreign_ = firstForeignSeam();
        const std::optional<uint64_t>& foreign = foreign_;
        std::vector<uint64_t> breaks = breaksAtFault(whole);
        // Zeros that follow the first piece decode as flat blocks: the seam they show, within the
        // MCU row before the break, is the break itself.
        if (foreign_ && !breaks.empty() && plainAt(breaks.front()) &&
            mcuAt(breaks.front()) <= *foreign_ + headers_.mcusAcross + kSnapshotEvery)
            foreign_.reset();
        if (foreign) {
            const std::vector<uint64_t> around = breaksAround(*foreign, false);
            const uint64_t latest = around.empty() ? 0 : around.front();
            std::erase_if(breaks, [&](uint64_t at) { return at > latest; });
        }
        std::vector<Candidate> joined = tryBreaks(breaks);
        if (foreign) {
            // Around that seam, with every join the first round found as a rival.
            std::vector<uint64_t> around = breaksAround(*foreign, false);
            for (const uint64_t at : breaksAround(*foreign, true))
                if (std::find(around.begin(), around.end(), at) == around.end()) around.push_back(at);
            std::erase_if(around,
                          [&](uint64_t at) { return std::find(breaks.begin(), breaks.end(), at) != breaks.end(); });
            std::vector<Candidate> more = tryBreaks(around);
            joined.insert(joined.end(), more.begin(), more.end());
        }
        return choose(joined);
    }

    std::vector<Candidate> tryBreaks(const std::vector<uint64_t>& breaks) {
        std::vector<Candidate> joined;
        if (breaks.empty()) return joined;
        tried_.insert(tried_.end(), breaks.begin(), breaks.end());
        const uint64_t earliest = *std::min_element(breaks.begin(), breaks.end());
        const uint64_t latest = *std::max_element(breaks.begin(), breaks.end());
        // The bytes where the second piece may start; more are read when a decode runs past them.
        windowStart_ = earliest;
        const uint64_t windowEnd =
            std::min(limit_, latest + std::min(kJpegGapWindow + 2 * uint64_t{cluster_} + kSector, limit_ - latest));
        if (windowEnd <= earliest) return joined;
        window_.resize(static_cast<size_t>(windowEnd - earliest));
        window_.resize(readFully(read_, earliest, window_.data(), window_.size()));
        const std::vector<uint64_t> starts = findStarts(latest);
        // The nearest second pieces first: most gaps are short.
        // Past a join that seams well, the clusters of its second piece but the next few are the
        // same piece less its start: they are left.
        size_t joins = 0;
        std::optional<std::pair<uint64_t, uint64_t>> taken;
        size_t joinsAtTaken = 0;
        for (size_t s = 0; s < starts.size() && joins < kMostJoins && decoded_ <= kMostDecodedBytes; ++s) {
            if (taken && joins > joinsAtTaken + kMostRivalJoins) break;
            const uint64_t start = starts[s];
            if (taken && start > taken->first + kNeighbours * cluster_ && start < taken->second) continue;
            for (const uint64_t end : breaks) {
                if (start <= end || start - end > kJpegGapWindow) continue;
                ++joins;
                const Judged judged = judge(end, start);
                if (!judged.whole) continue;
                const Gap gap = followsBreak(end, start);
                const bool afterBreak = gap != Gap::Coded;
                const bool zerosAfter = plainAt(end);
                // A second piece that only continues other coded data, or a first piece the file
                // as it lies decodes on from to its last MCU (noise seldom does), is not sure unless
                // the decode failed right after the first piece (or at the restart marker due next:
                // no other data holds it) or zeros follow it.
                const uint32_t interval = headers_.restartInterval;
                const bool sure = (afterBreak && decodedMcus_ < headers_.mcuCount) || stoppedAt_ <= end + kSureReach ||
                                  zerosAfter ||
                                  (interval > 0 && decodedMcus_ <= (judged.seamMcu / interval + 1) * interval);
                // One that only continues other coded data must seam far better than a join past a
                // break: a later cluster of the file's own second piece may decode whole from a
                // first piece that runs on into other coded data.
                const bool seamsSo = afterBreak || (judged.score && *judged.score <= kContinuingScore);
                joined.push_back({end, start, judged.score, judged.end - end, judged.eligible && sure && seamsSo,
                                  afterBreak, zerosAfter && gap == Gap::Zeros});
                if (judged.eligible && judged.score && *judged.score <= kSeamScore && !taken) {
                    taken.emplace(start, start + (judged.end - end));
                    joinsAtTaken = joins;
                }
            }
        }
        return joined;
    }

    // The file as it lies, decoded as far as it goes, with the decode's state every few MCUs.
    void decodeAsItLies(const JpegDecode& whole) {
        const uint64_t wanted = std::min({limit_, whole.failedAt + uint64_t{64} * 1024, kMostHeadBytes});
        head_.resize(static_cast<size_t>(wanted));
        head_.resize(readFully(read_, 0, head_.data(), head_.size()));
        const ScanBytes bytes{head_.data(), 0, head_.size(), nullptr, 0};
        ScanState state;
        state.next = headers_.entropyStart;
        while (state.mcu < headers_.mcuCount) {
            if (state.mcu % kSnapshotEvery == 0) snapshots_.push_back(state);
            if (decoder_.mcu(state, bytes, [&](size_t k, uint64_t row, uint64_t column, int32_t value) {
                    plane_.set(k, row, column, value);
                }) != Step::Decoded)
                break;
        }
        decodedMcus_ = state.mcu;
        stoppedAt_ = state.next;
    }

    // Where the first piece may end: cluster boundaries a little before where the decode meets a
    // fault or the bytes stop looking like coded data.
    std::vector<uint64_t> breaksAtFault(const JpegDecode& whole) {
        std::vector<uint64_t> breaks;
        const uint64_t failed = std::max(whole.failedAt, stoppedAt_);
        const uint64_t latest = lastPossibleBreak(read_, headers_.entropyStart,
                                                  std::min({failed + kDecoderSlack, limit_, uint64_t{head_.size()}}));
        const uint64_t reach = latest - std::min(latest, kBreakReach);
        // An FF that ends the first piece reads as a marker with the byte after the break, where
        // its stuffed zero would be: the boundary after it is a break too.
        for (uint64_t at = (latest + 1) / cluster_ * cluster_;
             at > headers_.entropyStart && at >= reach && breaks.size() < kMostBreaks; at -= cluster_)
            breaks.push_back(at);
        return breaks;
    }

    // The first MCU where the file as it lies shows a seam: bytes from elsewhere decoded on as its
    // own. Each MCU row is searched for the column where the changes into it and out of it part
    // most (past a seam the one is off by the DC carried over, the other by as much the other way);
    // the likeliest column is then scored as a seam is.
    std::optional<uint64_t> firstForeignSeam() {
        const uint64_t across = headers_.mcusAcross;
        const uint64_t rows = decodedMcus_ / across;
        asLies_ = true;
        std::optional<uint64_t> found;
        unsigned scoredRows = 0;
        for (uint64_t row = 1; row + 1 < rows && !found; ++row) {
            double best = 0;
            uint64_t column = 0;
            for (size_t k = 0; k < plane_.components(); ++k) {
                const JpegScanComponent& component = headers_.components[k];
                const uint64_t down = component.down, width = plane_.width(k);
                // Sums of e(x), the change into the row less the change out of it, per MCU column.
                std::vector<double> sums(across + 1, 0), squares(across + 1, 0);
                for (uint64_t x = 0; x < width; ++x) {
                    const uint64_t top = row * down, bottom = (row + 1) * down;
                    const double e = (plane_.get(k, top, x) - plane_.get(k, top - 1, x)) -
                                     (plane_.get(k, bottom, x) - plane_.get(k, bottom - 1, x));
                    sums[x / component.across + 1] += e;
                    squares[x / component.across + 1] += e * e;
                }
                for (uint64_t c = 1; c <= across; ++c) {
                    sums[c] += sums[c - 1];
                    squares[c] += squares[c - 1];
                }
                const double perColumn = component.across;
                for (uint64_t c = 1; c + 1 < across; ++c) {
                    const double left = c * perColumn, right = (across - c - 1) * perColumn;
                    const double leftMean = sums[c] / left, rightMean = (sums[across] - sums[c + 1]) / right;
                    const double variance = (squares[c] + squares[across] - squares[c + 1]) / (left + right) -
                                            std::pow((sums[c] + sums[across] - sums[c + 1]) / (left + right), 2);
                    const double t = std::abs(rightMean - leftMean) /
                                     (std::sqrt(std::max(variance, 0.0) * (1 / left + 1 / right)) + 1);
                    if (t > best) {
                        best = t;
                        column = c;
                    }
                }
            }
            // The column where the sides part most is only near the seam's: the columns around it
            // are scored too.
            if (best < kForeignParting || scoredRows++ == kMostForeignRows) continue;
            std::optional<double> top;
            const uint64_t near = column;
            for (uint64_t c = near - std::min<uint64_t>(near, kForeignReach); c < across && c <= near + kForeignReach;
                 ++c)
                if (const auto score = scoreSeam(row * across + c, true); score && *score > top.value_or(0)) {
                    top = score;
                    column = c;
                }
            if (top && *top >= kForeignScore) found = row * across + column;
        }
        asLies_ = false;
        return found;
    }

    // Where the first piece may end around a seam the file as it lies shows.
    // `wide`: from the MCU row before on (the seam shows most in some MCU of its row, or of the row
    // after it); else from a little before the MCU's bytes.
    std::vector<uint64_t> breaksAround(uint64_t mcu, bool wide) const {
        std::vector<uint64_t> breaks;
        // Where the decode stood at most at the MCU's start, and at least at its end.
        const uint64_t opening = wide ? mcu - std::min<uint64_t>(mcu, headers_.mcusAcross) : mcu;
        const uint64_t first = snapshots_[opening / kSnapshotEvery].next;
        const uint64_t closing = (mcu + 1) / kSnapshotEvery + 1;
        const uint64_t last = closing < snapshots_.size() ? snapshots_[closing].next : stoppedAt_;
        const uint64_t from = first - std::min<uint64_t>(first, (wide ? 1 : 2) * uint64_t{cluster_});
        const uint64_t to = last + cluster_;
        // The nearest the seam's MCU first.
        for (uint64_t at = to / cluster_ * cluster_;
             at >= from && at > headers_.entropyStart && breaks.size() < kMostStepBreaks; at -= cluster_)
            if (at <= head_.size()) breaks.push_back(at);
        return breaks;
    }

    // The clusters past the earliest break whose coded data runs to EOI or past the window: the first
    // marker that ends coded data is EOI. Random data passes about one time in 250.
    std::vector<uint64_t> findStarts(uint64_t latest) const {
        const std::vector<uint64_t> markers = endingMarkers(window_);
        // Another JPEG that lies whole in the window holds no second piece: a cluster inside it
        // continues that file, and only an exact twin of the picture could join it. It may start
        // anywhere: a picture inside a document or another picture's metadata starts off the grid.
        std::vector<std::pair<uint64_t, uint64_t>> whole;
        for (const uint64_t marker : markers) {
            if (window_[marker] != 0xD8) continue;
            if (const auto end = wholeJpegAt(marker - 1, markers))
                whole.emplace_back(windowStart_ + marker - 1, windowStart_ + *end);
        }
        // One may lie inside another (a thumbnail in its metadata): each range reaches as far as
        // the furthest of those that start before it.
        for (size_t k = 1; k < whole.size(); ++k) whole[k].second = std::max(whole[k].second, whole[k - 1].second);
        std::vector<uint64_t> starts;
        const uint64_t last = std::min<uint64_t>(windowStart_ + window_.size(), latest + kJpegGapWindow + cluster_);
        for (uint64_t at = windowStart_ + cluster_; at < last; at += cluster_) {
            const uint64_t local = at - windowStart_;
            const auto marker = std::upper_bound(markers.begin(), markers.end(), local);
            if (local + kSector <= window_.size() && highBytes(window_.data() + local) < kFewestHighBytes) continue;
            if (marker != markers.end() && window_[*marker] != kEoi) continue;
            const auto inside = std::upper_bound(whole.begin(), whole.end(), std::pair{at, UINT64_MAX});
            if (inside != whole.begin() && std::prev(inside)->second > at) continue;
            starts.push_back(at);
        }
        return starts;
    }

    // The end (past its EOI) of the JPEG whose SOI is at `at` in the window when its bytes read as
    // one sequential file: header segments up to SOS, then coded data whose first ending marker
    // is EOI.
    std::optional<uint64_t> wholeJpegAt(uint64_t at, const std::vector<uint64_t>& markers) const {
        if (at + 4 > window_.size() || window_[at + 2] != 0xFF) return std::nullopt;
        uint64_t segment = at + 2;
        // A progressive (or multi-scan) one: segments and scans in turn up to its EOI.
        for (unsigned segments = 0; segments < kMostSegments && segment + 4 <= window_.size(); ++segments) {
            if (window_[segment] != 0xFF) return std::nullopt;
            const uint8_t code = window_[segment + 1];
            const uint64_t length = uint64_t{window_[segment + 2]} << 8 | window_[segment + 3];
            if (length < 2 || isRestart(code) || code == 0xD8 || code == kEoi) return std::nullopt;
            segment += 2 + length;
            if (code != 0xDA) continue;
            // The scan's coded data runs to the next marker that ends coded data.
            const auto marker = std::upper_bound(markers.begin(), markers.end(), segment);
            if (marker == markers.end()) return std::nullopt;
            if (window_[*marker] == kEoi) return *marker + 1;
            segment = *marker - 1;
        }
        return std::nullopt;
    }
    static constexpr unsigned kMostSegments = 1024;

    // What decoding a candidate join told: whether it decodes whole to EOI, how its seam scored
    // (nullopt: too little of the picture on either side to tell), and where its EOI ends.
    struct Judged {
        bool whole = false;
        bool eligible = true;
        std::optional<double> score;
        uint64_t end = 0;
        uint64_t seamMcu = 0;  // the MCU the first piece ends in
    };

    // The first piece's bytes up to `end` joined with the bytes from `start`, decoded from the
    // state just before `end`. A join whose seam is far off is left as soon as that is seen.
    Judged judge(uint64_t end, uint64_t start) {
        // The last state whose fetched bytes all lie before the end.
        const auto after = std::upper_bound(snapshots_.begin(), snapshots_.end(), end,
                                            [](uint64_t at, const ScanState& state) { return at < state.next; });
        if (after == snapshots_.begin() || start < windowStart_) return {};
        // Not from a state that met a marker: one the first piece ends in, with the byte after it.
        auto from = std::prev(after);
        while (from->marker && from != snapshots_.begin()) --from;
        if (from->marker) return {};
        for (;;) {
            const ScanBytes bytes{head_.data(), 0, end, window_.data() + (start - windowStart_),
                                  window_.size() - (start - windowStart_)};
            std::optional<Judged> judged = judgeOn(bytes, *from, end);
            if (judged) return *judged;
            if (!growWindow()) return {};
        }
    }

    // nullopt: the bytes held ran out before the join's end.
    std::optional<Judged> judgeOn(const ScanBytes& bytes, const ScanState& from, uint64_t end) {
        ScanState state = from;
        const uint64_t across = headers_.mcusAcross;
        // Blocks from the MCU the seam falls in are kept apart, for the few MCU rows judged.
        std::optional<uint64_t> seamMcu;
        uint64_t seamRow = 0;
        overlay_.assign(plane_.components(), {});
        const auto set = [&](size_t k, uint64_t row, uint64_t column, int32_t value, const auto&... coefficients) {
            if (!seamMcu) return;  // before the seam: as the file lies
            const uint64_t down = headers_.components[k].down;
            if (row >= (seamRow + 2) * down) return;
            const uint64_t index = (row - seamRow * down) * plane_.width(k) + column;
            if (overlay_[k].size() <= index) overlay_[k].resize(index + 1, kUnset);
            overlay_[k][index] = value;
            if constexpr (sizeof...(coefficients) == 1)
                candidateEdges_.set(k, row, column, blockEdges(coefficients..., headers_.components[k].quantizer));
        };
        ScanState before;  // where the decode stood at the MCU the seam falls in
        Judged judged;
        bool scored = false;
        const auto done = [&](Judged result) {
            decoded_ += state.next > end ? state.next - end : 0;
            return result;
        };
        while (state.mcu < headers_.mcuCount) {
            const uint64_t mcu = state.mcu;
            if (!seamMcu) before = state;
            const Step step =
                seamMcu && !scored && pixels_ ? decoder_.mcu<true>(state, bytes, set) : decoder_.mcu(state, bytes, set);
            if (!seamMcu && ScanDecoder::consumedTo(state) > end) {
                // A first piece that holds the seam the file shows as it lies holds bytes from
                // elsewhere, and one that ends inside coded data the file decodes on through may be
                // cut short: such a join is not taken, but still stands against the others.
                if ((foreign_ && mcu > *foreign_) || !mayEndAt(end)) judged.eligible = false;
                // The seam's MCU is decoded again, kept apart.
                seamMcu = mcu;
                judged.seamMcu = mcu;
                seamRow = mcu / across;
                candidateEdges_.reset(headers_, seamRow, 2);
                state = before;
                continue;
            }
            if (step == Step::OutOfBytes) return std::nullopt;
            if (step == Step::Corrupt) return done(judged);
            if (!seamMcu || scored) continue;
            if (state.mcu == std::min(headers_.mcuCount, (seamRow + 2) * across)) {
                judged.score = scoreSeam(*seamMcu);
                scored = true;
                if (pixels_) {
                    seamSamples_ = pixelSeam(*seamMcu);
                    return done(judged);
                }
                // Far off at its seam, whether it decodes whole does not matter.
                if (judged.score && *judged.score >= kSurePairScore && !wholly_) return done(judged);
            }
        }
        if (!seamMcu) return done(judged);
        if (!scored) judged.score = scoreSeam(*seamMcu);
        // The coded data ends there: padding bits at most, then EOI.
        ScanDecoder::fillTo(state, bytes);
        if (state.count >= 8) return done(judged);
        if (!state.marker)
            return bytes.at(state.next) < 0 || bytes.at(state.next + 1) < 0 ? std::nullopt
                                                                            : std::optional(done(judged));
        if (bytes.at(state.next + 1) != kEoi) return done(judged);
        judged.whole = true;
        judged.end = state.next + 2;
        return done(judged);
    }

    // Whether both pieces of a join surely end and start where they do: zeros lie between them, or
    // the second follows a break and the file as it lies decodes on past the first no further than
    // noise does.
    bool surePair(const Candidate& candidate) const {
        return candidate.betweenZeros || (candidate.afterBreak && stoppedAt_ <= candidate.end + kNoiseReach);
    }

    // Whether two joins give the same bytes.
    bool sameBytes(const Candidate& a, const Candidate& b) const {
        return a.end + a.length == b.end + b.length &&
               sameJoinedBytes(read_, {a.end, a.start}, {b.end, b.start}, a.end + a.length);
    }

    // What the bytes just before `start` (past `end`) are: coded data as far as they show, or not
    // (a marker that ends coded data, or a sector with too few high bytes in them), and zeros (or
    // text) in the sector right before it.
    enum class Gap { Coded, Break, Zeros };
    Gap followsBreak(uint64_t end, uint64_t start) const {
        const uint64_t from = std::max({end, start - std::min(start, kBreakReach), windowStart_});
        if (from >= start || start - windowStart_ > window_.size()) return Gap::Coded;
        const uint8_t* bytes = window_.data() + (from - windowStart_);
        const auto size = static_cast<size_t>(start - from);
        if (size >= kSector && highBytes(bytes + size - kSector) < kFewestHighBytes) return Gap::Zeros;
        for (size_t k = size % kSector; k + kSector <= size; k += kSector)
            if (highBytes(bytes + k) < kFewestHighBytes) return Gap::Break;
        for (size_t k = 0; k + 1 < size; ++k)
            if (bytes[k] == 0xFF && bytes[k + 1] != 0x00 && bytes[k + 1] != 0xFF && !isRestart(bytes[k + 1]))
                return Gap::Break;
        return Gap::Coded;
    }
    // About which MCU the decode of the file as it lies stood at when it reached byte `at`: at most
    // a few before it.
    uint64_t mcuAt(uint64_t at) const {
        const auto after =
            std::upper_bound(snapshots_.begin(), snapshots_.end(), at,
                             [](uint64_t offset, const ScanState& state) { return offset < state.next; });
        return after == snapshots_.begin() ? 0 : std::prev(after)->mcu;
    }
    // Whether the sector at `at` of the file as it lies has too few high bytes for coded data.
    bool plainAt(uint64_t at) const {
        return at + kSector <= head_.size() && highBytes(head_.data() + at) < kFewestHighBytes;
    }

    // Whether a join whose first piece ends at `end` may be taken. Where the file as it lies decodes
    // on past it further than noise does (noise meets a fault within a few hundred bytes), and not
    // through zeros, the bytes that follow are coded data: the file's own, or another file's that
    // decodes as this picture (a seam in it is not found surely enough to tell).
    bool mayEndAt(uint64_t end) const {
        return stoppedAt_ <= end + kNoiseReach || end + kSector > head_.size() ||
               highBytes(head_.data() + end) < kFewestHighBytes;
    }

    // Holds more of what follows the breaks, for a second piece that runs past what is held.
    bool growWindow() { return growHeld(read_, limit_, windowStart_, window_, 0, kMostWindowBytes); }

    // The DC value of a block of component k: before the seam's MCU as the file lies, from it on
    // as the candidate decoded it.
    std::optional<int32_t> block(size_t k, uint64_t seamMcu, uint64_t row, uint64_t column) const {
        const JpegScanComponent& component = headers_.components[k];
        const uint64_t mcu = row / component.down * headers_.mcusAcross + column / component.across;
        if (asLies_) return mcu < decodedMcus_ ? std::optional(plane_.get(k, row, column)) : std::nullopt;
        if (mcu < seamMcu) return plane_.get(k, row, column);
        const uint64_t seamRow = seamMcu / headers_.mcusAcross;
        const uint64_t index = (row - seamRow * component.down) * plane_.width(k) + column;
        if (index >= overlay_[k].size() || overlay_[k][index] == kUnset) return std::nullopt;
        return overlay_[k][index];
    }

    // The change from block row t - 1 to t of component k over the columns of MCUs left of `column`
    // (or right of it): its median, and how far that median may stray by chance (from the spread of
    // the changes); nullopt when fewer than two such columns were decoded.
    struct Change {
        double median;
        double error;
    };
    std::optional<Change> sideChange(size_t k, uint64_t seamMcu, uint64_t t, uint64_t column, bool right) const {
        const JpegScanComponent& component = headers_.components[k];
        std::vector<double> changes;
        for (uint64_t x = 0; x < plane_.width(k); ++x) {
            const uint64_t mcuColumn = x / component.across;
            if (mcuColumn == column || (mcuColumn > column) != right) continue;
            const auto below = block(k, seamMcu, t, x), above = block(k, seamMcu, t - 1, x);
            if (below && above) changes.push_back(*below - *above);
        }
        if (changes.size() < 2) return std::nullopt;
        const double middle = median(changes);
        for (double& change : changes) change = std::abs(change - middle);
        // A median's standard error, from the median absolute deviation as a normal spread gives it.
        const double error = 1.86 * median(changes) / std::sqrt(static_cast<double>(changes.size()));
        return Change{middle, error};
    }

    std::optional<double> rowScore(size_t k, uint64_t seamMcu) const {
        const JpegScanComponent& component = headers_.components[k];
        const uint64_t across = headers_.mcusAcross;
        const uint64_t seamRow = seamMcu / across, seamColumn = seamMcu % across;
        const uint64_t down = component.down;
        std::vector<double> changes;
        for (uint64_t x = 0; x < plane_.width(k); ++x) {
            const uint64_t mcuColumn = x / component.across;
            if (mcuColumn == seamColumn) continue;
            const uint64_t lower = (mcuColumn > seamColumn ? seamRow : seamRow + 1) * down;
            if (lower == 0) continue;
            const auto below = block(k, seamMcu, lower, x), above = block(k, seamMcu, lower - 1, x);
            if (below && above) changes.push_back(*below - *above);
        }
        if (changes.size() < 2) return std::nullopt;
        const double middle = median(changes);
        for (double& change : changes) change = std::abs(change - middle);
        const double error = 1.86 * median(changes) / std::sqrt(static_cast<double>(changes.size()));
        std::vector<double> rows;
        const auto rowChange = [&](uint64_t t) {
            std::vector<double> all;
            for (uint64_t x = 0; x < plane_.width(k); ++x) {
                const auto below = block(k, seamMcu, t, x), above = block(k, seamMcu, t - 1, x);
                if (!below || !above) return;
                all.push_back(*below - *above);
            }
            if (!all.empty()) rows.push_back(median(all));
        };
        for (uint64_t t = seamRow * down; t >= 2 && t + kRowsBefore > seamRow * down; --t) rowChange(t - 1);
        for (uint64_t t = (seamRow + 1) * down + 1; t <= (seamRow + 1) * down + kRowsAfter; ++t) rowChange(t);
        if (rows.size() < 2) return std::nullopt;
        const double typical = median(rows);
        for (double& row : rows) row = std::abs(row - typical);
        return std::abs(middle - typical) / (error + median(rows) + 1);
    }

    // The seam runs along the MCU row it falls in: the blocks right of its MCU are the candidate's
    // from that row on, those left of it from the row below. Across each MCU row boundary it crosses
    // on one side only, so each side of the same boundary measures the other: past a wrong join the
    // side that crosses has changed by the DC carried over wrongly, while the picture's own rows
    // mostly change alike on both sides. The score is the smaller of the two boundaries' disparities
    // in their chance errors (the picture may change unevenly at one), the worst over the components.
    // `consistent`: only a shift both boundaries show alike counts (as the file lies, where a seam
    // is looked for, the picture's own edges differ at the two).
    std::optional<double> scoreSeam(uint64_t seamMcu, bool consistent = false) const {
        const uint64_t across = headers_.mcusAcross;
        const uint64_t seamRow = seamMcu / across, seamColumn = seamMcu % across;
        std::optional<double> worst;
        for (size_t k = 0; k < plane_.components(); ++k) {
            const uint64_t down = headers_.components[k].down;
            // How the two sides of a boundary differ, crossing side less the other, and its chance error.
            const auto disparity = [&](uint64_t t, bool crossingRight) -> std::optional<Change> {
                if (t == 0) return std::nullopt;
                const auto crossing = sideChange(k, seamMcu, t, seamColumn, crossingRight);
                const auto other = sideChange(k, seamMcu, t, seamColumn, !crossingRight);
                if (!crossing || !other) return std::nullopt;
                return Change{crossing->median - other->median, std::hypot(crossing->error, other->error)};
            };
            // The picture's own disparity between the sides, at the boundaries of the rows near the seam.
            std::vector<double> own;
            for (uint64_t t = seamRow * down; t >= 2 && t + kRowsBefore > seamRow * down; --t)
                if (const auto step = disparity(t - 1, true)) own.push_back(std::abs(step->median));
            for (uint64_t t = (seamRow + 1) * down + 1; t <= (seamRow + 1) * down + kRowsAfter; ++t)
                if (const auto step = disparity(t, true)) own.push_back(std::abs(step->median));
            const double typical = own.empty() ? 0 : median(own);
            std::optional<double> least;
            const auto into = disparity(seamRow * down, true), outOf = disparity((seamRow + 1) * down, false);
            for (const auto& step : {into, outOf})
                if (step)
                    least = std::min(least.value_or(INFINITY), std::abs(step->median) / (step->error + typical + 1));
            if (consistent) {
                if (!into || !outOf) continue;
                const double a = into->median, b = outOf->median;
                if ((a > 0) != (b > 0) || std::abs(a - b) > 0.5 * std::max(std::abs(a), std::abs(b))) least = 0;
            }
            // A seam at a row's very start or end crosses one boundary all along: its change is
            // measured against the rows' own changes either side.
            if (!least) least = rowScore(k, seamMcu);
            if (!least) continue;
            worst = std::max(worst.value_or(0), *least);
        }
        return worst;
    }

    // The mean difference of the samples across the block boundaries near a seam: those the seam
    // runs along, those of the picture as it lies before it, and those of the candidate after it.
    struct Boundaries {
        double seam = 0, lies = 0, cand = 0;
        size_t seamCount = 0, liesCount = 0, candCount = 0;
    };
    std::vector<Boundaries> pixelSeam(uint64_t seamMcu) {
        const uint64_t across = headers_.mcusAcross;
        const uint64_t seamRow = seamMcu / across;
        const EdgeRows& lies = asLiesEdges(seamMcu);
        std::vector<Boundaries> out(headers_.components.size());
        for (size_t k = 0; k < headers_.components.size(); ++k) {
            const JpegScanComponent& component = headers_.components[k];
            const uint64_t down = component.down, width = uint64_t{across} * component.across;
            const auto edges = [&](uint64_t row, uint64_t column) -> std::pair<const BlockEdges*, bool> {
                const uint64_t mcu = row / down * across + column / component.across;
                return mcu < seamMcu ? std::pair{lies.get(k, row, column), true}
                                     : std::pair{candidateEdges_.get(k, row, column), false};
            };
            Boundaries& b = out[k];
            const uint64_t firstRow = (seamRow == 0 ? 0 : seamRow - 1) * down;
            for (uint64_t t = firstRow + 1; t < (seamRow + 2) * down; ++t)
                for (uint64_t x = 0; x < width; ++x) {
                    const auto [above, aboveLies] = edges(t - 1, x);
                    const auto [below, belowLies] = edges(t, x);
                    if (above == nullptr || below == nullptr) continue;
                    double d = 0;
                    for (size_t i = 0; i < 8; ++i) d += std::abs(above->bottom[i] - below->top[i]);
                    d /= 8;
                    if (aboveLies && !belowLies) {
                        b.seam += d;
                        ++b.seamCount;
                    } else if (aboveLies) {
                        b.lies += d;
                        ++b.liesCount;
                    } else if (!belowLies) {
                        b.cand += d;
                        ++b.candCount;
                    }
                }
            if (b.seamCount) b.seam /= b.seamCount;
            if (b.liesCount) b.lies /= b.liesCount;
            if (b.candCount) b.cand /= b.candCount;
        }
        return out;
    }

    // The edge samples of the picture as it lies from the MCU row before the seam's up to the seam.
    const EdgeRows& asLiesEdges(uint64_t seamMcu) {
        if (const auto found = asLiesEdges_.find(seamMcu); found != asLiesEdges_.end()) return found->second;
        const uint64_t across = headers_.mcusAcross;
        const uint64_t firstRow = seamMcu / across == 0 ? 0 : seamMcu / across - 1;
        EdgeRows& rows = asLiesEdges_[seamMcu];
        rows.reset(headers_, firstRow, 2);
        const uint64_t firstMcu = firstRow * across;
        if (firstMcu / kSnapshotEvery >= snapshots_.size()) return rows;
        ScanState state = snapshots_[firstMcu / kSnapshotEvery];
        const ScanBytes bytes{head_.data(), 0, head_.size(), nullptr, 0};
        while (state.mcu < seamMcu)
            if (decoder_.mcu<true>(
                    state, bytes,
                    [&](size_t k, uint64_t row, uint64_t column, int32_t, const std::array<int32_t, 64>& coefficients) {
                        rows.set(k, row, column, blockEdges(coefficients, headers_.components[k].quantizer));
                    }) != Step::Decoded)
                break;
        return rows;
    }
    // Whether the samples across the seam of a join differ about as much as across the block
    // boundaries of the picture as it lies before it, or of the candidate past it, in every component.
    bool samplesAgree(const Candidate& candidate) {
        if (std::any_of(headers_.components.begin(), headers_.components.end(), [](const JpegScanComponent& c) {
                return std::find(c.quantizer.begin(), c.quantizer.end(), 0) != c.quantizer.end();
            }))
            return false;
        seamSamples_.clear();
        pixels_ = true;
        judge(candidate.end, candidate.start);
        pixels_ = false;
        if (seamSamples_.empty()) return false;
        return std::all_of(seamSamples_.begin(), seamSamples_.end(), [](const Boundaries& b) {
            return b.seamCount > 0 && b.seam <= kSampleSpread * std::max(b.lies, b.cand) + kSampleSlack;
        });
    }
    std::map<uint64_t, EdgeRows> asLiesEdges_;
    EdgeRows candidateEdges_;
    bool pixels_ = false;
    bool wholly_ = false;          // candidates are decoded to their end however they seam
    std::vector<uint64_t> tried_;  // the breaks tried
    std::vector<Boundaries> seamSamples_;

    static constexpr int32_t kUnset = INT32_MIN;
    bool asLies_ = false;              // blocks are read as the file lies, wherever a seam is scored
    std::optional<uint64_t> foreign_;  // the first MCU where the file as it lies shows a seam

    const CandidateRead& read_;
    uint64_t limit_;
    uint64_t cluster_;
    const ScanDecoder& decoder_;
    const JpegHeaders& headers_;
    DcPlane plane_;
    std::vector<uint8_t> head_;
    std::vector<ScanState> snapshots_;
    uint64_t decodedMcus_ = 0;
    uint64_t stoppedAt_ = 0;
    uint64_t windowStart_ = 0;
    std::vector<uint8_t> window_;
    std::vector<std::vector<int32_t>> overlay_;
    uint64_t decoded_ = 0;
};


// A split progressive JPEG: the file as it lies is followed to where its coded data goes wrong, its
// state kept at the cluster boundaries a little before that, and each later cluster whose markers
// lead on to an EOI is followed on from each of them. Every scan after the join must decode its
// blocks and end right before its marker, so a join that reads whole is the file's own; it is taken
// when every join that reads whole gives the same bytes, and libjpeg decodes them whole too.
class ProgressiveJoiner {
public:
    ProgressiveJoiner(const CandidateRead& read, uint64_t limit, uint32_t clusterBytes, const ProgressiveFrame& frame)
        : read_(read), limit_(limit), cluster_(clusterBytes), frame_(frame), trace_(frame) {}

    std::optional<JpegPieces> join(const JpegDecode& whole) {
        // The file as it lies, a little past where libjpeg met the fault, or further when the
        // follow, which is stricter, runs on past that.
        const CandidateView asLies = [this](uint64_t at) {
            return at < head_.size() ? std::span<const uint8_t>(head_).subspan(static_cast<size_t>(at))
                                     : std::span<const uint8_t>();
        };
        std::optional<uint64_t> failed;
        for (uint64_t wanted = whole.failedAt + kHeadMargin;; wanted = kMostHeadBytes) {
            head_.resize(static_cast<size_t>(std::min({limit_, wanted, kMostHeadBytes})));
            head_.resize(readFully(read_, 0, head_.data(), head_.size()));
            failed = trace_.failedAt(asLies, head_.size());
            if (!failed) return std::nullopt;
            // Followed to the end of what is held: not a fault within it.
            if (*failed + kDecoderSlack < head_.size() || head_.size() == limit_) break;
            if (wanted >= kMostHeadBytes) return std::nullopt;
        }
        const Breaks found = breaksBefore(*failed);
        if (found.near.empty() && found.far.empty()) return std::nullopt;
        // The bytes after the breaks are read as the search reaches them.
        windowStart_ = std::min(found.near.empty() ? UINT64_MAX : found.near.front(),
                                found.far.empty() ? UINT64_MAX : found.far.front());
        window_.clear();
        markers_.clear();
        leadsOn_.clear();
        chainNext_.clear();
        scanHeaders_.clear();
        // The far breaks only when none near joins: each adds as many joins to follow.
        std::vector<JpegPieces> joined = search(found.near, asLies);
        if (joined.empty()) joined = search(found.far, asLies);
        if (joined.empty()) return std::nullopt;
        // Two joins that read whole but give other bytes: which is the file's is not sure.
        const JpegPieces taken = joined.front();
        for (const JpegPieces& other : joined)
            if (!sameBytes(taken, other)) return std::nullopt;
        const uint64_t length = taken.firstLength + taken.secondLength;
        const JpegDecode decoded =
            decodeJpegWithLibjpeg(joinedRead(read_, taken.firstLength, taken.secondOffset), length);
        if (decoded.outcome != JpegDecode::Outcome::Clean || decoded.end != length) return std::nullopt;
        return taken;
    }

private:
    // The joins of the first piece ending at `ends` with each later cluster that read whole, the
    // nearest second pieces first, within the budget.
    std::vector<JpegPieces> search(std::vector<uint64_t> ends, const CandidateView& asLies) {
        std::vector<JpegPieces> joined;
        // Each state kept holds a bit mask per block: as many as the memory allowed takes, the
        // latest breaks first.
        const uint64_t most = std::max<uint64_t>(1, kMostKeptBytes / std::max<uint64_t>(1, trace_.keptBytes()));
        if (ends.size() > most) ends.erase(ends.begin(), ends.end() - static_cast<std::ptrdiff_t>(most));
        if (ends.empty()) return joined;
        breaks_ = ends;
        kept_ = trace_.keepAt(asLies, head_.size(), breaks_);
        const uint64_t last = std::min(limit_, breaks_.back() + kJpegGapWindow + cluster_);
        uint64_t work = 0;
        size_t joins = 0, joinsAtFirst = 0;
        for (uint64_t start = windowStart_ + cluster_; start < last; start += cluster_) {
            if (joins >= kMostJoins || work > kMostFollowedBytes) break;
            if (!joined.empty() && joins > joinsAtFirst + kMostRivalJoins) break;
            while (start + kLookAhead > windowStart_ + window_.size() && growWindow()) {
            }
            std::optional<size_t> first;
            if (!mayStart(start, first)) continue;
            for (size_t k = 0; k < breaks_.size(); ++k) {
                const uint64_t end = breaks_[k];
                if (!kept_[k] || start <= end || start - end > kJpegGapWindow) continue;
                if (first && !progressionFits(k, *first)) continue;
                ++joins;
                if (const auto length = followOn(k, end, start, work)) {
                    if (joined.empty()) joinsAtFirst = joins;
                    joined.push_back({end, start, *length});
                }
            }
        }
        return joined;
    }

    // The most candidate joins followed, and bytes followed over all of them, per round; once one
    // reads whole, this many more are followed as its rivals.
    static constexpr size_t kMostJoins = 65536;
    static constexpr uint64_t kMostFollowedBytes = uint64_t{8} << 20;
    static constexpr size_t kMostRivalJoins = 256;
    // The file as it lies is read this far past where libjpeg met the fault.
    static constexpr uint64_t kHeadMargin = uint64_t{1} << 20;
    // Where no break near the fault joins, breaks are looked for this far before it, at most this
    // many: another file's coded data may decode on for a while as this one's.
    static constexpr uint64_t kReach = uint64_t{16} << 10;
    static constexpr size_t kMostFarBreaks = 32;
    // The runs of zeros before the fault whose starts are taken as breaks.
    static constexpr size_t kMostPlainRuns = 2;
    // The bytes held past a candidate start when it is judged: its markers' segments are read on.
    static constexpr uint64_t kLookAhead = uint64_t{256} << 10;
    static constexpr uint64_t kFirstWindow = uint64_t{1} << 20;
    static constexpr size_t kMostChainSteps = 1024;
    static constexpr uint64_t kMostKeptBytes = uint64_t{64} << 20;

    // The second piece of the join `end` to `start` followed on: its length to the end of its EOI.
    std::optional<uint64_t> followOn(size_t k, uint64_t end, uint64_t start, uint64_t& work) {
        while (true) {
            const uint64_t local = start - windowStart_;
            if (local >= window_.size()) return std::nullopt;
            const CandidateView joined = [&](uint64_t at) {
                if (at < end)
                    return at < head_.size() ? std::span<const uint8_t>(head_).subspan(
                                                   static_cast<size_t>(at), static_cast<size_t>(end - at))
                                             : std::span<const uint8_t>();
                const uint64_t into = local + (at - end);
                return into < window_.size() ? std::span<const uint8_t>(window_).subspan(static_cast<size_t>(into))
                                             : std::span<const uint8_t>();
            };
            bool ranOut = false;
            const std::optional<uint64_t> finished =
                trace_.followOn(k, joined, end + (window_.size() - local), work, ranOut);
            if (finished) return *finished - end;
            if (!ranOut || !growWindow()) return std::nullopt;
        }
    }

    // Where the first piece may end, ascending: the cluster boundaries a little before where the
    // follow went wrong (noise fails it within a few hundred bytes), and where the last runs of
    // zeros (or text) before that begin (zeros may decode as blocks for a long way).
    struct Breaks {
        std::vector<uint64_t> near, far;
    };
    Breaks breaksBefore(uint64_t failed) const {
        const uint64_t failedEnd = std::min<uint64_t>(failed + kDecoderSlack, head_.size());
        const uint64_t latest = lastPossibleBreak(
            read_, std::max(failedEnd - std::min(failedEnd, kBreakReach), frame_.entropyStart), failedEnd, false);
        Breaks breaks;
        // The boundary right after `latest` too: an FF that ends the first piece reads as a marker
        // with the byte after the break.
        for (uint64_t at = (latest + 1) / cluster_ * cluster_;
             at > frame_.entropyStart && at + kReach >= latest && breaks.far.size() < kMostFarBreaks; at -= cluster_)
            (at + kBreakReach >= latest && breaks.near.size() < kMostBreaks ? breaks.near : breaks.far).push_back(at);
        size_t runs = 0;
        bool plainAfter = false;
        for (uint64_t at = std::min<uint64_t>(failedEnd, head_.size() - std::min<uint64_t>(head_.size(), kSector)) /
                           kSector * kSector;
             at > frame_.entropyStart && runs < kMostPlainRuns; at -= kSector) {
            const bool plain = highBytes(head_.data() + at) < kFewestHighBytes;
            if (plainAfter && !plain) {
                ++runs;
                const uint64_t boundary = (at + kSector) / cluster_ * cluster_;
                if (boundary > frame_.entropyStart) breaks.near.push_back(boundary);
            }
            plainAfter = plain;
        }
        for (std::vector<uint64_t>* some : {&breaks.near, &breaks.far}) {
            std::sort(some->begin(), some->end());
            some->erase(std::unique(some->begin(), some->end()), some->end());
        }
        std::erase_if(breaks.far, [&](uint64_t at) {
            return std::binary_search(breaks.near.begin(), breaks.near.end(), at);
        });
        return breaks;
    }

    // Whether a second piece may start at `start`: not zeros or text, and the first marker that ends
    // coded data past it leads on to an EOI. `first`: that marker, if any.
    bool mayStart(uint64_t start, std::optional<size_t>& first) {
        first.reset();
        const uint64_t local = start - windowStart_;
        if (local >= window_.size()) return false;
        if (local + kSector <= window_.size() && highBytes(window_.data() + local) < kFewestHighBytes) return false;
        const auto marker = std::upper_bound(markers_.begin(), markers_.end(), local);
        if (marker == markers_.end()) return true;
        first = static_cast<size_t>(marker - markers_.begin());
        return leadsOn(*first);
    }

    // Whether the scans from the marker markers_[m] on may follow the one the state kept at break k
    // stands in: their components, bands and bits as the progression goes on from there.
    bool progressionFits(size_t k, size_t m) const {
        std::vector<ProgressiveScanHeader> scans;
        auto at = static_cast<int64_t>(m);
        bool ends = false;
        for (size_t steps = 0; at >= 0 && steps < kMostChainSteps; ++steps) {
            const auto index = static_cast<size_t>(at);
            if (const auto& header = scanHeaders_[index]) scans.push_back(*header);
            ends = window_[markers_[index]] == kEoi;
            at = chainNext_[index];
        }
        return trace_.mayFollow(k, scans, ends);
    }

    // Whether the segments from the marker markers_[m] on read as the rest of a progressive JPEG
    // to its EOI: tables, comments, application data and scans, each scan's coded data ended by the
    // next marker; so too where they run past the bytes held.
    bool leadsOn(size_t m) {
        std::vector<size_t> path;
        bool result = true;
        for (size_t at = m;;) {
            if (leadsOn_[at] >= 0) {
                result = leadsOn_[at] == 1;
                break;
            }
            if (!path.empty()) chainNext_[path.back()] = static_cast<int64_t>(at);
            path.push_back(at);
            const uint64_t code = markers_[at];
            const uint8_t kind = window_[code];
            if (kind == kEoi) break;
            const bool segment = kind == 0xC4 || kind == 0xDB || kind == 0xDD || kind == 0xFE || kind == 0xDA ||
                                 (kind >= 0xE0 && kind <= 0xEF);
            if (!segment) {
                result = false;
                break;
            }
            if (code + 2 >= window_.size()) break;
            const uint64_t length = uint64_t{window_[code + 1]} << 8 | window_[code + 2];
            if (length < 2) {
                result = false;
                break;
            }
            const uint64_t after = code + 1 + length;  // the byte after the segment
            if (kind == 0xDA) {
                if (after > window_.size()) break;
                // Components, each an id and table selectors; then the band and the bits.
                const unsigned count = window_[code + 3];
                if (length != 6 + 2 * uint64_t{count} || count == 0) {
                    result = false;
                    break;
                }
                ProgressiveScanHeader& header = scanHeaders_[at].emplace();
                for (unsigned c = 0; c < count; ++c) header.ids.push_back(window_[code + 4 + 2 * c]);
                header.start = window_[code + 4 + 2 * count];
                header.end = window_[code + 5 + 2 * count];
                header.high = window_[code + 6 + 2 * count] >> 4;
                header.low = window_[code + 6 + 2 * count] & 15;
                // Its coded data runs to the next marker that ends coded data.
                const auto next = std::upper_bound(markers_.begin(), markers_.end(), after);
                if (next == markers_.end()) break;
                at = static_cast<size_t>(next - markers_.begin());
                continue;
            }
            if (after + 1 >= window_.size()) break;
            const auto next = std::lower_bound(markers_.begin(), markers_.end(), after + 1);
            if (window_[after] != 0xFF || next == markers_.end() || *next != after + 1) {
                result = false;
                break;
            }
            at = static_cast<size_t>(next - markers_.begin());
        }
        for (const size_t at : path) leadsOn_[at] = result ? 1 : 0;
        return result;
    }

    // Whether two joins give the same bytes.
    bool sameBytes(const JpegPieces& a, const JpegPieces& b) const {
        const uint64_t length = a.firstLength + a.secondLength;
        return length == b.firstLength + b.secondLength &&
               sameJoinedBytes(read_, {a.firstLength, a.secondOffset}, {b.firstLength, b.secondOffset}, length);
    }

    // Holds more of what follows the breaks, for a second piece that runs past what is held.
    bool growWindow() {
        if (!growHeld(read_, limit_, windowStart_, window_, kFirstWindow, kMostWindowBytes)) return false;
        // The markers past the old end are found again with the new bytes.
        markers_ = endingMarkers(window_);
        leadsOn_.assign(markers_.size(), -1);
        chainNext_.assign(markers_.size(), -1);
        scanHeaders_.assign(markers_.size(), std::nullopt);
        return true;
    }

    const CandidateRead& read_;
    uint64_t limit_;
    uint64_t cluster_;
    const ProgressiveFrame& frame_;
    ProgressiveTrace trace_;
    std::vector<uint8_t> head_;
    std::vector<uint64_t> breaks_;  // this round's, ascending, with whether a state was kept before each
    std::vector<bool> kept_;
    uint64_t windowStart_ = 0;
    std::vector<uint8_t> window_;
    std::vector<uint64_t> markers_;
    std::vector<int8_t> leadsOn_;  // -1: not yet known
    // For each marker on a chain leadsOn followed: the next marker on it (-1: none held), and a
    // scan's header.
    std::vector<int64_t> chainNext_;
    std::vector<std::optional<ProgressiveScanHeader>> scanHeaders_;
};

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
    const std::optional<JpegHeaders> headers = readJpegHeaders(read, limit);
    if (!headers) return std::nullopt;
    if (headers->progressive) return ProgressiveJoiner(read, limit, clusterBytes, *headers->progressive).join(whole);
    const ScanDecoder decoder(*headers);
    if (!decoder.usable()) return std::nullopt;
    return Joiner(read, limit, clusterBytes, decoder).join(whole);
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
