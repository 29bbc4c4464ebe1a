// Removed files brought back from the journal's older copies and from freed inodes, on volumes
// the kernel wrote (tests/fixtures/make-ext-journal.sh), and the journal's log walk on crafted
// bytes.

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "fs/ext/journal.h"
#include "fs/ext/scanned_volume.h"
#include "platform/crc32.h"
#include "platform/text_format.h"
#include "results/save_walk.h"

namespace vdrec::fs::ext {
namespace {

struct RemovedFile {
    const char* image;
    const char* path;
    uint64_t size;
    const char* sha256;
};

// From ext-journal.manifest.tsv: the files as they were copied in.
constexpr RemovedFile kRemoved[] = {
    {"ext4-journal.img", "Photos/beach.jpg", 30011, "b73d2f2bbab9e25397e37fa9ae364e54111b6b1aa894e5fd95f4d57aa36ee630"},
    {"ext4-journal.img", "Photos/2023/sunset.jpg", 9011,
     "676c9921d0ec1c6744e23b6ae1f1183f61f06d5667dd4eb04ea072720ea8f3e8"},
    {"ext4-journal.img", "Photos/2023/raw.bin", 5000,
     "1248da35a8e311e6538229b71ea423bd2abf072410cd299227b4a3f2c7a4b5b4"},
    {"ext4-journal.img", "Docs/report.txt", 2160, "9f347f34a4f5858ac8d6363999a837a67e1e31f880901ec95636e96b887a3dfd"},
    {"ext4-journal.img", "Docs/plan.txt", 11200, "61148b27c8a28bc61ec23630301aa54aaec6ca301639a31ebb8c450e36d6ab97"},
    {"ext4-journal.img", "todo.txt", 240, "d83766ca802d7c895981438b8d3aa58432a43605d44b55ece59e0bc83cf7b310"},
    {"ext3-journal.img", "Photos/beach.jpg", 30011, "b73d2f2bbab9e25397e37fa9ae364e54111b6b1aa894e5fd95f4d57aa36ee630"},
    {"ext3-journal.img", "Photos/2023/sunset.jpg", 9011,
     "676c9921d0ec1c6744e23b6ae1f1183f61f06d5667dd4eb04ea072720ea8f3e8"},
    {"ext3-journal.img", "Photos/2023/raw.bin", 5000,
     "1248da35a8e311e6538229b71ea423bd2abf072410cd299227b4a3f2c7a4b5b4"},
    {"ext3-journal.img", "Docs/report.txt", 2160, "9f347f34a4f5858ac8d6363999a837a67e1e31f880901ec95636e96b887a3dfd"},
    {"ext3-journal.img", "Docs/plan.txt", 11200, "61148b27c8a28bc61ec23630301aa54aaec6ca301639a31ebb8c450e36d6ab97"},
    {"ext3-journal.img", "todo.txt", 240, "d83766ca802d7c895981438b8d3aa58432a43605d44b55ece59e0bc83cf7b310"},
};

std::string savedDigest(ScannedVolume& volume, EntryRef entry, const test::TempDir& out) {
    static int saves = 0;
    const std::string destination = out.file(std::to_string(++saves));
    const CopyResult result = volume.adapter.saveFile(entry, destination);
    EXPECT_EQ(result.status, CopyStatus::Ok);
    return test::sha256(destination);
}

TEST(ExtJournal, RemovedFilesComeBackByteExactAtTheirPaths) {
    std::map<std::string, std::unique_ptr<ScannedVolume>> volumes;
    test::TempDir out;
    for (const RemovedFile& file : kRemoved) {
        auto& volume = volumes[file.image];
        if (!volume) volume = std::make_unique<ScannedVolume>(image(file.image));
        const auto listing = volume->listing();
        const auto it = listing.find(file.path);
        ASSERT_NE(it, listing.end()) << file.image << " " << file.path;
        EXPECT_TRUE(it->second.deleted) << file.path;
        EXPECT_EQ(it->second.size, file.size) << file.path;
        const EntryNotes notes = volume->adapter.notes(it->second.entry);
        EXPECT_EQ(notes.recovery, DataRecovery::Journal) << file.path;
        EXPECT_FALSE(notes.partlyOverwritten) << file.path;
        EXPECT_EQ(savedDigest(*volume, it->second.entry, out), file.sha256) << file.image << " " << file.path;
    }
    for (auto& [name, volume] : volumes) {
        const auto listing = volume->listing();
        // The removed folders are removed entries too; the live files are as they were.
        EXPECT_TRUE(listing.at("Photos").deleted) << name;
        EXPECT_TRUE(listing.at("Photos/2023").folder) << name;
        EXPECT_FALSE(listing.at("Docs/notes.txt").deleted) << name;
        EXPECT_FALSE(listing.at("Keep/live.txt").deleted) << name;
        // Every removed inode has its name back: nothing is left for the lost-entry folder.
        EXPECT_EQ(listing.count("ORPHAN_ENTRY"), 0u) << name;
        const JournalLog& log = volume->parser.journalLog();
        EXPECT_GT(log.transactions, 0u) << name;
        EXPECT_EQ(log.committed, log.transactions) << name;
    }
}

TEST(ExtJournal, AJournalWrappedPastTheRemovalClaimsNothing) {
    ScannedVolume volume(image("ext4-wrapped.img"));
    ASSERT_TRUE(volume.found);
    EXPECT_GT(volume.parser.journalLog().transactions, 0u);
    for (const auto& [path, listed] : volume.listing()) {
        EXPECT_FALSE(listed.deleted) << path;
        EXPECT_EQ(volume.adapter.notes(listed.entry).recovery, DataRecovery::None) << path;
    }
    EXPECT_EQ(volume.parser.recoveredCount(), 0u);
}

TEST(ExtJournal, AFileWhoseBlocksANewFileTookIsPartlyOverwrittenAndNotClaimedWhole) {
    ScannedVolume volume(image("ext4-reused.img"));
    const auto listing = volume.listing();
    ASSERT_EQ(listing.count("big.bin"), 1u);
    const Listed& big = listing.at("big.bin");
    EXPECT_TRUE(big.deleted);
    const EntryNotes notes = volume.adapter.notes(big.entry);
    EXPECT_EQ(notes.recovery, DataRecovery::Journal);
    EXPECT_TRUE(notes.partlyOverwritten);
    // Saving it as asked leaves the taken blocks as zeros and says the file is not whole.
    test::TempDir out;
    EXPECT_EQ(volume.adapter.saveFile(big.entry, out.file("big.bin")).status, CopyStatus::Short);
    // The save walk holds it back unless the user asks.
    results::SaveWalk walk(volume.adapter, volume.sink);
    EXPECT_EQ(walk.saveFile(big.entry, out.path(), "big.bin").status, results::SavedFile::Status::PartlyOverwritten);
    EXPECT_FALSE(listing.at("new.bin").deleted);
}

TEST(ExtJournal, Ext2OrphansAreListedUnderTheLostEntryFolderWithTheirData) {
    ScannedVolume volume(image("ext2-orphans.img"));
    const auto listing = volume.listing();
    struct Orphan {
        const char* extension;
        uint64_t size;
        const char* sha256;
    } orphans[] = {
        {".jpg", 6011, "f62b4611993965138dc17d562898154b725f874ca5bd1dcfacb0a09aa1700819"},
        {".txt", 4800, "a7050570d75dea8d2921ab6ffa784f2fd8558dda62a1d775f496023a603ab40d"},
    };
    test::TempDir out;
    for (const Orphan& orphan : orphans) {
        int found = 0;
        for (const auto& [path, listed] : listing) {
            if (path.rfind("ORPHAN_ENTRY/inode ", 0) != 0 || path.size() < 4 ||
                path.compare(path.size() - 4, 4, orphan.extension) != 0)
                continue;
            ++found;
            EXPECT_TRUE(listed.deleted);
            EXPECT_EQ(listed.size, orphan.size);
            EXPECT_EQ(volume.adapter.notes(listed.entry).recovery, DataRecovery::Inode);
            EXPECT_EQ(savedDigest(volume, listed.entry, out), orphan.sha256) << path;
        }
        EXPECT_EQ(found, 1) << orphan.extension;  // listed once
    }
    EXPECT_FALSE(listing.at("Keep/stay.txt").deleted);
}

// A journal of 1 KiB blocks in memory: superblock in block 0, the log from block 1.
struct CraftedJournal {
    static constexpr size_t kBlock = 1024;
    std::vector<std::byte> bytes = std::vector<std::byte>(kBlock * 20);

