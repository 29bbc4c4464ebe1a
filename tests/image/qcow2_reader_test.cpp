// qcow2 beyond the whole-disk conversions: chains over backing files, internal snapshots, and the images that
// are refused or damaged. The fixtures come from make-qcow2.sh.

#include "image/qcow2_reader.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>

#include "image/header_facts.h"
#include "image/image_kind.h"
#include "image/wizard_state.h"
#include "platform/recording_sink.h"
#include "support/test_support.h"

namespace vdrec::image {
namespace {

constexpr uint64_t kChildBytes = 80ull << 20;

// pattern.raw, zeros up to `bytes`, then the writes make-qcow2.sh made with qemu-io.
std::vector<uint8_t> expectedDisk(uint64_t bytes) {
    std::vector<uint8_t> disk = test::readFile(test::fixture("pattern.raw"));
    disk.resize(bytes, 0);
    const struct {
        uint8_t byte;
        uint64_t offset, length;
    } writes[] = {{0x2a, 0x600000, 0x10000}, {0x5c, 0x30d3f00, 0x300},  {0x00, 0x2200000, 0x10000},
                  {0x00, 0x2300800, 0x1000}, {0x77, 0x3fff000, 0x1000}, {0x33, 0x4200000, 0x1000}};
    for (const auto& w : writes)
        if (w.offset + w.length <= bytes) std::fill_n(disk.begin() + w.offset, w.length, w.byte);
    return disk;
}

std::vector<uint8_t> readWhole(const ImageReader& reader, uint64_t bytes) {
    std::vector<uint8_t> disk(bytes);
    for (uint64_t at = 0; at < bytes; at += 1 << 20)
        EXPECT_TRUE(reader.readAt(at, disk.data() + at, std::min<uint64_t>(1 << 20, bytes - at))) << "offset " << at;
    return disk;
}

bool contains(const std::vector<std::string>& messages, const std::string& text) {
    return std::any_of(messages.begin(), messages.end(),
                       [&](const auto& m) { return m.find(text) != std::string::npos; });
}

class Qcow2Chain : public ::testing::TestWithParam<const char*> {};

TEST_P(Qcow2Chain, ChildReadsItsWritesAndItsBackingFileElsewhereAndZerosPastTheBackingEnd) {
    WizardState state;
    platform::RecordingSink sink;
    auto reader = makeReader(ImageKind::Qcow2, state, sink);
    ASSERT_TRUE(reader->open(test::fixture(GetParam()))) << (sink.messages().empty() ? "" : sink.messages()[0]);
    EXPECT_EQ(state.totalSectors * 512, kChildBytes);
    EXPECT_TRUE(readWhole(*reader, kChildBytes) == expectedDisk(kChildBytes));
    ASSERT_NE(reader->parentDisk(), nullptr);
    const std::string parent = std::filesystem::path(reader->parentDisk()->imagePath).filename();
    EXPECT_EQ(parent, std::string(GetParam()) == "child-raw.qcow2" ? "pattern.raw" : "pattern.qcow2");
    EXPECT_TRUE(sink.messages().empty());
}

// The child's data is its own writes and its parent's data; past the parent's end only its writes.
TEST_P(Qcow2Chain, DataRangesAreTheChildsWritesAndItsParentsData) {
    WizardState state;
    platform::RecordingSink sink;
    auto reader = makeReader(ImageKind::Qcow2, state, sink);
    ASSERT_TRUE(reader->open(test::fixture(GetParam())));
    const std::vector<uint8_t> disk = expectedDisk(kChildBytes);
    uint64_t at = 0, pastParent = 0;
    for (const ByteRange& range : reader->dataRanges(0, kChildBytes)) {
        EXPECT_TRUE(std::all_of(disk.begin() + at, disk.begin() + range.first, [](uint8_t b) { return b == 0; }))
            << "data outside the ranges before " << range.first;
        const uint64_t parentEnd = 64ull << 20;
        if (range.end() > parentEnd) pastParent += range.end() - std::max(range.first, parentEnd);
        at = range.end();
    }
    EXPECT_TRUE(std::all_of(disk.begin() + at, disk.end(), [](uint8_t b) { return b == 0; }));
    // One write of 4 KiB lies past the parent: one cluster at most.
    EXPECT_GT(pastParent, 0u);
    EXPECT_LE(pastParent, 64u << 10);
}

INSTANTIATE_TEST_SUITE_P(Children, Qcow2Chain, ::testing::Values("child.qcow2", "child-raw.qcow2", "child-l2ext.qcow2"),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

TEST(Qcow2Reader, AMissingBackingFileIsRefusedWithItsNameAndOneGivenByHandIsRead) {
    {
        WizardState state;
        platform::RecordingSink sink;
        auto reader = makeReader(ImageKind::Qcow2, state, sink);
        EXPECT_FALSE(reader->open(test::fixture("orphan.qcow2")));
        EXPECT_TRUE(reader->refused());
        EXPECT_TRUE(contains(sink.messages(), "The parent disk \"orphan-parent.qcow2\" of"));
    }
    WizardState state;
    state.parentPath = test::fixture("pattern.qcow2");
    platform::RecordingSink sink;
    auto reader = makeReader(ImageKind::Qcow2, state, sink);
    ASSERT_TRUE(reader->open(test::fixture("orphan.qcow2")));
    const auto raw = test::readFile(test::fixture("pattern.raw"));
    EXPECT_TRUE(readWhole(*reader, 1 << 20) == std::vector<uint8_t>(raw.begin(), raw.begin() + (1 << 20)));
}

TEST(Qcow2Reader, SnapshotsAreListedAndEachReadsAsTheDiskItKept) {
    const auto pattern = test::readFile(test::fixture("pattern.raw"));
    const auto written = expectedDisk(pattern.size());
    const struct {
        const char* snapshot;
        const std::vector<uint8_t>* disk;
    } cases[] = {{"", &written}, {"before", &pattern}, {"1", &pattern}, {"after", &written}, {"2", &written}};
    for (const auto& c : cases) {
        WizardState state;
        state.imagePath = test::fixture("snapshots.qcow2");
        state.imageKind = ImageKind::Qcow2;
        state.snapshot = c.snapshot;
        platform::RecordingSink sink;
        auto reader = makeReader(ImageKind::Qcow2, state, sink);
        ASSERT_TRUE(reader->open(state.imagePath)) << c.snapshot;
        EXPECT_TRUE(readWhole(*reader, pattern.size()) == *c.disk) << c.snapshot;
    }
    WizardState request;
    request.imagePath = test::fixture("snapshots.qcow2");
    request.imageKind = ImageKind::Qcow2;
    platform::RecordingSink sink;
    const auto facts = readImageFacts(request, sink);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->snapshots, (std::vector<std::string>{"1 before", "2 after"}));
    EXPECT_EQ(facts->fileFormatVersion, "3");
}

TEST(Qcow2Reader, ASnapshotTheImageDoesNotHoldIsRefusedByItsName) {
    WizardState state;
    state.snapshot = "yesterday";
    platform::RecordingSink sink;
    auto reader = makeReader(ImageKind::Qcow2, state, sink);
    EXPECT_FALSE(reader->open(test::fixture("snapshots.qcow2")));
    EXPECT_TRUE(reader->refused());
    EXPECT_TRUE(contains(sink.messages(), "holds no snapshot with the name or id \"yesterday\""));
}

TEST(Qcow2Reader, EncryptedImagesAndQcowVersion1AreRefusedByName) {
    const struct {
        const char* file;
        const char* why;
    } cases[] = {{"encrypted-luks.qcow2", "a qcow2 image encrypted with LUKS"},
                 {"encrypted-aes.qcow2", "a qcow2 image encrypted with AES"},
                 {"version1.qcow", "a qcow image of version 1"}};
    for (const auto& c : cases) {
        WizardState state;
        platform::RecordingSink sink;
        auto reader = makeReader(*detectImageKind(test::fixture(c.file)), state, sink);
        EXPECT_FALSE(reader->open(test::fixture(c.file))) << c.file;
        EXPECT_TRUE(reader->refused()) << c.file;
        EXPECT_TRUE(contains(sink.messages(), c.why)) << c.file;
    }
}

// pattern.qcow2 with its header changed in memory, opened from a memory source.
struct Patched {
    WizardState state;
    platform::RecordingSink sink;
    Qcow2Reader reader{state, sink};
    bool opened = false;

