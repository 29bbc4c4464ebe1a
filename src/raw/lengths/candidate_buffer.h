#pragma once
// A window over a candidate file, refilled in large pieces (or lying where the caller already holds the
// bytes), so that the format walkers can ask for fields at any offset without a read per field. Nothing
// at or past the limit is ever read.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/byte_reader.h"
#include "raw/file_length.h"

namespace vdrec::raw {

class CandidateBuffer {
public:
    static constexpr size_t kWindow = 64 * 1024;

    // `view`, when given and set, serves the bytes it holds without a copy; `read` the rest. `memo`, when
    // given, answers searches a scan has made before; `origin` is offset 0's place in that scan's area.
    CandidateBuffer(const CandidateRead& read, uint64_t limit, const CandidateView* view = nullptr,
                    SearchMemo* memo = nullptr, uint64_t origin = 0);

    uint64_t limit() const { return limit_; }

    // The `length` bytes at `offset` (length at most kWindow), or nullopt when they reach past the limit or
    // past the end of what can be read. A view into the window: valid only until the next call of any of
    // these, so take the fields out of it first.
    std::optional<platform::ByteReader> at(uint64_t offset, size_t length);

    // The bytes from `offset` to the end of the window holding it (refilled when needed): at least one byte,
    // or an empty span at the limit or the end of the readable data. For scans that walk byte by byte.
    platform::Bytes from(uint64_t offset);

    // A few bytes at `offset` copied into `into` (all of them, or false), read where they lie without
    // moving the window: for a field far from where a walk goes on.
    bool peek(uint64_t offset, std::span<uint8_t> into);

    // The first offset in [from, end) where `pattern` starts (the whole pattern below `end`), or nullopt.
    std::optional<uint64_t> find(uint64_t from, uint64_t end, std::string_view pattern);

private:
    std::optional<uint64_t> search(uint64_t from, uint64_t end, std::string_view pattern);
    bool fill(uint64_t offset, size_t atLeast);
    // The window's bytes from `offset` on, refilled there when fewer than `atLeast` are held; empty when
    // `atLeast` cannot be had.
    platform::Bytes rest(uint64_t offset, size_t atLeast);

    const CandidateRead& read_;
    const CandidateView* view_;
    uint64_t limit_;
    SearchMemo* memo_;
    uint64_t origin_;
    std::vector<uint8_t> window_;
    // The window's bytes: in `window_`, or where the view holds them.
    const uint8_t* bytes_ = nullptr;
    uint64_t windowStart_ = 0;
    size_t windowSize_ = 0;
};

}  // namespace vdrec::raw
