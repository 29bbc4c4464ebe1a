/*
 * Tests the partition-table scan over MBR disks with extended chains, GPT disks with primary and
 * backup headers, Apple partition maps and bare file-system images. Most tests read a fixture
 * image, change a few bytes at table offsets, write the copy to a temporary directory and scan it.
 * `scan` opens the image, sets `gptDisk`, runs `scanTables`, and optionally copies the statuses
 * and messages it reported into a caller's sink. Results are compared through `summary` as rows of
 * file system, size text and start sector.
 */
#include <gtest/gtest.h>

#include <functional>

#include "platform/crc32.h"
#include "support/test_support.h"
#include "volumes/volume_test_support.h"

namespace vdrec::volumes {
namespace {

// Copies statuses and messages out because `disk.sink` belongs to the local `OpenedDisk` and is
// gone once this returns.
std::vector<VolumeEntry> scan(const std::string& path, bool gpt, platform::RecordingSink* statusOut = nullptr) {
    OpenedDisk disk(path);
    EXPECT_TRUE(disk.opened);
    Partition partition(disk.state, disk.sink);
    partition.gptDisk = gpt;
    std::vector<VolumeEntry> records;
    partition.scanTables(disk.reader, records);
    if (statusOut != nullptr) {
        for (const auto& s : disk.sink.statuses()) statusOut->status(s);
        for (const auto& m : disk.sink.messages()) statusOut->message(m);
    }
    // Every scan, including ones that find nothing, must leave its last progress position at
    // `kProgressEnd`.
    EXPECT_EQ(disk.sink.positions().back(), kProgressEnd);
    return records;
}

TEST(StandardScan, ListsPrimaryAndLogicalVolumesButNothingAfterTheExtendedEntry) {
    platform::RecordingSink statuses;
    // The MBR holds the primary entries and the extended entry; logical volumes come from the
    // extended boot records chained through it.
    const auto records = scan(test::fixture("mbr-ext.img"), false, &statuses);
    const std::vector<Expected> expected = {
        {"NTFS", "4   MB", 2048}, {"FAT16", "4   MB", 12288}, {"extX", "3   MB", 22528}, {"NTFS", "3   MB", 30720}};
    EXPECT_EQ(summary(records), expected);
    EXPECT_EQ(records[2].label, "2");
    EXPECT_EQ(statuses.statuses(),
              (std::vector<std::string>{"found NTFS 1...", "found FAT 16...", "found extx...", "found NTFS..."}));
}

// The primary GPT header's CRCs made to match a patched entry array, as a tool would write them.
void resealPrimaryGpt(std::vector<uint8_t>& image) {
    // Checksum of the entry array at LBA 2: 128 entries of 128 bytes, 16384 bytes, stored at
    // header offset 88.
    const uint32_t entriesCrc = platform::crc32(platform::asBytes(image.data() + 2 * 512, 128 * 128));
    test::putLe32(image, 512 + 88, entriesCrc);
    // The header CRC at offset 16 is computed over the 92-byte header with that field set to zero,
    // so it is cleared first.
    test::putLe32(image, 512 + 16, 0);
    test::putLe32(image, 512 + 16, platform::crc32(platform::asBytes(image.data() + 512, 92)));
}

TEST(StandardScan, GptDiskListsFatNtfsAndNamedPartitionsButNotTheReservedOne) {
    // With the box or without it: a protective MBR and a header whose CRC checks out are enough.
    for (bool box : {true, false}) {
        SCOPED_TRACE(box);
        const auto records = scan(test::fixture("gpt.img"), box);
        const std::vector<Expected> expected = {
            {"FAT32", "34  MB", 2048}, {"NTFS", "3   MB", 73728}, {"extX", "2", 81920}};
        EXPECT_EQ(summary(records), expected);
        ASSERT_EQ(records.size(), 3u);
        EXPECT_EQ(records[0].name, "EFI system partition");
        EXPECT_EQ(records[2].name, "linuxdata");
    }
}

TEST(StandardScan, GptDiskWithADamagedPrimaryHeaderIsReadFromTheBackup) {
    struct Case {
        const char* what;
        size_t offset;
    };
    // Each case breaks the primary copy in one way: its header CRC, a byte inside the first entry
    // (so the array CRC fails) or its signature; the backup at the last sector stays intact.
    const Case cases[] = {
        {"primary header CRC", 512 + 16},
        {"primary entry array", 2 * 512 + 56},
        {"primary signature", 512},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto image = test::readFile(test::fixture("gpt.img"));
        // XOR with 0xFF changes the byte whatever its value was.
        image[c.offset] ^= 0xFF;
        test::TempDir dir;
        test::writeFile(dir.file("gpt.img"), image);
        const std::vector<Expected> expected = {
            {"FAT32", "34  MB", 2048}, {"NTFS", "3   MB", 73728}, {"extX", "2", 81920}};
        EXPECT_EQ(summary(scan(dir.file("gpt.img"), false)), expected);
    }
}

TEST(StandardScan, ProtectiveMbrWithoutAnyValidGptHeaderShowsTheProtectiveEntry) {
    auto image = test::readFile(test::fixture("gpt.img"));
    image[512] = 'X';
    // The backup header lives in the disk's last sector, so both GPT copies lose their signature
    // here.
    image[image.size() - 512] = 'X';
    test::TempDir dir;
    test::writeFile(dir.file("gpt.img"), image);
    // With no header left, the protective MBR entry itself is listed, starting at sector 1.
    const std::vector<Expected> expected = {{"Unknown", "47   MB", 1}};
    EXPECT_EQ(summary(scan(dir.file("gpt.img"), false)), expected);
}

class PatchedMbr : public ::testing::Test {
protected:
    void SetUp() override { image_ = test::readFile(test::fixture("mbr-ext.img")); }
    std::vector<VolumeEntry> scanPatched(platform::RecordingSink* statusOut = nullptr) {
        test::writeFile(dir_.file("disk.img"), image_);
        return scan(dir_.file("disk.img"), false, statusOut);
    }
    // Byte offset of field `at` of table slot `slot` in the sector at `sector`.
    static size_t slotField(size_t sector, int slot, size_t at) { return sector * 512 + 446 + 16 * slot + at; }