    explicit Patched(const std::function<void(std::vector<uint8_t>&)>& patch) {
        auto bytes = test::readFile(test::fixture("pattern.qcow2"));
        patch(bytes);
        opened = reader.openSource("disk.qcow2", std::make_unique<platform::MemorySource>(std::move(bytes)));
    }
};

uint64_t be64At(const std::vector<uint8_t>& bytes, size_t offset) {
    uint64_t value = 0;
    for (size_t k = 0; k < 8; ++k) value = (value << 8) | bytes[offset + k];
    return value;
}

TEST(Qcow2Reader, UnknownIncompatibleFeaturesAreRefusedAndTheDirtyBitIsNoted) {
    Patched unknown([](auto& bytes) { bytes[72 + 6] |= 0x02; });  // bit 9
    EXPECT_FALSE(unknown.opened);
    EXPECT_TRUE(unknown.reader.refused());
    EXPECT_TRUE(contains(unknown.sink.messages(), "incompatible features vdrec does not know: bit 9"));

    Patched dirty([](auto& bytes) { bytes[72 + 7] |= 0x01; });  // bit 0
    ASSERT_TRUE(dirty.opened);
    HeaderFacts facts;
    dirty.reader.describe(facts);
    EXPECT_TRUE(
        std::any_of(facts.details.begin(), facts.details.end(), [](const auto& d) { return d.first == "Dirty"; }));
}

TEST(Qcow2Reader, ATableOrClusterOutsideTheFileFailsTheReadInsteadOfGivingZeros) {
    // The first L1 entry pointed past the end of the file: its L2 table cannot be read.
    Patched table([](auto& bytes) {
        const uint64_t l1 = be64At(bytes, 40);
        for (size_t k = 0; k < 8; ++k) bytes[l1 + k] = k == 1 ? 0x10 : 0;
    });
    ASSERT_TRUE(table.opened);
    std::vector<uint8_t> sector(512, 0xCC);
    EXPECT_FALSE(table.reader.readAt(2048 * 512, sector.data(), sector.size()));

    // A compressed cluster whose deflate stream was overwritten does not decode.
    auto bytes = test::readFile(test::fixture("pattern-zlib.qcow2"));
    WizardState state;
    platform::RecordingSink sink;
    Qcow2Reader reader(state, sink);
    ASSERT_TRUE(reader.openSource("zlib.qcow2", std::make_unique<platform::MemorySource>(bytes)));
    std::vector<uint8_t> boot(512);
    ASSERT_TRUE(reader.readAt(2048 * 512, boot.data(), boot.size()));
    // Find the compressed cluster that holds the FAT boot sector and spoil its stream.
    const uint64_t l1 = be64At(bytes, 40), l2 = be64At(bytes, l1) & 0x00fffffffffffe00ull;
    const uint64_t entry = be64At(bytes, l2 + (2048 * 512 / 65536) * 8);
    ASSERT_NE(entry & (1ull << 62), 0u);
    const uint64_t host = entry & ((1ull << 54) - 1);
    std::fill_n(bytes.begin() + host, 64, 0xFF);
    WizardState spoiltState;
    Qcow2Reader spoilt(spoiltState, sink);
    ASSERT_TRUE(spoilt.openSource("zlib.qcow2", std::make_unique<platform::MemorySource>(bytes)));
    EXPECT_FALSE(spoilt.readAt(2048 * 512, boot.data(), boot.size()));
}

TEST(Qcow2Reader, AMissingDataFileIsRefusedWithItsName) {
    test::TempDir dir;
    std::filesystem::copy_file(test::fixture("pattern-data.qcow2"), dir.file("pattern-data.qcow2"));
    WizardState state;
    platform::RecordingSink sink;
    auto reader = makeReader(ImageKind::Qcow2, state, sink);
    EXPECT_FALSE(reader->open(dir.file("pattern-data.qcow2")));
    EXPECT_TRUE(reader->refused());
    EXPECT_TRUE(contains(sink.messages(), "The data file \"" + dir.file("pattern-data.bin") + "\""));
}

}  // namespace
}  // namespace vdrec::image
