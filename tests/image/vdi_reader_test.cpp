/*
 * These tests check VdiReader against pattern.vdi. The image is loaded into image_, edited byte by
 * byte, and then opened through openPatched. They cover zero blocks, a header without allocated
 * blocks, where the disk size comes from, an oversized block map, and the seek bounds. The
 * differencing tests build a child from vdi-overlay.vdi by patching its image type and its parent
 * UUID. They place it and a copy of pattern.vdi in various folders, then compare the whole disk
 * read through the chain with pattern.raw overlaid by the child's two blocks.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "image/disk_chain.h"
#include "image/image_kind.h"
#include "image/image_messages.h"
#include "image/vdi_reader.h"
#include "image/wizard_state.h"
#include "platform/recording_sink.h"
#include "support/patched_image.h"

namespace vdrec::image {
namespace {

// The block map holds one 4-byte little-endian entry per block, so block 8's entry lies at byte
// 512 + 32.
constexpr size_t kBlockMapOffset = 512;  // in pattern.vdi
// pattern.vdi's block size; the tests turn disk offsets into block numbers with it.
constexpr uint64_t kBlockBytes = 1 << 20;

class VdiReaderTest : public test::PatchedImage<VdiReader> {
protected:
    void SetUp() override { load("pattern.vdi", "disk.vdi"); }
};

TEST_F(VdiReaderTest, ZeroBlocksReadAsZeros) {
    // Block 8 holds stamped sectors in the fixture; marked as a zero block it must read as zeros.
    test::putLe32(image_, kBlockMapOffset + 8 * 4, kVdiZeroBlock);
    ASSERT_TRUE(openPatched());
    std::vector<uint8_t> block(kBlockBytes, 0xCC);
    EXPECT_TRUE(reader_->readAt(8 * kBlockBytes, block.data(), static_cast<uint32_t>(block.size())));
    EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](uint8_t b) { return b == 0; }));
    // The cursor says such a position holds no stored data.
    ASSERT_TRUE(reader_->seek(8 * kBlockBytes));
    // Even though the block reads as zeros, the cursor reports that no stored data backs it.
    EXPECT_FALSE(reader_->mapped);
}

TEST_F(VdiReaderTest, HeaderWithoutAllocatedBlocksFailsSilently) {
    // With the header field at 388 set to zero, open fails without putting any message in the
    // sink.
    test::putLe32(image_, 388, 0);
    EXPECT_FALSE(openPatched());
    EXPECT_TRUE(sink_.messages().empty());
}

TEST_F(VdiReaderTest, TotalSectorsFollowTheHeaderNotTheTypedSize) {
    // The typed 8 MiB is ignored: 131072 sectors of 512 bytes is the header's 64 MiB.
    state_.enteredDiskSize = 8ull << 20;
    ASSERT_TRUE(openPatched());
    EXPECT_EQ(state_.totalSectors, 131072u);
}

TEST_F(VdiReaderTest, RefusesABlockMapLargerThanTheFile) {
    // Raising the field at 384 this far makes open refuse, with the header-too-large text as its
    // only message.
    test::putLe32(image_, 384, 0x40000000);
    EXPECT_FALSE(openPatched());
    EXPECT_EQ(sink_.messages(), std::vector<std::string>{std::string(kHeaderTooLargeMessage)});
}

TEST_F(VdiReaderTest, PositionsBeyondTheBlockMapFailToSeek) {
    ASSERT_TRUE(openPatched());
    // A 64 MiB disk of 1 MiB blocks has block map entries 0 to 63. The start of block 63 can be
    // sought, but block 64 lies past the map.
    EXPECT_TRUE(reader_->seek(63 * kBlockBytes));
    EXPECT_FALSE(reader_->seek(64 * kBlockBytes));
}

// qemu-img writes no differencing VDI: the child is vdi-overlay.vdi (blocks 3 and 9 written by
// qemu-io) with its header made a differencing image's, naming pattern.vdi's UUID as its parent.
class VdiDifferencingTest : public ::testing::Test {
protected:
    // Byte offsets in the VDI header of the image type, the image's own UUID and the parent UUID.
    static constexpr size_t kTypeOffset = 76, kUuidOffset = 392, kParentUuidOffset = 424;

    void placeParent(const std::string& name) {
        std::filesystem::create_directories(std::filesystem::path(dir_.file(name)).parent_path());
        test::writeFile(dir_.file(name), test::readFile(test::fixture("pattern.vdi")));
    }
    // The parent UUID is copied from pattern.vdi, so whichever copy of pattern.vdi sits nearby
    // matches. Passing false flips the UUID's first byte, so that no file carries it.
    void placeChild(const std::string& name, bool matchingParent = true) {
        auto child = test::readFile(test::fixture("vdi-overlay.vdi"));
        const auto parent = test::readFile(test::fixture("pattern.vdi"));
        test::putLe32(child, kTypeOffset, kVdiDifferencing);
        std::copy_n(parent.begin() + kUuidOffset, 16, child.begin() + kParentUuidOffset);
        if (!matchingParent) child[kParentUuidOffset] ^= 0xFF;
        std::filesystem::create_directories(std::filesystem::path(dir_.file(name)).parent_path());
        test::writeFile(dir_.file(name), child);
    }
    // The reader is kept in state_.reader, so that chainFiles(state_) and the retry in the last
    // test can reach it.
    bool open(const std::string& name) {
        state_.reader = makeReader(ImageKind::Vdi, state_, sink_);
        return state_.reader->open(dir_.file(name));
    }
    // pattern.raw with the child's own blocks over it.
    static std::vector<uint8_t> expectedDisk() {
        auto disk = test::readFile(test::fixture("pattern.raw"));
        std::fill_n(disk.begin() + 3 * kBlockBytes, kBlockBytes, 0x5a);
        std::fill_n(disk.begin() + 9 * kBlockBytes, kBlockBytes, 0);
        std::fill_n(disk.begin() + 9 * kBlockBytes, 4096, 0xa5);
        return disk;
    }
    std::vector<uint8_t> wholeDisk() {
        std::vector<uint8_t> disk(state_.totalSectors * 512);
        EXPECT_TRUE(state_.reader->readAt(0, disk.data(), disk.size()));
        return disk;
    }

    test::TempDir dir_;
    WizardState state_;
    platform::RecordingSink sink_;
};

TEST_F(VdiDifferencingTest, SnapshotInItsSubfolderReadsTheBaseDiskWhereItHasNoBlock) {
    placeParent("base.vdi");
    // This file carries vdi-overlay.vdi's UUID rather than the one the child names, so the search
    // must pass over it by UUID and not take the first VDI it finds.
    test::writeFile(dir_.file("other.vdi"), test::readFile(test::fixture("vdi-overlay.vdi")));  // another UUID
    placeChild("Snapshots/{snapshot}.vdi");
    ASSERT_TRUE(open("Snapshots/{snapshot}.vdi"));
    EXPECT_EQ(wholeDisk(), expectedDisk());
    const auto chain = chainFiles(state_);
    // The chain lists the opened child first and the parent it resolved second.
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(std::filesystem::path(chain[1]).filename(), "base.vdi");
    EXPECT_TRUE(sink_.messages().empty());
}

TEST_F(VdiDifferencingTest, ParentBesideTheChildIsFoundToo) {
    placeParent("a/base.vdi");
    placeChild("a/child.vdi");
    ASSERT_TRUE(open("a/child.vdi"));
    EXPECT_EQ(wholeDisk(), expectedDisk());
}

TEST_F(VdiDifferencingTest, MissingParentIsRefusedWithTheUuidLookedFor) {
    placeChild("child.vdi", false);
    placeParent("base.vdi");
    EXPECT_FALSE(open("child.vdi"));
    EXPECT_TRUE(state_.reader->refused());
    ASSERT_EQ(sink_.messages().size(), 1u);
    // The message carries the UUID that was looked for, written in braces.
    EXPECT_NE(sink_.messages()[0].find("The parent disk \"{"), std::string::npos) << sink_.messages()[0];
}

TEST_F(VdiDifferencingTest, ParentGivenByHandMustCarryTheUuidTheChildNames) {
    placeParent("base.vdi");
    placeChild("child.vdi");
    test::writeFile(dir_.file("wrong.vdi"), test::readFile(test::fixture("vdi-overlay.vdi")));
    // A parent path given by hand is checked against the child's recorded UUID rather than taken
    // on trust. wrong.vdi carries another UUID.
    state_.parentPath = dir_.file("wrong.vdi");
    EXPECT_FALSE(open("child.vdi"));
    ASSERT_EQ(sink_.messages().size(), 1u);
    EXPECT_NE(sink_.messages()[0].find("is not the parent disk of"), std::string::npos) << sink_.messages()[0];
    EXPECT_NE(sink_.messages()[0].find("its UUID is"), std::string::npos) << sink_.messages()[0];

    // The refused reader and any chain it left behind are dropped, so the retry with the right
    // parent starts from scratch.
    state_.reader.reset();
    state_.chain.clear();
    state_.parentPath = dir_.file("base.vdi");
    ASSERT_TRUE(open("child.vdi"));
    EXPECT_EQ(wholeDisk(), expectedDisk());
}

}  // namespace
}  // namespace vdrec::image