    void be32(size_t at, uint32_t value) {
        for (int k = 0; k < 4; ++k) bytes[at + static_cast<size_t>(k)] = static_cast<std::byte>(value >> (24 - 8 * k));
    }
    void header(size_t block, uint32_t type, uint32_t sequence) {
        be32(block * kBlock, kJournalMagic);
        be32(block * kBlock + 4, type);
        be32(block * kBlock + 8, sequence);
    }
    CraftedJournal() {
        header(0, 4, 0);
        be32(12, kBlock);
        be32(16, 20);  // log blocks
        be32(20, 1);   // first log block
        be32(24, 10);  // sequence
    }
    // A descriptor at `block` of 8-byte tags naming `targets`; the first tag carries the UUID.
    void descriptor(size_t block, uint32_t sequence, std::vector<std::pair<uint32_t, uint16_t>> targets) {
        header(block, 1, sequence);
        size_t at = block * kBlock + 12;
        for (size_t k = 0; k < targets.size(); ++k) {
            uint16_t flags = targets[k].second | (k == 0 ? 0 : 0x2) | (k + 1 == targets.size() ? 0x8 : 0);
            be32(at, targets[k].first);
            bytes[at + 6] = static_cast<std::byte>(flags >> 8);
            bytes[at + 7] = static_cast<std::byte>(flags);
            at += 8 + (k == 0 ? 16 : 0);
        }
    }
    // A revoke block at `block` naming `targets` (32-bit records).
    void revoke(size_t block, uint32_t sequence, std::vector<uint32_t> targets) {
        header(block, 5, sequence);
        be32(block * kBlock + 12, static_cast<uint32_t>(16 + 4 * targets.size()));
        for (size_t k = 0; k < targets.size(); ++k) be32(block * kBlock + 16 + 4 * k, targets[k]);
    }
    JournalLog read() const {
        const auto sb = decodeJournalSuperblock(platform::Bytes(bytes.data(), bytes.size()), kBlock);
        EXPECT_TRUE(sb.has_value());
        return readJournalLog(*sb, 1000, [&](uint64_t first, uint64_t count, std::byte* into) {
            if (first + count > bytes.size() / kBlock) return false;
            std::memcpy(into, bytes.data() + first * kBlock, count * kBlock);
            return true;
        });
    }
};

TEST(ExtJournal, LogWalkKeepsCommittedCopiesNewestFirstAndDropsOverwrittenOnes) {
    CraftedJournal journal;
    // Transaction 7: block 500 at log block 2, committed at 3.
    journal.descriptor(1, 7, {{500, 0}});
    journal.header(3, 2, 7);
    // Transaction 8: blocks 500 (escaped) and 600, committed at 7.
    journal.descriptor(4, 8, {{500, 0x1}, {600, 0}});
    journal.header(7, 2, 8);
    // Transaction 9 has no commit block: used last.
    journal.descriptor(8, 9, {{600, 0}});
    // Transaction 5's data at 12-13 was overwritten by a newer sweep starting at 13: dropped.
    journal.descriptor(11, 5, {{700, 0}, {701, 0}});
    journal.descriptor(13, 12, {{800, 0}});
    journal.header(15, 2, 12);
    // A block number past the volume names nothing.
    journal.descriptor(16, 11, {{5000, 0}});
    journal.header(18, 2, 11);

    const JournalLog log = journal.read();
    const auto block500 = log.copiesOf(500);
    ASSERT_EQ(block500.size(), 2u);
    EXPECT_EQ(block500[0].sequence, 8u);
    EXPECT_TRUE(block500[0].escaped);
    EXPECT_EQ(block500[0].logBlock, 5u);
    EXPECT_EQ(block500[1].sequence, 7u);
    const auto block600 = log.copiesOf(600);
    ASSERT_EQ(block600.size(), 2u);
    EXPECT_TRUE(block600[0].committed);
    EXPECT_EQ(block600[0].sequence, 8u);
    EXPECT_FALSE(block600[1].committed);
    EXPECT_TRUE(log.copiesOf(701).empty());
    EXPECT_TRUE(log.copiesOf(5000).empty());
    ASSERT_EQ(log.copiesOf(800).size(), 1u);
    EXPECT_EQ(log.committed, 4u);  // 7, 8, 11 and 12

    std::vector<std::byte> copy(4);
    unescapeJournalCopy(copy);
    uint32_t magic = 0;
    for (std::byte b : copy) magic = magic << 8 | std::to_integer<uint32_t>(b);
    EXPECT_EQ(magic, kJournalMagic);
}

// The walk hands over each claimed block as it passes it; a transaction running past the log's
// end onto its start is seen only after its data there, so that copy is left for a later read.
// Read later, in log order or one by one, every copy gives the same bytes.
TEST(ExtJournal, CopiesSeenDuringTheWalkAndReadLaterAreTheSame) {
    CraftedJournal journal;
    journal.descriptor(18, 9, {{710, 0}, {711, 0}});  // copies at 19 and, wrapped, at 1
    journal.header(2, 2, 9);
    journal.descriptor(3, 7, {{500, 0}, {600, 0x1}});  // copies at 4 and 5; 5 was escaped
    journal.header(6, 2, 7);
    for (size_t block : {1, 4, 5, 19})
        for (size_t k = 4; k < CraftedJournal::kBlock; ++k)
            journal.bytes[block * CraftedJournal::kBlock + k] = static_cast<std::byte>(block * 7 + k);
    const auto sb = decodeJournalSuperblock(platform::Bytes(journal.bytes.data(), journal.bytes.size()), 1024);
    ASSERT_TRUE(sb.has_value());
    const JournalRangeReader read = [&](uint64_t first, uint64_t count, std::byte* into) {
        if (first + count > journal.bytes.size() / CraftedJournal::kBlock) return false;
        std::memcpy(into, journal.bytes.data() + first * CraftedJournal::kBlock, count * CraftedJournal::kBlock);
        return true;
    };
    std::map<uint64_t, std::vector<std::byte>> seen;  // log block: bytes as they were
    std::vector<std::byte> scratch;
    const JournalLog log =
        readJournalLog(*sb, 1000, read, nullptr, [&](const JournalCopy& claim, platform::Bytes logged) {
            platform::Bytes bytes;
            ASSERT_EQ(checkJournalCopy(*sb, claim, logged, scratch, bytes), CopyRead::Ok);
            seen[claim.logBlock].assign(bytes.begin(), bytes.end());
        });
    EXPECT_EQ(log.copies.size(), 4u);
    std::vector<uint64_t> seenAt;
    for (const auto& [at, bytes] : seen) seenAt.push_back(at);
    EXPECT_EQ(seenAt, (std::vector<uint64_t>{4, 5, 19}));
    EXPECT_EQ(std::to_integer<uint32_t>(seen[5][0]), kJournalMagic >> 24);  // unescaped

    std::vector<size_t> all(log.copies.size());
    for (size_t k = 0; k < all.size(); ++k) all[k] = k;
    std::vector<uint64_t> order;
    visitJournalCopies(*sb, log, all, read, [&](size_t index, CopyRead result, platform::Bytes bytes) {
        const JournalCopy& copy = log.copies[index];
        order.push_back(copy.logBlock);
        ASSERT_EQ(result, CopyRead::Ok);
        platform::Bytes alone;
        std::vector<std::byte> own;
        ASSERT_EQ(readJournalCopy(*sb, copy, read, own, alone), CopyRead::Ok);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), alone.begin(), alone.end())) << copy.logBlock;
        if (seen.count(copy.logBlock) != 0) {
            EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), seen[copy.logBlock].begin(), seen[copy.logBlock].end()))
                << copy.logBlock;
        }
    });
    EXPECT_EQ(order, (std::vector<uint64_t>{1, 4, 5, 19}));
}

