#pragma once
// A sequential JPEG's coded data followed by its Huffman codes alone, several times faster than a
// decode: no coefficient is kept, no sample made. It answers only when the data is plainly whole, and
// is stricter than libjpeg everywhere, so that its yes is libjpeg's yes; anything else is left to a
// full decode, which tells where the data went wrong.

#include <cstdint>
#include <optional>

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

}  // namespace vdrec::raw
