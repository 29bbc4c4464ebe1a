#include "raw/lengths/candidate_buffer.h"

#include <algorithm>
#include <cstring>

namespace vdrec::raw {

namespace {

// More first bytes than one in this many bytes of a window make memchr slower than memmem there.
constexpr size_t kDenseFirstByte = 64;

}  // namespace

CandidateBuffer::CandidateBuffer(const CandidateRead& read, uint64_t limit, const CandidateView* view, SearchMemo* memo,
                                 uint64_t origin)
    : read_(read), view_(view && *view ? view : nullptr), limit_(limit), memo_(memo), origin_(origin) {}

bool CandidateBuffer::fill(uint64_t offset, size_t atLeast) {
    if (offset >= limit_ || atLeast > kWindow || limit_ - offset < atLeast) return false;
    if (view_) {
        const std::span<const uint8_t> held = (*view_)(offset);
        const size_t usable = static_cast<size_t>(std::min<uint64_t>(held.size(), limit_ - offset));
        if (usable >= atLeast) {
            bytes_ = held.data();
            windowStart_ = offset;
            windowSize_ = usable;
            return true;
        }
    }
    // Allocated on the first copy only: most candidates are passed over after a few bytes.
    if (window_.empty()) window_.resize(kWindow);
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kWindow, limit_ - offset));
    const size_t got = read_(offset, window_.data(), want);
    bytes_ = window_.data();
    windowStart_ = offset;
    windowSize_ = std::min(got, want);  // a reader that claims more than it was asked for is not trusted
    return windowSize_ >= atLeast;
}

std::optional<platform::ByteReader> CandidateBuffer::at(uint64_t offset, size_t length) {
    if (length == 0 || length > kWindow || offset >= limit_ || limit_ - offset < length) return std::nullopt;
    const bool inside = offset >= windowStart_ && offset - windowStart_ <= windowSize_ &&
                        windowSize_ - (offset - windowStart_) >= length;
    if (!inside && !fill(offset, length)) return std::nullopt;
    const size_t skip = static_cast<size_t>(offset - windowStart_);
    return platform::ByteReader(platform::asBytes(bytes_ + skip, length));
}

platform::Bytes CandidateBuffer::rest(uint64_t offset, size_t atLeast) {
    const bool inside = offset >= windowStart_ && offset - windowStart_ <= windowSize_ &&
                        windowSize_ - (offset - windowStart_) >= atLeast;
    if (!inside && !fill(offset, atLeast)) return {};
    const size_t skip = static_cast<size_t>(offset - windowStart_);
    return platform::asBytes(bytes_ + skip, windowSize_ - skip);
}

platform::Bytes CandidateBuffer::from(uint64_t offset) { return rest(offset, 1); }

bool CandidateBuffer::peek(uint64_t offset, std::span<uint8_t> into) {
    if (into.empty() || into.size() > kWindow || offset >= limit_ || limit_ - offset < into.size()) return false;
    if (offset >= windowStart_ && offset - windowStart_ <= windowSize_ &&
        windowSize_ - (offset - windowStart_) >= into.size()) {
        std::memcpy(into.data(), bytes_ + (offset - windowStart_), into.size());
        return true;
    }
    if (view_) {
        const std::span<const uint8_t> held = (*view_)(offset);
        if (held.size() >= into.size()) {
            std::memcpy(into.data(), held.data(), into.size());
            return true;
        }
    }
    return read_(offset, into.data(), into.size()) == into.size();
}

std::optional<uint64_t> CandidateBuffer::find(uint64_t from, uint64_t end, std::string_view pattern) {
    if (pattern.empty() || pattern.size() > kWindow / 2) return std::nullopt;
    end = std::min(end, limit_);
    if (memo_ == nullptr || from >= end || origin_ > UINT64_MAX - end) return search(from, end, pattern);
    const uint64_t first = origin_ + from;
    const uint64_t last = origin_ + end;
    SearchMemo::Search* known = memo_->find(pattern, first);
    if (known != nullptr && known->from <= first) {
        if (known->hit && *known->hit >= first) {
            if (last - *known->hit >= pattern.size()) return *known->hit - origin_;
            return std::nullopt;
        }
        if (!known->hit && first <= known->end) {
            if (last <= known->end) return std::nullopt;
            // Only what lies past the recorded search, and a pattern straddling its end, is new.
            const uint64_t resume = std::max(first, known->end - std::min<uint64_t>(known->end, pattern.size() - 1));
            const std::optional<uint64_t> hit = search(resume - origin_, end, pattern);
            known->end = last;
            if (hit) known->hit = origin_ + *hit;
            return hit;
        }
    }
    const std::optional<uint64_t> hit = search(from, end, pattern);
    SearchMemo::Search& recorded = memo_->record(pattern);
    recorded.from = first;
    recorded.end = last;
    recorded.hit = hit ? std::optional<uint64_t>(origin_ + *hit) : std::nullopt;
    return hit;
}

std::optional<uint64_t> CandidateBuffer::search(uint64_t from, uint64_t end, std::string_view pattern) {
    uint64_t position = from;
    while (position < end && end - position >= pattern.size()) {
        // Refill at `position` whenever fewer than a pattern's length remain, so a match never straddles windows.
        const platform::Bytes bytes = rest(position, pattern.size());
        if (bytes.size() < pattern.size()) return std::nullopt;
        const size_t span = static_cast<size_t>(std::min<uint64_t>(bytes.size(), end - position));
        // The first byte by memchr, then the rest compared: in compressed data, where the patterns' bytes
        // are as rare as any, this runs many times faster than memmem. Where the first byte is common
        // (text, a run of it), memmem takes the rest of the window, so no input makes the search slow.
        const auto* text = reinterpret_cast<const uint8_t*>(bytes.data());
        const size_t starts = span - pattern.size() + 1;  // where the whole pattern fits
        size_t misses = 0;
        for (size_t k = 0; k < starts; ++k) {
            if (++misses > starts / kDenseFirstByte + 16) {
                const void* hit = memmem(text + k, span - k, pattern.data(), pattern.size());
                if (hit != nullptr) return position + static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - text);
                break;
            }
            const void* hit = std::memchr(text + k, static_cast<unsigned char>(pattern[0]), starts - k);
            if (hit == nullptr) break;
            k = static_cast<size_t>(static_cast<const uint8_t*>(hit) - text);
            if (std::memcmp(text + k + 1, pattern.data() + 1, pattern.size() - 1) == 0) return position + k;
        }
        position += starts;
    }
    return std::nullopt;
}

}  // namespace vdrec::raw