    std::vector<uint8_t> image_;
    test::TempDir dir_;
};

TEST_F(PatchedMbr, EmptyFirstSlotListsNothing) {
    // A zero type in the first MBR slot makes the scan list nothing at all.
    image_[slotField(0, 0, 4)] = 0;
    EXPECT_TRUE(scanPatched().empty());
}

TEST_F(PatchedMbr, LogicalType42IsUnknownAndPrimaryType42IsNtfsUnlessTheContentSaysOtherwise) {
    image_[slotField(0, 0, 4)] = 0x42;
    // Sector 10240 is the first extended boot record; its first slot describes the logical FAT16
    // volume at 12288, that is 10240 + 2048.
    image_[slotField(10240, 0, 4)] = 0x42;
    auto records = scanPatched();
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[0].fileSystem, "NTFS");
    EXPECT_EQ(records[1].fileSystem, "FAT16");
    // With the FAT16 boot sector gone only the type is left to name it.
    std::fill_n(image_.begin() + 12288 * 512, 512, 0);
    records = scanPatched();
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[1].fileSystem, "Unknown");
}

TEST_F(PatchedMbr, EntriesWithAnImplausibleBootIndicatorAreNotUsed) {
    // Only the first slot is dropped; the FAT16 and logical volumes still follow.
    image_[slotField(0, 0, 0)] = 0x41;  // text where a boot indicator belongs
    const auto records = scanPatched();
    const std::vector<Expected> expected = {
        {"FAT16", "4   MB", 12288}, {"extX", "3   MB", 22528}, {"NTFS", "3   MB", 30720}};
    EXPECT_EQ(summary(records), expected);
}

TEST_F(PatchedMbr, ExtendedChainThatLoopsEndsAtTheFirstRevisit) {
    // The third record links back to the first (offset 0 from the extended base).
    test::putLe32(image_, slotField(28672, 1, 8), 0);
    image_[slotField(28672, 1, 4)] = 0x05;
    const auto records = scanPatched();
    EXPECT_EQ(records.size(), 4u);
}

