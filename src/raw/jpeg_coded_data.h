#pragma once
// A sequential JPEG's coded data followed by its Huffman codes alone, several times faster than a
// decode: no coefficient is kept, no sample made. It answers only when the data is plainly whole, and
// is stricter than libjpeg everywhere, so that its yes is libjpeg's yes; anything else is left to a
// full decode, which tells where the data went wrong.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "raw/file_length.h"
#include "raw/jpeg_decode.h"

namespace vdrec::raw {

// The offset just past EOI when every MCU of the scan decodes with valid codes and EOI follows the
// last one at once; nullopt otherwise, and for what this does not follow (restart markers, tables
// libjpeg would refuse, a coefficient past the block's end). `headers` are those of the stream `read`
// gives (offset 0 is the SOI); nothing at or past `limit` is read. Bytes are taken in place where
// `view` shows them.
std::optional<uint64_t> followJpegCodedData(const JpegHeaders& headers, const CandidateRead& read, uint64_t limit,
                                            const CandidateView* view);

// A progressive JPEG as libjpeg's header reading leaves it: the frame, the tables defined before the
// first scan, and that scan, whose coded data starts at `entropyStart`.
struct ProgressiveFrame {
    struct Component {
        uint8_t id = 0;
        uint8_t across = 1;  // sampling factors
        uint8_t down = 1;
    };
    struct ScanComponent {
        uint8_t index = 0;  // into `components`
        uint8_t dcTable = 0;
        uint8_t acTable = 0;
    };
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<Component> components;
    std::array<JpegHuffmanTable, 4> dcTables{};
    std::array<JpegHuffmanTable, 4> acTables{};
    std::vector<ScanComponent> scan;
    uint8_t spectralStart = 0, spectralEnd = 0, approximationHigh = 0, approximationLow = 0;
    uint64_t entropyStart = 0;
};

// The same for every scan of a progressive JPEG (8-bit Huffman coding, no restart markers): the
// offset just past EOI when each scan's codes decode its blocks and the next marker follows the last
// at once, between scans only tables, comments and application data, and the progression as libjpeg
// takes it; nullopt for anything else, which libjpeg's decode then judges.
std::optional<uint64_t> followProgressiveJpeg(const ProgressiveFrame& frame, const CandidateRead& read, uint64_t limit,
                                              const CandidateView* view);

}  // namespace vdrec::raw