TEST(ExtJournal, ARevokeMarksTheCopiesAtOrBeforeItsTransaction) {
    CraftedJournal journal;
    journal.descriptor(1, 7, {{500, 0}, {600, 0}});  // copies at 2 and 3
    journal.header(4, 2, 7);
    journal.revoke(5, 8, {500});
    journal.descriptor(6, 8, {{700, 0}});
    journal.header(8, 2, 8);
    journal.descriptor(9, 9, {{500, 0}});  // logged again after the revoke
    journal.header(11, 2, 9);
    // The kernel skips a block revoked in the very transaction that logged it.
    journal.revoke(12, 10, {800});
    journal.descriptor(13, 10, {{800, 0}});
    journal.header(15, 2, 10);
    const JournalLog log = journal.read();
    EXPECT_EQ(log.revokedBlocks, 2u);
    struct Case {
        uint64_t block;
        uint32_t sequence;
        bool revoked;
        uint32_t revokedIn;
    } cases[] = {{500, 9, false, 0}, {500, 7, true, 8}, {600, 7, false, 0}, {700, 8, false, 0}, {800, 10, true, 10}};
    for (const Case& c : cases) {
        const auto copies = log.copiesOf(c.block);
        const auto copy =
            std::find_if(copies.begin(), copies.end(), [&](const JournalCopy& k) { return k.sequence == c.sequence; });
        ASSERT_NE(copy, copies.end()) << c.block << " " << c.sequence;
        EXPECT_EQ(copy->revoked, c.revoked) << c.block << " " << c.sequence;
        if (c.revoked) {
            EXPECT_EQ(copy->revokedIn, c.revokedIn) << c.block << " " << c.sequence;
        }
    }
}