TEST_F(PatchedMbr, ExtendedChainLinkOutsideTheDiskEndsTheChain) {
    // Link offsets are relative to the extended base, so this link lands far past the disk and the
    // chain ends after the second logical volume.
    test::putLe32(image_, slotField(20480, 1, 8), 0xFFFFFF00);
    const auto records = scanPatched();
    const std::vector<Expected> expected = {
        {"NTFS", "4   MB", 2048}, {"FAT16", "4   MB", 12288}, {"extX", "3   MB", 22528}};
    EXPECT_EQ(summary(records), expected);
}

TEST_F(PatchedMbr, ChainIsBoundedEvenWhenEveryRecordIsNew) {
    // Each record links to the next sector: a chain far longer than 50 records.
    std::vector<uint8_t> disk(2048 * 512, 0);
    // Writes one table slot and the 0x55 0xAA signature at bytes 510 and 511 of the sector, so
    // every written sector reads as a valid table.
    auto put = [&](size_t sector, int slot, uint8_t type, uint32_t first, uint32_t count) {
        disk[sector * 512 + 510] = 0x55;
        disk[sector * 512 + 511] = 0xAA;
        disk[slotField(sector, slot, 4)] = type;
        test::putLe32(disk, slotField(sector, slot, 8), first);
        test::putLe32(disk, slotField(sector, slot, 12), count);
    };
    // Extended partition from sector 100 spanning 1900 sectors; record k at sector 100 + k links
    // to offset k + 1, which is the next sector, so no record is ever revisited.
    put(0, 0, 0x05, 100, 1900);
    for (uint32_t k = 0; k < 1000; ++k) {
        put(100 + k, 0, 0x83, 1, 1);
        put(100 + k, 1, 0x05, k + 1, 1);
    }
    image_ = disk;
    // With 1000 distinct records, the result length equals the record cap.
    EXPECT_EQ(scanPatched().size(), static_cast<size_t>(kMaxExtendedRecords));
}

