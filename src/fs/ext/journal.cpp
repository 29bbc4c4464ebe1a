#include "fs/ext/journal.h"

#include <algorithm>
#include <memory>
#include <new>
#include <unordered_set>

#include "platform/bulk_allocator.h"
#include "platform/crc32.h"

namespace vdrec::fs::ext {

namespace {

constexpr uint32_t kDescriptorBlock = 1;
constexpr uint32_t kCommitBlock = 2;
constexpr uint32_t kSuperblockV1 = 3;
constexpr uint32_t kSuperblockV2 = 4;
constexpr uint32_t kRevokeBlock = 5;

constexpr uint32_t kCompatChecksum = 0x1;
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
constexpr size_t kCommitChecksumAt = 16;  // h_chksum[0]
constexpr uint8_t kCommitCrc32 = 1;       // h_chksum_type of a version 1 checksum

// Log blocks read at once when the log is too long to hold: few reads, a buffer of bounded size.
constexpr uint64_t kChunkBlocks = 64;
// A log with version 1 checksums up to this long is held whole while its chains are walked.
constexpr uint64_t kHeldLogBytes = 128ull << 20;
// Log blocks between two wanted copies that are read over rather than split into two reads.
constexpr uint64_t kReadOverBlocks = 16;

struct Header {
    uint64_t position = 0;
    uint32_t type = 0;
    uint32_t sequence = 0;
    uint32_t firstTag = 0;  // descriptors: their tags in the tag pool
    uint32_t tagCount = 0;
    bool checksumOk = true;  // descriptor tail or commit checksum (v2/v3)
    uint32_t commitCrc = 0;  // commits, checksums v1: the stored CRC-32
    bool hasCommitCrc = false;
};

struct ByBlock {
    bool operator()(const JournalCopy& copy, uint64_t block) const { return copy.block < block; }
    bool operator()(uint64_t block, const JournalCopy& copy) const { return block < copy.block; }
};

struct HeldLogFree {
    size_t bytes = 0;
    void operator()(std::byte* block) const { platform::freeBulk(block, bytes); }
};

struct Tag {
    uint64_t block = 0;
    bool escaped = false;
    uint32_t checksum = 0;
};

// The v2/v3 checksum of a block whose own 4-byte checksum field at `field` counts as zeros.
uint32_t blockChecksum(const JournalSuperblock& sb, platform::Bytes block, size_t field) {
    static constexpr std::byte kZeros[4]{};
    uint32_t crc = platform::crc32cRegister(block.first(field), sb.checksumSeed);
    crc = platform::crc32cRegister(platform::Bytes(kZeros, 4), crc);
    return platform::crc32cRegister(block.subspan(field + 4), crc);
}

bool tailChecksumOk(const JournalSuperblock& sb, const platform::ByteReader& in, platform::Bytes block) {
    const size_t tail = block.size() - 4;
    return blockChecksum(sb, block, tail) == in.be32Or0(tail);
}

void readTags(const platform::ByteReader& in, const JournalSuperblock& sb, std::vector<Tag>& pool) {
    const size_t end = static_cast<size_t>(sb.blockBytes) - (sb.checksums ? 4 : 0);
    size_t at = kHeaderBytes;
    const bool wideFlags = sb.tagBytes == 16;  // checksums v3: 32-bit flags at 4
    while (at + sb.tagBytes <= end) {
        const uint32_t flags = wideFlags ? in.be32Or0(at + 4) : in.be16Or0(at + 6);
        uint64_t block = in.be32Or0(at);
        if (sb.blocks64) block |= uint64_t{in.be32Or0(at + 8)} << 32;
        const uint32_t checksum = sb.checksumsV3 ? in.be32Or0(at + 12) : sb.checksums ? in.be16Or0(at + 4) : 0;
        pool.push_back({block, (flags & kTagEscaped) != 0, checksum});
        at += sb.tagBytes;
        if ((flags & kTagSameUuid) == 0) at += kUuidBytes;
        if ((flags & kTagLastTag) != 0) break;
    }
}

void readRevokeRecords(const platform::ByteReader& in, const JournalSuperblock& sb, uint32_t sequence,
                       std::vector<std::pair<uint64_t, uint32_t>>& into) {
    const uint64_t used = in.be32Or0(12);
    const uint64_t end = sb.blockBytes - (sb.checksums ? 4 : 0);
    if (used < kRevokeHeaderBytes || used > end) return;
    const size_t record = sb.blocks64 ? 8 : 4;
    for (size_t at = kRevokeHeaderBytes; at + record <= used; at += record) {
        const uint64_t block = sb.blocks64 ? uint64_t{in.be32Or0(at)} << 32 | in.be32Or0(at + 4) : in.be32Or0(at);
        into.emplace_back(block, sequence);
    }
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
    sb.checksumsV3 = v3;
    const uint32_t compat = type == kSuperblockV2 ? in.be32Or0(36) : 0;
    // Version 1 is not used alongside the per-block checksums.
    sb.commitCrc32 = !sb.checksums && (compat & kCompatChecksum) != 0;
    if (sb.checksums) sb.checksumSeed = platform::crc32cRegister(bytes.subspan(48, kUuidBytes), 0xFFFFFFFFu);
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

CopyRead checkJournalCopy(const JournalSuperblock& sb, const JournalCopy& copy, platform::Bytes logged,
                          std::vector<std::byte>& scratch, platform::Bytes& out) {
    if (copy.hasChecksum) {
        // The tag's checksum covers the block as logged (escaped), after the transaction's number.
        std::byte sequence[4];
        for (int k = 0; k < 4; ++k) sequence[k] = static_cast<std::byte>(copy.sequence >> (24 - 8 * k));
        uint32_t crc = platform::crc32cRegister(platform::Bytes(sequence, 4), sb.checksumSeed);
        crc = platform::crc32cRegister(logged, crc);
        if (!sb.checksumsV3) crc &= 0xFFFF;
        if (crc != copy.checksum) return CopyRead::BadChecksum;
    }
    if (!copy.escaped) {
        out = logged;
        return CopyRead::Ok;
    }
    if (logged.data() != scratch.data()) scratch.assign(logged.begin(), logged.end());
    unescapeJournalCopy(scratch);
    out = platform::Bytes(scratch.data(), scratch.size());
    return CopyRead::Ok;
}

std::span<const JournalCopy> JournalLog::copiesOf(uint64_t block) const {
    const auto [from, to] = std::equal_range(copies.begin(), copies.end(), block, ByBlock{});
    return {from, to};
}

std::span<JournalCopy> JournalLog::copiesOf(uint64_t block) {
    const auto [from, to] = std::equal_range(copies.begin(), copies.end(), block, ByBlock{});
    return {from, to};
}

JournalLog readJournalLog(const JournalSuperblock& sb, uint64_t volumeBlocks, const JournalRangeReader& read,
                          const std::atomic<bool>* stop, const LoggedBlockVisitor& visit) {
    JournalLog log;
    if (sb.logBlocks <= sb.firstLogBlock || sb.blockBytes < 1024) return log;
    const size_t blockBytes = static_cast<size_t>(sb.blockBytes);
    std::vector<Header> headers;
    std::vector<Tag> tags;
    std::vector<std::pair<uint64_t, uint32_t>> revokes;  // block, revoking transaction
    // The blocks the last descriptor passed claims, for `visit`: a header ends the claim.
    uint64_t claimFrom = 0, claimEnd = 0;
    uint32_t claimTag = 0, claimSequence = 0;
    auto scanBlock = [&](uint64_t position, platform::Bytes bytes) {
        const platform::ByteReader in(bytes);
        const uint32_t type = in.be32Or0(4);
        const bool isHeader = in.be32Or0(0) == kJournalMagic &&
                              (type == kDescriptorBlock || type == kRevokeBlock || type == kCommitBlock);
        if (isHeader) claimEnd = 0;
        if (!isHeader && visit && position >= claimFrom && position < claimEnd) {
            const Tag& tag = tags[claimTag + (position - claimFrom)];
            if (tag.block < volumeBlocks) {
                JournalCopy claim{tag.block, position, claimSequence, false, tag.escaped, sb.checksums};
                claim.checksum = tag.checksum;
                visit(claim, bytes);
            }
        }
        if (!isHeader) return;
        Header header{position, type, in.be32Or0(8)};
        if (header.type == kDescriptorBlock) {
            header.checksumOk = !sb.checksums || tailChecksumOk(sb, in, bytes);
            header.firstTag = static_cast<uint32_t>(tags.size());
            if (header.checksumOk) readTags(in, sb, tags);
            header.tagCount = static_cast<uint32_t>(tags.size() - header.firstTag);
            claimFrom = position + 1;
            claimEnd = std::min(claimFrom + header.tagCount, sb.logBlocks);
            claimTag = header.firstTag;
            claimSequence = header.sequence;
        } else if (header.type == kRevokeBlock) {
            header.checksumOk = !sb.checksums || tailChecksumOk(sb, in, bytes);
            const size_t before = revokes.size();
            readRevokeRecords(in, sb, header.sequence, revokes);
            log.revokedBlocks += revokes.size() - before;
        } else {
            if (sb.checksums)
                header.checksumOk = blockChecksum(sb, bytes, kCommitChecksumAt) == in.be32Or0(kCommitChecksumAt);
            else if (sb.commitCrc32 && in.u8Or0(12) == kCommitCrc32 && in.u8Or0(13) == 4) {
                header.hasCommitCrc = true;
                header.commitCrc = in.be32Or0(kCommitChecksumAt);
            }
        }
        if (!header.checksumOk) ++log.failedChecksums;
        headers.push_back(header);
    };

    // Version 1 checksums cover whole transactions, read again block by block along their
    // chains: that log is held while it is walked. Otherwise one reused buffer streams it, as
    // fresh memory for the whole log cost the kernel more to clear than the read itself.
    std::unique_ptr<std::byte, HeldLogFree> held;
    const uint64_t logBytes = sb.logBlocks * sb.blockBytes;
    if (sb.commitCrc32 && logBytes <= kHeldLogBytes && (stop == nullptr || !stop->load())) {
        try {
            held = decltype(held)(static_cast<std::byte*>(platform::allocateBulk(static_cast<size_t>(logBytes))),
                                  HeldLogFree{static_cast<size_t>(logBytes)});
        } catch (const std::bad_alloc&) {
            // Each block is read when its chain needs it instead.
        }
        if (held && !read(0, sb.logBlocks, held.get())) held.reset();
    }
    if (held) {
        for (uint64_t p = sb.firstLogBlock; p < sb.logBlocks; ++p)
            scanBlock(p, platform::Bytes(held.get() + p * blockBytes, blockBytes));
    } else {
        std::vector<std::byte> chunk(static_cast<size_t>(kChunkBlocks * blockBytes));
        for (uint64_t first = sb.firstLogBlock; first < sb.logBlocks; first += kChunkBlocks) {
            if (stop != nullptr && stop->load()) break;
            const uint64_t count = std::min(kChunkBlocks, sb.logBlocks - first);
            if (!read(first, count, chunk.data())) continue;
            for (uint64_t k = 0; k < count; ++k)
                scanBlock(first + k, platform::Bytes(chunk.data() + k * blockBytes, blockBytes));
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
    std::vector<std::byte> scratch(blockBytes);
    // Version 1: the CRC-32 of the transaction's descriptor and data blocks, in log order.
    auto chainCrc = [&](uint32_t crc, uint64_t position) {
        platform::Bytes bytes;
        if (held)
            bytes = platform::Bytes(held.get() + position * blockBytes, blockBytes);
        else if (read(position, 1, scratch.data()))
            bytes = platform::Bytes(scratch.data(), blockBytes);
        else
            return ~crc;  // unreadable: it cannot match
        return platform::crc32BigEndianRegister(bytes, crc);
    };

    // Each descriptor's copies, one after another in one list.
    struct Walked {
        uint32_t sequence;
        bool reachedCommit;
        size_t first, end;
    };
    std::vector<Walked> walked;
    std::vector<JournalCopy> found;
    // Transactions whose commit block was reached, and (version 1) whose CRC matched on the walk
    // from their first descriptor: only that walk covers what the CRC does.
    std::unordered_set<uint32_t> sequences, reachedCommit, crcMatched;
    for (const Header& descriptor : headers) {
        if (descriptor.type != kDescriptorBlock) continue;
        sequences.insert(descriptor.sequence);
        // A descriptor failing its checksum names no block we can trust.
        if (!descriptor.checksumOk) continue;
        // A transaction is written in one sweep after its descriptor. Another header among its
        // blocks means a newer sweep started there and overwrote the rest.
        if (descriptor.tagCount >= logLength) continue;
        uint32_t crc = sb.commitCrc32 ? chainCrc(0xFFFFFFFFu, descriptor.position) : 0;
        const size_t first = found.size();
        uint64_t position = next(descriptor.position);
        bool intact = true;
        for (uint32_t t = 0; t < descriptor.tagCount; ++t, position = next(position)) {
            if (headerAt(position) != nullptr) {
                intact = false;
                break;
            }
            if (sb.commitCrc32) crc = chainCrc(crc, position);
            const Tag& tag = tags[descriptor.firstTag + t];
            if (tag.block >= volumeBlocks) continue;
            JournalCopy copy{tag.block, position, descriptor.sequence, false, tag.escaped};
            copy.hasChecksum = sb.checksums;
            copy.checksum = tag.checksum;
            found.push_back(copy);
        }
        // The transaction goes on with more descriptor or revoke blocks of its own sequence, and
        // ends at its commit block; the walk is bounded by the log's length. A commit failing its
        // checksum leaves the transaction uncommitted.
        bool committed = false;
        for (uint64_t steps = 0; intact && steps < logLength; ++steps) {
            const Header* header = headerAt(position);
            if (header == nullptr || header->sequence != descriptor.sequence || !header->checksumOk) break;
            if (header->type == kCommitBlock) {
                committed = true;
                if (!header->hasCommitCrc || header->commitCrc == crc) crcMatched.insert(descriptor.sequence);
                break;
            }
            const uint64_t skip = header->type == kDescriptorBlock ? header->tagCount : 0;
            if (skip >= logLength) break;
            if (sb.commitCrc32 && header->type == kDescriptorBlock) crc = chainCrc(crc, position);
            position = next(position);
            steps += skip;
            for (uint64_t k = 0; k < skip; ++k, position = next(position))
                if (sb.commitCrc32) crc = chainCrc(crc, position);
        }
        if (committed) reachedCommit.insert(descriptor.sequence);
        walked.push_back({descriptor.sequence, committed, first, found.size()});
    }
    held.reset();
    std::unordered_set<uint32_t> failedCrc;
    log.copies.reserve(found.size());
    for (const Walked& w : walked) {
        // Version 1 tells only that some block of the transaction is not as written: none is used.
        if (w.reachedCommit && !crcMatched.count(w.sequence)) {
            if (failedCrc.insert(w.sequence).second) ++log.failedChecksums;
            continue;
        }
        for (size_t k = w.first; k < w.end; ++k) {
            found[k].committed = w.reachedCommit;
            log.copies.push_back(found[k]);
        }
    }
    log.transactions = sequences.size();
    for (uint32_t sequence : reachedCommit) log.committed += crcMatched.count(sequence);
    std::stable_sort(log.copies.begin(), log.copies.end(), [&](const JournalCopy& a, const JournalCopy& b) {
        if (a.block != b.block) return a.block < b.block;
        if (a.committed != b.committed) return a.committed;
        return sb.rank(a.sequence) > sb.rank(b.sequence);
    });

    // Revocation is for replay: the kernel writes no copy of a block older than (or as old as)
    // a transaction that revoked it, as the block was freed then and may hold data since. Such a
    // copy is still the block as it was at its own transaction, so it stays an older state; it
    // is marked so that it is never read as the block's state from the revoke on.
    for (const auto& [block, sequence] : revokes) {
        for (JournalCopy& copy : log.copiesOf(block)) {
            if (sb.rank(sequence) < sb.rank(copy.sequence)) continue;
            if (!copy.revoked || sb.rank(sequence) < sb.rank(copy.revokedIn)) copy.revokedIn = sequence;
            copy.revoked = true;
        }
    }
    return log;
}

CopyRead readJournalCopy(const JournalSuperblock& sb, const JournalCopy& copy, const JournalRangeReader& read,
                         std::vector<std::byte>& scratch, platform::Bytes& out) {
    const size_t blockBytes = static_cast<size_t>(sb.blockBytes);
    scratch.resize(blockBytes);
    if (!read(copy.logBlock, 1, scratch.data())) return CopyRead::Unreadable;
    return checkJournalCopy(sb, copy, platform::Bytes(scratch.data(), blockBytes), scratch, out);
}

void visitJournalCopies(const JournalSuperblock& sb, const JournalLog& log, std::vector<size_t> indices,
                        const JournalRangeReader& read, const JournalCopyVisitor& visit,
                        const std::atomic<bool>* stop) {
    const size_t blockBytes = static_cast<size_t>(sb.blockBytes);
    std::erase_if(indices, [&](size_t index) { return index >= log.copies.size(); });
    std::sort(indices.begin(), indices.end(), [&](size_t a, size_t b) {
        const uint64_t pa = log.copies[a].logBlock, pb = log.copies[b].logBlock;
        return pa != pb ? pa < pb : a < b;
    });
    std::vector<std::byte> chunk, scratch;
    for (size_t at = 0; at < indices.size();) {
        if (stop != nullptr && stop->load()) return;
        // One read spans copies that lie close together: a short gap costs less to read over
        // than another read.
        const uint64_t first = log.copies[indices[at]].logBlock;
        size_t end = at + 1;
        while (end < indices.size()) {
            const uint64_t position = log.copies[indices[end]].logBlock;
            if (position - first >= kChunkBlocks || position > log.copies[indices[end - 1]].logBlock + kReadOverBlocks)
                break;
            ++end;
        }
        const uint64_t count = log.copies[indices[end - 1]].logBlock - first + 1;
        chunk.resize(static_cast<size_t>(count) * blockBytes);
        const bool whole = read(first, count, chunk.data());
        for (size_t k = at; k < end; ++k) {
            const JournalCopy& copy = log.copies[indices[k]];
            platform::Bytes bytes;
            CopyRead result;
            if (whole) {
                const auto logged = platform::Bytes(chunk.data() + (copy.logBlock - first) * blockBytes, blockBytes);
                result = checkJournalCopy(sb, copy, logged, scratch, bytes);
            } else {
                // Some block of the span is unreadable: each copy on its own tells which.
                result = readJournalCopy(sb, copy, read, scratch, bytes);
            }
            visit(indices[k], result, result == CopyRead::Ok ? bytes : platform::Bytes());
        }
        at = end;
    }
}

}  // namespace vdrec::fs::ext