TEST(ExtJournal, ChecksumRegistersMatchTheirCheckValues) {
    const std::string text = "123456789";
    const platform::Bytes bytes(reinterpret_cast<const std::byte*>(text.data()), text.size());
    // CRC-32C, and CRC-32/MPEG-2 (the kernel's crc32_be from 0xFFFFFFFF, as journal checksums v1).
    EXPECT_EQ(platform::crc32c(bytes), 0xE3069283u);
    EXPECT_EQ(platform::crc32BigEndianRegister(bytes, 0xFFFFFFFFu), 0x0376E6E7u);
    // The same byte by byte, over lengths taken whole and in lanes, with a tail after whole
    // 8-byte words or none, from a seed and from zero.
    for (const size_t length : {191, 192, 200, 1031, 4092, 4096, 4100}) {
        std::string longer(length, 'x');
        for (size_t k = 0; k < length; ++k) longer[k] = static_cast<char>(k * 31 + k / 7);
        const platform::Bytes some(reinterpret_cast<const std::byte*>(longer.data()), longer.size());
        for (const uint32_t seed : {0xFFFFFFFFu, 0u}) {
            uint32_t bytewise = seed;
            for (std::byte b : some) bytewise = platform::crc32cRegister(platform::Bytes(&b, 1), bytewise);
            EXPECT_EQ(platform::crc32cRegister(some, seed), bytewise) << length << " " << seed;
        }
    }
}

