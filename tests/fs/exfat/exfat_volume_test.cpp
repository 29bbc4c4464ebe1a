// The exFAT parser on volumes made by mkfs.exfat and filled through exfat-fuse (see
// tests/fixtures/make-exfat.sh): what is listed, what is saved, and the advanced rebuild.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>

#include "fs/exfat/exfat_adapter.h"
#include "fs/exfat/exfat_volume.h"
#include "image/data_ranges.h"
#include "image/image_kind.h"
#include "image/raw_reader.h"
#include "image/wizard_state.h"
#include "platform/recording_sink.h"
#include "support/counting_device.h"
#include "support/test_support.h"

namespace vdrec::fs::exfat {
namespace {

// One row of the listing, keyed by path; entry lets a test go back to the adapter for notes, size
// texts or saving.
struct Listed {
    bool folder = false;
    bool deleted = false;
    uint64_t size = 0;
    std::string modified, attributes;
    EntryRef entry = kNoEntry;
};

// Members are built in declaration order, so the sink and state exist before the reader, the
// parser before the adapter that wraps it.
struct ScannedVolume {
    image::WizardState state;
    platform::RecordingSink sink;
    image::RawReader reader{state, sink};
    ExfatVolume parser{sink};
    ExfatAdapter adapter{parser};

    explicit ScannedVolume(std::vector<uint8_t> bytes) {
        // Worked out before the bytes are moved away: an 8 MiB image gives "8".
        const std::string sizeText = std::to_string(bytes.size() >> 20);
        EXPECT_TRUE(reader.openSource("volume.img", std::make_unique<platform::MemorySource>(std::move(bytes))));
        parser.attachVolume(vdrec::image::DeviceSlice::toEnd(reader, 0), vdrec::test::listedBytes(sizeText));
    }
    // The volume as another device presents it, a container image for one.
    explicit ScannedVolume(const image::BlockDevice& device) {
        // The size is rounded down to whole MiB by the shifts, e.g. 8.5 MiB becomes 8 MiB; the
        // reader stays unopened and the parser reads the given device.
        parser.attachVolume(vdrec::image::DeviceSlice::toEnd(device, 0), device.size() >> 20 << 20);
    }
    // Standard mode: boot sector, then root walk, then linking children; if the boot sector is
    // refused, nothing is walked and false comes back.
    bool standard() {
        if (!parser.checkBootSector()) return false;
        parser.walkRootDirectory();
        parser.linkChildren();
        return true;
    }
    // Advanced mode: searches for FAT and heap positions, prepares with the chosen ones and the
    // cluster shift, then rebuilds the tree from the entry sets found; an ASSERT failure returns
    // early.
    void advanced(size_t fatAnchor, size_t heapAnchor, int clusterShift) {
        parser.checkBootSector();
        parser.findFatAnchors(3);
        parser.findHeapAnchors(3);
        ASSERT_LT(fatAnchor, parser.fatAnchors().size());
        ASSERT_LT(heapAnchor, parser.heapAnchors().size());
        ASSERT_TRUE(
            parser.prepareAdvanced(parser.fatAnchors()[fatAnchor], parser.heapAnchors()[heapAnchor], clusterShift));
        parser.scanForCandidates();
        parser.buildFromCandidates();
        parser.linkChildren();
    }
    // Depth-first walk with an explicit stack, joining names with "/"; it stops at 100000 paths so
    // a tree that loops cannot run forever.
    std::map<std::string, Listed> listing() {
        std::map<std::string, Listed> out;
        std::vector<std::pair<EntryRef, std::string>> pending;
        for (EntryRef entry : adapter.rootLevel()) pending.push_back({entry, ""});
        while (!pending.empty() && out.size() < 100000) {
            auto [entry, prefix] = pending.back();
            pending.pop_back();
            const std::string path = prefix + adapter.name(entry);
            const ListTexts texts = adapter.listTexts(entry);
            out[path] = {adapter.isFolder(entry), adapter.isDeleted(entry, false),
                         adapter.dataSize(entry), texts.modified,
                         texts.attributes,        entry};
            // Children are pushed in sibling order and popped last first, which the map's sorted
            // keys make irrelevant.
            for (EntryRef child = adapter.firstChild(entry); child != kNoEntry; child = adapter.nextSibling(child))
                pending.push_back({child, path + "/"});
        }
        return out;
    }
};

std::vector<uint8_t> image(const std::string& name) { return test::readFile(test::fixture(name)); }

std::string numberedLines(const std::string& tag, int first, int last) {
    std::string text;
    char line[16];
    for (int k = first; k <= last; ++k) {
        std::snprintf(line, sizeof line, " line %05d\n", k);
        text += tag + line;
    }
    return text;
}

std::string fileText(const std::string& path) {
    const auto bytes = test::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// Counts only entries not marked deleted whose path starts with prefix.
size_t countPrefix(const std::map<std::string, Listed>& listed, const std::string& prefix) {
    size_t count = 0;
    for (const auto& [path, entry] : listed)
        if (path.rfind(prefix, 0) == 0 && !entry.deleted) ++count;
    return count;
}

TEST(ExfatVolume, ListsARootAndAFolderSpanningSeveralClustersWhole) {
    ScannedVolume volume(image("exfat.img"));
    ASSERT_TRUE(volume.standard());
    const auto listed = volume.listing();
    // 210 root files and 300 in Many: both folders run over several clusters of a FAT chain,
    // and entry sets straddle cluster ends.
    EXPECT_EQ(countPrefix(listed, "root-"), 210u);
    EXPECT_EQ(countPrefix(listed, "Many/item-"), 300u);
    // Contiguous folders have no FAT chain: all three clusters are read in a row.
    EXPECT_EQ(countPrefix(listed, "Contiguous/empty-"), 100u);
    for (const char* path : {"root-001.txt", "root-210.txt", "Many/item-001.txt", "Many/item-300.txt"}) {
        ASSERT_TRUE(listed.count(path)) << path;
        EXPECT_EQ(listed.at(path).size, 22u) << path;
    }
    EXPECT_TRUE(listed.at("Many").folder);
    EXPECT_TRUE(listed.count("Docs/Reports/2024/q1.txt"));
}

TEST(ExfatVolume, ListsNamesOf1To255CharactersAndDeletedSets) {
    ScannedVolume volume(image("exfat.img"));
    ASSERT_TRUE(volume.standard());
    const auto listed = volume.listing();
    // The last name is UTF-8 with accented letters and an en dash, which must come through the
    // parser's name decoding.
    for (const char* name : {"a", "fifteen-chars.x", "sixteen-chars.xy", "R\xC3\xA9sum\xC3\xA9 \xE2\x80\x93 final.txt"})
        EXPECT_TRUE(listed.count(name)) << name;
    size_t longNames = 0;
    // Exactly one path starts with this prefix, and it is 255 characters long.
    for (const auto& [path, entry] : listed)
        if (path.rfind("name-of-exactly-255-", 0) == 0) {
            EXPECT_EQ(path.size(), 255u);
            ++longNames;
        }
    EXPECT_EQ(longNames, 1u);
    for (const char* deleted : {"deleted-one.txt", "Deleted Long Name File.txt", "Old/DELMANY.BIN", "Frag/gap2.tmp"}) {
        ASSERT_TRUE(listed.count(deleted)) << deleted;
        EXPECT_TRUE(listed.at(deleted).deleted) << deleted;
    }
    // Old holds a deleted file but is itself live.
    EXPECT_FALSE(listed.at("Old").deleted);
}

TEST(ExfatVolume, ListsTimesWithTheirUtcOffsetApplied) {
    // TZ is set to UTC and tzset applied before listing, so the listed times are the stored times
    // shifted by their offset, not by the machine's zone.
    setenv("TZ", "UTC", 1);
    tzset();
    ScannedVolume volume(image("exfat.img"));
    ASSERT_TRUE(volume.standard());
    const auto listed = volume.listing();
    // Stored as 17:30 Tokyo time with an offset of +9 h.
    EXPECT_EQ(listed.at("a").modified, "01/15/2023  08:30 AM");
    EXPECT_EQ(listed.at("Docs/Reports/2024/q1.txt").modified, "04/02/2024  09:15 AM");
    EXPECT_EQ(listed.at("Frag/fragmented.txt").attributes, "-A");
    // The file is 1000 lines of 25 bytes, 25000 bytes; 25000 / 1024 = 24.41, hence "24.41 KB".
    EXPECT_EQ(volume.adapter.listTexts(listed.at("multi-cluster.txt").entry).size, "24.41 KB");
}

TEST(ExfatVolume, SavesLiveDeletedAndFragmentedFilesWithTheirBytesAndModificationTime) {
    ScannedVolume volume(image("exfat.img"));
    ASSERT_TRUE(volume.standard());
    const auto listed = volume.listing();
    test::TempDir out;
    const struct {
        const char* path;
        std::string content;
        int64_t modified;  // seconds since 1970, UTC
    } cases[] = {
        {"a", numberedLines("a", 1, 3), 1673771400},
        {"multi-cluster.txt", numberedLines("multi-cluster", 1, 1000), 1675573504},
        {"Frag/fragmented.txt", numberedLines("fragmented", 1, 1500), 1688256000},
        {"Docs/Reports/2024/q1.txt", numberedLines("Q1 2024", 1, 300), 1712049300},
        {"Many/item-300.txt", "many entry 300 of 300\n", 1690848600},
        {"empty.txt", "", 1675382400},
        // Deleted and contiguous: no FAT needed, the clusters were not reused.
        {"Deleted Long Name File.txt", numberedLines("Deleted Long Name File", 1, 300), 1696154402},
        {"deleted-one.txt", numberedLines("deleted-one", 1, 10), 1696154400},
        // DataLength bytes: the valid data, then zeros where nothing valid was written.
        {"prealloc.bin", numberedLines("preallocated", 1, 800).substr(0, 5000) + std::string(14200, '\0'), 1675753628},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(listed.count(c.path)) << c.path;
        // The destination is named by the entry number, so paths with folders need no directories
        // in the output.
        const std::string destination = out.file(std::to_string(listed.at(c.path).entry));
        const CopyResult result = volume.adapter.saveFile(listed.at(c.path).entry, destination);
        EXPECT_EQ(result.status, CopyStatus::Ok) << c.path;
        EXPECT_EQ(result.bytesWritten, c.content.size()) << c.path;
        EXPECT_EQ(fileText(destination), c.content) << c.path;
        struct stat info {};
        ASSERT_EQ(::stat(destination.c_str(), &info), 0);
        // The saved file's mtime must be the entry's modification time in seconds since 1970.
        EXPECT_EQ(info.st_mtime, c.modified) << c.path;
    }
    // 800 lines of 24 bytes make 19200: 5000 valid bytes then 14200 zeros, which is the listed
    // size.
    EXPECT_EQ(listed.at("prealloc.bin").size, 19200u);
}

// The File entry of the set whose first name entry reads `name` (ASCII).
size_t setPosition(const std::vector<uint8_t>& bytes, const std::string& name) {
    std::string pattern = "\xC1";
    std::string units;
    // Each character followed by a zero byte is its UTF-16LE code unit for ASCII.
    for (char c : name) units += std::string{c, '\0'};
    // Starting at 64 keeps at - 64 from going below zero.
    for (size_t at = 64; at + 2 + units.size() <= bytes.size(); at += kEntryBytes)
        if (bytes[at] == 0xC1 && std::equal(units.begin(), units.end(), bytes.begin() + static_cast<ptrdiff_t>(at + 2)))
            return at - 64;
    return 0;
}

TEST(ExfatVolume, ADeletedFolderWhoseClustersWereReusedLeavesThemToTheLiveFolder) {
    auto bytes = image("exfat.img");
    const size_t docs = setPosition(bytes, "Docs"), many = setPosition(bytes, "Many");
    ASSERT_TRUE(docs != 0 && many != 0 && docs < many);
    // Docs, listed before Many, becomes a deleted folder that once held Many's clusters.
    bytes[docs] = 0x05, bytes[docs + 32] = 0x40, bytes[docs + 64] = 0x41;
    // Docs' stream extension entry is overwritten with Many's, so the deleted Docs claims Many's
    // first cluster and length.
    std::copy_n(bytes.begin() + static_cast<ptrdiff_t>(many + 32), 32,
                bytes.begin() + static_cast<ptrdiff_t>(docs + 32));
    // The copy brought Many's in-use type 0xC0 along, so it is cleared again.
    bytes[docs + 32] = 0x40;
    ScannedVolume volume(std::move(bytes));
    ASSERT_TRUE(volume.standard());
    const auto listed = volume.listing();
    // Many, though listed after Docs, keeps all 300 entries and stays live.
    EXPECT_EQ(countPrefix(listed, "Many/item-"), 300u);
    ASSERT_TRUE(listed.count("Many"));
    EXPECT_FALSE(listed.at("Many").deleted);
}

// Bytes 108 and 109 hold the exFAT sector and cluster shifts; 8 and 13 fall outside the sector
// range 9 to 12, and 17 and 200 are over what a cluster shift may be with 512-byte sectors.
TEST(ExfatVolume, RefusesBootSectorsWithShiftsOutOfRange) {
    const struct {
        size_t offset;
        uint8_t value;
    } cases[] = {{108, 8}, {108, 13}, {109, 17}, {109, 200}};
    for (const auto& c : cases) {
        auto bytes = image("exfat.img");
        bytes[c.offset] = c.value;
        ScannedVolume volume(std::move(bytes));
        EXPECT_FALSE(volume.parser.checkBootSector()) << c.offset << " " << int(c.value);
    }
}

// VolumeLength, ClusterCount and FatLength are all set far past the image's real size.
TEST(ExfatVolume, ABootSectorClaimingMoreThanTheVolumeHoldsReadsNoFurther) {
    auto bytes = image("exfat.img");
    for (size_t k = 72; k < 80; ++k) bytes[k] = 0x7F;  // VolumeLength
    for (size_t k = 92; k < 96; ++k) bytes[k] = 0xFF;  // ClusterCount
    bytes[84] = 0xFF, bytes[85] = 0xFF;                // FatLength
    ScannedVolume volume(std::move(bytes));
    ASSERT_TRUE(volume.standard());
    // 8 MiB as the volume record says, the heap from 2 MiB on: 1536 clusters of 4 KiB.
    EXPECT_EQ(volume.parser.geometry().clusterCount, 1536u);
    // All 210 root files are still found once the counts are bounded by the volume's size.
    EXPECT_EQ(countPrefix(volume.listing(), "root-"), 210u);
}

TEST(ExfatVolume, ARootClusterOutsideTheHeapCannotBeLoaded) {
    const uint32_t cases[] = {0, 1, 1538, 0xFFFFFFF0};  // the heap holds clusters 2 to 1537
    for (const uint32_t root : cases) {
        auto bytes = image("exfat.img");
        for (size_t k = 0; k < 4; ++k)
            bytes[96 + k] = static_cast<uint8_t>(root >> (8 * k));  // FirstClusterOfRootDirectory
        ScannedVolume volume(std::move(bytes));
        // The boot sector itself is accepted; only loading the root must fail.
        ASSERT_TRUE(volume.parser.checkBootSector()) << root;
        EXPECT_FALSE(volume.parser.loadRootDirectory()) << root;
    }
    // The unmodified image loads its root, so the failures above come from the root cluster alone.
    ScannedVolume intact(image("exfat.img"));
    ASSERT_TRUE(intact.parser.checkBootSector());
    EXPECT_TRUE(intact.parser.loadRootDirectory());
}

TEST(ExfatVolume, AdvancedModeRebuildsAVolumeWhoseBootRegionAndBackupAreZeroed) {
    ScannedVolume volume(image("exfat-noboot.img"));
    EXPECT_FALSE(volume.parser.checkBootSector());
    // Takes the first FAT and heap positions found, with cluster shift 3.
    volume.advanced(0, 0, 3);
    // The FAT is found at sector 2048, byte 1 MiB, and the heap at sector 4096, byte 2 MiB.
    EXPECT_EQ(volume.parser.fatAnchors()[0], 2048u * 512);
    EXPECT_EQ(volume.parser.heapAnchors()[0], 4096u * 512);
    const auto listed = volume.listing();
    EXPECT_EQ(countPrefix(listed, "root-"), 210u);
    EXPECT_EQ(countPrefix(listed, "Many/item-"), 300u);
    ASSERT_TRUE(listed.count("Frag/fragmented.txt"));
    test::TempDir out;
    const std::string destination = out.file("fragmented.txt");
    EXPECT_EQ(volume.adapter.saveFile(listed.at("Frag/fragmented.txt").entry, destination).status, CopyStatus::Ok);
    EXPECT_EQ(fileText(destination), numberedLines("fragmented", 1, 1500));
    EXPECT_FALSE(listed.count("ORPHAN ENTRY")) << "nothing is lost when the root is found";
}

// The same volume as a qcow2 image that leaves its clusters of zeros unallocated: the FAT and
// heap searches and the scan of the heap for entry sets read only the data, and find what the
// scans of every byte find.
TEST(ExfatVolume, AdvancedModeOnAThinContainerReadsOnlyTheDataAndFindsTheSame) {
    // The same volume read from a plain image serves as the reference.
    ScannedVolume dense(image("exfat-noboot.img"));
    dense.advanced(0, 0, 3);

    image::WizardState state;
    platform::RecordingSink sink;
    auto container = image::makeReader(image::ImageKind::Qcow2, state, sink);
    ASSERT_TRUE(container->open(test::fixture("exfat-noboot.qcow2")));
    // dataBytes counts only the bytes the container stores; the ASSERT below makes sure the read
    // bound means something.
    const uint64_t data = image::dataBytes(*container, 0, UINT64_MAX);
    ASSERT_LT(data, container->size() / 2);
    // Wraps the container so every byte the parser reads is added to bytesRead.
    const test::CountingDevice counting(*container);
    ScannedVolume thin(counting);
    thin.parser.checkBootSector();
    thin.parser.findFatAnchors(3);
    thin.parser.findHeapAnchors(3);
    ASSERT_FALSE(thin.parser.fatAnchors().empty());
    ASSERT_FALSE(thin.parser.heapAnchors().empty());
    ASSERT_TRUE(thin.parser.prepareAdvanced(thin.parser.fatAnchors()[0], thin.parser.heapAnchors()[0], 3));
    thin.parser.scanForCandidates();
    // The two searches, the look for the root that gives the cluster size and the scan each read
    // the data at most once; read byte for byte, they would read the volume twice and the heap twice.
    EXPECT_LT(counting.bytesRead, 4 * data + (1u << 20));
    thin.parser.buildFromCandidates();
    thin.parser.linkChildren();

    EXPECT_EQ(thin.parser.fatAnchors(), dense.parser.fatAnchors());
    EXPECT_EQ(thin.parser.heapAnchors(), dense.parser.heapAnchors());
    ASSERT_TRUE(thin.parser.bootClusterShift().has_value());
    EXPECT_EQ(thin.parser.bootClusterShift(), dense.parser.bootClusterShift());
    // The summary keeps every field but the entry reference, so only what is listed is compared
    // between the two builds.
    const auto summary = [](const std::map<std::string, Listed>& listed) {
        std::map<std::string, std::tuple<bool, bool, uint64_t, std::string, std::string>> out;
        for (const auto& [path, entry] : listed)
            out[path] = {entry.folder, entry.deleted, entry.size, entry.modified, entry.attributes};
        return out;
    };
    const auto listed = summary(thin.listing());
    EXPECT_EQ(listed, summary(dense.listing()));
    EXPECT_EQ(countPrefix(thin.listing(), "Many/item-"), 300u);
}

TEST(ExfatVolume, WithoutAnyBootSectorTheClusterShiftIsInferredFromTheRoot) {
    // Boot region and backup zeroed: the root's bitmap entry counts 1536 clusters, which fit the
    // 6 MiB after the heap's start only with 4 KiB clusters.
    ScannedVolume volume(image("exfat-noboot.img"));
    EXPECT_FALSE(volume.parser.checkBootSector());
    volume.parser.findFatAnchors(3);
    volume.parser.findHeapAnchors(3);
    // 3 means 8 sectors of 512 bytes, the 4 KiB clusters that fit 1536 clusters into 6 MiB.
    EXPECT_EQ(volume.parser.bootClusterShift(), 3);
}

TEST(ExfatVolume, AdvancedModeTakesTheHeapFromAnIntactBackupBootRegion) {
    ScannedVolume volume(image("exfat-32k-noboot.img"));
    EXPECT_FALSE(volume.parser.checkBootSector());
    // The backup boot region alone yields shift 6: 64 sectors of 512 bytes, 32 KiB clusters.
    EXPECT_EQ(volume.parser.bootClusterShift(), 6);
    volume.advanced(0, 0, 6);
    // The heap starts at sector 4096, byte 2 MiB, as the backup boot region gives it.
    EXPECT_EQ(volume.parser.heapAnchors()[0], 4096u * 512);
    const auto listed = volume.listing();
    ASSERT_TRUE(listed.count("Photos/album.txt"));
    test::TempDir out;
    const std::string destination = out.file("album.txt");
    EXPECT_EQ(volume.adapter.saveFile(listed.at("Photos/album.txt").entry, destination).status, CopyStatus::Ok);
    EXPECT_EQ(fileText(destination), numberedLines("album", 1, 4000));
    ASSERT_TRUE(listed.count("Photos/temp.txt"));
    EXPECT_TRUE(listed.at("Photos/temp.txt").deleted);
}

// exfat-around.img (tests/fixtures/make-deleted-around.sh): as fat16-around.img, written and
// deleted through exfat-fuse, which clears a deleted file's FAT chain.
TEST(ExfatDeletedFiles, AreReadFromTheFreeClustersAroundLiveOnesAndNeverFromAnotherFile) {
    ScannedVolume volume(image("exfat-around.img"));
    ASSERT_TRUE(volume.standard());
    const auto listed = volume.listing();
    ASSERT_TRUE(listed.count("AROUND.TXT") && listed.count("OLD.TXT") && listed.count("LIVE.TXT"));
    ASSERT_TRUE(listed.at("AROUND.TXT").deleted);
    test::TempDir out;

    const EntryRef around = listed.at("AROUND.TXT").entry;
    // The driver cleared the chain, so the deleted file's data is taken from the free clusters
    // around the live ones.
    EXPECT_EQ(volume.adapter.notes(around).recovery, DataRecovery::FreeClusters);
    const std::string aroundSaved = out.file("around");
    EXPECT_EQ(volume.adapter.saveFile(around, aroundSaved).status, CopyStatus::Ok);
    EXPECT_EQ(test::sha256(aroundSaved), "121f61f420cf23e9fd48bd5fd2578f437909b34c48e8160312b19f338bb61717");

    const EntryRef old = listed.at("OLD.TXT").entry;
    // OLD.TXT's clusters are in use by another file: saving reports NoData and creates no file.
    EXPECT_TRUE(volume.adapter.notes(old).overwritten);
    const std::string oldSaved = out.file("old");
    EXPECT_EQ(volume.adapter.saveFile(old, oldSaved).status, CopyStatus::NoData);
    struct stat info {};
    EXPECT_NE(::stat(oldSaved.c_str(), &info), 0);

    const EntryNotes live = volume.adapter.notes(listed.at("LIVE.TXT").entry);
    // A live file needs no recovery and is not overwritten.
    EXPECT_EQ(live.recovery, DataRecovery::None);
    EXPECT_FALSE(live.overwritten);
}

TEST(ExfatDeletedFiles, AChainTheDriverLeftIsFollowedOnlyWhileItIsWholeAndFree) {
    // exfat-around.img: FAT at byte 1 MiB; AROUND.TXT was clusters 8-11 and 15-18, LIVE.TXT is
    // 12-14. exfat-fuse cleared AROUND's chain; other drivers free only the bitmap bits, and
    // leave the chain as it was written here.
    constexpr size_t kFat = 1 << 20;
    const struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, uint32_t>> links;  // cluster, next
        DataRecovery recovery;
    } cases[] = {
        {"the chain as written",
         {{8, 9}, {9, 10}, {10, 11}, {11, 15}, {15, 16}, {16, 17}, {17, 18}, {18, 0xFFFFFFFF}},
         DataRecovery::Chain},
        // Through a live file's clusters: not this file's chain any more.
        {"a chain through LIVE.TXT",
         {{8, 9}, {9, 10}, {10, 11}, {11, 12}, {12, 13}, {13, 14}, {14, 15}, {15, 0xFFFFFFFF}},
         DataRecovery::FreeClusters},
        // Shorter than the file.
        {"a chain cut short",
         {{8, 9}, {9, 10}, {10, 11}, {11, 15}, {15, 16}, {16, 0xFFFFFFFF}},
         DataRecovery::FreeClusters},
    };
    for (const Case& c : cases) {
        auto bytes = image("exfat-around.img");
        for (const auto& [cluster, next] : c.links)
            for (size_t k = 0; k < 4; ++k) bytes[kFat + 4 * cluster + k] = static_cast<uint8_t>(next >> (8 * k));
        ScannedVolume volume(std::move(bytes));
        ASSERT_TRUE(volume.standard());
        const EntryRef around = volume.listing().at("AROUND.TXT").entry;
        EXPECT_EQ(volume.adapter.notes(around).recovery, c.recovery) << c.what;
        test::TempDir out;
        const std::string saved = out.file("around");
        EXPECT_EQ(volume.adapter.saveFile(around, saved).status, CopyStatus::Ok) << c.what;
        // Whichever way the notes go, the saved bytes are the same file in every case.
        EXPECT_EQ(test::sha256(saved), "121f61f420cf23e9fd48bd5fd2578f437909b34c48e8160312b19f338bb61717") << c.what;
    }
}

TEST(ExfatDeletedFiles, ContiguousOnesAreStillReadWholeAndSaySo) {
    ScannedVolume volume(image("exfat-deleted.img"));
    ASSERT_TRUE(volume.standard());
    const auto listed = volume.listing();
    const EntryRef photos = listed.at("Trip/Day 1/photos.txt").entry;
    EXPECT_EQ(volume.adapter.notes(photos).recovery, DataRecovery::Contiguous);
    // The 1 MiB cap is above the file: 700 lines of 22 bytes, 15400 bytes.
    const auto data = volume.adapter.readData(photos, 1 << 20);
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(std::string(data->begin(), data->end()), numberedLines("photo list", 1, 700));
}

}  // namespace
}  // namespace vdrec::fs::exfat
