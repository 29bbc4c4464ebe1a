#include "raw/jpeg_coded_data.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "raw/jpeg_step_table.h"

namespace vdrec::raw {

namespace {

constexpr size_t kInputBlock = 64 * 1024;
using jpeg_steps::kEndOfBlock;
using jpeg_steps::kMostAcBits;
using jpeg_steps::kMostDcBits;
using jpeg_steps::StepTable;

// The coded data's bits, stuffed bytes taken out, up to the first marker or the stream's end.
class CodedBits {
public:
    CodedBits(const CandidateRead& read, uint64_t limit, const CandidateView* view, uint64_t from)
        : read_(read), limit_(limit), view_(view), pieceEnd_(from) {}

    uint64_t held = 0;  // the next `count` bits, the first the highest; below them, the bytes that follow or zeros
    unsigned count = 0;
    bool stopped = false;  // a marker or the stream's end met: no more bits come
    int marker = -1;       // the code of the marker met
    uint64_t markerAt = 0;

    // At least 57 bits held, unless the data stops first.
    void refill() {
        while (count <= 56 && !stopped) {
            if (end_ - at_ >= 8) {
                uint64_t word = 0;
                std::memcpy(&word, at_, 8);
                word = __builtin_bswap64(word);
                // Eight bytes without an FF are all data. The bytes beyond those counted are set
                // below the held bits as they are; the next refill sets them there again.
                if (!hasFF(word)) {
                    held |= word >> count;
                    const unsigned taken = (64 - count) >> 3;
                    at_ += taken;
                    count += taken * 8;
                    continue;
                }
            }
            takeByte();
        }
    }

    void take(unsigned bits) {
        held <<= bits;
        count -= bits;
    }

    // Takes the next byte: a data byte into the held bits, or a marker (or the end) that stops them.
    [[gnu::noinline]] void takeByte() {
        int byte = next();
        if (byte == 0xFF) {
            // FF 00 is a data byte FF; anything else after FF is a marker (libjpeg also passes fill
            // bytes FF FF, which this leaves to it).
            const int following = next();
            if (following != 0) {
                stopped = true;
                marker = following;
                markerAt = offsetOf(at_) - 2;
                return;
            }
        }
        if (byte < 0) {
            stopped = true;
            return;
        }
        held |= uint64_t(static_cast<uint8_t>(byte)) << (56 - count);
        count += 8;
    }

private:
    static bool hasFF(uint64_t word) {
        const uint64_t inverse = ~word;
        return ((inverse - 0x0101010101010101ull) & ~inverse & 0x8080808080808080ull) != 0;
    }

    uint64_t offsetOf(const uint8_t* at) const { return pieceEnd_ - static_cast<uint64_t>(end_ - at); }

    // The next byte of the stream, -1 past its end.
    int next() {
        if (at_ == end_ && !fetch()) return -1;
        return *at_++;
    }

    // The bytes from pieceEnd_ on, in place where the view shows them, else copied.
    bool fetch() {
        if (pieceEnd_ >= limit_) return false;
        if (view_ && *view_) {
            const std::span<const uint8_t> bytes = (*view_)(pieceEnd_);
            if (!bytes.empty()) {
                const auto size = static_cast<size_t>(std::min<uint64_t>(bytes.size(), limit_ - pieceEnd_));
                at_ = bytes.data();
                end_ = at_ + size;
                pieceEnd_ += size;
                return true;
            }
        }
        if (!buffer_) buffer_ = std::make_unique_for_overwrite<uint8_t[]>(kInputBlock);
        const auto want = static_cast<size_t>(std::min<uint64_t>(kInputBlock, limit_ - pieceEnd_));
        const size_t got = std::min(read_(pieceEnd_, buffer_.get(), want), want);
        if (got == 0) return false;
        at_ = buffer_.get();
        end_ = at_ + got;
        pieceEnd_ += got;
        return true;
    }