TEST(ExtJournal, SuperblockFeaturesChooseTheTagSize) {
    struct Case {
        uint32_t incompat;
        size_t tagBytes;
        bool blocks64;
        bool checksums;
    } cases[] = {
        {0x0, 8, false, false}, {0x2, 12, true, false},  {0x8, 10, false, true},
        {0xA, 14, true, true},  {0x10, 16, false, true}, {0x12, 16, true, true},
    };
    for (const Case& c : cases) {
        CraftedJournal journal;
        journal.be32(40, c.incompat);
        const auto sb = decodeJournalSuperblock(platform::Bytes(journal.bytes.data(), journal.bytes.size()), 1024);
        ASSERT_TRUE(sb.has_value()) << c.incompat;
        EXPECT_EQ(sb->tagBytes, c.tagBytes) << c.incompat;
        EXPECT_EQ(sb->blocks64, c.blocks64) << c.incompat;
        EXPECT_EQ(sb->checksums, c.checksums) << c.incompat;
    }
    // Another block size than the volume's, or a log that starts past its end, is no journal of it.
    CraftedJournal journal;
    EXPECT_FALSE(decodeJournalSuperblock(platform::Bytes(journal.bytes.data(), journal.bytes.size()), 4096));
    journal.be32(20, 20);
    EXPECT_FALSE(decodeJournalSuperblock(platform::Bytes(journal.bytes.data(), journal.bytes.size()), 1024));
}

