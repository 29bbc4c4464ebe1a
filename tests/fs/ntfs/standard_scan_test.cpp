/*
 * Checks the NTFS parser end to end on fixture disk images through TestVolume. Each test scans a
 * volume at a given start sector and then inspects the adapter's listing, the entries that find
 * returns, list texts, saved bytes and the parser's status lines. Saved system files are compared
 * with what The Sleuth Kit's icat extracts. formatSize is checked on its own against fixed size
 * thresholds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "fs/ntfs/ntfs_test_volume.h"
#include "support/test_support.h"

namespace vdrec::fs::ntfs {
namespace {

using test::TestVolume;

// Turns saved bytes into a string so they compare directly with the expected file text.
std::string text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Three NTFS volumes of one MBR image, each opened at its own start sector and each holding one
// test file with its own text.
TEST(StandardScan, ListsAndSavesEachVolumeOfADisk) {
    struct Case {
        int64_t start;
        const char* sizeText;
        const char* file;
        const char* content;
    } cases[] = {
        {2048, "4", "p1.txt", "mbr-ext slot 1 NTFS\n"},
        {30720, "3", "l3.txt", "mbr-ext logical 3 NTFS\n"},
        {36864, "2", "p3.txt", "mbr-ext slot 3 NTFS\n"},
    };
    for (const auto& c : cases) {
        TestVolume volume(vdrec::test::fixture("mbr-ext.img"), c.start, c.sizeText);
        volume.scan();
        const auto listing = volume.listing();
        for (const char* system : {"$MFTMirr", "$LogFile", "$Volume", "$AttrDef", "$Bitmap", "$Boot", "$BadClus",
                                   "$Secure", "$UpCase", "$Extend/", "ORPHAN_ENTRY/", "$Extend/$Quota"})
            EXPECT_TRUE(contains(listing, system)) << c.start << " " << system;
        // The MFT's own file comes first, as its record does; the root is the top item itself.
        EXPECT_EQ(listing.front(), "$MFT");
        // The root is not a listed item, so no "./" name may appear.
        EXPECT_FALSE(contains(listing, "./"));
        const EntryRef file = volume.find(c.file);
        ASSERT_NE(file, kNoEntry) << c.file;
        // On each of the three volumes the test file is the same entry, 64.
        EXPECT_EQ(file, 64);
        EXPECT_FALSE(volume.adapter.isDeleted(file, false));
        // All three texts are under 1024 bytes, so the size text is the plain length with "
        // Bytes". For example, "mbr-ext slot 1 NTFS\n" is 20 bytes, giving "20 Bytes".
        EXPECT_EQ(volume.adapter.listTexts(file).size, std::to_string(std::string(c.content).size()) + " Bytes");
        CopyResult result;
        EXPECT_EQ(text(volume.save(file, &result)), c.content);
        EXPECT_EQ(result.status, CopyStatus::Ok);
    }
}

TEST(StandardScan, SavesSystemFilesAsTheSleuthKitReadsThem) {
    const std::string image = vdrec::test::fixture("mbr-ext.img");
    TestVolume volume(image, 2048, "4");
    volume.scan();
    // Resident, non-resident, and a boot file whose run starts at cluster 0.
    for (const char* name : {"$MFT", "$AttrDef", "$Bitmap", "$Boot", "$UpCase", "$MFTMirr", "$LogFile"}) {
        const EntryRef entry = volume.find(name);
        ASSERT_NE(entry, kNoEntry) << name;
        const auto saved = volume.save(entry);
        // icat addresses files by MFT record, so the entry is mapped back to its record through
        // recordIndex.
        EXPECT_EQ(saved, test::icat(image, 2048, uint64_t(volume.parser.recordIndex(entry)))) << name;
        // The size the adapter reports must equal the number of bytes actually saved.
        EXPECT_EQ(volume.adapter.dataSize(entry), saved.size()) << name;
    }
}

TEST(StandardScan, ReportsTheStepsOnTheStatusLine) {
    TestVolume volume(vdrec::test::fixture("gpt.img"), 73728, "4");
    volume.scan();
    const auto statuses = volume.sink.statuses();
    // Four statuses are read by index below, so fewer would index past the end.
    ASSERT_GE(statuses.size(), 4u);
    EXPECT_EQ(statuses[0], "boot sector is fine.Getting run of mft entry...");
    EXPECT_EQ(statuses[1], "Got run...");
    EXPECT_EQ(statuses[2], "parsing 4 cluster of MFT run.");
    EXPECT_EQ(statuses[3], "parsing MFT entry 0...");
    // The last slot's number: after the slots come only the MFT's own name, the entries of named
    // streams and the orphan folder.
    size_t streams = 0;
    // Counts the entries that carry a stream name; each one adds an entry after the slots.
    for (size_t i = 0; i < volume.parser.entryCount(); ++i) streams += !volume.parser.streamName(int64_t(i)).empty();
    // Example: with 70 entries and 2 named streams, the last status must be "parsing MFT entry
    // 65...".
    EXPECT_EQ(statuses.back(), "parsing MFT entry " + std::to_string(volume.parser.entryCount() - 3 - streams) + "...");
    EXPECT_NE(volume.find("p3.txt"), kNoEntry);
}

TEST(StandardScan, ListTextsShowRecordedTimesAndAttributeLetters) {
    // Times are shown in local time, so the zone is set to UTC and tzset makes the C library
    // reread it. The expected strings then match the UTC times istat reports.
    setenv("TZ", "UTC", 1);
    tzset();
    TestVolume volume(vdrec::test::fixture("mbr-ext.img"), 2048, "4");
    volume.scan();
    const auto boot = volume.adapter.listTexts(volume.find("$Boot"));
    // Hidden and system: only the hidden letter, since "-S" stands for the sparse flag.
    EXPECT_EQ(boot.attributes, "-H");
    // $Boot holds 8192 bytes; 8192 / 1024 = 8, shown with two decimals.
    EXPECT_EQ(boot.size, "8.00 KB");
    const auto file = volume.adapter.listTexts(volume.find("p1.txt"));
    EXPECT_EQ(file.attributes, "-A");
    // istat: created, modified and accessed 2026-12-10 10:59:23 UTC.
    EXPECT_EQ(file.created, "12/10/2026  10:59 AM");
    EXPECT_EQ(file.modified, "12/10/2026  10:59 AM");
    EXPECT_EQ(file.accessed, "12/10/2026  10:59 AM");
}

TEST(SizeText, UsesTheListThresholds) {
    struct Case {
        uint64_t bytes;
        const char* text;
    } cases[] = {{0, "0 Bytes"},       {700, "700 Bytes"},         {1023, "1023 Bytes"},       {1024, "1.00 KB"},
                 {5000, "4.88 KB"},    {1048576, "1.00 MB"},       {1073741824, "1.00 GB"}, {5ull << 40, "5120.00 GB"}};
    // Worked values: 5000 / 1024 gives 4.88 KB; 1023 stays in bytes and 1024 is the first KB
    // value; 5 << 40 gives 5120.00 GB, so GB is the largest unit used.
    for (const auto& c : cases) EXPECT_EQ(formatSize(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace vdrec::fs::ntfs
