#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "image/disk_chain.h"
#include "image/header_facts.h"
#include "image/vhdx_format.h"
#include "image/vhdx_reader.h"
#include "image/wizard_state.h"
#include "platform/byte_reader.h"
#include "platform/recording_sink.h"
#include "support/patched_image.h"

namespace vdrec::image {
namespace {

constexpr uint64_t kMegabyte = 1 << 20;

uint64_t le64At(const std::vector<uint8_t>& bytes, size_t offset) {
    uint64_t value = 0;
    for (int k = 7; k >= 0; --k) value = value << 8 | bytes.at(offset + k);
    return value;
}

std::vector<uint8_t> readDisk(const ImageReader& reader, uint64_t bytes) {
    std::vector<uint8_t> disk(bytes);
    EXPECT_TRUE(reader.readAt(0, disk.data(), disk.size()));
    return disk;
}

// Where qemu-img put things in pattern.vhdx, read from the image as a reader would.
struct Layout {
    uint64_t metadata = 0;  // the metadata region's file offset
    uint64_t bat = 0;       // the BAT region's file offset
};

Layout layoutOf(const std::vector<uint8_t>& image) {
    Layout layout;
    const size_t table = 192 * 1024;
    for (uint32_t k = 0; k < le64At(image, table + 8) % (1ull << 32); ++k) {
        const size_t entry = table + 16 + k * 32;
        VhdxGuid guid;
        std::copy_n(image.begin() + entry, 16, guid.begin());
        if (guid == kVhdxMetadataRegion) layout.metadata = le64At(image, entry + 16);
        if (guid == kVhdxBatRegion) layout.bat = le64At(image, entry + 16);
    }
    return layout;
}

// The metadata table entry of `item`, as a byte offset in the file.
size_t metadataEntry(const std::vector<uint8_t>& image, const Layout& layout, const VhdxGuid& item) {
    const uint16_t count = static_cast<uint16_t>(image.at(layout.metadata + 10) | image.at(layout.metadata + 11) << 8);
    for (size_t k = 0; k < count; ++k) {
        const size_t entry = layout.metadata + 32 + k * 32;
        if (std::equal(item.begin(), item.end(), image.begin() + entry)) return entry;
    }
    ADD_FAILURE() << "no such metadata item";
    return 0;
}

// Where the value of metadata item `item` lies in the file.
size_t metadataValue(const std::vector<uint8_t>& image, const Layout& layout, const VhdxGuid& item) {
    const size_t entry = metadataEntry(image, layout, item);
    return layout.metadata + (le64At(image, entry + 16) & 0xFFFFFFFF);
}

class VhdxReaderTest : public test::PatchedImage<VhdxReader> {
protected:
    void SetUp() override {
        load("pattern.vhdx", "disk.vhdx");
        layout_ = layoutOf(image_);
    }
    Layout layout_;
};

TEST_F(VhdxReaderTest, ReadsTheHeaderFactsQemuWrote) {
    ASSERT_TRUE(openPatched());
    EXPECT_EQ(state_.totalSectors, 131072u);
    EXPECT_EQ(reader_->blockBytes(), kMegabyte);
    EXPECT_EQ(reader_->logicalSectorBytes(), 512u);
    EXPECT_FALSE(reader_->differencing());
    EXPECT_EQ(reader_->replayedLogEntries(), 0u);
}

TEST_F(VhdxReaderTest, EitherIntactHeaderServesAndTwoDamagedOnesAreRefused) {
    for (const uint64_t header : kVhdxHeaderOffsets) {
        auto damaged = image_;
        damaged[header + 100] ^= 0xFF;  // the checksum no longer holds
        std::swap(image_, damaged);
        EXPECT_TRUE(openPatched()) << header;
        EXPECT_EQ(readDisk(*reader_, 64 * kMegabyte), test::readFile(test::fixture("pattern.raw"))) << header;
        std::swap(image_, damaged);
    }
    image_[kVhdxHeaderOffsets[0] + 100] ^= 0xFF;
    image_[kVhdxHeaderOffsets[1] + 100] ^= 0xFF;
    EXPECT_FALSE(openPatched());
    EXPECT_TRUE(reader_->refused());
    EXPECT_EQ(sink_.messages(),
              std::vector<std::string>{dir_.file("disk.vhdx") + " is a VHDX image that vdrec cannot read: "
                                                                "neither of its two headers is intact."});
}

TEST_F(VhdxReaderTest, LogicalSectorSizeIsReadOrRefusedByName) {
    const size_t field = metadataValue(image_, layout_, kVhdxLogicalSectorSize);
    const struct {
        uint32_t bytes;
        bool reads;
    } cases[] = {{4096, true}, {512, true}, {1024, false}, {0, false}};
    const auto original = image_;
    for (const auto& c : cases) {
        image_ = original;
        test::putLe32(image_, field, c.bytes);
        EXPECT_EQ(openPatched(), c.reads) << c.bytes;
        if (c.reads) {
            EXPECT_EQ(reader_->logicalSectorBytes(), c.bytes);
            // 64 blocks lie in one chunk either way, so the BAT reads the same.
            EXPECT_EQ(readDisk(*reader_, 64 * kMegabyte), test::readFile(test::fixture("pattern.raw")));
        } else {
            ASSERT_FALSE(sink_.messages().empty());
            EXPECT_NE(sink_.messages().back().find("its logical sector size is " + std::to_string(c.bytes) + " bytes"),
                      std::string::npos);
        }
    }
}

TEST_F(VhdxReaderTest, UnknownRequiredFeaturesAreRefusedByName) {
    // Another GUID on the file parameters, which qemu marks required.
    const size_t entry = metadataEntry(image_, layout_, kVhdxFileParameters);
    image_[entry] ^= 0xFF;
    VhdxGuid renamed;
    std::copy_n(image_.begin() + entry, 16, renamed.begin());
    EXPECT_FALSE(openPatched());
    EXPECT_TRUE(reader_->refused());
    ASSERT_EQ(sink_.messages().size(), 1u);
    EXPECT_NE(sink_.messages()[0].find("it requires a metadata item vdrec does not know, " + vhdxGuidText(renamed)),
              std::string::npos);
}

TEST_F(VhdxReaderTest, ABlockPlacedInsideTheHeadersIsRefused) {
    test::putLe64(image_, layout_.bat,
                  6);  // block 0 fully present at file offset 0
    EXPECT_FALSE(openPatched());
    ASSERT_EQ(sink_.messages().size(), 1u);
    EXPECT_NE(sink_.messages()[0].find("block 0 is placed inside the file's headers"), std::string::npos);
}

TEST(VhdxBeyondOneChunk, ReadsBlocksPastTheInterleavedSectorBitmapEntry) {
    // Past 4 GiB the BAT holds the first chunk's sector bitmap entry between blocks 4095 and 4096.
    WizardState state;
    platform::RecordingSink sink;
    VhdxReader reader(state, sink);
    ASSERT_TRUE(reader.open(test::fixture("vhdx-5g.vhdx")));
    EXPECT_EQ(state.totalSectors, (5ull << 30) / 512);
    const struct {
        uint64_t offset;
        uint8_t value;
    } cases[] = {{0, 0x44},
                 {65536, 0},
                 {4096 * kMegabyte, 0},
                 {4608 * kMegabyte, 0x33},
                 {4609 * kMegabyte, 0},
                 {5119 * kMegabyte, 0x22}};
    std::vector<uint8_t> piece(65536);
    for (const auto& c : cases) {
        ASSERT_TRUE(reader.readAt(c.offset, piece.data(), piece.size())) << c.offset;
        EXPECT_TRUE(std::all_of(piece.begin(), piece.end(), [&](uint8_t b) { return b == c.value; })) << c.offset;
    }
    EXPECT_FALSE(reader.readAt(5ull << 30, piece.data(), 512));
}

// qemu-io wrote 0x5a over the first 64 KiB while every write to the BAT failed: the block's new BAT entry is
// only in the log (see make-vhdx.sh); vhdx-log.raw is qemu's reading after its own replay.
class VhdxLogTest : public test::PatchedImage<VhdxReader> {
protected:
    void SetUp() override { load("vhdx-log.vhdx", "crashed.vhdx"); }
};

TEST_F(VhdxLogTest, ReplaysTheLogInMemoryAndLeavesTheFileAsItWas) {
    ASSERT_TRUE(openPatched());
    EXPECT_EQ(reader_->replayedLogEntries(), 1u);
    const auto disk = readDisk(*reader_, 8 * kMegabyte);
    EXPECT_TRUE(std::all_of(disk.begin(), disk.begin() + 65536, [](uint8_t b) { return b == 0x5a; }));
    EXPECT_EQ(disk, test::readFile(test::fixture("vhdx-log.raw")));
    EXPECT_EQ(test::readFile(dir_.file("crashed.vhdx")), image_);
}

// Unpacked, the crashed file keeps holes where its blocks were never written: replayed, its data
// ranges still hold every byte of the disk that is not zero, and leave out those holes.
TEST(VhdxLog, TheReplayedFileKeepsTheHolesOfItsBlocks) {
    const std::string path = test::fixture("vhdx-log.vhdx");
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const off_t hole = ::lseek(fd, 0, SEEK_HOLE), end = ::lseek(fd, 0, SEEK_END);
    ::close(fd);
    if (hole >= end) GTEST_SKIP() << "the fixtures' file system keeps no holes";

    WizardState state;
    platform::RecordingSink sink;
    VhdxReader reader(state, sink);
    ASSERT_TRUE(reader.open(path));
    ASSERT_EQ(reader.replayedLogEntries(), 1u);
    const auto disk = test::readFile(test::fixture("vhdx-log.raw"));
    const auto isZero = [](uint8_t b) { return b == 0; };
    uint64_t at = 0, held = 0;
    for (const ByteRange& range : reader.dataRanges(0, UINT64_MAX)) {
        ASSERT_LE(range.end(), disk.size());
        EXPECT_TRUE(std::all_of(disk.begin() + at, disk.begin() + range.first, isZero)) << "before " << range.first;
        at = range.end();
        held += range.length;
    }
    EXPECT_TRUE(std::all_of(disk.begin() + at, disk.end(), isZero));
    // Blocks 0 and 3 are allocated, 1 MiB each; block 0 holds 64 KiB.
    EXPECT_LT(held, 3 * kMegabyte / 2);
}

TEST_F(VhdxLogTest, ALogEntryThatFailsItsChecksumIsRefused) {
    image_[kMegabyte + 4096 + 100] ^= 0xFF;  // inside the entry's data sector
    EXPECT_FALSE(openPatched());
    EXPECT_TRUE(reader_->refused());
    EXPECT_EQ(sink_.messages(), std::vector<std::string>{dir_.file("crashed.vhdx") +
                                                         " is a VHDX image that vdrec cannot read: its log holds no "
                                                         "complete sequence of entries to replay."});
}

// qemu-io stops at its first failed write, so no tool leaves a log of more than one entry. This one is
// crafted in the test, after the format: the real entry (sequence 1) is followed by one of sequence 2 whose
// zero descriptor clears the BAT page entry 1 wrote. Replayed in order, the disk reads as never written.
std::vector<uint8_t> zeroingEntry(const std::vector<uint8_t>& image, uint64_t sequence) {
    const size_t first = kMegabyte;  // the log's first entry, where qemu put it
    std::vector<uint8_t> entry(4096, 0);
    std::copy_n(image.begin() + first, 64, entry.begin());  // signature, log GUID, file offsets
    test::putLe32(entry, 4, 0);
    test::putLe32(entry, 8, 4096);  // entry length
    test::putLe32(entry, 12, 0);    // tail: the sequence starts at entry 1
    test::putLe64(entry, 16, sequence);
    test::putLe32(entry, 24, 1);  // descriptors
    std::copy_n("zero", 4, entry.begin() + 64);
    test::putLe64(entry, 64 + 8, 4096);            // zero length
    test::putLe64(entry, 64 + 16, 2 * kMegabyte);  // the BAT page
    test::putLe64(entry, 64 + 24, sequence);
    test::putLe32(entry, 4, crc32c(platform::asBytes(entry.data(), entry.size())));
    return entry;
}

TEST_F(VhdxLogTest, ReplaysEveryEntryOfTheActiveSequenceInOrder) {
    const auto entry = zeroingEntry(image_, 2);
    std::copy(entry.begin(), entry.end(), image_.begin() + kMegabyte + 8192);
    ASSERT_TRUE(openPatched());
    EXPECT_EQ(reader_->replayedLogEntries(), 2u);
    const auto disk = readDisk(*reader_, 8 * kMegabyte);
    EXPECT_TRUE(std::all_of(disk.begin(), disk.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(VhdxLogTest, AnEntryThatDoesNotFollowItsSequenceIsNotReplayed) {
    // Sequence 3 after 1 is no continuation, and an entry with a bad checksum is no entry: either way
    // the active sequence ends with entry 1.
    for (const bool badChecksum : {false, true}) {
        auto entry = zeroingEntry(image_, badChecksum ? 2 : 3);
        if (badChecksum) entry[100] ^= 0xFF;
        auto image = image_;
        std::copy(entry.begin(), entry.end(), image.begin() + kMegabyte + 8192);
        std::swap(image, image_);
        ASSERT_TRUE(openPatched()) << badChecksum;
        std::swap(image, image_);
        EXPECT_EQ(reader_->replayedLogEntries(), 1u) << badChecksum;
        EXPECT_EQ(readDisk(*reader_, 8 * kMegabyte), test::readFile(test::fixture("vhdx-log.raw"))) << badChecksum;
    }
}

// qemu cannot write a differencing VHDX, so the child is pattern.vhdx made one by the edits a differencing
// disk differs by: HasParent in its file parameters, a parent locator naming the parent and its
// DataWriteGuid, block 0 partly present with a sector bitmap block appended to the file, and block 2 not
// present. The parent, vhdx-parent.vhdx (qemu-made), lies in a folder of its own.
class DifferencingVhdxTest : public test::PatchedImage<VhdxReader> {
protected:
    void SetUp() override {
        load("pattern.vhdx", "child.vhdx");
        layout_ = layoutOf(image_);
        parentImage_ = test::readFile(test::fixture("vhdx-parent.vhdx"));
        std::filesystem::create_directory(dir_.file("parents"));
        parentPath_ = dir_.file("parents/vhdx-parent.vhdx");
        test::writeFile(parentPath_, parentImage_);

        image_[metadataValue(image_, layout_, kVhdxFileParameters) + 4] |= 2;
        // Block 0 partly present; its chunk's bitmap block (BAT entry 4096) appended at a whole MiB.
        const uint64_t bitmapAt = (image_.size() + kMegabyte - 1) / kMegabyte * kMegabyte;
        image_.resize(bitmapAt + kMegabyte, 0);
        test::putLe64(image_, layout_.bat, (le64At(image_, layout_.bat) & ~7ull) | 7);
        test::putLe64(image_, layout_.bat + 4096 * 8, bitmapAt | 6);
        // Block 2 never written by the child (qemu marked it zero, as block 3 stays).
        test::putLe64(image_, layout_.bat + 2 * 8, 0);
        // Sectors 0-1023 the parent's, 1024-2047 the child's but for the upper half of each byte in 1536-1599
        // (least significant bit first).
        std::fill_n(image_.begin() + bitmapAt + 128, 128, 0xFF);
        std::fill_n(image_.begin() + bitmapAt + 192, 8, 0x0F);
    }

    std::string dataWriteGuid() const {
        // The current header is the one with the higher sequence number.
        const size_t current =
            le64At(parentImage_, kVhdxHeaderOffsets[0] + 8) > le64At(parentImage_, kVhdxHeaderOffsets[1] + 8)
                ? kVhdxHeaderOffsets[0]
                : kVhdxHeaderOffsets[1];
        VhdxGuid guid;
        std::copy_n(parentImage_.begin() + current + 32, 16, guid.begin());
        return "{" + vhdxGuidText(guid) + "}";
    }

    // Adds a parent locator item with these entries in free room of the metadata region.
    void locate(const std::vector<std::pair<std::string, std::string>>& entries) {
        const auto utf16 = [](const std::string& text) {
            std::vector<uint8_t> out;
            for (char c : text) out.insert(out.end(), {static_cast<uint8_t>(c), 0});
            return out;
        };
        std::vector<uint8_t> item(20 + entries.size() * 12);
        std::copy(kVhdxParentLocatorType.begin(), kVhdxParentLocatorType.end(), item.begin());
        item[18] = static_cast<uint8_t>(entries.size());
        for (size_t k = 0; k < entries.size(); ++k) {
            const auto key = utf16(entries[k].first), value = utf16(entries[k].second);
            test::putLe32(item, 20 + k * 12, static_cast<uint32_t>(item.size()));
            item.insert(item.end(), key.begin(), key.end());
            test::putLe32(item, 20 + k * 12 + 4, static_cast<uint32_t>(item.size()));
            item.insert(item.end(), value.begin(), value.end());
            item[20 + k * 12 + 8] = static_cast<uint8_t>(key.size());
            item[20 + k * 12 + 10] = static_cast<uint8_t>(value.size());
        }
        const uint32_t itemOffset = 512 * 1024;
        std::copy(item.begin(), item.end(), image_.begin() + layout_.metadata + itemOffset);
        const size_t countField = layout_.metadata + 10;
        const size_t entry = layout_.metadata + 32 + image_[countField] * 32;
        ++image_[countField];
        std::copy(kVhdxParentLocator.begin(), kVhdxParentLocator.end(), image_.begin() + entry);
        test::putLe32(image_, entry + 16, itemOffset);
        test::putLe32(image_, entry + 20, static_cast<uint32_t>(item.size()));
        test::putLe32(image_, entry + 24, 4 | 2);  // required, virtual disk
    }

    // Each sector from the disk the child's BAT and bitmap name.
    std::vector<uint8_t> expectedDisk() {
        const auto child = test::readFile(test::fixture("pattern.raw"));
        WizardState parentState;
        VhdxReader parent(parentState, sink_);
        EXPECT_TRUE(parent.open(parentPath_));
        auto disk = readDisk(parent, 64 * kMegabyte);
        const uint64_t bitmapAt = le64At(image_, layout_.bat + 4096 * 8) & ~7ull;
        for (uint64_t sector = 0; sector < disk.size() / 512; ++sector) {
            const uint64_t block = sector / 2048;
            const uint8_t state = le64At(image_, layout_.bat + block * 8) & 7;
            const bool own = state == 6 || (state == 7 && ((image_[bitmapAt + sector / 8] >> (sector % 8)) & 1));
            if (state == 2 || state == 3 || state == 1)
                std::fill_n(disk.begin() + sector * 512, 512, 0);
            else if (own)
                std::copy_n(child.begin() + sector * 512, 512, disk.begin() + sector * 512);
        }
        return disk;
    }

    Layout layout_;
    std::vector<uint8_t> parentImage_;
    std::string parentPath_;
};

TEST_F(DifferencingVhdxTest, ReadsEachSectorFromTheDiskItsBitmapNames) {
    locate({{"parent_linkage", dataWriteGuid()}, {"relative_path", ".\\parents\\vhdx-parent.vhdx"}});
    ASSERT_TRUE(openPatched());
    EXPECT_TRUE(reader_->differencing());
    ASSERT_NE(reader_->parentDisk(), nullptr);
    EXPECT_EQ(reader_->parentDisk()->imagePath, parentPath_);
    const auto disk = readDisk(*reader_, 64 * kMegabyte);
    EXPECT_EQ(std::string(disk.begin(), disk.begin() + 17), "PARENT 0000000000");
    EXPECT_EQ(std::string(disk.begin() + 1540 * 512, disk.begin() + 1540 * 512 + 17), "PARENT 0000001540");
    EXPECT_EQ(std::string(disk.begin() + 1536 * 512, disk.begin() + 1536 * 512 + 512), std::string(512, '\0'));
    // Block 2 the child never wrote is the parent's; block 3, which it zeroed, is zeros.
    EXPECT_EQ(std::string(disk.begin() + 4096 * 512, disk.begin() + 4096 * 512 + 17), "PARENT 0000004096");
    EXPECT_EQ(std::string(disk.begin() + 6144 * 512, disk.begin() + 6144 * 512 + 512), std::string(512, '\0'));
    EXPECT_EQ(disk, expectedDisk());
    EXPECT_TRUE(sink_.messages().empty());
}

TEST_F(DifferencingVhdxTest, InfoShowsTheFormatFactsAndTheChain) {
    locate({{"parent_linkage", dataWriteGuid()}, {"relative_path", ".\\parents\\vhdx-parent.vhdx"}});
    test::writeFile(dir_.file("child.vhdx"), image_);
    WizardState request;
    request.imagePath = dir_.file("child.vhdx");
    request.imageKind = ImageKind::Vhdx;
    const auto facts = readImageFacts(request, sink_);
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->fileFormatVersion, "1");
    EXPECT_EQ(facts->diskSizeMegabytes, 64u);
    EXPECT_EQ(facts->chain, (std::vector<std::string>{dir_.file("child.vhdx"), parentPath_}));
    const std::vector<std::pair<std::string, std::string>> details = {
        {"Disk type", "differencing"}, {"Logical sector size", "512 bytes"}, {"Block size", "1048576 bytes"}};
    EXPECT_EQ(facts->details, details);
}

TEST_F(DifferencingVhdxTest, FindsTheParentByItsAbsolutePathOrByHand) {
    locate({{"parent_linkage", dataWriteGuid()}, {"absolute_win32_path", parentPath_}});
    ASSERT_TRUE(openPatched());
    ASSERT_NE(reader_->parentDisk(), nullptr);
    EXPECT_EQ(reader_->parentDisk()->imagePath, parentPath_);

    const std::string moved = dir_.file("moved.vhdx");
    std::filesystem::rename(parentPath_, moved);
    state_.parentPath = moved;
    ASSERT_TRUE(openPatched());
    EXPECT_EQ(reader_->parentDisk()->imagePath, moved);
}

TEST_F(DifferencingVhdxTest, MissingParentIsRefusedWithTheNameLookedFor) {
    locate({{"parent_linkage", dataWriteGuid()}, {"relative_path", ".\\parents\\gone.vhdx"}});
    EXPECT_FALSE(openPatched());
    EXPECT_TRUE(reader_->refused());
    EXPECT_EQ(sink_.messages(), std::vector<std::string>{parentNotFoundMessage(state_, "./parents/gone.vhdx")});
}

TEST_F(DifferencingVhdxTest, ParentWrittenSinceTheChildWasMadeIsRefused) {
    std::string linkage = dataWriteGuid();
    linkage[1] = linkage[1] == '0' ? '1' : '0';
    locate({{"parent_linkage", linkage}, {"relative_path", ".\\parents\\vhdx-parent.vhdx"}});
    EXPECT_FALSE(openPatched());
    EXPECT_TRUE(reader_->refused());
    ASSERT_EQ(sink_.messages().size(), 1u);
    EXPECT_NE(sink_.messages()[0].find("is not the parent linkage the disk records"), std::string::npos);
}

}  // namespace
}  // namespace vdrec::image
