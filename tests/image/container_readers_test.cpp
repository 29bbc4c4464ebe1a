// Every container reader must present exactly the disk qemu-img converts it to; pattern.raw is
// that conversion (the fixture build checks it with cmp).

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <set>

#include "image/data_ranges.h"
#include "image/image_kind.h"
#include "image/wizard_state.h"
#include "platform/recording_sink.h"
#include "support/test_support.h"

namespace vdrec::image {
namespace {

struct Container {
    const char* file;
    ImageKind kind;
};

class ContainerReader : public ::testing::TestWithParam<Container> {
protected:
    static const std::vector<uint8_t>& reference() {
        static const std::vector<uint8_t> raw = test::readFile(test::fixture("pattern.raw"));
        return raw;
    }
};

// Each parameter opens its fixture with the reader for its kind, and the disk size the reader
// reports, in 512-byte sectors, must equal the length of the reference.
TEST_P(ContainerReader, WholeDiskInMegabyteReadsEqualsTheRawConversion) {
    WizardState state;
    platform::RecordingSink sink;
    auto reader = makeReader(GetParam().kind, state, sink);
    ASSERT_TRUE(reader->open(test::fixture(GetParam().file)));
    const auto& raw = reference();
    EXPECT_EQ(state.totalSectors * 512, raw.size());

    // Each read takes a whole 1 MiB, so the reference length must be a whole number of MiB; the
    // 131072-sector disk is 64 MiB, which makes 64 reads.
    std::vector<uint8_t> chunk(1 << 20);
    for (size_t offset = 0; offset < raw.size(); offset += chunk.size()) {
        ASSERT_TRUE(reader->readAt(static_cast<int64_t>(offset), chunk.data(), static_cast<uint32_t>(chunk.size())))
            << "offset " << offset;
        ASSERT_TRUE(std::equal(chunk.begin(), chunk.end(), raw.begin() + offset)) << "offset " << offset;
    }
    // Reading a sound image end to end must record nothing in the sink.
    EXPECT_TRUE(sink.messages().empty());
}

TEST_P(ContainerReader, RandomRunsAcrossBlockAndGrainBoundariesMatch) {
    WizardState state;
    platform::RecordingSink sink;
    auto reader = makeReader(GetParam().kind, state, sink);
    ASSERT_TRUE(reader->open(test::fixture(GetParam().file)));
    const auto& raw = reference();
    std::mt19937_64 random(42);
    std::vector<uint8_t> buffer;
    // Runs that start just before 64 KiB, 1 MiB and 2 MiB boundaries, then random ones.
    std::vector<std::pair<uint64_t, uint32_t>> runs = {{40960ull * 512 - 2 * 512, 8 * 512},
                                                       {51200ull * 512 - 512, 2 * 512},
                                                       {57728ull * 512 - 512, 2 * 512},
                                                       {131071ull * 512, 512},
                                                       {24576ull * 512 - 4 * 512, 8 * 512}};
    for (int k = 0; k < 200; ++k) {
        // The start is any of the 131072 sectors, and the length runs from 1 to 600 sectors but
        // never past the end of the disk: a start at sector 131000 allows at most 72.
        const uint64_t sector = random() % 131072;
        const uint32_t sectors = 1 + random() % std::min<uint64_t>(600, 131072 - sector);
        runs.push_back({sector * 512, sectors * 512});
    }
    for (const auto& [offset, length] : runs) {
        // The 0xCC fill catches a reader that reports success but leaves part of the buffer
        // unwritten, except where the disk itself holds 0xCC.
        buffer.assign(length, 0xCC);
        ASSERT_TRUE(reader->readAt(static_cast<int64_t>(offset), buffer.data(), length));
        ASSERT_TRUE(std::equal(buffer.begin(), buffer.end(), raw.begin() + offset))
            << "offset " << offset << " length " << length;
    }
}

TEST_P(ContainerReader, ReadingPastTheLastSectorFailsWithZeros) {
    WizardState state;
    platform::RecordingSink sink;
    auto reader = makeReader(GetParam().kind, state, sink);
    ASSERT_TRUE(reader->open(test::fixture(GetParam().file)));
    // The 1024 bytes from sector 131071 cover the last sector and the first sector past the end,
    // so the read as a whole must fail.
    std::vector<uint8_t> sector(1024, 0xCC);
    // The last sector of the disk reads fine; the one after it is outside the disk.
    EXPECT_FALSE(reader->readAt(131071ll * 512, sector.data(), 1024));
    // Only the half past the disk is checked, and it must be zeroed rather than left as 0xCC.
    EXPECT_TRUE(std::all_of(sector.begin() + 512, sector.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(reader->readAt(131071ll * 512, sector.data(), 512));
}

// Every byte that is not zero lies in a data range, and what a thin container never allocated lies
// in none; asked in pieces, the ranges are the same as asked whole.
TEST_P(ContainerReader, DataRangesHoldEveryByteThatIsNotZeroAndLeaveOutWhatWasNeverAllocated) {
    WizardState state;
    platform::RecordingSink sink;
    auto reader = makeReader(GetParam().kind, state, sink);
    ASSERT_TRUE(reader->open(test::fixture(GetParam().file)));
    const auto& raw = reference();
    // UINT64_MAX asks about the rest of the disk; the ranges that come back must still end inside
    // the disk.
    const std::vector<ByteRange> ranges = reader->dataRanges(0, UINT64_MAX);
    uint64_t at = 0, dataBytes = 0;
    // The ranges must come in order, each one non-empty, with at least one byte between
    // neighbours, and every byte from the previous end up to the next start must be zero.
    for (const ByteRange& range : ranges) {
        ASSERT_GT(range.length, 0u);
        // Since every range has a positive length, dataBytes is zero only before the first range,
        // so the first range is the one exempt from the gap check.
        if (dataBytes != 0) {
            ASSERT_GT(range.first, at) << "ranges overlap or touch at " << range.first;
        }
        ASSERT_LE(range.end(), raw.size());
        ASSERT_TRUE(std::all_of(raw.begin() + at, raw.begin() + range.first, [](uint8_t b) { return b == 0; }))
            << "data outside the ranges before " << range.first;
        at = range.end();
        dataBytes += range.length;
    }
    // The bytes after the last range must be zero as well, down to the end of the disk.
    EXPECT_TRUE(std::all_of(raw.begin() + at, raw.end(), [](uint8_t b) { return b == 0; }));

    std::vector<ByteRange> pieces;
    // The question is asked in 3 MiB windows, so 64 MiB takes 22 of them and the last covers 1
    // MiB; for the equality to hold, appendRange must join a range that a window boundary cut in
    // two.
    for (uint64_t offset = 0; offset < raw.size(); offset += 3 << 20)
        for (const ByteRange& range : reader->dataRanges(offset, 3 << 20)) appendRange(pieces, range);
    EXPECT_EQ(pieces, ranges);

    // Whole-disk containers and raw files hold every byte; the thin ones hold far less than the disk.
    static const std::set<std::string> thin = {
        "pattern-dynamic.vhd", "pattern.vdi",         "pattern.vmdk",      "pattern.vhdx",     "pattern-stream.vmdk",
        "pattern-2gbs.vmdk",   "pattern.hdd",         "pattern.qcow2",     "pattern-v2.qcow2", "pattern-zlib.qcow2",
        "pattern-zstd.qcow2",  "pattern-l2ext.qcow2", "pattern-data.qcow2"};
    // A thin container holds data in less than three quarters of the 64 MiB disk, that is under 48
    // MiB; other containers are not checked here.
    if (thin.count(GetParam().file) != 0) {
        EXPECT_LT(dataBytes, raw.size() * 3 / 4) << dataBytes;
    }
}

// The three ContainerReader tests run once for each of the 21 fixtures, covering sparse, fixed,
// split-file, streamed, compressed and segmented containers.
INSTANTIATE_TEST_SUITE_P(
    Images, ContainerReader,
    ::testing::Values(Container{"pattern-dynamic.vhd", ImageKind::DynamicVhd}, Container{"pattern.vdi", ImageKind::Vdi},
                      Container{"pattern.vmdk", ImageKind::Vmdk}, Container{"pattern.vhdx", ImageKind::Vhdx},
                      Container{"pattern-32m.vhdx", ImageKind::Vhdx}, Container{"pattern-fixed.vhdx", ImageKind::Vhdx},
                      Container{"pattern-stream.vmdk", ImageKind::Vmdk},
                      Container{"pattern-2gbs.vmdk", ImageKind::Vmdk}, Container{"pattern-2gbf.vmdk", ImageKind::Vmdk},
                      Container{"pattern-flat.vmdk", ImageKind::Vmdk}, Container{"pattern.hdd", ImageKind::Parallels},
                      Container{"pattern.qcow2", ImageKind::Qcow2}, Container{"pattern-v2.qcow2", ImageKind::Qcow2},
                      Container{"pattern-zlib.qcow2", ImageKind::Qcow2},
                      Container{"pattern-zstd.qcow2", ImageKind::Qcow2},
                      Container{"pattern-l2ext.qcow2", ImageKind::Qcow2},
                      Container{"pattern-data.qcow2", ImageKind::Qcow2},
                      Container{"split.raw.001", ImageKind::SplitRaw}, Container{"letters.raw.aa", ImageKind::SplitRaw},
                      Container{"pattern.E01", ImageKind::Ewf}, Container{"pattern-segments.E01", ImageKind::Ewf}),
    [](const auto& info) {
        // Test names allow only letters, digits and underscores, so "pattern-dynamic.vhd" becomes
        // "pattern_dynamic_vhd"; the cast to unsigned char keeps isalnum defined for bytes above
        // 127.
        std::string name = info.param.file;
        std::replace_if(
            name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        return name;
    });

// A fixed VHD is opened with the raw reader, so its 512-byte footer counts as one more sector:
// 131072 + 1 = 131073.
TEST(FixedVhd, ReadsAsRawDataWithItsFooterAsOneMoreSector) {
    WizardState state;
    platform::RecordingSink sink;
    auto reader = makeReader(ImageKind::Raw, state, sink);
    ASSERT_TRUE(reader->open(test::fixture("pattern-fixed.vhd")));
    EXPECT_EQ(state.totalSectors, 131073u);
    const auto raw = test::readFile(test::fixture("pattern.raw"));
    std::vector<uint8_t> disk(raw.size());
    // Only the first 131072 sectors are read, and they must match the reference exactly; the
    // footer sector is left out of the comparison.
    ASSERT_TRUE(reader->readAt(0, disk.data(), static_cast<uint32_t>(disk.size())));
    EXPECT_EQ(disk, raw);
}

// Detection goes by content, so a fixed VHD is reported as raw and a version 1 qcow file as qcow2.
TEST(ImageKindDetection, TellsContainersByContent) {
    struct Case {
        const char* file;
        ImageKind kind;
    } cases[] = {{"pattern-dynamic.vhd", ImageKind::DynamicVhd},
                 {"pattern-fixed.vhd", ImageKind::Raw},
                 {"pattern.vdi", ImageKind::Vdi},
                 {"pattern.vmdk", ImageKind::Vmdk},
                 {"pattern.raw", ImageKind::Raw},
                 {"pattern.vhdx", ImageKind::Vhdx},
                 {"pattern-2gbs.vmdk", ImageKind::Vmdk},
                 {"pattern-stream.vmdk", ImageKind::Vmdk},
                 {"pattern.hdd", ImageKind::Parallels},
                 {"pattern.qcow2", ImageKind::Qcow2},
                 {"version1.qcow", ImageKind::Qcow2},
                 {"split.raw.001", ImageKind::SplitRaw},
                 {"letters.raw.aa", ImageKind::SplitRaw},
                 // A later segment is split raw too, so opening it is refused rather than read as a disk.
                 {"split.raw.002", ImageKind::SplitRaw},
                 {"pattern.E01", ImageKind::Ewf},
                 {"pattern-segments.E02", ImageKind::Ewf}};
    for (const auto& c : cases) EXPECT_EQ(detectImageKind(test::fixture(c.file)), c.kind) << c.file;
}

}  // namespace
}  // namespace vdrec::image