TEST_F(PatchedMbr, SectorWithoutTheBootSignatureIsNoTableAndTheScanSaysSo) {
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> patch;
    };
    const Case cases[] = {
        {"random first sector",
         [](auto& image) {
             // A fixed xorshift seed gives the same first sector every run.
             uint32_t x = 2463534242u;  // xorshift: the same bytes every run
             for (size_t k = 0; k < 512; ++k) {
                 x ^= x << 13, x ^= x >> 17, x ^= x << 5;
                 image[k] = static_cast<uint8_t>(x);
             }
             // Clearing byte 511 ensures the random bytes cannot form the signature.
             image[511] = 0x00;
         }},
        {"table intact, signature wiped", [](auto& image) { image[510] = image[511] = 0; }},
        {"signature bytes swapped", [](auto& image) { image[510] = 0xAA, image[511] = 0x55; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        image_ = test::readFile(test::fixture("mbr-ext.img"));
        c.patch(image_);
        platform::RecordingSink seen;
        EXPECT_TRUE(scanPatched(&seen).empty());
        // Each case yields exactly one `kNoPartitionTable` message and no file-system status.
        EXPECT_EQ(seen.messages(), std::vector<std::string>{std::string(kNoPartitionTable)});
        EXPECT_TRUE(seen.statuses().empty());
    }
}

TEST_F(PatchedMbr, ExtendedBootRecordWithoutTheSignatureEndsTheChainQuietly) {
    // Clears the signature of the second extended boot record, so only the logical volume from the
    // first record is listed.
    image_[20480 * 512 + 510] = 0;
    platform::RecordingSink seen;
    const auto records = scanPatched(&seen);
    const std::vector<Expected> expected = {{"NTFS", "4   MB", 2048}, {"FAT16", "4   MB", 12288}};
    EXPECT_EQ(summary(records), expected);
    // A bad extended record ends the chain without any message, unlike a bad first sector.
    EXPECT_TRUE(seen.messages().empty());
}

TEST_F(PatchedMbr, EntriesStartingPastTheDiskEndAreListedAsSuchAndNeverRead) {
    // A primary NTFS entry at 0xFFFFFF00 spanning 0xFFFFFFFF sectors, and a logical one whose
    // start lands past the 49152 sectors of the disk.
    test::putLe32(image_, slotField(0, 0, 8), 0xFFFFFF00);
    // 0xFFFFFF00 + 0xFFFFFFFF does not fit in 32 bits, so this entry's end must be handled as well
    // as its start.
    test::putLe32(image_, slotField(0, 0, 12), 0xFFFFFFFF);
    // The logical start is relative to its record at 20480: 20480 + 40000 = 60480, past the disk's
    // 49152 sectors.
    test::putLe32(image_, slotField(20480, 0, 8), 40000);
    platform::RecordingSink seen;
    const auto records = scanPatched(&seen);
    const std::vector<Expected> expected = {{"NTFS", std::string(kPastDiskEnd), 0xFFFFFF00},
                                            {"FAT16", "4   MB", 12288},
                                            {"extX", std::string(kPastDiskEnd), 60480},
                                            {"NTFS", "3   MB", 30720}};
    EXPECT_EQ(summary(records), expected);
    // Entries past the end are listed with `kPastDiskEnd`, keep their type-based file system and
    // produce no message.
    EXPECT_TRUE(seen.messages().empty());
}

TEST_F(PatchedMbr, EntryRunningPastTheDiskEndIsListedWithItsTableSize) {
    test::putLe32(image_, slotField(0, 0, 12), 0xFFFFFFFF);
    const auto records = scanPatched();
    ASSERT_FALSE(records.empty());
    // 0xFFFFFFFF sectors × 512 = 2^41 − 512 bytes, which truncates to 2097151 MB, so the size
    // comes from the table and not from the image.
    EXPECT_EQ(summary(records).front(), (Expected{"NTFS", "2097151   MB", 2048}));
}

TEST(StandardScan, GptBoxOnADiskWithoutAGptHeaderFindsNoTable) {
    auto image = test::readFile(test::fixture("gpt.img"));
    image[512] = 'X';  // "EFI PART" gone, in both copies
    image[image.size() - 512] = 'X';
    test::TempDir dir;
    test::writeFile(dir.file("gpt.img"), image);
    platform::RecordingSink seen;
    // With the GPT box set and no header in either copy, the protective entry is not listed; the
    // scan reports no table instead.
    EXPECT_TRUE(scan(dir.file("gpt.img"), true, &seen).empty());
    EXPECT_EQ(seen.messages(), std::vector<std::string>{std::string(kNoPartitionTable)});
}

TEST(StandardScan, GptEntryPastTheDiskEndIsListedAsSuchAndTheRestFollow) {
    auto image = test::readFile(test::fixture("gpt.img"));
    // Sets the first entry's starting LBA, at entry offset 32, to 2^40, then reseals so the
    // primary header still validates.
    test::putLe64(image, 2 * 512 + 32, 1ull << 40);
    resealPrimaryGpt(image);
    test::TempDir dir;
    test::writeFile(dir.file("gpt.img"), image);
    // The past-the-end row carries the entry's name where a file system would be, and the entries
    // after it are still read.
    const std::vector<Expected> expected = {{"EFI system partition", std::string(kPastDiskEnd), int64_t{1} << 40},
                                            {"NTFS", "3   MB", 73728},
                                            {"extX", "2", 81920}};
    EXPECT_EQ(summary(scan(dir.file("gpt.img"), true)), expected);
}

TEST(StandardScan, GptEntryArrayBeyondTheDiskEndsTheScan) {
    auto image = test::readFile(test::fixture("gpt.img"));
    test::TempDir dir;
    // Sets the header's entry-array LBA, at header offset 72, to 2^62.
    test::putLe64(image, 512 + 72, 1ull << 62);
    image[image.size() - 512] = 'X';  // no backup to fall back on
    test::writeFile(dir.file("gpt.img"), image);
    EXPECT_TRUE(scan(dir.file("gpt.img"), true).empty());
}

TEST(StandardScan, BareVolumeIsListedAsOneVolumeAtSectorZero) {
    struct Case {
        const char* image;
        const char* fileSystem;
    };
    // The exFAT image is expected to be reported as "FAT64".
    const Case cases[] = {
        {"ntfs-main.img", "NTFS"}, {"fat16.img", "FAT16"}, {"fat32.img", "FAT32"},
        {"exfat.img", "FAT64"},    {"ext2.img", "extX"},   {"ext4.img", "extX"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        platform::RecordingSink seen;
        const auto records = scan(test::fixture(c.image), false, &seen);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].fileSystem, c.fileSystem);
        EXPECT_EQ(records[0].startSector, 0);
        // A bare volume spans the whole file, so its sector count × 512 equals the image size.
        EXPECT_EQ(records[0].sectorCount * 512, test::readFile(test::fixture(c.image)).size());
        EXPECT_TRUE(seen.messages().empty());
    }
}

