/*
 * Tests VMDK support three ways: parseVmdkDescriptor on descriptor text, VmdkReader on a fixture
 * image patched in memory through PatchedImage, and the reader from makeReader on fixture files
 * copied into a scratch folder. Reader tests either compare the bytes readAt returns with a raw
 * fixture of the same disk, or check that open or readAt fails and what the RecordingSink
 * recorded. Patches go either by byte offset into the sparse header or grain table, or by
 * replacing descriptor text with text of the same length, so no other byte of the file moves.
 */
#include <gtest/gtest.h>

#include "image/disk_chain.h"
#include "image/header_facts.h"
#include "image/image_kind.h"
#include "image/image_messages.h"
#include "image/vmdk_reader.h"
#include "image/wizard_state.h"
#include "platform/recording_sink.h"
#include "support/patched_image.h"

namespace vdrec::image {
namespace {

TEST(VmdkDescriptor, ParsesExtentsAndGeometry) {
    const std::string text =
        "# Disk DescriptorFile\nversion=1\nCID=ac1f224b\nparentCID=ffffffff\ncreateType=\"monolithicSparse\"\n\n"
        "# Extent description\nRW 4192256 SPARSE \"disk.vmdk\"\n\n# The Disk Data Base\n#DDB\n\n"
        "ddb.geometry.cylinders = \"4161\"\nddb.geometry.heads = \"16\"\nddb.geometry.sectors = \"63\"\n";
    // The descriptor comes back as an optional-like value; the ASSERT_TRUE stops the test before
    // any field is dereferenced when parsing fails.
    const auto descriptor = parseVmdkDescriptor(text);
    ASSERT_TRUE(descriptor);
    EXPECT_EQ(descriptor->version, "1");
    EXPECT_EQ(descriptor->cid, "ac1f224b");
    EXPECT_EQ(descriptor->createType, "monolithicSparse");
    ASSERT_EQ(descriptor->extents.size(), 1u);
    EXPECT_EQ(descriptor->extents[0].sectors, 4192256u);
    EXPECT_EQ(descriptor->extents[0].type, "SPARSE");
    // The fileName field keeps the opening quote of the quoted name, while path() (see the
    // 41-extent test) yields the bare name.
    EXPECT_EQ(descriptor->extents[0].fileName, "\"disk.vmdk");
    // With a single extent, totalSectors() is just that extent's 4192256 sectors.
    EXPECT_EQ(descriptor->totalSectors(), 4192256u);
    EXPECT_EQ(descriptor->cylinders, "4161");
    EXPECT_EQ(descriptor->heads, "16");
    EXPECT_EQ(descriptor->sectors, "63");
}

TEST(VmdkDescriptor, ReadsEveryExtentLine) {
    const std::string text =
        "version=1\nCID=1\nparentCID=ffffffff\ncreateType=\"twoGbMaxExtentSparse\"\n# Extent description\n"
        "RW 4000 SPARSE \"a.vmdk\"\nRW 96 SPARSE \"b.vmdk\"\n# The Disk Data Base\n";
    const auto descriptor = parseVmdkDescriptor(text);
    ASSERT_TRUE(descriptor);
    ASSERT_EQ(descriptor->extents.size(), 2u);
    EXPECT_EQ(descriptor->extents[1].sectors, 96u);
    EXPECT_EQ(descriptor->extents[1].fileName, "\"b.vmdk");
    // totalSectors() sums the extents: 4000 + 96 = 4096.
    EXPECT_EQ(descriptor->totalSectors(), 4096u);
}

TEST(VmdkDescriptor, ExtentsFarIntoALongDescriptorAreRead) {
    // A split disk of many extents lists them well past the first 512 characters.
    std::string text = "createType=\"twoGbMaxExtentFlat\"\n" + std::string(600, '#') + "\n# Extent description\n";
    // Forty FLAT extents of 100 sectors each, named x-f1.vmdk to x-f40.vmdk, all placed after 600
    // filler characters.
    for (int k = 1; k <= 40; ++k) text += "RW 100 FLAT \"x-f" + std::to_string(k) + ".vmdk\" 0\n";
    text += "RW 28 ZERO\n# The Disk Data Base\n";
    const auto descriptor = parseVmdkDescriptor(text);
    ASSERT_TRUE(descriptor);
    ASSERT_EQ(descriptor->extents.size(), 41u);
    EXPECT_EQ(descriptor->extents[39].path(), "x-f40.vmdk");
    EXPECT_EQ(descriptor->extents[40].type, "ZERO");
    // 40 × 100 + 28 from the ZERO extent = 4028 sectors.
    EXPECT_EQ(descriptor->totalSectors(), 4028u);
}

TEST(VmdkDescriptor, EachValueEndsWithItsLine) {
    // VMware writes encoding= between version= and CID=; the version is still the number alone.
    const std::string text =
        "# Disk DescriptorFile\nversion=1\nencoding=\"UTF-8\"\nCID=7e2b0b3f\nparentCID=ffffffff\n"
        "isNativeSnapshot=\"no\"\ncreateType=\"streamOptimized\"\n\n# Extent description\n"
        "RDONLY 2048 SPARSE \"disk.vmdk\"\n";
    const auto descriptor = parseVmdkDescriptor(text);
    ASSERT_TRUE(descriptor);
    EXPECT_EQ(descriptor->version, "1");
    EXPECT_EQ(descriptor->cid, "7e2b0b3f");
    EXPECT_EQ(descriptor->parentCid, "ffffffff");
    // A parentCID of ffffffff is read as having no parent.
    EXPECT_FALSE(descriptor->hasParent());
    EXPECT_EQ(descriptor->createType, "streamOptimized");
    ASSERT_EQ(descriptor->extents.size(), 1u);
    EXPECT_EQ(descriptor->extents[0].access, "RDONLY");
}

TEST(VmdkDescriptor, WithoutCreateTypeThereIsNoDescriptor) {
    EXPECT_FALSE(parseVmdkDescriptor("version=1\n# Extent description\nRW 100 SPARSE \"x\"\n"));
    // The second input has an opening quote with nothing after it, so the createType value is
    // empty or unterminated and no descriptor results.
    EXPECT_FALSE(parseVmdkDescriptor("createType=\""));
}

class VmdkReaderTest : public test::PatchedImage<VmdkReader> {
protected:
    void SetUp() override { load("pattern.vmdk", "disk.vmdk"); }
};

TEST_F(VmdkReaderTest, ZeroedGrainEntryReadsAsZeros) {
    // Grain 128 holds stamps (sector 16384 on); its table is the redundant one at sector 22.
    const size_t entry = 22 * 512 + 128 * 4;
    // Guards that the fixture's entry is nonzero before patching, so the test really changes a
    // live entry.
    ASSERT_GT(test::readFile(test::fixture("pattern.vmdk"))[entry], 0);
    // Entry value 1 makes the grain read back as all zeros rather than from a sector of the file.
    test::putLe32(image_, entry, 1);
    ASSERT_TRUE(openPatched());
    // Filled with 0xCC so a read that leaves the buffer untouched cannot pass for zeros.
    std::vector<uint8_t> grain(128 * 512, 0xCC);
    EXPECT_TRUE(reader_->readAt(16384ll * 512, grain.data(), static_cast<uint32_t>(grain.size())));
    EXPECT_TRUE(std::all_of(grain.begin(), grain.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(VmdkReaderTest, GrainsAreReadFromWhereTheirOwnEntriesPointWhateverTheirNeighboursDo) {
    // Grains 128 to 131 hold stamps, stored one after another; swapped, 129 and 130 read each other's.
    const size_t entry129 = 22 * 512 + 129 * 4;
    // Swaps the 4-byte entries of grains 129 and 130, which sit next to each other in the table.
    std::swap_ranges(image_.begin() + entry129, image_.begin() + entry129 + 4, image_.begin() + entry129 + 4);
    ASSERT_TRUE(openPatched());
    const auto raw = test::readFile(test::fixture("pattern.raw"));
    const size_t grainBytes = 128 * 512, start = 128 * grainBytes;
    std::vector<uint8_t> disk(4 * grainBytes, 0xCC);
    ASSERT_TRUE(reader_->readAt(start, disk.data(), static_cast<uint32_t>(disk.size())));
    // Slot k of the read holds the raw grain listed here: 129 and 130 appear swapped, 128 and 131
    // stay in place.
    const size_t order[] = {128, 130, 129, 131};
    for (size_t k = 0; k < 4; ++k)
        EXPECT_TRUE(std::equal(disk.begin() + k * grainBytes, disk.begin() + (k + 1) * grainBytes,
                               raw.begin() + order[k] * grainBytes))
            << "grain " << 128 + k;
}

TEST_F(VmdkReaderTest, GrainPastTheEndOfTheFileFailsTheRead) {
    const size_t entry = 22 * 512 + 128 * 4;  // the grain of sectors 16384.., as above
    // A sector offset far past the end of the file for grain 128.
    test::putLe32(image_, entry, 0x7FFFFF00);
    ASSERT_TRUE(openPatched());
    std::vector<uint8_t> grain(128 * 512, 0xCC);
    EXPECT_FALSE(reader_->readAt(16384ll * 512, grain.data(), static_cast<uint32_t>(grain.size())));
    // Only that grain fails; a read elsewhere in the same opened image still succeeds.
    EXPECT_TRUE(reader_->readAt(0, grain.data(), static_cast<uint32_t>(grain.size())));
}

TEST_F(VmdkReaderTest, MoreThan512GrainTableEntriesStayInBounds) {
    // Offset 44 of the sparse header holds the number of entries per grain table; 1024 doubles the
    // usual 512.
    test::putLe32(image_, 44, 1024);
    ASSERT_TRUE(openPatched());
    std::vector<uint8_t> disk(64 << 20);
    // The result is ignored; the test only checks that reading the whole 64 MiB disk logs nothing.
    reader_->readAt(0, disk.data(), static_cast<uint32_t>(disk.size()));
    EXPECT_TRUE(sink_.messages().empty());
}

TEST_F(VmdkReaderTest, RefusesGrainTablesLargerThanTheFile) {
    // An entry count this large gives grain tables bigger than the file, which open refuses with
    // kHeaderTooLargeMessage.
    test::putLe32(image_, 44, 0x40000000);
    EXPECT_FALSE(openPatched());
    EXPECT_EQ(sink_.messages(), std::vector<std::string>{std::string(kHeaderTooLargeMessage)});
}

TEST_F(VmdkReaderTest, ZeroGrainSizeIsRefused) {
    // Offset 20 holds the 64-bit grain size in sectors; zero is refused at open.
    test::putLe64(image_, 20, 0);
    EXPECT_FALSE(openPatched());
}

TEST_F(VmdkReaderTest, WithoutMagicNothingCanBeRead) {
    image_[0] = 'X';
    // Open still succeeds without the magic, but no sector can be read afterwards.
    ASSERT_TRUE(openPatched());
    uint8_t sector[512];
    EXPECT_FALSE(reader_->readAt(0, sector, 512));
}

// Files copied from the fixtures into a scratch folder, some patched, then opened as a VMDK.
class VmdkFilesTest : public ::testing::Test {
protected:
    // Copies a fixture into the scratch folder, under the name in as when one is given.
    void copy(const std::string& fixtureName, const std::string& as = {}) {
        test::writeFile(dir_.file(as.empty() ? fixtureName : as), test::readFile(test::fixture(fixtureName)));
    }
    // Replaces the first `from` in the file's bytes by `to`, of the same length.
    void patchText(const std::string& name, const std::string& from, const std::string& to) {
        auto bytes = test::readFile(dir_.file(name));
        // Only the first match is replaced, and to must be as long as from so that no later byte
        // moves.
        const auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
        ASSERT_NE(at, bytes.end()) << from;
        std::copy(to.begin(), to.end(), at);
        test::writeFile(dir_.file(name), bytes);
    }
    bool open(const std::string& name) {
        // Clears the image path and chain left by an earlier open before a fresh reader is made,
        // so one test can open several files.
        state_.imagePath.clear();
        state_.chain.clear();
        state_.reader = makeReader(ImageKind::Vmdk, state_, sink_);
        return state_.reader->open(dir_.file(name));
    }
    std::vector<uint8_t> wholeDisk() {
        // Sized from totalSectors, which a successful open sets.
        std::vector<uint8_t> disk(state_.totalSectors * 512);
        EXPECT_TRUE(state_.reader->readAt(0, disk.data(), disk.size()));
        return disk;
    }

    test::TempDir dir_;
    WizardState state_;
    platform::RecordingSink sink_;
};

TEST_F(VmdkFilesTest, DeltaLinkReadsItsOwnGrainsAndItsParentsElsewhere) {
    copy("vmdk-parent.vmdk");
    copy("vmdk-child.vmdk");
    ASSERT_TRUE(open("vmdk-child.vmdk"));
    EXPECT_EQ(wholeDisk(), test::readFile(test::fixture("vmdk-child.raw")));
    // The chain lists the child first, then its parent.
    EXPECT_EQ(chainFiles(state_),
              (std::vector<std::string>{dir_.file("vmdk-child.vmdk"), dir_.file("vmdk-parent.vmdk")}));
    EXPECT_TRUE(sink_.messages().empty());
}

TEST_F(VmdkFilesTest, MissingParentIsRefusedByTheNameTheChildGives) {
    copy("vmdk-child.vmdk");
    EXPECT_FALSE(open("vmdk-child.vmdk"));
    EXPECT_TRUE(state_.reader->refused());
    ASSERT_EQ(sink_.messages().size(), 1u);
    // The message names the parent as the child's descriptor gives it, which here is
    // vmdk-parent.vmdk.
    EXPECT_EQ(sink_.messages()[0], parentNotFoundMessage(state_, "vmdk-parent.vmdk"));
}

TEST_F(VmdkFilesTest, ParentGivenByHandIsReadInsteadOfTheHint) {
    copy("vmdk-parent.vmdk", "moved-parent.vmdk");
    copy("vmdk-child.vmdk");
    // A parentPath set by hand is used instead of the name in the child's descriptor; the parent
    // was copied under a different name, so that name would not be found.
    state_.parentPath = dir_.file("moved-parent.vmdk");
    ASSERT_TRUE(open("vmdk-child.vmdk"));
    EXPECT_EQ(wholeDisk(), test::readFile(test::fixture("vmdk-child.raw")));
}

TEST_F(VmdkFilesTest, ParentWhoseCidDiffersIsRefused) {
    copy("vmdk-parent.vmdk");
    copy("vmdk-child.vmdk");
    // Its CID changed since the child was made: the parent was written to after the snapshot.
    const auto parent = test::readFile(dir_.file("vmdk-parent.vmdk"));
    const std::string text(parent.begin(), parent.end());
    // Skips the 5 characters of "\nCID=" and takes the 8 hex digits after them.
    const std::string cid = text.substr(text.find("\nCID=") + 5, 8);
    // Only the first digit changes, to 1 or 2 so it always differs (for example ac1f224b becomes
    // 1c1f224b), and the length stays the same for patchText.
    patchText("vmdk-parent.vmdk", "\nCID=" + cid, std::string("\nCID=") + (cid[0] == '1' ? '2' : '1') + cid.substr(1));
    EXPECT_FALSE(open("vmdk-child.vmdk"));
    EXPECT_TRUE(state_.reader->refused());
    ASSERT_EQ(sink_.messages().size(), 1u);
    EXPECT_NE(sink_.messages()[0].find("is not the parent disk of"), std::string::npos) << sink_.messages()[0];
}

TEST_F(VmdkFilesTest, VmfsAndZeroExtentsRead) {
    copy("pattern-flat.vmdk");
    copy("pattern-flat-flat.vmdk");
    // ESXi names its flat extent VMFS and gives no offset.
    patchText("pattern-flat.vmdk", " FLAT \"pattern-flat-flat.vmdk\" 0", " VMFS \"pattern-flat-flat.vmdk\"  ");
    ASSERT_TRUE(open("pattern-flat.vmdk"));
    EXPECT_EQ(wholeDisk(), test::readFile(test::fixture("pattern.raw")));

    // ZERO is padded with spaces to the length of the VMFS text it replaces, so the whole 64 MiB
    // disk must read back as zeros.
    patchText("pattern-flat.vmdk", " VMFS \"pattern-flat-flat.vmdk\"  ", " ZERO                           ");
    ASSERT_TRUE(open("pattern-flat.vmdk"));
    const auto disk = wholeDisk();
    EXPECT_EQ(disk.size(), 64u << 20);
    EXPECT_TRUE(std::all_of(disk.begin(), disk.end(), [](uint8_t b) { return b == 0; }));
}

TEST(VmdkSplitSparse, RunsAcrossTheBoundaryOfTwoExtentFilesRead) {
    // split.vmdk: 2200 MiB in a 2 GiB extent and a 152 MiB one; qemu-io wrote 0x61 at 0..64 KiB,
    // 0x62 across the boundary (2047 MiB..2049 MiB) and 0x63 in the last MiB.
    WizardState state;
    platform::RecordingSink sink;
    auto reader = makeReader(ImageKind::Vmdk, state, sink);
    ASSERT_TRUE(reader->open(test::fixture("split.vmdk")));
    constexpr uint64_t kMiB = 1 << 20;
    ASSERT_EQ(state.totalSectors * 512, 2200 * kMiB);
    struct Run {
        uint64_t offset, length;
        uint8_t value;
    } runs[] = {{0, 64 * 1024, 0x61},          {64 * 1024, kMiB, 0},   {2046 * kMiB, kMiB, 0},
                {2047 * kMiB, 2 * kMiB, 0x62}, {2049 * kMiB, kMiB, 0}, {2199 * kMiB, kMiB, 0x63}};
    for (const auto& run : runs) {
        std::vector<uint8_t> bytes(run.length, 0xCC);
        ASSERT_TRUE(reader->readAt(run.offset, bytes.data(), bytes.size())) << run.offset;
        EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [&](uint8_t b) { return b == run.value; })) << run.offset;
    }
    std::vector<uint8_t> past(1024);
    // Starts one sector before the end and asks for two, so the read runs past the disk and must
    // fail.
    EXPECT_FALSE(reader->readAt(2200 * kMiB - 512, past.data(), past.size()));
}

TEST_F(VmdkFilesTest, ReaderOpenedAgainReadsOnlyTheNewDisk) {
    // Export opens the wizard's reader once more; nothing of the first disk may leak into the second.
    copy("pattern-stream.vmdk");
    copy("vmdk-parent.vmdk");
    copy("vmdk-child.vmdk");
    // One reader is opened three times, and the third open returns to the first file to show it is
    // still read correctly.
    state_.reader = makeReader(ImageKind::Vmdk, state_, sink_);
    ASSERT_TRUE(state_.reader->open(dir_.file("pattern-stream.vmdk")));
    EXPECT_EQ(wholeDisk(), test::readFile(test::fixture("pattern.raw")));
    ASSERT_TRUE(state_.reader->open(dir_.file("vmdk-child.vmdk")));
    EXPECT_EQ(wholeDisk(), test::readFile(test::fixture("vmdk-child.raw")));
    ASSERT_TRUE(state_.reader->open(dir_.file("pattern-stream.vmdk")));
    EXPECT_EQ(wholeDisk(), test::readFile(test::fixture("pattern.raw")));
}

TEST_F(VmdkFilesTest, MissingOrShortExtentFilesAreRefusedByName) {
    struct Case {
        const char* descriptor;
        // The first case copies no extent at all, the second copies the flat extent cut short.
        const char* extent;  // copied cut to 1 MiB, or not at all when null
        const char* named;
    } cases[] = {{"pattern-2gbs.vmdk", nullptr, "pattern-2gbs-s001.vmdk"},
                 {"pattern-flat.vmdk", "pattern-flat-flat.vmdk", "pattern-flat-flat.vmdk"}};
    for (const auto& c : cases) {
        test::TempDir dir;
        test::writeFile(dir.file(c.descriptor), test::readFile(test::fixture(c.descriptor)));
        if (c.extent) {
            auto bytes = test::readFile(test::fixture(c.extent));
            // Truncated to 1 MiB, well short of the 64 MiB the descriptor gives.
            bytes.resize(1 << 20);
            test::writeFile(dir.file(c.extent), bytes);
        }
        WizardState state;
        platform::RecordingSink sink;
        VmdkReader reader(state, sink);
        EXPECT_FALSE(reader.open(dir.file(c.descriptor))) << c.descriptor;
        EXPECT_TRUE(reader.refused());
        ASSERT_EQ(sink.messages().size(), 1u);
        EXPECT_NE(sink.messages()[0].find(c.named), std::string::npos) << sink.messages()[0];
    }
}

TEST_F(VmdkFilesTest, ExtentKindsItCannotReadAreRefusedByName) {
    copy("pattern-2gbs.vmdk");
    copy("pattern-2gbs-s001.vmdk");
    // SESPAR is the same length as SPARSE, so the descriptor keeps its layout.
    patchText("pattern-2gbs.vmdk", "RW 131072 SPARSE", "RW 131072 SESPAR");
    EXPECT_FALSE(open("pattern-2gbs.vmdk"));
    ASSERT_EQ(sink_.messages().size(), 1u);
    EXPECT_NE(sink_.messages()[0].find("of the kind SESPAR"), std::string::npos) << sink_.messages()[0];
}

TEST_F(VmdkFilesTest, DamagedCompressedGrainFailsTheReadInsteadOfReadingZeros) {
    copy("pattern-stream.vmdk");
    ASSERT_TRUE(open("pattern-stream.vmdk"));
    std::vector<uint8_t> grain(64 * 1024);
    // Reading the grain before the damage shows it can be read, so the later failure comes from
    // the damage alone.
    ASSERT_TRUE(state_.reader->readAt(16384ull * 512, grain.data(), grain.size()));
    auto bytes = test::readFile(dir_.file("pattern-stream.vmdk"));
    // The stamp is compressed, so find the grain by its marker: the LBA 16384 then the stream.
    std::vector<uint8_t> marker(8, 0);
    // The marker starts with the grain's LBA as a little-endian 64-bit value.
    test::putLe64(marker, 0, 16384);
    const auto at = std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end());
    ASSERT_NE(at, bytes.end());
    // Skips the 8-byte LBA and a 4-byte size field, then overwrites 28 bytes at the start of the
    // compressed data.
    std::fill(at + 12, at + 40, 0xEE);
    test::writeFile(dir_.file("pattern-stream.vmdk"), bytes);
    // Reopened so the reader sees the damaged file.
    ASSERT_TRUE(open("pattern-stream.vmdk"));
    std::fill(grain.begin(), grain.end(), 0xCC);
    EXPECT_FALSE(state_.reader->readAt(16384ull * 512, grain.data(), grain.size()));
    // Its neighbours still read.
    EXPECT_TRUE(state_.reader->readAt(2048ull * 512, grain.data(), grain.size()));
}

TEST_F(VmdkFilesTest, DescriptorFileShowsItsFacts) {
    copy("pattern-2gbs.vmdk");
    copy("pattern-2gbs-s001.vmdk");
    WizardState request;
    request.imagePath = dir_.file("pattern-2gbs.vmdk");
    request.imageKind = ImageKind::Vmdk;
    // readImageFacts works from a request holding only the path and kind; no reader is opened by
    // the test itself.
    const auto facts = readImageFacts(request, sink_);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->fileFormatVersion, "1");
    EXPECT_EQ(facts->cylinders, "130");
    // 64 MB matches the 131072 sectors of the pattern disk.
    EXPECT_EQ(facts->diskSizeMegabytes, 64u);
}

}  // namespace
}  // namespace vdrec::image
