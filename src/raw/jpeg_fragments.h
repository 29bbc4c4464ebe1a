#pragma once
// A JPEG split in two by the file system: its first piece runs from the start to a cluster boundary,
// other data follows, and the rest lies in a later cluster. The first piece ends a little before
// where its decode goes wrong, or where the picture as it lies shows a seam; each later cluster that
// could continue the coded data is joined to it and decoded on from the first piece's state there,
// and the join taken is the one that decodes whole and whose seam alone looks like the picture's
// own rows, among joins whose second piece follows a break (a marker or zeros before it) when there
// are any, and whose first piece surely ends where it does (its bytes then decoded whole by libjpeg
// too). A progressive JPEG's scans after the join all decode only from the right pair: its join is
// taken when every pair that decodes whole gives the same bytes.

#include <cstdint>
#include <optional>

#include "raw/file_length.h"
#include "raw/jpeg_decode.h"

namespace vdrec::raw {

// How far past the first piece's end the second is looked for.
inline constexpr uint64_t kJpegGapWindow = uint64_t{8} << 20;

struct JpegPieces {
    uint64_t firstLength = 0;   // from the start
    uint64_t secondOffset = 0;  // from the start
    uint64_t secondLength = 0;
};

// Whether the coded data of a JPEG measured at `length` bytes (to the end of its EOI) looks whole
// without decoding it: its restart markers in sequence and as many as its MCUs need, and no sector
// of it with too few distinct byte values for coded data (zeros, text: what may lie between the
// pieces of a split file). False sends it to the decoder, which tells for sure. Bytes `view` holds are
// looked at where they lie.
bool jpegLooksWhole(const CandidateRead& read, uint64_t length, const JpegHeaders& headers,
                    const CandidateView& view = {});

// Whether a whole sector of the coded data of a JPEG measured at `length` bytes has too few bytes
// with the high bit set for coded data (zeros, text: what may lie between the pieces of a split
// file). A quick look, without the marker checks of jpegLooksWhole.
bool jpegHasPlainSector(const CandidateRead& read, uint64_t length, const JpegHeaders& headers,
                        const CandidateView& view = {});

// The two pieces of the JPEG at offset 0 of `read` (nothing read at or past `limit`), on a grid of
// `clusterBytes` from its start, when the joined bytes decode cleanly to EOI with every MCU row (a
// progressive one: every scan); nullopt when the bytes read whole as they lie, are no JPEG this can
// join (sequential with several scans, arithmetic-coded, progressive with restart markers), or no
// candidate within the window and the decode budget is sure.
std::optional<JpegPieces> reassembleJpeg(const CandidateRead& read, uint64_t limit, uint32_t clusterBytes);
// The same, given the decode of the bytes as they lie.
std::optional<JpegPieces> reassembleJpeg(const CandidateRead& read, uint64_t limit, uint32_t clusterBytes,
                                         const JpegDecode& whole);

}  // namespace vdrec::raw
