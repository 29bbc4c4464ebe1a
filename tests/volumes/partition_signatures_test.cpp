#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/counting_device.h"
#include "support/test_support.h"
#include "volumes/volume_test_support.h"

namespace vdrec::volumes {
namespace {

struct ScanResult {
    std::vector<VolumeEntry> records;
    std::vector<VolumeEntry> reported;
    std::vector<std::string> statuses;
};

ScanResult advancedScan(const std::string& path, bool skip, int64_t first = 0, int64_t last = 0) {
    OpenedDisk disk(path);
    EXPECT_TRUE(disk.opened);
    Partition partition(disk.state, disk.sink);
    partition.skipFoundVolumes = skip;
    partition.firstSector = first;
    partition.lastSector = last;
    ScanResult result;
    partition.onFound = [&](const VolumeEntry& entry) { result.reported.push_back(entry); };
    partition.scanSignatures(disk.reader, result.records);
    result.statuses = disk.sink.statuses();
    return result;
}

class ZeroedTable : public ::testing::Test {
protected:
    void SetUp() override {
        auto image = test::readFile(test::fixture("mbr-ext.img"));
        std::fill_n(image.begin(), 512, 0);
        path_ = dir_.file("zeroed.img");
        test::writeFile(path_, image);
    }
    test::TempDir dir_;
    std::string path_;
};

// A 64 GiB sparse disk holding the tables-wiped disk at its start and again at 48 GiB: the scan
// finds every volume of both copies, reads little more than their data, and its progress follows
// the data to its end.
TEST_F(ZeroedTable, OnAThinDiskOnlyTheDataIsReadAndEveryVolumeIsFound) {
    const auto image = test::readFile(path_);
    const std::string thin = dir_.file("thin.img");
    constexpr uint64_t kSecond = 48ull << 30;
    const int fd = ::open(thin.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, image.data(), image.size(), 0), static_cast<ssize_t>(image.size()));
    ASSERT_EQ(::pwrite(fd, image.data(), image.size(), kSecond), static_cast<ssize_t>(image.size()));
    ASSERT_EQ(::ftruncate(fd, 64ull << 30), 0);
    const off_t hole = ::lseek(fd, 0, SEEK_HOLE);
    ::close(fd);
    if (hole >= static_cast<off_t>(kSecond)) GTEST_SKIP() << "the temporary folder's file system keeps no holes";

    OpenedDisk disk(thin);
    ASSERT_TRUE(disk.opened);
    const test::CountingDevice counting(disk.reader);
    Partition partition(disk.state, disk.sink);
    partition.skipFoundVolumes = false;
    std::vector<VolumeEntry> records;
    partition.scanSignatures(counting, records);

    std::vector<Expected> expected = {{"NTFS", "3   MB", 2048},  {"NTFS", "3   MB", 10239}, {"FAT16", "4  MB", 12288},
                                      {"extX", "3  MB", 22528},  {"NTFS", "2   MB", 30720}, {"NTFS", "2   MB", 36863},
                                      {"NTFS", "1   MB", 36864}, {"NTFS", "1   MB", 40959}};
    for (size_t k = 0, n = expected.size(); k < n; ++k)
        expected.push_back({expected[k].fileSystem, expected[k].sizeText,
                            expected[k].startSector + static_cast<int64_t>(kSecond / 512)});
    EXPECT_EQ(summary(records), expected);
    // Whole chunks of 1 MiB are read where data begins, and the ext superblock test reads a little more.
    EXPECT_LE(counting.bytesRead, 2 * (image.size() + (2 << 20)));
    const auto positions = disk.sink.positions();
    ASSERT_FALSE(positions.empty());
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    EXPECT_EQ(positions.back(), kProgressEnd);
}

TEST_F(ZeroedTable, FindsEveryBootSectorAndSkipsOverEachVolume) {
    const auto result = advancedScan(path_, true);
    const std::vector<Expected> expected = {{"NTFS", "3   MB", 2048},
                                            {"FAT16", "4  MB", 12288},
                                            {"extX", "3  MB", 22528},
                                            {"NTFS", "2   MB", 30720},
                                            {"NTFS", "1   MB", 36864}};
    EXPECT_EQ(summary(result.records), expected);
    EXPECT_EQ(summary(result.reported), expected);
    EXPECT_EQ(result.statuses.front(), "Scanning partition.....");
}

TEST_F(ZeroedTable, WithoutSkippingBackupBootSectorsAreListedToo) {
    const auto result = advancedScan(path_, false);
    const std::vector<Expected> expected = {
        {"NTFS", "3   MB", 2048},  {"NTFS", "3   MB", 10239}, {"FAT16", "4  MB", 12288}, {"extX", "3  MB", 22528},
        {"NTFS", "2   MB", 30720}, {"NTFS", "2   MB", 36863}, {"NTFS", "1   MB", 36864}, {"NTFS", "1   MB", 40959}};
    EXPECT_EQ(summary(result.records), expected);
}

TEST_F(ZeroedTable, RangeLimitsWhatIsExamined) {
    // From 4096 the volume at 2048 is not seen, only its backup boot sector at its end, whose
    // skip then carries the scan over the FAT16 volume.
    const std::vector<Expected> fromInside = {{"NTFS", "3   MB", 10239}};
    EXPECT_EQ(summary(advancedScan(path_, true, 4096, 20000).records), fromInside);
    const std::vector<Expected> between = {{"FAT16", "4  MB", 12288}};
    EXPECT_EQ(summary(advancedScan(path_, true, 10240, 20000).records), between);
    // The chunk holding the last sector is examined whole, nothing after it: after the skip
    // over the first volume, chunks start at 10240 and 12288.
    const std::vector<Expected> upToFat = {{"NTFS", "3   MB", 2048}, {"FAT16", "4  MB", 12288}};
    EXPECT_EQ(summary(advancedScan(path_, true, 0, 12288).records), upToFat);
    const std::vector<Expected> beforeFat = {{"NTFS", "3   MB", 2048}};
    EXPECT_EQ(summary(advancedScan(path_, true, 0, 12287).records), beforeFat);
}

TEST(AdvancedScan, Fat32BackupBootSectorIsFoundWhenNotSkipping) {
    const auto result = advancedScan(test::fixture("gpt.img"), false, 0, 4096);
    const std::vector<Expected> expected = {{"FAT32", "34  MB", 2048}, {"FAT32", "34  MB", 2054}};
    EXPECT_EQ(summary(result.records), expected);
}

TEST(AdvancedScan, ExaminesTheLastPartialMegabyteOfTheDisk) {
    // A disk whose only NTFS boot sector lies in its last, shorter-than-1-MiB chunk.
    auto image = test::readFile(test::fixture("mbr-ext.img"));
    std::vector<uint8_t> disk(3 * 1024 * 1024 + 512 * 10, 0);
    std::copy_n(image.begin() + 36864 * 512, 512, disk.begin() + 3 * 1024 * 1024 + 512 * 4);
    test::TempDir dir;
    test::writeFile(dir.file("tail.img"), disk);
    const auto result = advancedScan(dir.file("tail.img"), true);
    const std::vector<Expected> expected = {{"NTFS", "1   MB", 6148}};
    EXPECT_EQ(summary(result.records), expected);
}

TEST(AdvancedScan, StopEndsTheScanWithItsStatus) {
    OpenedDisk disk(test::fixture("gpt.img"));
    Partition partition(disk.state, disk.sink);
    std::vector<VolumeEntry> records;
    partition.onFound = [&](const VolumeEntry&) { partition.stopRequested = true; };
    partition.skipFoundVolumes = false;
    partition.scanSignatures(disk.reader, records);
    EXPECT_EQ(records.size(), 1u);
    EXPECT_EQ(disk.sink.lastStatus(), "Scanned Partitions");
}

}  // namespace
}  // namespace vdrec::volumes

