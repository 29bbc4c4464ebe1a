// Data ranges beyond the container readers: sparse raw files, slices, chains of windows, and
// LVM2 logical volumes over devices with holes.

#include "image/data_ranges.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "image/image_kind.h"
#include "image/image_reader.h"
#include "image/wizard_state.h"
#include "platform/recording_sink.h"
#include "support/test_support.h"
#include "volumes/logical_volume_device.h"

namespace vdrec::image {
namespace {

constexpr uint64_t kMiB = 1 << 20;

// A device of `bytes` that says its data lies in `ranges`; its reads are not looked at here.
class HoleyDevice final : public BlockDevice {
public:
    HoleyDevice(uint64_t bytes, std::vector<ByteRange> ranges) : bytes_(bytes), ranges_(std::move(ranges)) {}
    uint64_t size() const override { return bytes_; }
    ReadResult read(uint64_t, void* buffer, size_t count) const override {
        std::memset(buffer, 0, count);
        return {count, ReadResult::Error::None, 0};
    }
    std::vector<ByteRange> dataRanges(uint64_t offset, uint64_t length) const override {
        std::vector<ByteRange> out;
        const uint64_t end = offset + std::min(length, bytes_ > offset ? bytes_ - offset : 0);
        for (const ByteRange& range : ranges_) {
            const uint64_t first = std::max(range.first, offset), last = std::min(range.end(), end);
            if (first < last) out.push_back({first, last - first});
        }
        ++questions;
        return out;
    }
    mutable int questions = 0;

private:
    uint64_t bytes_;
    std::vector<ByteRange> ranges_;
};

TEST(DataRanges, ASparseRawFileAnswersWhatItsFileSystemKeeps) {
    test::TempDir dir;
    const std::string path = dir.file("sparse.raw");
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // Data at 1 MiB and at 40 MiB; holes elsewhere, up to 64 MiB.
    const std::vector<uint8_t> block(kMiB, 0x5A);
    ASSERT_EQ(::pwrite(fd, block.data(), block.size(), 1 * kMiB), static_cast<ssize_t>(kMiB));
    ASSERT_EQ(::pwrite(fd, block.data(), block.size(), 40 * kMiB), static_cast<ssize_t>(kMiB));
    ASSERT_EQ(::ftruncate(fd, 64 * kMiB), 0);
    const off_t hole = ::lseek(fd, 0, SEEK_HOLE);
    ::close(fd);
    if (hole != 0) GTEST_SKIP() << "the temporary folder's file system keeps no holes";

    WizardState state;
    platform::RecordingSink sink;
    auto reader = makeReader(ImageKind::Raw, state, sink);
    ASSERT_TRUE(reader->open(path));
    EXPECT_EQ(reader->dataRanges(0, UINT64_MAX), (std::vector<ByteRange>{{kMiB, kMiB}, {40 * kMiB, kMiB}}));
    EXPECT_EQ(reader->dataRanges(kMiB + 4096, 20 * kMiB), (std::vector<ByteRange>{{kMiB + 4096, kMiB - 4096}}));
    EXPECT_EQ(dataBytes(*reader, 0, UINT64_MAX), 2 * kMiB);
    // A slice answers in its own offsets, inside its window.
    const DeviceSlice slice(*reader, 40 * kMiB + 512, 4 * kMiB);
    EXPECT_EQ(slice.dataRanges(0, UINT64_MAX), (std::vector<ByteRange>{{0, kMiB - 512}}));
}

// A container file in memory whose file system keeps a hole at [holeFirst, holeEnd): its bytes
// there read as zeros, and it counts the questions asked of it.
class HoleyFile final : public platform::ByteSource {
public:
    HoleyFile(std::vector<uint8_t> bytes, uint64_t holeFirst, uint64_t holeEnd)
        : bytes_(std::move(bytes)), holeFirst_(holeFirst), holeEnd_(holeEnd) {
        std::fill(bytes_.begin() + holeFirst, bytes_.begin() + holeEnd, 0);
    }
    int64_t readAt(uint64_t offset, void* buffer, size_t size) override {
        if (offset >= bytes_.size()) return 0;
        const size_t count = std::min<uint64_t>(size, bytes_.size() - offset);
        std::memcpy(buffer, bytes_.data() + offset, count);
        return static_cast<int64_t>(count);
    }
    uint64_t length() const override { return bytes_.size(); }
    std::optional<platform::FileData> dataFrom(uint64_t offset) const override {
        ++questions;
        if (offset < holeFirst_) return platform::FileData{offset, holeFirst_ - offset};
        const uint64_t first = std::max(offset, holeEnd_);
        return platform::FileData{first, bytes_.size() - first};
    }
    mutable int questions = 0;

private:
    std::vector<uint8_t> bytes_;
    uint64_t holeFirst_, holeEnd_;
};

// A block the container holds whose file keeps a hole inside it (the host never wrote those bytes)
// reads as zeros there and holds no data there; the file system is asked once per piece of the
// file, not once per block.
TEST(DataRanges, AContainerBlockOverAHoleOfItsFileHoldsNoDataThere) {
    struct Case {
        const char* file;
        ImageKind kind;
    };
    const Case cases[] = {
        {"pattern.vhdx", ImageKind::Vhdx}, {"pattern.vmdk", ImageKind::Vmdk}, {"pattern.qcow2", ImageKind::Qcow2}};
    const std::vector<uint8_t> raw = test::readFile(test::fixture("pattern.raw"));
    // 64 KiB inside the disk's 2 MiB block 4, whose sectors all hold their own stamp.
    const uint64_t hole = 8 * kMiB + 64 * 1024, holeBytes = 64 * 1024;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<uint8_t> bytes = test::readFile(test::fixture(c.file));
        // Each stamped sector names its own place, so the first one is found once in the file.
        const void* found = ::memmem(bytes.data(), bytes.size(), raw.data() + hole, kSectorSize);
        ASSERT_NE(found, nullptr);
        const uint64_t fileOffset = static_cast<uint64_t>(static_cast<const uint8_t*>(found) - bytes.data());
        ASSERT_LE(fileOffset + holeBytes, bytes.size());
        ASSERT_TRUE(std::equal(raw.begin() + hole, raw.begin() + hole + holeBytes, bytes.begin() + fileOffset));

        WizardState whole, holey;
        platform::RecordingSink sink;
        auto dense = makeReader(c.kind, whole, sink);
        ASSERT_TRUE(dense->openSource(test::fixture(c.file), std::make_unique<platform::MemorySource>(bytes)));
        auto file = std::make_unique<HoleyFile>(bytes, fileOffset, fileOffset + holeBytes);
        const HoleyFile& source = *file;
        auto reader = makeReader(c.kind, holey, sink);
        ASSERT_TRUE(reader->openSource(test::fixture(c.file), std::move(file)));

        const std::vector<ByteRange> ranges = reader->dataRanges(0, UINT64_MAX);
        for (const ByteRange& range : ranges)
            EXPECT_TRUE(range.end() <= hole || range.first >= hole + holeBytes) << range.first << "+" << range.length;
        EXPECT_EQ(dataBytes(*reader, 0, UINT64_MAX), dataBytes(*dense, 0, UINT64_MAX) - holeBytes);
        // The pieces around the hole: before it, after it, and the question that finds the end.
        EXPECT_LE(source.questions, 3);
        std::vector<uint8_t> got(holeBytes + 1024, 0xCC);
        ASSERT_TRUE(reader->readAt(hole - 512, got.data(), got.size()));
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + 512, raw.begin() + hole - 512));
        EXPECT_TRUE(std::all_of(got.begin() + 512, got.end() - 512, [](uint8_t b) { return b == 0; }));
        EXPECT_TRUE(std::equal(got.end() - 512, got.end(), raw.begin() + hole + holeBytes));
    }
}

