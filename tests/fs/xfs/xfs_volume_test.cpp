// The XFS parser over volumes made by mkfs.xfs and the kernel: geometry, every directory form,
// links, extent lists and B-tree forks, holes and preallocated extents.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fs/xfs/superblock.h"
#include "fs/xfs/xfs_adapter.h"
#include "fs/xfs/xfs_volume.h"
#include "image/raw_reader.h"
#include "image/wizard_state.h"
#include "platform/recording_sink.h"
#include "support/test_support.h"

namespace vdrec::fs::xfs {
namespace {

// One row of ScannedVolume::listing: whether the entry is a folder, the parser's data size for it,
// and the entry itself for later adapter calls.
struct Listed {
    bool folder = false;
    uint64_t size = 0;
    EntryRef entry = kNoEntry;
};

// Opens an in-memory image and runs the parser's scan steps, so a test only constructs it and
// checks found. The members depend on each other in declaration order: the reader uses state and
// sink, the parser uses the sink, and the adapter uses the parser. Reordering them would build a
// member from one that does not exist yet.
struct ScannedVolume {
    image::WizardState state;
    platform::RecordingSink sink;
    image::RawReader reader{state, sink};
    XfsVolume parser{sink};
    XfsAdapter adapter{parser};
    bool found = false;

    // `deep`: as deep mode scans, from a superblock copy when the primary is gone and through
    // every inode block.
    explicit ScannedVolume(std::vector<uint8_t> bytes, bool deep = false) {
        // The size is taken before bytes is moved into the memory source.
        const uint64_t size = bytes.size();
        EXPECT_TRUE(reader.openSource("volume.img", std::make_unique<platform::MemorySource>(std::move(bytes))));
        // The whole image, from offset 0 to its end, is treated as the volume.
        parser.attachVolume(image::DeviceSlice::toEnd(reader, 0), size);
        // A superblock that decodes but names an unreadable reason, such as a realtime device,
        // counts as not found, so no scan runs on it.
        found =
            (parser.readSuperblock() || (deep && parser.findSuperblockCopy(size))) && parser.unreadableReason().empty();
        if (!found) return;
        // Deep mode scans every inode block. The damaged-tree test below shows that the plain read
        // finds no inode once the inode B-tree block fails its check.
        if (deep)
            parser.scanForInodes();
        else
            parser.readInodes();
        // Directories are read after the inodes, and records are linked last; listing and saving
        // are only tried after all three steps.
        parser.readDirectories();
        parser.linkRecords();
    }

    // Walks the tree depth-first with an explicit stack and keys each entry by its slash-joined
    // path, for example "docs/album/photo-number-05.txt". If a path is seen twice, the later entry
    // wins.
    std::map<std::string, Listed> listing() const {
        std::map<std::string, Listed> out;
        std::vector<std::pair<EntryRef, std::string>> stack;
        for (EntryRef e : adapter.rootLevel()) stack.emplace_back(e, "");
        while (!stack.empty()) {
            // The pair is copied out before pop_back, which would otherwise leave the bindings
            // referring to a removed element.
            const auto [entry, prefix] = stack.back();
            stack.pop_back();
            const std::string path = prefix + adapter.name(entry);
            out[path] = {adapter.isFolder(entry), parser.dataSize(entry), entry};
            for (EntryRef c = adapter.firstChild(entry); c != kNoEntry; c = adapter.nextSibling(c))
                stack.emplace_back(c, path + "/");
        }
        return out;
    }

