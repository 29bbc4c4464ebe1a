#pragma once
// The ext3/ext4 journal (jbd2): its superblock, and an index of the file-system blocks whose
// older copies the log still holds. Every descriptor, revoke and commit block physically present
// is read, whether or not the journal is logically empty: a cleanly unmounted volume keeps its
// old transactions until newer ones overwrite them.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/byte_reader.h"

namespace vdrec::fs::ext {

inline constexpr uint32_t kJournalMagic = 0xC03B3998;

struct JournalSuperblock {
    uint64_t blockBytes = 0;
    uint64_t logBlocks = 0;      // s_maxlen: the journal's length in blocks
    uint64_t firstLogBlock = 0;  // s_first: the log's first block (after the superblock)
    uint32_t sequence = 0;       // s_sequence: the oldest transaction in the log, or the next one
    bool blocks64 = false;       // tags and revoke records carry 64-bit block numbers
    bool checksums = false;      // checksums v2 or v3: descriptor and revoke blocks end in a 4-byte tail
    bool checksumsV3 = false;    // tags hold a 32-bit checksum of their block (v2: its low 16 bits)
    bool commitCrc32 = false;    // checksums v1: the commit block holds a CRC-32 of its transaction
    uint32_t checksumSeed = 0;   // v2/v3: CRC-32C of the journal's UUID, which every checksum starts from
    size_t tagBytes = 8;         // one block tag without the 16-byte UUID that may follow it

    // Orders sequence numbers, which wrap, around the superblock's: larger is newer.
    uint32_t rank(uint32_t transaction) const { return transaction - (sequence - 0x80000000u); }
};

// Nullopt unless the bytes are a jbd2 superblock (v1 or v2) whose geometry a log can have, with
// `blockBytes` the file system's block size.
std::optional<JournalSuperblock> decodeJournalSuperblock(platform::Bytes bytes, uint64_t blockBytes);

// One older copy of a file-system block, held in the log.
struct JournalCopy {
    uint64_t block = 0;        // the file-system block it is a copy of
    uint64_t logBlock = 0;     // where in the journal the copy lies
    uint32_t sequence = 0;     // its transaction
    bool committed = false;    // the transaction's commit block follows it
    bool escaped = false;      // its first four bytes held the journal's magic and were written as zeros
    bool hasChecksum = false;  // checksums v2/v3: `checksum` is its tag's checksum of the logged bytes
    // A transaction at or after this copy's revoked the block: the copy is an older state of it,
    // never its state from `revokedIn` on (the block was freed then and may hold anything since).
    bool revoked = false;
    uint32_t revokedIn = 0;
    uint32_t checksum = 0;
};

struct JournalLog {
    // Every copy, by file-system block; each block's copies in the order they are trusted:
    // committed transactions newest first, then those without a commit block, newest first.
    std::vector<JournalCopy> copies;
    uint64_t transactions = 0;   // distinct sequences that wrote a descriptor block
    uint64_t committed = 0;      // of those, the ones whose commit block follows them
    uint64_t revokedBlocks = 0;  // records in revoke blocks
    // Descriptor, revoke and commit blocks whose checksum failed, and (version 1) transactions
    // whose CRC failed: a descriptor's copies are not used, a commit does not count, a version 1
    // transaction gives no copy, a revoke still applies (it only narrows what is used).
    uint64_t failedChecksums = 0;

    // The copies of one file-system block, in the order they are trusted; empty when none.
    std::span<const JournalCopy> copiesOf(uint64_t block) const;
    std::span<JournalCopy> copiesOf(uint64_t block);
};

enum class CopyRead { Ok, Unreadable, BadChecksum };

// Reads `count` consecutive log blocks from `first` into `into`, which holds count × block size bytes.
using JournalRangeReader = std::function<bool(uint64_t first, uint64_t count, std::byte* into)>;

// Sees log blocks as the walk passes them, with what the descriptor before them says each holds
// (`claim`: its block, sequence, escape flag and checksum; not yet whether it is committed). A claim may turn out not
// to be a copy in the end (a newer sweep overwrote the rest of its transaction); the copies of a transaction running
// past the log's end onto its start come after their data and are not seen here. `logged` is the block as it lies in
// the log: checkJournalCopy gives its bytes as they were.
using LoggedBlockVisitor = std::function<void(const JournalCopy& claim, platform::Bytes logged)>;

// Walks the whole log area once. Block numbers in tags at or past `volumeBlocks` name nothing of
// the volume and are dropped; a stop request ends the walk with what was found so far.
JournalLog readJournalLog(const JournalSuperblock& superblock, uint64_t volumeBlocks, const JournalRangeReader& read,
                          const std::atomic<bool>* stop = nullptr, const LoggedBlockVisitor& visit = nullptr);

// Puts the magic back into a copy that was escaped when it was logged.
void unescapeJournalCopy(std::span<std::byte> block);

// A copy's logged bytes checked against its tag checksum and unescaped into `scratch` when they
// need it.
CopyRead checkJournalCopy(const JournalSuperblock& superblock, const JournalCopy& copy, platform::Bytes logged,
                          std::vector<std::byte>& scratch, platform::Bytes& out);

// A copy's bytes as they were before logging, read into `scratch`. A copy whose tag checksum
// fails is BadChecksum and is not given.
CopyRead readJournalCopy(const JournalSuperblock& superblock, const JournalCopy& copy, const JournalRangeReader& read,
                         std::vector<std::byte>& scratch, platform::Bytes& out);

// Hands each of the copies at `indices` (positions in `log.copies`) to `visit` with its bytes as
// they were before logging (empty unless Ok), in log order: neighbouring copies are read together
// into one reused buffer, so a pass over thousands of copies costs a few reads and no fresh memory.
using JournalCopyVisitor = std::function<void(size_t index, CopyRead result, platform::Bytes bytes)>;
void visitJournalCopies(const JournalSuperblock& superblock, const JournalLog& log, std::vector<size_t> indices,
                        const JournalRangeReader& read, const JournalCopyVisitor& visit,
                        const std::atomic<bool>* stop = nullptr);

}  // namespace vdrec::fs::ext
