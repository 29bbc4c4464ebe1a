#pragma once
// A sequential JPEG's coded data followed by its Huffman codes alone, several times faster than a
// decode: no coefficient is kept, no sample made. It answers only when the data is plainly whole, and
// is stricter than libjpeg everywhere, so that its yes is libjpeg's yes; anything else is left to a
// full decode, which tells where the data went wrong.

#include <cstdint>
#include <memory>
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

// The same for every scan of a progressive JPEG (8-bit Huffman coding, no restart markers): the
// offset just past EOI when each scan's codes decode its blocks and the next marker follows the last
// at once, between scans only tables, comments and application data, and the progression as libjpeg
// takes it; nullopt for anything else, which libjpeg's decode then judges.
std::optional<uint64_t> followProgressiveJpeg(const ProgressiveFrame& frame, const CandidateRead& read, uint64_t limit,
                                              const CandidateView* view);

// A progressive scan as its SOS gives it: the ids of the frame's components it codes, its band of
// coefficients and the bits it codes of them.
struct ProgressiveScanHeader {
    std::vector<uint8_t> ids;
    uint8_t start = 0, end = 0, high = 0, low = 0;
};

// A progressive JPEG, as followProgressiveJpeg takes it, followed as it lies to where its coded data
// goes wrong, keeping where the following stood just before chosen offsets: a join of the bytes
// before such an offset with bytes from elsewhere is then followed on from there, without following
// the file's start again.
class ProgressiveTrace {
public:
    explicit ProgressiveTrace(const ProgressiveFrame& frame);
    ~ProgressiveTrace();
    ProgressiveTrace(const ProgressiveTrace&) = delete;
    ProgressiveTrace& operator=(const ProgressiveTrace&) = delete;

    // How far the stream `view` shows had been read when its coded data went wrong; nullopt when it
    // reads whole, or is a frame this does not follow.
    std::optional<uint64_t> failedAt(const CandidateView& view, uint64_t limit) const;
    // About the memory a state kept takes: a bit mask for each block of the frame.
    uint64_t keptBytes() const;
    // Follows the stream again, keeping the state before each of `offsets` (ascending) it reaches,
    // in place of those kept before: whether each was kept.
    std::vector<bool> keepAt(const CandidateView& view, uint64_t limit, const std::vector<uint64_t>& offsets);
    // Follows on from the state kept before offsets[k] over `joined`, a stream whose bytes before that
    // offset are the ones it was kept on: the offset just past EOI when the rest reads whole and
    // leaves every coefficient coded to its last bit. `work` grows by the bytes followed; `ranOut`:
    // the follow met the stream's end.
    std::optional<uint64_t> followOn(size_t k, const CandidateView& joined, uint64_t limit, uint64_t& work,
                                     bool& ranOut);
    // Whether scans with these headers may follow, in turn, the one the state kept before offsets[k]
    // stands in, as the progression goes (with `ends`, to every coefficient's last bit): a quick look
    // at a join before following it on.
    bool mayFollow(size_t k, const std::vector<ProgressiveScanHeader>& scans, bool ends) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vdrec::raw