// Where log block `logBlock` of the scanned volume's journal lies in its bytes.
size_t logBlockOffset(const ScannedVolume& volume, uint64_t logBlock) {
    const uint64_t blockBytes = volume.parser.superblock()->blockBytes;
    for (const BlockRun& run : volume.parser.journalBlocks().runs)
        if (logBlock >= run.logical && logBlock < run.logical + run.count)
            return static_cast<size_t>((run.physical + logBlock - run.logical) * blockBytes);
    ADD_FAILURE() << "log block " << logBlock << " is not mapped";
    return 0;
}

bool hasChecksumMessage(const ScannedVolume& volume) {
    for (const std::string& m : volume.sink.messages())
        if (m.rfind("Journal blocks failing their checksums", 0) == 0) return true;
    return false;
}

// ext4-journal.img's log as the kernel wrote it (debugfs logdump -O): transaction A is the
// descriptor at log block 1, copies at 2-12 (10: block 1163, the folder block of Photos) and its
// commit at 13; transaction B (the removals) is a revoke block at 14 naming 1163 and 1164 (the
// removed folders' blocks), the descriptor at 15, copies at 16-23 and the commit at 24.
TEST(ExtJournal, RevokedCopiesStayOlderStatesOfTheirBlocks) {
    struct Case {
        const char* image;
        std::vector<uint64_t> revoked;
    } cases[] = {{"ext4-journal.img", {1163, 1164}}, {"ext3-journal.img", {1320, 1321, 1322}}};
    for (const Case& c : cases) {
        ScannedVolume volume(image(c.image));
        const JournalLog& log = volume.parser.journalLog();
        EXPECT_EQ(log.revokedBlocks, c.revoked.size()) << c.image;
        for (uint64_t block : c.revoked) {
            const auto copies = log.copiesOf(block);
            ASSERT_FALSE(copies.empty()) << c.image << " " << block;
            for (const JournalCopy& copy : copies) {
                EXPECT_TRUE(copy.revoked) << c.image << " " << block;
                EXPECT_GT(copy.revokedIn, copy.sequence) << c.image << " " << block;
            }
        }
        // The revoked folder blocks still name what they held before the removal.
        const auto listing = volume.listing();
        EXPECT_EQ(listing.count("Photos/beach.jpg"), 1u) << c.image;
        EXPECT_EQ(listing.count("Photos/2023/sunset.jpg"), 1u) << c.image;
    }
}