namespace vdrec::volumes {
namespace {

TEST(AdvancedScan, FindsExtByItsPrimarySuperblockFat12AndLvmPhysicalVolumes) {
    struct Case {
        const char* image;
        std::vector<Expected> expected;
    };
    const Case cases[] = {
        // The backup superblocks of later groups are not volumes of their own.
        {"ext2.img", {{"extX", "4  MB", 0}}},
        {"fat12-floppy.img", {{"FAT12", "1  MB", 0}}},
        // Physical volumes are not skipped: the file systems of their logical volumes follow.
        {"lvm.img",
         {{"LVM2", "10  MB", 2048},
          {"extX", "4  MB", 4096},
          {"FAT16", "4  MB", 12288},
          {"extX", "4  MB", 16384},
          {"LVM2", "12  MB", 22528}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        EXPECT_EQ(summary(advancedScan(test::fixture(c.image), false).records), c.expected);
    }
}

TEST(AdvancedScan, FindsXfsByItsPrimarySuperblockOrAnAllocationGroupsCopy) {
    // Once, not once per AG copy, even when found volumes are not skipped.
    const std::vector<Expected> bare = {{"XFS", "40  MB", 0}};
    EXPECT_EQ(summary(advancedScan(test::fixture("xfs-v4.img"), false).records), bare);
    // Without its primary superblock, at sector 2048 of a disk: AG 1's copy says where it starts.
    for (const char* name : {"xfs-v4.img", "xfs-deleted.img"}) {
        SCOPED_TRACE(name);
        auto volume = test::readFile(test::fixture(name));
        std::fill_n(volume.begin(), 512, 0);
        std::vector<uint8_t> disk(2048 * 512 + volume.size(), 0);
        std::copy(volume.begin(), volume.end(), disk.begin() + 2048 * 512);
        test::TempDir dir;
        test::writeFile(dir.file("disk.img"), disk);
        const std::vector<Expected> expected = {{"XFS", "40  MB", 2048}};
        EXPECT_EQ(summary(advancedScan(dir.file("disk.img"), true).records), expected);
    }
}

TEST(AdvancedScan, ExtSuperblockAcrossAChunkBoundaryIsRead) {
    // The volume starts 2 sectors before a 1 MiB chunk ends: its superblock's halves lie in two chunks.
    const auto volume = test::readFile(test::fixture("ext2.img"));
    std::vector<uint8_t> disk((2046 + 8192 + 64) * 512, 0);
    std::copy(volume.begin(), volume.end(), disk.begin() + 2045 * 512);
    test::TempDir dir;
    test::writeFile(dir.file("disk.img"), disk);
    const std::vector<Expected> expected = {{"extX", "4  MB", 2045}};
    EXPECT_EQ(summary(advancedScan(dir.file("disk.img"), true).records), expected);
}

}  // namespace
}  // namespace vdrec::volumes