    std::string saved(const std::string& path, const test::TempDir& out) {
        const auto all = listing();
        const auto it = all.find(path);
        // Returns a marker text instead of asserting, so the test's comparison fails and shows the
        // marker.
        if (it == all.end()) return "<not listed>";
        // The file is named after the entry number, so each saved entry gets its own file in the
        // shared folder.
        const std::string destination = out.file(std::to_string(it->second.entry));
        EXPECT_EQ(adapter.saveFile(it->second.entry, destination).status, CopyStatus::Ok) << path;
        const auto bytes = test::readFile(destination);
        return std::string(bytes.begin(), bytes.end());
    }
};

std::vector<uint8_t> image(const std::string& name) { return test::readFile(test::fixture(name)); }

// Counts only direct children. For "docs", the path "docs/album" counts because no slash follows
// index 5, while "docs/album/photo-number-05.txt" does not count.
size_t childrenOf(const std::map<std::string, Listed>& listing, const std::string& folder) {
    size_t count = 0;
    for (const auto& [path, listed] : listing)
        if (path.rfind(folder + "/", 0) == 0 && path.find('/', folder.size() + 1) == std::string::npos) ++count;
    return count;
}

// The v5 and v4 fixtures differ in version, inode size, group count and feature flags, but share
// block, sector and directory block sizes.
TEST(XfsSuperblock, GeometryOfEachVersion) {
    struct Case {
        const char* image;
        int version;
        uint64_t inodeBytes, agCount;
        bool bigTimestamps, sparseInodes;
    };
    for (const Case& c : {Case{"xfs.img", 5, 512, 1, true, true}, Case{"xfs-v4.img", 4, 256, 2, false, false}}) {
        const auto bytes = image(c.image);
        // Only the first 4096 bytes are decoded, where the primary superblock sits.
        const auto sb = decodeSuperblock(platform::asBytes(bytes.data(), 4096));
        ASSERT_TRUE(sb) << c.image;
        EXPECT_EQ(sb->version, c.version) << c.image;
        EXPECT_EQ(sb->blockBytes, 4096u);
        EXPECT_EQ(sb->sectorBytes, 512u);
        EXPECT_EQ(sb->directoryBlockBytes, 4096u);
        EXPECT_EQ(sb->inodeBytes, c.inodeBytes) << c.image;
        EXPECT_EQ(sb->agCount, c.agCount) << c.image;
        EXPECT_TRUE(sb->fileTypes) << c.image;
        EXPECT_EQ(sb->bigTimestamps, c.bigTimestamps) << c.image;
        EXPECT_EQ(sb->sparseInodes, c.sparseInodes) << c.image;
        EXPECT_EQ(unreadableReason(*sb), "");
    }
}

TEST(XfsSuperblock, AV5SuperblockWhoseCrcFailsIsNoneAndBadGeometryIsRefused) {
    auto bytes = image("xfs.img");
    bytes[300] ^= 1;  // inside the CRC-covered sector, past the fields
    EXPECT_FALSE(decodeSuperblock(platform::asBytes(bytes.data(), 4096)));
    auto v4 = image("xfs-v4.img");
    // The block size is 4096 = 1 << 12, so a log of 13 would mean 8192, and the decoder refuses
    // the mismatch.
    v4[120] = 13;  // block log that disagrees with the block size
    EXPECT_FALSE(decodeSuperblock(platform::asBytes(v4.data(), 4096)));
}

// These volumes still decode; the problem shows up only in unreadableReason, which ScannedVolume
// treats as not found.
TEST(XfsSuperblock, ARealtimeDeviceOrAnExternalLogIsRefusedByName) {
    auto realtime = image("xfs-v4.img");
    realtime[23] = 1;  // realtime blocks
    auto sb = decodeSuperblock(platform::asBytes(realtime.data(), 4096));
    ASSERT_TRUE(sb);
    EXPECT_NE(unreadableReason(*sb).find("realtime device"), std::string::npos);
    auto externalLog = image("xfs-v4.img");
    std::fill(externalLog.begin() + 48, externalLog.begin() + 56, 0);  // no internal log start
    sb = decodeSuperblock(platform::asBytes(externalLog.data(), 4096));
    ASSERT_TRUE(sb);
    EXPECT_NE(unreadableReason(*sb).find("log on a separate device"), std::string::npos);
}

TEST(XfsVolume, ListsFoldersOfEveryDirectoryForm) {
    ScannedVolume volume(image("xfs.img"));
    ASSERT_TRUE(volume.found);
    const auto listing = volume.listing();
    // few: short form in the inode; block: one block; leaf: data and leaf blocks; node: B-tree fork.
    EXPECT_EQ(childrenOf(listing, "few"), 3u);
    EXPECT_EQ(childrenOf(listing, "block"), 40u);
    EXPECT_EQ(childrenOf(listing, "leaf"), 300u);
    EXPECT_EQ(childrenOf(listing, "node"), 2000u);
    EXPECT_TRUE(listing.count("node/a-longer-name-in-a-node-folder-1999"));
    EXPECT_TRUE(listing.at("node").folder);
    EXPECT_EQ(listing.at("leaf/leaf-entry-150").size, 15u);
    EXPECT_EQ(volume.parser.damagedCount(), 0u);
}

TEST(XfsVolume, SavesFilesLinksAndHolesByteExact) {
    ScannedVolume volume(image("xfs.img"));
    ASSERT_TRUE(volume.found);
    const test::TempDir out;
    EXPECT_EQ(volume.saved("hello.txt", out), "hello from xfs\n");
    EXPECT_EQ(volume.saved("node/a-longer-name-in-a-node-folder-0007", out), "hello from xfs\n");
    // A symbolic link saves as its target text.
    EXPECT_EQ(volume.saved("short", out), "hello.txt");
    std::string longTarget;
    // Fifty 11-character segments joined by slashes make a 50 * 11 + 49 = 599 byte target.
    for (int k = 1; k <= 50; ++k) {
        char segment[16];
        std::snprintf(segment, sizeof segment, "segment-%03d", k);
        longTarget += (k > 1 ? "/" : "") + std::string(segment);
    }
    EXPECT_EQ(volume.saved("long-kernel", out), longTarget);  // remote: in a block of its own

    // Two hundred blocks, written odd ones first: a B-tree data fork.
    std::string fragmented;
    // Each 4096-byte block repeats its own label, such as "block 00007 ". Since 4096 / 12 is not
    // whole, the fill runs to 4104 characters and is cut back. A block saved at the wrong place
    // shows up as the wrong label; the total is 819200 bytes.
    for (int block = 0; block < 200; ++block) {
        char unit[16];
        std::snprintf(unit, sizeof unit, "block %05d ", block);
        std::string fill;
        while (fill.size() < 4096) fill += unit;
        fragmented += fill.substr(0, 4096);
    }
    // EXPECT_TRUE on == keeps gtest from printing both large strings when they differ.
    EXPECT_TRUE(volume.saved("fragmented.bin", out) == fragmented);

    // 2 MiB with 'a' in the first 4096 bytes and 'b' from 1 MiB; every other byte lies in a hole
    // and must read back as zero.
    std::string sparse(2 << 20, '\0');
    std::fill_n(sparse.begin(), 4096, 'a');
    std::fill_n(sparse.begin() + (1 << 20), 4096, 'b');
    EXPECT_TRUE(volume.saved("sparse.bin", out) == sparse);

    // 76 KiB = 77824 bytes: 'c' in the first 8192 bytes, 'd' in the last 4096 bytes from 72 KiB,
    // and zeros in between.
    std::string preallocated(76 * 1024, '\0');
    std::fill_n(preallocated.begin(), 8192, 'c');
    std::fill_n(preallocated.begin() + 72 * 1024, 4096, 'd');
    EXPECT_TRUE(volume.saved("prealloc.bin", out) == preallocated);
}

TEST(XfsVolume, ARemoteLinkBlockWithoutItsV5HeaderIsNotTakenAsTheTarget) {
    // mkfs.xfs 6.1 writes a protofile's long link without the header a v5 volume requires.
    ScannedVolume volume(image("xfs.img"));
    ASSERT_TRUE(volume.found);
    const auto listing = volume.listing();
    const test::TempDir out;
    const std::string destination = out.file("long");
    // The save must report Short rather than take the headerless block's bytes as the target and
    // report Ok.
    EXPECT_EQ(volume.adapter.saveFile(listing.at("long").entry, destination).status, CopyStatus::Short);
}

TEST(XfsVolume, ListTextsGiveTimesSizesAndModeBits) {
    ScannedVolume volume(image("xfs.img"));
    ASSERT_TRUE(volume.found);
    const auto listing = volume.listing();
    const ListTexts texts = volume.adapter.listTexts(listing.at("hello.txt").entry);
    EXPECT_EQ(texts.modified, "03/04/2024  05:06 AM");
    EXPECT_EQ(texts.attributes, "-OR-GR-UW-UR");
    // False on this v5 volume; the v4 test below expects true for the same file.
    EXPECT_FALSE(volume.adapter.notes(listing.at("hello.txt").entry).createdIsChangeTime);
}

TEST(XfsVolume, ReadsAVersion4VolumeOfTwoGroups) {
    ScannedVolume volume(image("xfs-v4.img"));
    ASSERT_TRUE(volume.found);
    const auto listing = volume.listing();
    EXPECT_EQ(childrenOf(listing, "few"), 3u);
    EXPECT_EQ(childrenOf(listing, "block"), 40u);
    const test::TempDir out;
    EXPECT_EQ(volume.saved("block/file-33", out), "hello from xfs\n");
    EXPECT_EQ(volume.saved("short", out), "hello.txt");
    EXPECT_TRUE(volume.adapter.notes(listing.at("hello.txt").entry).createdIsChangeTime);
}

TEST(XfsVolume, MetadataThatFailsItsCrcIsCountedAndNotRead) {
    auto bytes = image("xfs.img");
    uint64_t inodeAt = 0;
    {
        ScannedVolume clean(bytes);
        ASSERT_TRUE(clean.found);
        const auto number = clean.parser.record(clean.listing().at("hello.txt").entry).inode;
        inodeAt = *clean.parser.superblock()->inodeOffset(number);
    }
    auto inode = bytes;
    // One flipped bit inside the inode breaks its checksum: hello.txt disappears, other files
    // stay, and the damaged count becomes 1.
    inode[inodeAt + 200] ^= 1;
    ScannedVolume damagedInode(inode);
    ASSERT_TRUE(damagedInode.found);
    const auto listing = damagedInode.listing();
    EXPECT_FALSE(listing.count("hello.txt"));
    EXPECT_TRUE(listing.count("sparse.bin"));
    EXPECT_EQ(damagedInode.parser.damagedCount(), 1u);

    // The one inode B-tree block: no inode is known, and the count says why.
    auto tree = bytes;
    size_t treeAt = 0;
    // Finds the first 4096-byte block that starts with the four bytes "IAB3". Block 0 holds the
    // superblock, so treeAt staying 0 means no match.
    for (size_t at = 0; at + 4096 <= tree.size() && treeAt == 0; at += 4096)
        if (std::equal(tree.begin() + static_cast<ptrdiff_t>(at), tree.begin() + static_cast<ptrdiff_t>(at) + 4,
                       "IAB3"))
            treeAt = at;
    ASSERT_NE(treeAt, 0u);
    tree[treeAt + 100] ^= 1;
    ScannedVolume damagedTree(tree);
    ASSERT_TRUE(damagedTree.found);
    // With its only inode B-tree block failing the check, the plain scan knows no inode, so even
    // the root level is empty.
    EXPECT_TRUE(damagedTree.listing().empty());
    EXPECT_EQ(damagedTree.parser.damagedCount(), 1u);
}

TEST(XfsVolume, NothingIsScannedWithoutAnXfsSuperblock) {
    ScannedVolume volume(image("ext2-small.img"));
    EXPECT_FALSE(volume.found);
    EXPECT_TRUE(volume.adapter.rootLevel().empty());
}

// Repeats the unit and cuts the result to exactly the given byte count; for example, repeated("new
// ", 8192) is 2048 copies.
std::string repeated(const std::string& unit, size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += unit;
    return out.substr(0, bytes);
}

std::string numberedLines(const std::string& tag, int first, int last) {
    std::string out;
    char line[64];
    for (int k = first; k <= last; ++k) {
        std::snprintf(line, sizeof line, "%s line %05d\n", tag.c_str(), k);
        out += line;
    }
    return out;
}

TEST(XfsRemovedFiles, FreedInodesComeBackAtTheirPathsWithTheirData) {
    ScannedVolume volume(image("xfs-deleted.img"));
    ASSERT_TRUE(volume.found);
    const auto listing = volume.listing();
    const test::TempDir out;
    std::string fragmented;
    // Six 4096-byte runs plus a 1000-byte tail: 25576 bytes in all.
    for (int k = 0; k < 6; ++k) fragmented += repeated("frag " + std::to_string(k) + " ", 4096);
    fragmented += repeated("frag tail ", 1000);
    struct Case {
        std::string path, data;
    };
    // Removed through the kernel: a folder's freed entry keeps the name, a short-form root
    // does not (that file is listed by its inode number); a removed folder's own block names
    // its files.
    for (const Case& c :
         {Case{"docs/report-07.txt", numberedLines("report 07", 1, 49)}, Case{"docs/frag.bin", fragmented},
          Case{"ORPHAN_ENTRY/inode 132", numberedLines("root", 1, 300)},
          Case{"docs/album/photo-number-05.txt", numberedLines("photo 05", 1, 15)}}) {
        // Asserts here so that listing.at below never throws on a missing path.
        ASSERT_TRUE(listing.count(c.path)) << c.path;
        const EntryRef entry = listing.at(c.path).entry;
        EXPECT_TRUE(volume.adapter.isDeleted(entry, false)) << c.path;
        EXPECT_EQ(volume.adapter.dataSize(entry), c.data.size()) << c.path;
        EXPECT_TRUE(volume.saved(c.path, out) == c.data) << c.path;
        const EntryNotes notes = volume.adapter.notes(entry);
        EXPECT_EQ(notes.recovery, DataRecovery::Inode) << c.path;
        EXPECT_FALSE(notes.partlyOverwritten) << c.path;
    }
    EXPECT_EQ(volume.adapter.listTexts(listing.at("docs/report-07.txt").entry).modified, "05/06/2024  07:08 AM");
    // The orphan folder is not marked deleted and shows an empty modified time.
    EXPECT_FALSE(volume.adapter.isDeleted(listing.at("ORPHAN_ENTRY").entry, false));
    EXPECT_EQ(volume.adapter.listTexts(listing.at("ORPHAN_ENTRY").entry).modified, "");
    // The live files are as they were; the block that grew spacer.bin was old.bin's.
    EXPECT_EQ(volume.saved("kept.txt", out), numberedLines("kept", 1, 20));
    // Reports, spacer.bin and two shelves live; three files and album removed.
    EXPECT_EQ(childrenOf(listing, "docs"), 39u + 3 + 4);
    EXPECT_EQ(childrenOf(listing, "docs/album"), 20u);
    EXPECT_TRUE(listing.at("docs/album").folder);
    EXPECT_TRUE(volume.adapter.isDeleted(listing.at("docs/album").entry, false));
    EXPECT_FALSE(volume.adapter.isDeleted(listing.at("docs/report-08.txt").entry, false));
    EXPECT_EQ(volume.parser.damagedCount(), 0u);
}

TEST(XfsRemovedFiles, AFileWhoseBlocksAreInUseAgainIsFlaggedPartlyOverwritten) {
    ScannedVolume volume(image("xfs-deleted.img"));
    ASSERT_TRUE(volume.found);
    const auto listing = volume.listing();
    ASSERT_TRUE(listing.count("docs/old.bin"));
    const EntryNotes notes = volume.adapter.notes(listing.at("docs/old.bin").entry);
    EXPECT_EQ(notes.recovery, DataRecovery::Inode);
    EXPECT_TRUE(notes.partlyOverwritten);
    // What its blocks hold now is another file's: the new text, not the old.
    const test::TempDir out;
    // Expects 8192 bytes of repeated "new ", because the reused blocks are read as they are now.
    EXPECT_EQ(volume.saved("docs/old.bin", out), repeated("new ", 8192));
}

TEST(XfsDeepScan, WithThePrimarySuperblockZeroedFindsTheSameTree) {
    struct Case {
        const char* image;
        std::string path, data;
    };
    for (const Case& c : {Case{"xfs-v4.img", "block/file-33", "hello from xfs\n"},
                          Case{"xfs-deleted.img", "docs/report-07.txt", numberedLines("report 07", 1, 49)}}) {
        SCOPED_TRACE(c.image);
        auto bytes = image(c.image);
        std::map<std::string, uint64_t> expected;
        {
            ScannedVolume intact(bytes);
            ASSERT_TRUE(intact.found);
            for (const auto& [path, listed] : intact.listing()) expected[path] = listed.size;
        }
        // Zeroing the first sector wipes the primary superblock, so the plain scan fails and only
        // deep mode can find a copy.
        std::fill_n(bytes.begin(), 512, 0);
        EXPECT_FALSE(ScannedVolume(bytes).found);
        ScannedVolume deep(bytes, true);
        ASSERT_TRUE(deep.found);
        std::map<std::string, uint64_t> found;
        for (const auto& [path, listed] : deep.listing()) found[path] = listed.size;
        // The deep scan must find exactly the same paths with the same sizes.
        EXPECT_EQ(found, expected);
        const test::TempDir out;
        EXPECT_EQ(deep.saved(c.path, out), c.data);
    }
}

}  // namespace
}  // namespace vdrec::fs::xfs