TEST(ExtJournal, ChecksumsV3LeaveOutWhatFailsThem) {
    const auto clean = image("ext4-journal.img");
    const ScannedVolume cleanVolume(clean);
    constexpr size_t kBlock = 4096;
    struct Case {
        const char* what;
        size_t logBlock;  // 0: nothing corrupted
        size_t offset;
        uint64_t committed;
        bool beachAtItsPath;
    } cases[] = {
        {"nothing", 0, 0, 2, true},
        // The copy's tag checksum fails: Photos' names are gone, its files go nameless.
        {"a copy of Photos' folder block", 10, 100, 2, false},
        // The descriptor's tail fails: nothing of transaction A is used.
        {"A's descriptor", 1, kBlock - 100, 1, false},
        // The commit fails: A is used as a transaction without its commit, after committed ones.
        {"A's commit", 13, 200, 1, true},
        // A revoke block failing still narrows what is used, never widens it.
        {"B's revoke block", 14, 200, 2, true},
    };
    for (const Case& c : cases) {
        auto bytes = clean;
        if (c.logBlock != 0) bytes[logBlockOffset(cleanVolume, c.logBlock) + c.offset] ^= 0x5A;
        ScannedVolume volume(std::move(bytes));
        const JournalLog& log = volume.parser.journalLog();
        EXPECT_EQ(log.transactions, 2u) << c.what;
        EXPECT_EQ(log.committed, c.committed) << c.what;
        EXPECT_EQ(hasChecksumMessage(volume), c.logBlock != 0) << c.what;
        EXPECT_EQ(volume.listing().count("Photos/beach.jpg"), c.beachAtItsPath ? 1u : 0u) << c.what;
        // What the other copies give is still there.
        EXPECT_FALSE(volume.listing().at("Keep/live.txt").deleted) << c.what;
        if (c.logBlock == 14) {
            ASSERT_FALSE(log.copiesOf(1163).empty());
            EXPECT_TRUE(log.copiesOf(1163).front().revoked);
        }
    }
}

// ext4-journal-crc32.img: transaction A (notes.txt copied in) is the descriptor at log block 1,
// copies at 2-9, commit at 10; transaction B (its removal) 11-19. Checksums version 1: only a
// CRC-32 of each transaction in its commit block.
TEST(ExtJournal, ChecksumV1DropsATransactionWhoseCrcFails) {
    const auto clean = image("ext4-journal-crc32.img");
    const ScannedVolume cleanVolume(clean);
    struct Case {
        const char* what;
        size_t logBlock;  // 0: nothing corrupted
        bool notesBack;
    } cases[] = {{"nothing", 0, true}, {"a copy of A", 3, false}, {"A's descriptor", 1, false}};
    for (const Case& c : cases) {
        auto bytes = clean;
        if (c.logBlock != 0) bytes[logBlockOffset(cleanVolume, c.logBlock) + 600] ^= 0x5A;
        ScannedVolume volume(std::move(bytes));
        const JournalLog& log = volume.parser.journalLog();
        EXPECT_EQ(log.transactions, 2u) << c.what;
        EXPECT_EQ(log.committed, c.logBlock == 0 ? 2u : 1u) << c.what;
        EXPECT_EQ(hasChecksumMessage(volume), c.logBlock != 0) << c.what;
        const auto listing = volume.listing();
        EXPECT_FALSE(listing.at("keep.txt").deleted) << c.what;
        ASSERT_EQ(listing.count("notes.txt"), c.notesBack ? 1u : 0u) << c.what;
        if (!c.notesBack) continue;
        EXPECT_TRUE(listing.at("notes.txt").deleted);
        test::TempDir out;
        std::string expected;
        for (int k = 1; k <= 40; ++k) expected += platform::format("notes line %05d\n", k);
        EXPECT_EQ(saved(volume, "notes.txt", out), expected);
    }
}

TEST(ExtJournal, AnExternalJournalIsNamedAndNotRead) {
    auto bytes = image("ext4-journal.img");
    // s_journal_inum 0 with the journal feature: the journal lies on another device.
    std::memset(bytes.data() + 1024 + 224, 0, 4);
    ScannedVolume volume(std::move(bytes));
    ASSERT_TRUE(volume.found);
    const auto messages = volume.sink.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0],
              "This volume keeps its journal on another device: its removed files are not looked for there.");
    EXPECT_EQ(volume.listing().count("Photos"), 0u);
    EXPECT_FALSE(volume.listing().at("Keep/live.txt").deleted);
}

}  // namespace
}  // namespace vdrec::fs::ext
