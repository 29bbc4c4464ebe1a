/*
 * Builds one group per distinct start offset, each with a 65536-bit table of possible first-byte
 * pairs and 256 buckets of signature ids keyed by first byte. matches() tests a group's pair bit
 * first and runs startsWith only on the bucket for the sector's byte at that offset. The
 * constructor also gathers the cache lines holding each group's first two bytes, for prefetch().
 * The index keeps a reference to the signature vector and uses ids as positions in it, so that
 * vector must outlive the index and keep its order.
 */
#include "raw/start_index.h"

#include <algorithm>

namespace vdrec::raw {

namespace {

constexpr uint8_t kWildcard = 0x2A;

}  // namespace

StartIndex::StartIndex(const std::vector<Signature>& signatures) : signatures_(signatures) {
    for (const Signature& signature : signatures) {
        // A one-byte start would match a large share of all sectors; such signatures never match.
        if (signature.start.size() < 2) continue;
        auto group = std::find_if(groups_.begin(), groups_.end(),
                                  [&](const OffsetGroup& g) { return g.offset == signature.startOffset; });
        if (group == groups_.end()) {
            groups_.push_back(OffsetGroup{signature.startOffset, {}, {}});
            group = groups_.end() - 1;
        }
        const uint8_t first = signature.start[0];
        const uint8_t second = signature.start[1];
        // A wildcard first byte puts the id into all 256 buckets and sets the pair bit for every
        // first byte that goes with the second.
        for (unsigned byte = 0; byte < 256; ++byte) {
            if (first != kWildcard && first != byte) continue;
            group->buckets[byte].push_back(static_cast<uint32_t>(signature.id));
            for (unsigned next = 0; next < 256; ++next) {
                if (second != kWildcard && second != next) continue;
                // First byte low, second byte high: bytes 0x01 0x02 give pair 0x0201 = 513, which
                // is bit 1 of word 8.
                const unsigned pair = byte | next << 8;
                group->pairs[pair / 64] |= uint64_t{1} << (pair % 64);
            }
        }
    }
    constexpr uint32_t kLine = 64;
    for (const OffsetGroup& group : groups_)
        for (uint32_t line : {group.offset / kLine * kLine, (group.offset + 1) / kLine * kLine})
            if (std::find(lines_.begin(), lines_.end(), line) == lines_.end()) lines_.push_back(line);
}

bool StartIndex::startsWith(const Signature& signature, const uint8_t* sector) {
    // Starts shorter than two bytes, or starts running past the sector's end, are rejected here,
    // so the loop never reads beyond kCarveSectorSize bytes.
    if (signature.start.size() < 2 || signature.startOffset + signature.start.size() > kCarveSectorSize) return false;
    const uint8_t* at = sector + signature.startOffset;
    for (size_t k = 0; k < signature.start.size(); ++k)
        if (signature.start[k] != kWildcard && signature.start[k] != at[k]) return false;
    return true;
}

void StartIndex::matches(const uint8_t* sector, std::vector<size_t>& into) const {
    into.clear();
    for (const OffsetGroup& group : groups_) {
        // Every start is at least two bytes long and ends inside the sector.
        const unsigned pair = sector[group.offset] | sector[group.offset + 1] << 8;
        if ((group.pairs[pair / 64] >> (pair % 64) & 1) == 0) continue;
        for (uint32_t id : group.buckets[sector[group.offset]])
            if (startsWith(signatures_[id], sector)) into.push_back(id);
    }
    // Ids arrive group by group, so with several groups they are sorted back into signature order.
    // A single group's bucket already holds them in the order the signatures were listed.
    if (groups_.size() > 1) std::sort(into.begin(), into.end());
}

}  // namespace vdrec::raw
