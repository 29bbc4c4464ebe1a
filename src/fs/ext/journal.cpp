#include "fs/ext/journal.h"

#include <algorithm>
#include <unordered_set>

namespace vdrec::fs::ext {

namespace {

constexpr uint32_t kDescriptorBlock = 1;
constexpr uint32_t kCommitBlock = 2;
constexpr uint32_t kSuperblockV1 = 3;
constexpr uint32_t kSuperblockV2 = 4;
constexpr uint32_t kRevokeBlock = 5;

constexpr uint32_t kIncompat64Bit = 0x2;
constexpr uint32_t kIncompatChecksumV2 = 0x8;
constexpr uint32_t kIncompatChecksumV3 = 0x10;
constexpr uint32_t kIncompatFastCommit = 0x20;
// Fast-commit blocks at the journal's end when the superblock names no count.
constexpr uint32_t kDefaultFastCommitBlocks = 256;

constexpr uint32_t kTagEscaped = 0x1;
constexpr uint32_t kTagSameUuid = 0x2;
constexpr uint32_t kTagLastTag = 0x8;
constexpr size_t kUuidBytes = 16;
constexpr size_t kHeaderBytes = 12;
constexpr size_t kRevokeHeaderBytes = 16;

// Log blocks read at once: few reads, a buffer of bounded size.
constexpr uint64_t kChunkBlocks = 256;

struct Header {
    uint64_t position = 0;
    uint32_t type = 0;
    uint32_t sequence = 0;
    uint32_t firstTag = 0;  // descriptors: their tags in the tag pool
    uint32_t tagCount = 0;
};

struct Tag {
    uint64_t block = 0;
    bool escaped = false;
};

void readTags(const platform::ByteReader& in, const JournalSuperblock& sb, std::vector<Tag>& pool) {
    const size_t end = static_cast<size_t>(sb.blockBytes) - (sb.checksums ? 4 : 0);
    size_t at = kHeaderBytes;
    const bool wideFlags = sb.tagBytes == 16;  // checksums v3: 32-bit flags at 4
    while (at + sb.tagBytes <= end) {
        const uint32_t flags = wideFlags ? in.be32Or0(at + 4) : in.be16Or0(at + 6);
        uint64_t block = in.be32Or0(at);
        if (sb.blocks64) block |= uint64_t{in.be32Or0(at + 8)} << 32;
        pool.push_back({block, (flags & kTagEscaped) != 0});
        at += sb.tagBytes;
        if ((flags & kTagSameUuid) == 0) at += kUuidBytes;
        if ((flags & kTagLastTag) != 0) break;
    }
}

uint64_t revokeRecords(const platform::ByteReader& in, const JournalSuperblock& sb) {
    const uint64_t used = in.be32Or0(12);
    const uint64_t end = sb.blockBytes - (sb.checksums ? 4 : 0);
    if (used < kRevokeHeaderBytes || used > end) return 0;
    return (used - kRevokeHeaderBytes) / (sb.blocks64 ? 8 : 4);
}

}  // namespace

std::optional<JournalSuperblock> decodeJournalSuperblock(platform::Bytes bytes, uint64_t blockBytes) {
    const platform::ByteReader in(bytes);
    if (!in.has(0, 1024) || in.be32Or0(0) != kJournalMagic) return std::nullopt;
    const uint32_t type = in.be32Or0(4);
    if (type != kSuperblockV1 && type != kSuperblockV2) return std::nullopt;
    JournalSuperblock sb;
    sb.blockBytes = in.be32Or0(12);
    sb.logBlocks = in.be32Or0(16);
    sb.firstLogBlock = in.be32Or0(20);
    sb.sequence = in.be32Or0(24);
    // The log is read in the file system's blocks; a journal of another block size is not this one's.
    if (sb.blockBytes != blockBytes || sb.firstLogBlock == 0 || sb.firstLogBlock >= sb.logBlocks) return std::nullopt;
    const uint32_t incompat = type == kSuperblockV2 ? in.be32Or0(40) : 0;
    sb.blocks64 = (incompat & kIncompat64Bit) != 0;
    const bool v3 = (incompat & kIncompatChecksumV3) != 0;
    const bool v2 = (incompat & kIncompatChecksumV2) != 0;
    sb.checksums = v2 || v3;
    if (v3)
        sb.tagBytes = 16;
    else
        sb.tagBytes = (v2 ? 14 : 12) - (sb.blocks64 ? 0 : 4);
    if ((incompat & kIncompatFastCommit) != 0) {
        // The fast-commit area at the end is not part of the log.
        uint64_t fastCommit = in.be32Or0(84);
        if (fastCommit == 0) fastCommit = kDefaultFastCommitBlocks;
        if (fastCommit >= sb.logBlocks - sb.firstLogBlock) return std::nullopt;
        sb.logBlocks -= fastCommit;
    }
    return sb;
}

void unescapeJournalCopy(std::span<std::byte> block) {
    if (block.size() < 4) return;
    for (int k = 0; k < 4; ++k) block[static_cast<size_t>(k)] = static_cast<std::byte>(kJournalMagic >> (24 - 8 * k));
}

JournalLog readJournalLog(const JournalSuperblock& sb, uint64_t volumeBlocks, const JournalRangeReader& read,
                          const std::atomic<bool>* stop) {
    JournalLog log;
    if (sb.logBlocks <= sb.firstLogBlock || sb.blockBytes < 1024) return log;
    std::vector<Header> headers;
    std::vector<Tag> tags;
    std::vector<std::byte> chunk;
    const size_t blockBytes = static_cast<size_t>(sb.blockBytes);
    for (uint64_t first = sb.firstLogBlock; first < sb.logBlocks; first += kChunkBlocks) {
        if (stop != nullptr && stop->load()) break;
        const uint64_t count = std::min(kChunkBlocks, sb.logBlocks - first);
        if (!read(first, count, chunk) || chunk.size() < count * blockBytes) continue;
        for (uint64_t k = 0; k < count; ++k) {
            const platform::ByteReader in(platform::Bytes(chunk.data() + k * blockBytes, blockBytes));
            if (in.be32Or0(0) != kJournalMagic) continue;
            Header header{first + k, in.be32Or0(4), in.be32Or0(8), 0, 0};
            if (header.type == kDescriptorBlock) {
                header.firstTag = static_cast<uint32_t>(tags.size());
                readTags(in, sb, tags);
                header.tagCount = static_cast<uint32_t>(tags.size() - header.firstTag);
            } else if (header.type == kRevokeBlock) {
                log.revokedBlocks += revokeRecords(in, sb);
            } else if (header.type != kCommitBlock) {
                continue;
            }
            headers.push_back(header);
        }
    }

    // Headers are in position order: found by binary search.
    auto headerAt = [&](uint64_t position) -> const Header* {
        const auto it = std::lower_bound(headers.begin(), headers.end(), position,
                                         [](const Header& h, uint64_t p) { return h.position < p; });
        return it != headers.end() && it->position == position ? &*it : nullptr;
    };
    auto next = [&](uint64_t position) { return position + 1 < sb.logBlocks ? position + 1 : sb.firstLogBlock; };
    const uint64_t logLength = sb.logBlocks - sb.firstLogBlock;

    std::unordered_set<uint32_t> sequences, committedSequences;
    for (const Header& descriptor : headers) {
        if (descriptor.type != kDescriptorBlock) continue;
        sequences.insert(descriptor.sequence);
        // A transaction is written in one sweep after its descriptor. Another header among its
        // blocks means a newer sweep started there and overwrote the rest.
        if (descriptor.tagCount >= logLength) continue;
        std::vector<std::pair<uint64_t, JournalCopy>> found;
        uint64_t position = next(descriptor.position);
        bool intact = true;
        for (uint32_t t = 0; t < descriptor.tagCount; ++t, position = next(position)) {
            if (headerAt(position) != nullptr) {
                intact = false;
                break;
            }
            const Tag& tag = tags[descriptor.firstTag + t];
            if (tag.block >= volumeBlocks) continue;
            found.push_back({tag.block, JournalCopy{position, descriptor.sequence, false, tag.escaped}});
        }
        // The transaction goes on with more descriptor or revoke blocks of its own sequence, and
        // ends at its commit block; the walk is bounded by the log's length.
        bool committed = false;
        for (uint64_t steps = 0; intact && steps < logLength; ++steps) {
            const Header* header = headerAt(position);
            if (header == nullptr || header->sequence != descriptor.sequence) break;
            if (header->type == kCommitBlock) {
                committed = true;
                break;
            }
            const uint64_t skip = header->type == kDescriptorBlock ? header->tagCount : 0;
            if (skip >= logLength) break;
            position = next(position);
            steps += skip;
            for (uint64_t k = 0; k < skip; ++k) position = next(position);
        }
        if (committed) committedSequences.insert(descriptor.sequence);
        for (auto& [block, copy] : found) {
            copy.committed = committed;
            log.copies[block].push_back(copy);
        }
    }
    log.transactions = sequences.size();
    log.committed = committedSequences.size();
    for (auto& [block, list] : log.copies)
        std::stable_sort(list.begin(), list.end(), [&](const JournalCopy& a, const JournalCopy& b) {
            if (a.committed != b.committed) return a.committed;
            return sb.rank(a.sequence) > sb.rank(b.sequence);
        });
    return log;
}

}  // namespace vdrec::fs::ext
