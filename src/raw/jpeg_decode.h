#pragma once
// Decodes a JPEG stream with libjpeg-turbo to learn whether every MCU row of it is whole. Corrupt data
// never aborts: the decoder's first warning of it ends the decode and says how far it had read.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "raw/file_length.h"

namespace vdrec::raw {

struct JpegDecode {
    enum class Outcome {
        Clean,        // every MCU row decoded and EOI followed, with no fault
        Corrupt,      // the header read, the image data did not decode whole
        Unsupported,  // too large to decode here
        NotJpeg,      // no header that starts a decode
    };
    Outcome outcome = Outcome::NotJpeg;
    uint64_t end = 0;           // Clean: the byte after EOI
    uint64_t failedAt = 0;      // Corrupt: how far the decoder had read when it met the fault
    uint64_t entropyStart = 0;  // Clean or Corrupt: where the scan's coded data begins
};

// A Huffman table as DHT gives it: how many codes of each length 1 to 16, and their values.
struct JpegHuffmanTable {
    bool present = false;
    std::array<uint8_t, 17> counts{};  // [0] unused
    std::array<uint8_t, 256> values{};
};

// One component of the scan, in the order the scan codes its blocks.
struct JpegScanComponent {
    uint8_t across = 1;  // sampling factors
    uint8_t down = 1;
    uint8_t dcTable = 0;
    uint8_t acTable = 0;
    std::array<uint16_t, 64> quantizer{};  // in natural (row by row) order; zeros when DQT gave none
};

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

// What a JPEG's headers say of its coded data, read without decoding it.
struct JpegHeaders {
    bool sequential = false;  // one interleaved scan, as the joins of split JPEGs take
    uint64_t entropyStart = 0;
    uint32_t restartInterval = 0;  // MCUs between restart markers; 0: none
    uint64_t mcuCount = 0;
    // Sequential only: what it takes to follow the coded data block by block.
    bool huffman8Bit = false;  // baseline or extended Huffman coding of 8-bit samples
    uint32_t mcusAcross = 0;
    uint32_t mcusDown = 0;
    std::vector<JpegScanComponent> components;
    std::array<JpegHuffmanTable, 4> dcTables{};
    std::array<JpegHuffmanTable, 4> acTables{};
    // Progressive, with 8-bit Huffman coding and no restart markers: what it takes to follow its scans.
    std::optional<ProgressiveFrame> progressive;
};
std::optional<JpegHeaders> readJpegHeaders(const CandidateRead& read, uint64_t limit);

// Decodes the stream `read` gives (its offset 0 is the SOI), reading nothing at or past `limit`.
// Where `view` shows the bytes in place, they are decoded there instead of copied.
// Coded data whose Huffman codes alone show it whole is not decoded further.
JpegDecode decodeJpeg(const CandidateRead& read, uint64_t limit, const CandidateView& view = {});
// The same answer from libjpeg's decode of every stream, the codes' shortcut never taken.
JpegDecode decodeJpegWithLibjpeg(const CandidateRead& read, uint64_t limit, const CandidateView& view = {});

}  // namespace vdrec::raw