TEST(DataRanges, TheWalkAsksAWindowAtATimeAndFindsDataAcrossWindows) {
    const uint64_t disk = 5 * kDataRangeWindow;
    HoleyDevice device(disk, {{kMiB, kMiB}, {kDataRangeWindow - kMiB, 2 * kMiB}, {4 * kDataRangeWindow + 7, 9}});
    DataRangeWalk walk(device, 0, disk);
    EXPECT_EQ(walk.from(0), (ByteRange{kMiB, kMiB}));
    EXPECT_EQ(walk.from(kMiB + 10), (ByteRange{kMiB + 10, kMiB - 10}));
    // The range the first window cuts at its end goes on in the next window.
    EXPECT_EQ(walk.from(2 * kMiB), (ByteRange{kDataRangeWindow - kMiB, kMiB}));
    EXPECT_EQ(walk.from(kDataRangeWindow), (ByteRange{kDataRangeWindow, kMiB}));
    EXPECT_EQ(walk.from(kDataRangeWindow + kMiB), (ByteRange{4 * kDataRangeWindow + 7, 9}));
    EXPECT_EQ(walk.from(4 * kDataRangeWindow + 16), std::nullopt);
    EXPECT_EQ(device.questions, 5);
    EXPECT_EQ(dataBytes(device, 0, disk), 3 * kMiB + 9);
}

