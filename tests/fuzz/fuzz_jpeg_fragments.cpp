// The JPEG decoder check and the joining of split JPEGs over arbitrary bytes: a corrupt stream must
// never abort, the check's shortcut by the codes alone answers as libjpeg's decode does, and a join
// never reaches past what it is given.

#include <cstdint>
#include <cstring>

#include "raw/jpeg_decode.h"
#include "raw/jpeg_fragments.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vdrec::raw;
    if (size == 0) return 0;
    const CandidateRead read = [&](uint64_t offset, uint8_t* into, size_t wanted) -> size_t {
        if (offset >= size) return 0;
        const size_t got = static_cast<size_t>(std::min<uint64_t>(wanted, size - offset));
        std::memcpy(into, data + offset, got);
        return got;
    };
    const JpegDecode decoded = decodeJpeg(read, size);
    if (decoded.outcome == JpegDecode::Outcome::Clean && decoded.end > size) __builtin_trap();
    // Where the codes alone answer, the answer is libjpeg's own decode's.
    const JpegDecode full = decodeJpegWithLibjpeg(read, size);
    if (decoded.outcome != full.outcome || decoded.end != full.end || decoded.failedAt != full.failedAt)
        __builtin_trap();
    if (const auto headers = readJpegHeaders(read, size)) jpegLooksWhole(read, size, *headers);
    const auto pieces = reassembleJpeg(read, size, 512, decoded);
    if (pieces && (pieces->firstLength > pieces->secondOffset || pieces->secondOffset > size ||
                   pieces->secondLength > size - pieces->secondOffset))
        __builtin_trap();
    return 0;
}
