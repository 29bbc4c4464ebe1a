// Every measurer of carved files over arbitrary bytes: each must stay inside what it is given, end its
// walks, and never claim more than the bytes hold.

#include <cstdint>
#include <cstring>

#include "raw/file_length.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vdrec::raw;
    if (size == 0) return 0;
    const CandidateRead read = [&](uint64_t offset, uint8_t* into, size_t wanted) -> size_t {
        if (offset >= size) return 0;
        const size_t got = static_cast<size_t>(std::min<uint64_t>(wanted, size - offset));
        std::memcpy(into, data + offset, got);
        return got;
    };
    // The same bytes held in memory in pieces of a size the input picks, as the scan holds its chunks:
    // read where they lie, they must measure as they do copied.
    const size_t piece = 1 + data[0] % 64 * 997;
    const CandidateView view = [&](uint64_t offset) -> std::span<const uint8_t> {
        if (offset >= size) return {};
        const uint64_t end = std::min<uint64_t>(size, (offset / piece + 1) * piece);
        return {data + offset, static_cast<size_t>(end - offset)};
    };
    // The kinds found by a signature inside them are asked both at the start and at a sector past the
    // smallest look-back (an ISO's 32 KiB), where they may start at the input's start.
    const uint64_t inside = std::min<uint64_t>(size - 1, 32768);
    for (std::string_view extension : measuredExtensions()) {
        const auto file = measureFile(extension, read, size);
        if (file && (file->length == 0 || file->length > size)) __builtin_trap();
        const auto viewed = measureFile(extension, read, size, view);
        if (viewed.has_value() != file.has_value() ||
            (file && (viewed->length != file->length || viewed->extension != file->extension)))
            __builtin_trap();
        const auto found = measureFileAt(extension, read, size, inside);
        if (found && (found->startsBefore > inside || found->length <= found->startsBefore ||
                      found->length > size - (inside - found->startsBefore)))
            __builtin_trap();
    }
    return 0;
}
