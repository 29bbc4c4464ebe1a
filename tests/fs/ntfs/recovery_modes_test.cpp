// The recovery modes on the fixture volumes that real tools damaged or formatted over.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "fs/ntfs/ntfs_test_volume.h"
#include "fs/ntfs/patched_volume.h"
#include "fs/ntfs/record_builder.h"
#include "results/results_model.h"
#include "support/test_support.h"

namespace vdrec::fs::ntfs {
namespace {

// Builds a string from the bytes one for one, so saved file contents compare as readable text in
// failure messages.
std::string text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(RecoveryModes, StandardModeWithoutBootSectorFindsTheMftAndSavesFragmentedFiles) {
    test::TestVolume noBoot(vdrec::test::fixture("ntfs-noboot.img"), 0, "12");
    noBoot.scan();
    // front() needs at least one status; the first one reported must be the bootless path's
    // message, before any other status.
    EXPECT_EQ(noBoot.sink.statuses().front(), "boot sector corrupt.Scanning for first mft entry...");
    test::TestVolume intact(vdrec::test::fixture("ntfs-main.img"), 0, "12");
    intact.scan();
    // The bootless scan must list exactly the paths the intact copy lists, in the same order,
    // since the vectors are compared whole.
    EXPECT_EQ(noBoot.listing(), intact.listing());
    for (const char* path : {"fragmented.txt", "Compressed/text.txt", "sparse.bin", "Docs/Reports/2024/q2-summary.txt"}) {
        const EntryRef entry = noBoot.find(path);
        ASSERT_NE(entry, kNoEntry) << path;
        // Each saved file must equal what Sleuth Kit's icat extracts from the intact image under
        // the number the entry converts to; fragmented, compressed and sparse files all go through
        // this.
        EXPECT_EQ(noBoot.save(entry), test::icat(vdrec::test::fixture("ntfs-main.img"), 0, uint64_t(entry))) << path;
    }
}

TEST(RecoveryModes, DeepModeRebuildsTheTreeOfAVolumeWithoutBootSector) {
    test::TestVolume volume(vdrec::test::fixture("ntfs-noboot.img"), 0, "12");
    volume.scan(NtfsVolume::kDeep);
    test::TestVolume intact(vdrec::test::fixture("ntfs-main.img"), 0, "12");
    intact.scan();
    // Every found record sits in the folder its parent number names.
    EXPECT_EQ(volume.listing(), intact.listing());
    // Resident data needs no cluster size.
    const EntryRef entry = volume.find("resident.txt");
    ASSERT_NE(entry, kNoEntry);
    // Only the first 30 characters are compared, enough to show the resident bytes were read.
    EXPECT_EQ(text(volume.save(entry)).substr(0, 30), "This file is small enough to l");
}

TEST(RecoveryModes, DeepModeGivesRecycledFilesTheirNamesOnAVolumeWithoutBootSector) {
    test::PatchedVolume volume;
    volume.patch(3, {'X', 'X', 'X', 'X'});
    constexpr uint32_t kFolder = 0x10000006;  // hidden, system, index present
    // A "$I" file of layout 2: version, size, deletion time, path length, path.
    std::vector<uint8_t> index = {2, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::u16string original = u"C:\\Users\\me\\report.txt";
    // The stored length counts the terminating null unit too: the 22 units of the path plus 1
    // gives 23.
    const uint32_t units = uint32_t(original.size() + 1);
    // The length is written little-endian, low byte first.
    for (int k = 0; k < 4; ++k) index.push_back(uint8_t(units >> (8 * k)));
    // Each UTF-16 unit is written little-endian, low byte then high byte.
    for (char16_t c : original) index.insert(index.end(), {uint8_t(c), uint8_t(c >> 8)});
    // The terminating null unit that the +1 in the length accounts for.
    index.insert(index.end(), {0, 0});
    // The user's folder lies before the bin in record order, the files before both.
    volume.putRecord(16, test::RecordBuilder(1, 16).standardInformation(0, 0, 0).fileName(18, u"$IAB12CD.txt", 1).residentData(index).bytes());
    volume.putRecord(17, test::RecordBuilder(1, 17).standardInformation(0, 0, 0).fileName(18, u"$RAB12CD.txt", 1)
                             .residentData({'r', 'e', 'p', 'o', 'r', 't'}).bytes());
    volume.putRecord(18, test::RecordBuilder(1, 18).standardInformation(0, 0, 0).fileName(19, u"S-1-5-21-1-2-3-1001", 1, kFolder).bytes());
    // Parent 5 is the NTFS root folder's record, so the bin sits at the top level.
    volume.putRecord(19, test::RecordBuilder(1, 19).standardInformation(0, 0, 0).fileName(5, u"$RECYCLE.BIN", 1, kFolder).bytes());
    // The model steps run in this order: top level first, then afterScan, and the recycled names
    // last.
    auto parsed = volume.scan(NtfsVolume::kDeep);
    results::ResultsModel model(parsed->adapter);
    model.buildTopLevel();
    model.afterScan();
    model.restoreRecycledNames();
    const EntryRef file = parsed->find("$RECYCLE.BIN/S-1-5-21-1-2-3-1001/report.txt");
    ASSERT_NE(file, kNoEntry);
    EXPECT_EQ(text(parsed->save(file)), "report");
}

TEST(RecoveryModes, DeepModeOnABootlessCopyRestoresTheRecycleBinAsTheIntactVolumeShowsIt) {
    const std::string intactImage = vdrec::test::fixture("ntfs-recycle.img");
    test::TestVolume intact(intactImage, 0, "4");
    intact.scan();
    results::ResultsModel intactModel(intact.adapter);
    intactModel.buildTopLevel();
    intactModel.restoreRecycledNames();
    test::TestVolume deep(vdrec::test::fixture("ntfs-recycle-noboot.img"), 0, "4");
    deep.scan(NtfsVolume::kDeep);
    results::ResultsModel deepModel(deep.adapter);
    deepModel.buildTopLevel();
    deepModel.restoreRecycledNames();
    // Both listings are taken after the recycled names are restored, so the renamed bin entries
    // must match too.
    EXPECT_EQ(deep.listing(), intact.listing());
    const std::string bin = "$RECYCLE.BIN/S-1-5-21-2718281828-3141592653-1618033988-1001/";
    for (const char* name : {"meeting minutes.txt", "budget 2023.xlsx", "letter.doc"}) {
        const EntryRef entry = deep.find(bin + name);
        ASSERT_NE(entry, kNoEntry) << name;
        const EntryRef known = intact.find(bin + name);
        ASSERT_NE(known, kNoEntry) << name;
        // Deep-mode entries need not carry record numbers, so the expected bytes come from the
        // intact entry's record index.
        EXPECT_EQ(deep.save(entry), test::icat(intactImage, 0, uint64_t(intact.parser.recordIndex(known)))) << name;
    }
}

TEST(RecoveryModes, AnchorSearchFindsBothMftsOfAVolumeFormattedOver) {
    const std::string image = vdrec::test::fixture("ntfs-formatted-over.img");
    test::TestVolume volume(image, 0, "8");
    // The new volume has 2048-byte clusters: 4 sectors per cluster.
    EXPECT_EQ(volume.advanced(0, 4), 2);
    const auto& anchors = volume.parser.anchors();
    ASSERT_EQ(anchors.size(), 2u);
    EXPECT_EQ(anchors[0].text, "MFT_ENTRY:0");
    EXPECT_EQ(anchors[0].sector, 32u);
    EXPECT_EQ(anchors[1].text, "MFT_ENTRY:1");
    // The second anchor lies 12,800 sectors past the first: 12,800 + 32 gives sector 12,832.
    EXPECT_EQ(anchors[1].sector, 12800u + 32);
    EXPECT_EQ(text(volume.save(volume.find("new-notes.txt"))), "written to the new volume\n");
    // Only the tree found under the anchors is listed, and old-notes.txt is not in it.
    EXPECT_EQ(volume.find("old-notes.txt"), kNoEntry);
}

TEST(RecoveryModes, ReadsVolumesWith512ByteClusters) {
    const std::string image = vdrec::test::fixture("ntfs-512.img");
    test::TestVolume volume(image, 0, "4");
    volume.scan();
    // The cluster size read from the boot sector must be 512 bytes.
    EXPECT_EQ(volume.parser.clusterBytes, 512u);
    EXPECT_EQ(text(volume.save(volume.find("hello.txt"))), "Hello from a volume with 512-byte clusters.\n");
    const EntryRef three = volume.find("Folder/three-clusters.bin");
    ASSERT_NE(three, kNoEntry);
    EXPECT_EQ(volume.save(three), test::icat(image, 0, uint64_t(three)));
    EXPECT_EQ(volume.adapter.listTexts(three).size, "1.00 KB");
}

// ntfs-512-tree.img: 512-byte clusters, and an MFT whose first run is 511 clusters long, so
// record 255 starts in it and ends in the next run; the records after it follow at odd clusters.
TEST(RecoveryModes, ReadsEveryRecordOfAnMftWhoseRunsEndInsideARecord) {
    const std::string image = vdrec::test::fixture("ntfs-512-tree.img");
    // The folder names fls gives records 250 to 270, the split record and its neighbours.
    std::map<uint64_t, std::string> expected;
    // fls lines look like a type, the address, a tab, then the full path; -r recurses and -p
    // prints whole paths.
    for (const std::string& line : vdrec::test::lines(vdrec::test::run("fls -r -p '" + image + "'").out)) {
        const size_t tab = line.find('\t');
        const size_t number = line.find_first_of("0123456789");
        // Skipped are lines with no tab, lines whose first digit lies after the tab (no address
        // before the name), and anything that is not a folder.
        if (tab == std::string::npos || number > tab || !line.starts_with("d/d")) continue;
        // stoull stops at the first '-', so only the record number of an address like 250-144-2 is
        // kept.
        const uint64_t record = std::stoull(line.substr(number));
        if (record >= 250 && record <= 270) expected[record] = line.substr(tab + 1);
    }
    // Records 250 to 270 inclusive are 21 folders, so every one of them must have been listed.
    ASSERT_EQ(expected.size(), 21u);

    // The same volume without its boot sector: deep mode takes the cluster size from where the
    // MFT's own record lies.
    vdrec::test::TempDir scratch;
    std::vector<uint8_t> bytes = vdrec::test::readFile(image);
    // Zeroes the first 512-byte sector, the boot sector, and leaves the MFT untouched.
    std::fill(bytes.begin(), bytes.begin() + 512, 0);
    vdrec::test::writeFile(scratch.file("noboot.img"), bytes);

    const struct {
        const char* name;
        std::string image;
        int mode;
    } cases[] = {{"standard", image, NtfsVolume::kStandard},
                 {"advanced", image, NtfsVolume::kAdvanced},
                 {"deep", image, NtfsVolume::kDeep},
                 {"deep without boot sector", scratch.file("noboot.img"), NtfsVolume::kDeep}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestVolume volume(c.image, 0, "2");
        // Advanced mode is told 1 sector per cluster, matching the 512-byte clusters.
        if (c.mode == NtfsVolume::kAdvanced) volume.advanced(0, 1);
        else volume.scan(c.mode);
        const std::vector<std::string> listing = volume.listing();
        // The prefix also matches paths below the folders, such as Tree/d511/last.txt, so the
        // count covers folders and their contents.
        EXPECT_EQ(std::count_if(listing.begin(), listing.end(), [](const std::string& p) { return p.starts_with("Tree/d"); }), 513);
        for (const auto& [record, path] : expected) {
            const EntryRef entry = volume.find(path);
            ASSERT_NE(entry, kNoEntry) << record << " " << path;
            EXPECT_TRUE(volume.adapter.isFolder(entry)) << path;
            // Deep mode is not held to fls's record numbers; it must only find each folder by
            // path.
            if (c.mode != NtfsVolume::kDeep) {
                EXPECT_EQ(uint64_t(volume.parser.recordIndex(entry)), record) << path;
            }
        }
        EXPECT_EQ(text(volume.save(volume.find("Tree/d511/last.txt"))), "inside the last folder\n");
        // Non-resident data, read with the cluster size the MFT's own record gave when the boot
        // sector is gone.
        const EntryRef big = volume.find("streams/Nine.txt:big");
        ASSERT_NE(big, kNoEntry);
        // The address 70-128-5 asks icat for record 70's attribute of type 128 ($DATA) with id 5,
        // the named stream "big".
        EXPECT_EQ(text(volume.save(big)), vdrec::test::run("icat '" + image + "' 70-128-5").out);
    }
}

}  // namespace
}  // namespace vdrec::fs::ntfs