TEST(DataRanges, PiecesCoverTheDataInWholeStepsFromTheFirstByteAndPassOverTheHoles) {
    // Data from 3 MiB + 100 to 3 MiB + 700, and from 10 MiB - 1 to 13 MiB; steps of 512 from 1000.
    HoleyDevice device(64 * kMiB, {{3 * kMiB + 100, 600}, {10 * kMiB - 1, 3 * kMiB + 1}});
    DataPieces pieces(device, 1000, 12 * kMiB + 40, 512, kMiB);
    EXPECT_EQ(pieces.dataTotal(), 600 + 2 * kMiB + 41);
    const uint64_t firstStep = 1000 + (3 * kMiB + 100 - 1000) / 512 * 512;
    const uint64_t stepAfterData = 1000 + (3 * kMiB + 700 - 1000 + 511) / 512 * 512;
    EXPECT_EQ(pieces.next(), (ByteRange{firstStep, stepAfterData - firstStep}));
    EXPECT_FALSE(pieces.joined());
    EXPECT_EQ(pieces.dataDone(), 600u);
    const uint64_t secondStep = 1000 + (10 * kMiB - 1 - 1000) / 512 * 512;
    EXPECT_EQ(pieces.next(), (ByteRange{secondStep, kMiB}));
    EXPECT_EQ(pieces.next(), (ByteRange{secondStep + kMiB, kMiB}));
    EXPECT_TRUE(pieces.joined());
    // The last piece stops at the range's end, inside a step.
    EXPECT_EQ(pieces.next(), (ByteRange{secondStep + 2 * kMiB, 12 * kMiB + 40 - secondStep - 2 * kMiB}));
    EXPECT_EQ(pieces.next(), std::nullopt);
    EXPECT_EQ(pieces.dataDone(), pieces.dataTotal());

    // A device that cannot tell is read whole, in pieces of the largest size.
    struct DenseDevice final : BlockDevice {
        uint64_t size() const override { return 5 * kMiB / 2; }
        ReadResult read(uint64_t, void*, size_t) const override { return {}; }
    } dense;
    DataPieces whole(dense, 0, UINT64_MAX, 512, kMiB);
    EXPECT_EQ(whole.next(), (ByteRange{0, kMiB}));
    EXPECT_EQ(whole.next(), (ByteRange{kMiB, kMiB}));
    EXPECT_EQ(whole.next(), (ByteRange{2 * kMiB, kMiB / 2}));
    EXPECT_EQ(whole.next(), std::nullopt);
}

TEST(DataRanges, AStripedLogicalVolumeAnswersWhatItsPhysicalVolumesHoldWhereItsChunksLie) {
    // Two physical volumes of 8 MiB; data in the first MiB of the first and the third MiB of the second.
    HoleyDevice disk(16 * kMiB, {{0, kMiB}, {8 * kMiB + 2 * kMiB, kMiB}});
    std::vector<DeviceSlice> volumes = {DeviceSlice(disk, 0, 8 * kMiB), DeviceSlice(disk, 8 * kMiB, 8 * kMiB)};
    // One segment of 8 MiB in 1 MiB stripe chunks: logical chunk k lies on volume k % 2 at (k / 2) MiB.
    volumes::LogicalVolumeDevice::Segment segment{0, 8 * kMiB, kMiB, {{0, 0}, {1, 0}}};
    const volumes::LogicalVolumeDevice logical(volumes, {segment});
    // Volume 0's first MiB is chunk 0; volume 1's third MiB is chunk 5.
    EXPECT_EQ(logical.dataRanges(0, UINT64_MAX), (std::vector<ByteRange>{{0, kMiB}, {5 * kMiB, kMiB}}));
    EXPECT_EQ(logical.dataRanges(5 * kMiB + 100, 200), (std::vector<ByteRange>{{5 * kMiB + 100, 200}}));
}

}  // namespace
}  // namespace vdrec::image
