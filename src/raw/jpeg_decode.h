#pragma once
// Decodes a JPEG stream with libjpeg-turbo to learn whether every MCU row of it is whole. Corrupt data
// never aborts: the decoder's first warning of it ends the decode and says how far it had read.

#include <cstdint>
#include <optional>

#include "raw/file_length.h"

namespace vdrec::raw {

struct JpegDecode {
    enum class Outcome {
        Clean,        // every MCU row decoded and EOI followed, with no fault
        Corrupt,      // the header read, the image data did not decode whole
        Unsupported,  // progressive or multi-scan, or too large to decode here
        NotJpeg,      // no header that starts a decode
    };
    Outcome outcome = Outcome::NotJpeg;
    uint64_t end = 0;           // Clean: the byte after EOI
    uint64_t failedAt = 0;      // Corrupt: how far the decoder had read when it met the fault
    uint64_t entropyStart = 0;  // Clean or Corrupt: where the scan's coded data begins
    // Clean, with a seam given: how much each row of the picture at an eighth of its size differs
    // from the one above it (the mean over the row), as the median over all rows and as the most
    // over the rows decoded from the bytes near the seam (a cluster either side, and the next row).
    double roughnessTypical = 0;
    double roughnessAtSeam = 0;
    uint32_t rowsBeforeSeam = 0;  // rows decoded before those near the seam
};

// What a JPEG's headers say of its coded data, read without decoding it.
struct JpegHeaders {
    bool sequential = false;  // one interleaved scan, as decodeJpeg takes
    uint64_t entropyStart = 0;
    uint32_t restartInterval = 0;  // MCUs between restart markers; 0: none
    uint64_t mcuCount = 0;
};
std::optional<JpegHeaders> readJpegHeaders(const CandidateRead& read, uint64_t limit);

// Decodes the stream `read` gives (its offset 0 is the SOI), reading nothing at or past `limit`.
// `seam`: where bytes from elsewhere begin, `seamReach` the bytes either side of it whose rows are
// watched.
JpegDecode decodeJpeg(const CandidateRead& read, uint64_t limit, uint64_t seam = 0, uint64_t seamReach = 0);

}  // namespace vdrec::raw