TEST(StandardScan, BareHfsPlusVolumeIsFoundByItsHeaderAtByte1024) {
    // hfsplus.iso's HFS+ partition (sectors 156 to 7299) on its own.
    const auto iso = test::readFile(test::fixture("hfsplus.iso"));
    test::TempDir dir;
    // Sectors 156 to 7299 inclusive are 7144 sectors, 3657728 bytes, which shows as "3   MB".
    test::writeFile(dir.file("hfs.img"), std::vector<uint8_t>(iso.begin() + 156 * 512, iso.begin() + 7300 * 512));
    const std::vector<Expected> expected = {{"HFS+", "3   MB", 0}};
    EXPECT_EQ(summary(scan(dir.file("hfs.img"), false)), expected);
}

TEST(StandardScan, BootCodeWhereTheTableWouldBeIsNoTable) {
    // Windows' NTFS boot sector keeps its messages in bytes 446 to 509; read as a table they
    // give entries with a zero boot indicator and starts far past the disk's end.
    auto image = test::readFile(test::fixture("ntfs-main.img"));
    // The explicit length of 49 keeps the embedded NUL and the bytes after it, which the C-string
    // constructor would stop at.
    const std::string messages("GR is compressed\0\r\nPress Ctrl+Alt+Del to restart\r\n", 49);
    // Bytes 430 to 478 are overwritten, covering the start of the table area at 446.
    std::copy(messages.begin(), messages.end(), image.begin() + 430);
    test::TempDir dir;
    test::writeFile(dir.file("bare.img"), image);
    platform::RecordingSink seen;
    const auto records = scan(dir.file("bare.img"), false, &seen);
    const std::vector<Expected> expected = {{"NTFS", "12   MB", 0}};
    EXPECT_EQ(summary(records), expected);
    EXPECT_TRUE(seen.messages().empty());
}

TEST(StandardScan, AppleMapListsEveryPartitionButTheFreeOnesInSectors) {
    const auto records = scan(test::fixture("hfsplus.iso"), false);
    // Free entries of the map are left out; starts and sizes are in 512-byte sectors.
    const std::vector<Expected> expected = {{"Apple_partition_map", "0   MB", 1},
                                            {"ISO9660_data", "0   MB", 64},
                                            {"HFS+", "3   MB", 156},
                                            {"ISO9660_data", "0   MB", 7300}};
    EXPECT_EQ(summary(records), expected);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[2].sectorCount, 7144u);
    EXPECT_EQ(records[2].name, "HFSPLUS_Hybrid");
}

TEST(StandardScan, AppleMapInTwoKilobyteBlocksIsCountedInSectors) {
    const auto records = scan(test::fixture("apm2k.iso"), false);
    // Map blocks of 2048 bytes are four sectors each: blocks 1, 16, 32 and 42 become sectors 4,
    // 64, 128 and 168.
    const std::vector<Expected> expected = {{"Apple_partition_map", "0   MB", 4},
                                            {"ISO9660_data", "0   MB", 64},
                                            {"HFS+", "0   MB", 128},
                                            {"ISO9660_data", "0   MB", 168}};
    EXPECT_EQ(summary(records), expected);
}

}  // namespace
}  // namespace vdrec::volumes