    const CandidateRead& read_;
    const uint64_t limit_;
    const CandidateView* view_;
    const uint8_t* at_ = nullptr;
    const uint8_t* end_ = nullptr;
    uint64_t pieceEnd_;  // the stream offset of end_
    std::unique_ptr<uint8_t[]> buffer_;
};

// One step's table lookup, or the canonical code where the lookup gives none: the bits it takes and
// how far it moves along the block; 0 bits when the data holds no valid step here.
inline std::pair<unsigned, unsigned> stepOf(const StepTable& table, const CodedBits& bits, bool dc) {
    if (const uint16_t step = table.fast(bits.held); step != 0) return {step & 31u, step >> 5};
    const auto [length, value] = table.slow(bits.held, std::min(bits.count, 16u));
    if (length == 0) return {0, 0};
    if (dc) return value <= kMostDcBits ? std::pair{length + value, 1u} : std::pair{0u, 0u};
    const unsigned size = value & 15u, run = value >> 4;
    if (size == 0) return {length, run == 15 ? 16u : kEndOfBlock};
    return size <= kMostAcBits ? std::pair{length + size, run + 1} : std::pair{0u, 0u};
}

// Follows one block's codes; false where they do not decode. The bits are held in locals here, not
// in `bits`, so that they stay in registers.
inline bool followBlock(CodedBits& bits, const StepTable& dc, const StepTable& ac) {
    uint64_t held = bits.held;
    unsigned count = bits.count;
    const auto refill = [&] {
        bits.held = held;
        bits.count = count;
        bits.refill();
        held = bits.held;
        count = bits.count;
    };
    const auto single = [&](const StepTable& table, bool isDc) {
        bits.held = held;
        bits.count = count;
        return stepOf(table, bits, isDc);
    };
    // A step takes at most 16 code and 11 value bits.
    if (count < 32) refill();
    const auto [dcBits, dcAdvance] = single(dc, true);
    if (dcBits == 0 || dcBits > count) return false;
    held <<= dcBits;
    count -= dcBits;
    unsigned k = 1;
    while (k < 64) {
        if (count < 32) refill();
        // Steps taken together only where each but the last begins inside the block.
        if (const uint32_t steps = ac.steps(held); steps != 0 && k + (steps >> 8 & 0xFF) < 64) {
            const unsigned taken = steps & 0xFF;
            if (taken > count) return false;
            held <<= taken;
            count -= taken;
            k += steps >> 16;
            continue;
        }
        const auto [taken, advance] = single(ac, false);
        if (taken == 0 || taken > count) return false;
        held <<= taken;
        count -= taken;
        k += advance;
    }
    bits.held = held;
    bits.count = count;
    // A run past the block's last coefficient: libjpeg lets it pass, which is left to it.
    return k <= 64 || k >= kEndOfBlock;
}

}  // namespace

std::optional<uint64_t> followJpegCodedData(const JpegHeaders& headers, const CandidateRead& read, uint64_t limit,
                                            const CandidateView* view) {
    if (!headers.sequential || !headers.huffman8Bit || headers.restartInterval != 0 || headers.components.empty() ||
        headers.components.size() > 4 || headers.mcuCount == 0)
        return std::nullopt;
    // Built once for each table the scan uses.
    std::array<StepTable, 4> dcTables, acTables;
    std::array<bool, 4> dcBuilt{}, acBuilt{};
    const auto tableFor = [](std::array<StepTable, 4>& tables, std::array<bool, 4>& built,
                             const std::array<JpegHuffmanTable, 4>& from, uint8_t number, bool dc) -> const StepTable* {
        const size_t at = number & 3u;
        if (!built[at]) {
            if (!tables[at].build(from[at], dc)) return nullptr;
            if (!dc) tables[at].buildSteps();
        }
        built[at] = true;
        return &tables[at];
    };
    struct BlockCodes {
        const StepTable* dc;
        const StepTable* ac;
    };
    std::array<BlockCodes, 10> blocks{};
    size_t blockCount = 0;
    for (const JpegScanComponent& component : headers.components) {
        const StepTable* dc = tableFor(dcTables, dcBuilt, headers.dcTables, component.dcTable, true);
        const StepTable* ac = tableFor(acTables, acBuilt, headers.acTables, component.acTable, false);
        if (dc == nullptr || ac == nullptr) return std::nullopt;
        const unsigned count = unsigned{component.across} * component.down;
        if (count == 0 || blockCount + count > blocks.size()) return std::nullopt;
        for (unsigned b = 0; b < count; ++b) blocks[blockCount++] = {dc, ac};
    }
    CodedBits bits(read, limit, view, headers.entropyStart);
    for (uint64_t mcu = 0; mcu < headers.mcuCount; ++mcu)
        for (size_t b = 0; b < blockCount; ++b)
            if (!followBlock(bits, *blocks[b].dc, *blocks[b].ac)) return std::nullopt;
    // EOI right after the last MCU: no whole byte unused before it.
    if (bits.count >= 8) return std::nullopt;
    if (!bits.stopped) bits.takeByte();
    if (bits.count >= 8 || !bits.stopped || bits.marker != 0xD9) return std::nullopt;
    return bits.markerAt + 2;
}

}  // namespace vdrec::raw
