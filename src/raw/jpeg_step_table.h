#pragma once
// A JPEG Huffman table as lookups that take a whole step at once (a code and its value's bits), and
// for AC several steps: what following coded data fast needs, whether its values are kept or not.

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "raw/jpeg_decode.h"

namespace vdrec::raw::jpeg_steps {

// Codes and value bits up to this long together are taken in one lookup.
inline constexpr unsigned kLookBits = 11;
// The step past an end of block: far past the block's 64 coefficients, so that a run overflowing it
// (64 < k < kEndOfBlock) is still told apart.
inline constexpr unsigned kEndOfBlock = 128;
// Value bits a baseline 8-bit DC difference and AC coefficient take at most; libjpeg takes more,
// which this leaves to it.
inline constexpr unsigned kMostDcBits = 11;
inline constexpr unsigned kMostAcBits = 10;

// Whether any of the eight bytes of `word` is FF: where none is, coded data's bytes are all data,
// no stuffed zero or marker among them.
inline bool holdsFF(uint64_t word) {
    const uint64_t inverse = ~word;
    return ((inverse - 0x0101010101010101ull) & ~inverse & 0x8080808080808080ull) != 0;
}

// One Huffman table: a lookup of the next kLookBits bits giving the bits a whole step takes (code and
// value) and how far it moves along the block, and the canonical code for longer steps.
class StepTable {
public:
    // False where libjpeg would refuse the table, or there is none. A table built before is replaced
    // whole: its lookups are cleared first, as a code fills only the entries it begins.
    bool build(const JpegHuffmanTable& table, bool dc) {
        fast_.fill(0);
        steps_.fill(0);
        symbols_.fill(0);
        if (!table.present) return false;
        int32_t code = 0;
        int32_t index = 0;
        for (unsigned length = 1; length <= 16; ++length) {
            const int32_t count = table.counts[length];
            offset_[length] = index - code;
            index += count;
            code += count;
            // No code may be all ones.
            if (index > 256 || (count > 0 && code >= (int32_t{1} << length))) return false;
            maxCode_[length] = count > 0 ? code - 1 : -1;
            code <<= 1;
        }
        values_ = table.values;
        if (dc && std::any_of(values_.begin(), values_.begin() + index, [](uint8_t value) { return value > 15; }))
            return false;
        // Each code short enough for the lookup, with its value bits where they fit too, fills the
        // entries its bits begin.
        int32_t first = 0;
        for (unsigned length = 1; length <= kLookBits; ++length) {
            for (int32_t code = first; code <= maxCode_[length]; ++code) {
                const uint8_t value = values_[static_cast<size_t>(code + offset_[length]) & 0xFF];
                const unsigned size = value & 15u, run = value >> 4;
                unsigned advance = 0;
                if (dc)
                    advance = value <= kMostDcBits ? 1 : 0;
                else if (size == 0)
                    advance = run == 15 ? 16 : kEndOfBlock;
                else
                    advance = size <= kMostAcBits ? run + 1 : 0;
                std::fill_n(
                    symbols_.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(code) << (kLookBits - length)),
                    size_t{1} << (kLookBits - length), static_cast<uint16_t>(length << 8 | value));
                const unsigned taken = length + (dc ? value : size);
                if (advance == 0 || taken > kLookBits) continue;
                const auto from = static_cast<size_t>(code) << (kLookBits - length);
                std::fill_n(fast_.begin() + static_cast<std::ptrdiff_t>(from), size_t{1} << (kLookBits - length),
                            static_cast<uint16_t>(advance << 5 | taken));
            }
            first = (std::max(first, maxCode_[length] + 1)) << 1;
        }
        return true;
    }

    // The step the held bits begin with: advance << 5 | bits taken; 0 when no lookup gives it.
    uint16_t fast(uint64_t held) const { return fast_[held >> (64 - kLookBits)]; }

    // AC only: as many whole steps as the held bits' lookup holds, ending at an end of block:
    // bits taken | the advance of all but the last << 8 | the advance of all << 16; 0: none. Steps
    // taken together halve the lookups, each of which waits on the one before.
    uint32_t steps(uint64_t held) const { return steps_[held >> (64 - kLookBits)]; }
    void buildSteps() {
        constexpr uint32_t kMask = (1u << kLookBits) - 1;
        for (uint32_t bits = 0; bits <= kMask; ++bits) {
            unsigned used = 0, before = 0, total = 0;
            while (true) {
                const uint16_t step = fast_[(bits << used) & kMask];
                const unsigned taken = step & 31u, advance = step >> 5;
                if (step == 0 || used + taken > kLookBits) break;
                before = total;
                total += advance;
                used += taken;
                if (advance == kEndOfBlock || total >= 64) break;
            }
            if (used > 0) steps_[bits] = used | before << 8 | total << 16;
        }
    }

    // The code `held` begins with, as slow() gives it, by a lookup where the code is short.
    std::pair<unsigned, uint8_t> symbol(uint64_t held, unsigned available) const {
        const uint16_t entry = symbols_[held >> (64 - kLookBits)];
        if (entry != 0 && (entry >> 8) <= available) return {entry >> 8, static_cast<uint8_t>(entry & 0xFF)};
        return slow(held, available);
    }

    // The code `held` begins with (left-aligned, `available` bits of it real): its length and value;
    // length 0 when no code of at most `available` bits begins it.
    std::pair<unsigned, uint8_t> slow(uint64_t held, unsigned available) const {
        for (unsigned length = 1; length <= 16 && length <= available; ++length) {
            const auto code = static_cast<int32_t>(held >> (64 - length));
            if (code <= maxCode_[length]) return {length, values_[static_cast<size_t>(code + offset_[length]) & 0xFF]};
        }
        return {0, 0};
    }

private:
    std::array<uint16_t, size_t{1} << kLookBits> fast_{};
    std::array<uint32_t, size_t{1} << kLookBits> steps_{};
    // Codes of at most kLookBits bits: length << 8 | value at every entry their bits begin.
    std::array<uint16_t, size_t{1} << kLookBits> symbols_{};
    std::array<int32_t, 17> maxCode_{};
    std::array<int32_t, 17> offset_{};
    std::array<uint8_t, 256> values_{};
};

}  // namespace vdrec::raw::jpeg_steps
