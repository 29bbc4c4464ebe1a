/*
 * These tests check VhdReader against pattern-dynamic.vhd, loaded into image_, edited as
 * big-endian VHD fields, and opened through openPatched. The fixed-disk tests cover the block
 * table, typed limits and sizes, zero reads, a header and table moved elsewhere, the header's
 * block size, fallback from a damaged header, truncation, and file naming. The differencing tests
 * turn the same image into a child of vhd-parent.vhd, which is kept in a parents folder. Each
 * child's sector is checked against the disk its bitmap names, as rebuilt independently by
 * expectedDisk.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "image/disk_chain.h"
#include "image/image_messages.h"
#include "image/vhd_reader.h"
#include "image/wizard_state.h"
#include "platform/recording_sink.h"
#include "support/patched_image.h"

namespace vdrec::image {
namespace {

// Byte offsets of VHD fields. kDataOffsetField and kDiskTypeField count from the footer at file
// start. The other fields count from the dynamic header's start, 512 in the fresh layout, except
// kMaxTableEntriesField, which already includes that 512.
constexpr size_t kMaxTableEntriesField = 512 + 28;
constexpr size_t kDiskTypeField = 60;
constexpr size_t kDataOffsetField = 16;
constexpr size_t kTableOffsetField = 8 + 8;
constexpr size_t kBlockSizeField = 32;
constexpr size_t kParentUniqueIdField = 40;
constexpr size_t kFirstLocator = 576;
constexpr uint64_t kMegabyte = 1 << 20;

// Writes a big-endian 64-bit value as its high 32-bit word followed by its low one.
void putBe64(std::vector<uint8_t>& bytes, size_t offset, uint64_t value) {
    test::putBe32(bytes, offset, static_cast<uint32_t>(value >> 32));
    test::putBe32(bytes, offset + 4, static_cast<uint32_t>(value));
}

// bytes.at() throws on an offset past the end, rather than reading outside the vector.
uint32_t readBe32(const std::vector<uint8_t>& bytes, size_t offset) {
    return uint32_t{bytes.at(offset)} << 24 | uint32_t{bytes.at(offset + 1)} << 16 |
           uint32_t{bytes.at(offset + 2)} << 8 | bytes.at(offset + 3);
}

// Appends `bytes` at the next sector boundary of `image`; returns where they went.
uint64_t appendSectors(std::vector<uint8_t>& image, const std::vector<uint8_t>& bytes) {
    // Rounds up to a whole sector (a size of 1000 places the data at 1024) and pads the data to
    // whole sectors with zeros.
    const uint64_t at = (image.size() + 511) / 512 * 512;
    image.resize(at + (bytes.size() + 511) / 512 * 512, 0);
    std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
    return at;
}

std::vector<uint8_t> readDisk(const ImageReader& reader, uint64_t bytes) {
    std::vector<uint8_t> disk(bytes);
    EXPECT_TRUE(reader.readAt(0, disk.data(), disk.size()));
    return disk;
}

class VhdReaderTest : public test::PatchedImage<VhdReader> {
protected:
    void SetUp() override { load("pattern-dynamic.vhd", "disk.vhd"); }
};

// 131072 sectors is 64 MiB, which is 32 blocks of 2 MiB. Entries are sector numbers. Block 0's
// bitmap sits at sector 4, and block 4's at 4101, which is 4097 sectors later: 4096 data sectors
// plus one bitmap sector.
TEST_F(VhdReaderTest, LoadsTheBlockTableAndTheFooterSize) {
    ASSERT_TRUE(openPatched());
    EXPECT_EQ(state_.totalSectors, 131072u);
    ASSERT_EQ(reader_->blockMapCount, 32u);
    EXPECT_EQ(reader_->blockMap[0], 4u);
    EXPECT_EQ(reader_->blockMap[1], kVhdUnallocated);
    EXPECT_EQ(reader_->blockMap[4], 4101u);
}

TEST_F(VhdReaderTest, TypedTableLengthLimitsWhatCanBeSought) {
    // A typed table length of 8 cuts the table to 8 entries. The last sector of block 7 can still
    // be sought, but the first sector of block 8 cannot.
    state_.enteredTableEntries = 8;
    ASSERT_TRUE(openPatched());
    EXPECT_EQ(reader_->blockMapCount, 8u);
    EXPECT_TRUE(reader_->seek(8ll * kVhdBlockBytes - 512));
    EXPECT_FALSE(reader_->seek(8ll * kVhdBlockBytes));
}

TEST_F(VhdReaderTest, TypedDiskSizeWinsOverTheFooter) {
    // The typed 512 MiB overrides the footer's 64 MiB, giving 512 × 2048 sectors.
    state_.enteredDiskSize = 512ull << 20;
    ASSERT_TRUE(openPatched());
    EXPECT_EQ(state_.totalSectors, 1048576u);
}

TEST_F(VhdReaderTest, UnallocatedAndMissingBlocksReadAsZeros) {
    // Block 4 now points far past the end of the file.
    test::putBe32(image_, kVhdTableOffset + 4 * 4, 0x7FFFFFFF);
    ASSERT_TRUE(openPatched());
    std::vector<uint8_t> sectors(8 * 512, 0xCC);
    EXPECT_TRUE(reader_->readAt(4ll * kVhdBlockBytes, sectors.data(), static_cast<uint32_t>(sectors.size())));
    EXPECT_TRUE(std::all_of(sectors.begin(), sectors.end(), [](uint8_t b) { return b == 0; }));
    // Sectors 4092..4099: the end of block 0 (zeros there in this image) then unallocated block 1.
    std::fill(sectors.begin(), sectors.end(), 0xCC);
    EXPECT_TRUE(reader_->readAt(4092ll * 512, sectors.data(), static_cast<uint32_t>(sectors.size())));
    EXPECT_TRUE(std::all_of(sectors.begin(), sectors.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(VhdReaderTest, FollowsTheHeaderAndTableWhereTheFooterAndHeaderPutThem) {
    // Windows puts the table at 0x2000 and may put the header elsewhere than 512: move both to the end of the
    // file and leave the fresh-layout places holding a table of unallocated blocks.
    std::vector<uint8_t> header(image_.begin() + 512, image_.begin() + 1536);
    const std::vector<uint8_t> table(image_.begin() + kVhdTableOffset, image_.begin() + kVhdTableOffset + 32 * 4);
    const uint64_t headerAt = appendSectors(image_, header);
    const uint64_t tableAt = appendSectors(image_, table);
    putBe64(image_, headerAt + kTableOffsetField, tableAt);
    putBe64(image_, kDataOffsetField, headerAt);
    // The old header keeps only its first 8 bytes; everything after them, through the old table,
    // becomes 0xFF. Reading pattern.raw back intact therefore shows that the moved copies were
    // followed.
    std::fill(image_.begin() + 520, image_.begin() + 2048, 0xFF);
    ASSERT_TRUE(openPatched());
    EXPECT_EQ(reader_->tableOffset(), tableAt);
    EXPECT_EQ(readDisk(*reader_, 64 * kMegabyte), test::readFile(test::fixture("pattern.raw")));
}

TEST_F(VhdReaderTest, TakesTheBlockSizeFromTheHeader) {
    // Called 1 MiB blocks, entry k names 2 MiB-block k's bitmap: disk MiB k is that block's first MiB.
    test::putBe32(image_, 512 + kBlockSizeField, kMegabyte);
    ASSERT_TRUE(openPatched());
    EXPECT_EQ(reader_->blockBytes(), kMegabyte);
    const auto raw = test::readFile(test::fixture("pattern.raw"));
    std::vector<uint8_t> block(kMegabyte);
    // Each 1 MiB read k must equal pattern.raw at offset 2k MiB, so MiB 1 of the disk comes from
    // pattern.raw's MiB 2.
    for (uint64_t k = 0; k < 32; ++k) {
        ASSERT_TRUE(reader_->readAt(k * kMegabyte, block.data(), block.size()));
        EXPECT_TRUE(
            std::equal(block.begin(), block.end(), raw.begin() + static_cast<std::ptrdiff_t>(2 * k * kMegabyte)))
            << "block " << k;
    }
}

TEST_F(VhdReaderTest, DamagedHeaderFallsBackToTheFreshLayout) {
    // No cookie: neither its table offset nor its block size is trusted.
    std::fill(image_.begin() + 512, image_.begin() + 520, 0);
    putBe64(image_, 512 + kTableOffsetField, 0x7FFFFFFF);
    test::putBe32(image_, 512 + kBlockSizeField, 12345);
    ASSERT_TRUE(openPatched());
    // Both the table offset and the block size revert to the fresh-layout constants, despite the
    // values written into the header.
    EXPECT_EQ(reader_->tableOffset(), kVhdTableOffset);
    EXPECT_EQ(reader_->blockBytes(), kVhdBlockBytes);
    EXPECT_EQ(readDisk(*reader_, 64 * kMegabyte), test::readFile(test::fixture("pattern.raw")));
}

TEST_F(VhdReaderTest, RefusesATableLargerThanTheFile) {
    // A maximum table length of 0xFFFFFFFF entries cannot fit in the file, so open refuses with
    // the header-too-large text.
    test::putBe32(image_, kMaxTableEntriesField, 0xFFFFFFFF);
    EXPECT_FALSE(openPatched());
    EXPECT_EQ(sink_.messages(), std::vector<std::string>{std::string(kHeaderTooLargeMessage)});
}

TEST_F(VhdReaderTest, BlocksCutOffByTruncationReadAsZeros) {
    // The cut keeps the footer, the header and the table's first sector, which holds all 32
    // four-byte entries. Every data block is cut off, yet the blocks still read as zeros.
    image_.resize(kVhdTableOffset + 512);
    ASSERT_TRUE(openPatched());
    EXPECT_EQ(reader_->blockMapCount, 32u);
    std::vector<uint8_t> sector(512, 0xCC);
    EXPECT_TRUE(reader_->readAt(4ll * kVhdBlockBytes, sector.data(), 512));
    EXPECT_TRUE(std::all_of(sector.begin(), sector.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(VhdReaderTest, HeaderCutShortLeavesNothingToRead) {
    // 700 bytes keeps the footer and only part of the header. With no table entries there is
    // nothing to read, so reading sector 0 fails.
    image_.resize(700);
    test::putBe32(image_, kMaxTableEntriesField, 0);
    ASSERT_TRUE(openPatched());
    EXPECT_EQ(reader_->blockMapCount, 0u);
    uint8_t sector[512];
    EXPECT_FALSE(reader_->readAt(0, sector, 512));
}

TEST_F(VhdReaderTest, OpensWhateverTheFileIsCalled) {
    // The same bytes open under every name and extension without a message, so the reader does not
    // go by the file's extension.
    for (const char* name : {"DISK.VHD", "disk.bin", "disk.img", "disk"}) {
        platform::RecordingSink sink;
        test::writeFile(dir_.file(name), image_);
        VhdReader reader(state_, sink);
        EXPECT_TRUE(reader.open(dir_.file(name))) << name;
        EXPECT_TRUE(sink.messages().empty()) << name;
    }
}

TEST_F(VhdReaderTest, MissingFileShowsInvalidHandle) {
    VhdReader reader(state_, sink_);
    EXPECT_FALSE(reader.open(dir_.file("absent.vhd")));
    EXPECT_EQ(sink_.messages(), std::vector<std::string>{"Invalid handle."});
}

// qemu cannot write a differencing VHD, so the child is pattern-dynamic.vhd made one by the edits a
// differencing disk differs by: disk type 4 in its footer, the parent's unique id in its dynamic header, a
// parent locator, and sector bitmaps that leave some sectors to the parent. The parent, vhd-parent.vhd
// (qemu-made), lies in a folder of its own, so only the locator finds it.
class DifferencingVhdTest : public test::PatchedImage<VhdReader> {
protected:
    void SetUp() override {
        load("pattern-dynamic.vhd", "child.vhd");
        parentImage_ = test::readFile(test::fixture("vhd-parent.vhd"));
        std::filesystem::create_directory(dir_.file("parents"));
        parentPath_ = dir_.file("parents/vhd-parent.vhd");
        test::writeFile(parentPath_, parentImage_);

        // The disk type is a big-endian 32-bit field, so setting its lowest byte to 4 makes the
        // whole field 4.
        image_[kDiskTypeField + 3] = 4;
        // The parent's footer is its last 512 bytes. Its unique id, 16 bytes at footer offset 68,
        // is copied into the child's parent unique id field.
        std::copy_n(parentImage_.end() - 512 + 68, 16, image_.begin() + 512 + kParentUniqueIdField);
        // Block 0: sectors 0-2047 left to the parent, then 4 of the child's and 4 of the parent's.
        const size_t block0 = 4 * 512;
        // Block 0's bitmap is at sector 4, and each byte covers 8 sectors, most significant bit
        // first. Bytes 0 to 255 cleared leave sectors 0 to 2047 to the parent. Byte 256 set to
        // 0xF0 gives sectors 2048 to 2051 to the child and leaves 2052 to 2055 to the parent.
        std::fill_n(image_.begin() + block0, 256, 0);
        image_[block0 + 256] = 0xF0;
        // Block 12: every other sector from each disk.
        std::fill_n(image_.begin() + readBe32(image_, kVhdTableOffset + 12 * 4) * 512ull, 512, 0xAA);
    }

    // Points the first locator at `path`, encoded as the platform code says.
    void locate(const char* code, const std::string& path) {
        std::vector<uint8_t> data;
        // A MacX locator holds the path as plain bytes. Any other code gets UTF-16LE, made by
        // pairing each character with a zero byte, which covers ASCII only.
        if (std::string_view(code) == "MacX") {
            data.assign(path.begin(), path.end());
        } else {
            for (char c : path) data.insert(data.end(), {static_cast<uint8_t>(c), 0});
        }
        const uint64_t at = appendSectors(image_, data);
        const size_t locator = 512 + kFirstLocator;
        // Fills in the first locator entry: its code, the value 1, the data's length and the
        // data's file offset, all big-endian.
        std::copy_n(code, 4, image_.begin() + locator);
        test::putBe32(image_, locator + 4, 1);
        test::putBe32(image_, locator + 8, static_cast<uint32_t>(data.size()));
        putBe64(image_, locator + 16, at);
    }

    // What the chain must read: each sector from the disk its block and bitmap name.
    std::vector<uint8_t> expectedDisk() {
        WizardState parentState;
        VhdReader parent(parentState, sink_);
        EXPECT_TRUE(parent.open(parentPath_));
        const auto parentDisk = readDisk(parent, 64 * kMegabyte);
        auto disk = test::readFile(test::fixture("pattern.raw"));
        for (uint64_t sector = 0; sector < disk.size() / 512; ++sector) {
            // Blocks hold 4096 sectors. For example, sector 2049 is block 0, bitmap byte 256 =
            // 0xF0, bit 7 − 1 = 6, which is set, so it is the child's sector.
            const uint64_t block = sector / 4096, within = sector % 4096;
            const uint32_t entry = readBe32(image_, kVhdTableOffset + block * 4);
            const bool child =
                entry != kVhdUnallocated && ((image_[entry * 512ull + within / 8] >> (7 - within % 8)) & 1);
            // The child began as pattern-dynamic.vhd, so its own sectors are pattern.raw's. Every
            // other sector is copied from the parent.
            if (!child) std::copy_n(parentDisk.begin() + sector * 512, 512, disk.begin() + sector * 512);
        }
        return disk;
    }

    std::vector<uint8_t> parentImage_;
    std::string parentPath_;
};

TEST_F(DifferencingVhdTest, ReadsEachSectorFromTheDiskItsBitmapNames) {
    // The leading ".\" path is taken relative to the child's folder.
    locate("W2ru", ".\\parents\\vhd-parent.vhd");
    ASSERT_TRUE(openPatched());
    EXPECT_TRUE(reader_->differencing());
    ASSERT_NE(reader_->parentDisk(), nullptr);
    EXPECT_EQ(reader_->parentDisk()->imagePath, parentPath_);
    const auto disk = readDisk(*reader_, 64 * kMegabyte);
    const auto expected = expectedDisk();
    // Sector 0 is the parent's, 2048 (the FAT boot sector) the child's, 2052 the parent's again.
    EXPECT_EQ(std::string(disk.begin(), disk.begin() + 17), "PARENT 0000000000");
    EXPECT_EQ(std::string(disk.begin() + 2048 * 512 + 3, disk.begin() + 2048 * 512 + 11), "mkfs.fat");
    EXPECT_EQ(std::string(disk.begin() + 2052 * 512, disk.begin() + 2052 * 512 + 17), "PARENT 0000002052");
    EXPECT_EQ(disk, expected);
    EXPECT_TRUE(sink_.messages().empty());
}

TEST_F(DifferencingVhdTest, FindsTheParentThroughEveryKindOfLocator) {
    // The cases cover a relative path without ".\", an absolute path, and a file URL whose '-' is
    // percent-encoded as %2D.
    const std::string folder = dir_.path();
    const struct {
        const char* code;
        std::string path;
    } cases[] = {{"W2ru", "parents\\vhd-parent.vhd"},
                 {"W2ku", folder + "/parents/vhd-parent.vhd"},
                 {"MacX", "file://localhost" + folder + "/parents/vhd%2Dparent.vhd"}};
    // The image is restored before each case, so that each open sees only that case's locator.
    const auto original = image_;
    for (const auto& c : cases) {
        image_ = original;
        locate(c.code, c.path);
        ASSERT_TRUE(openPatched()) << c.code;
        ASSERT_NE(reader_->parentDisk(), nullptr) << c.code;
        EXPECT_EQ(reader_->parentDisk()->imagePath, parentPath_) << c.code;
    }
}

TEST_F(DifferencingVhdTest, MissingParentIsRefusedWithTheNameLookedFor) {
    locate("W2ru", ".\\parents\\vhd-parent.vhd");
    std::filesystem::remove(parentPath_);
    EXPECT_FALSE(openPatched());
    EXPECT_TRUE(reader_->refused());
    // The message gives the locator's path with its backslashes turned into slashes.
    EXPECT_EQ(sink_.messages(), std::vector<std::string>{parentNotFoundMessage(state_, "./parents/vhd-parent.vhd")});
}

TEST_F(DifferencingVhdTest, ParentGivenByHandIsRead) {
    locate("W2ru", ".\\parents\\vhd-parent.vhd");
    const std::string moved = dir_.file("moved.vhd");
    std::filesystem::rename(parentPath_, moved);
    // expectedDisk opens the parent from parentPath_, so that path must follow the move too.
    parentPath_ = moved;
    state_.parentPath = moved;
    ASSERT_TRUE(openPatched());
    EXPECT_EQ(readDisk(*reader_, 64 * kMegabyte), expectedDisk());
}

TEST_F(DifferencingVhdTest, ParentGivenByHandThatIsNotThereIsNotFound) {
    locate("W2ru", ".\\parents\\vhd-parent.vhd");
    state_.parentPath = dir_.file("typo.vhd");
    EXPECT_FALSE(openPatched());
    // The message names the path given by hand, not the path from the locator.
    EXPECT_EQ(sink_.messages(), std::vector<std::string>{parentNotFoundMessage(state_, dir_.file("typo.vhd"))});
}

TEST_F(DifferencingVhdTest, ParentWithAnotherUniqueIdIsRefused) {
    locate("W2ru", ".\\parents\\vhd-parent.vhd");
    // Flipping one bit of the recorded id refuses the parent that the locator still finds at
    // parentPath_.
    image_[512 + kParentUniqueIdField] ^= 1;
    EXPECT_FALSE(openPatched());
    EXPECT_TRUE(reader_->refused());
    EXPECT_EQ(sink_.messages(), std::vector<std::string>{parentMismatchMessage(
                                    state_, parentPath_, "its unique id differs from the one the disk records")});
}

}  // namespace
}  // namespace vdrec::image
