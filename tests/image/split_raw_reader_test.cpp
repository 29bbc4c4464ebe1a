// Split raw disks: segments read in order as one disk, and a gap in the numbering refused.

#include <gtest/gtest.h>

#include <filesystem>

#include "image/header_facts.h"
#include "image/image_kind.h"
#include "image/wizard_state.h"
#include "platform/recording_sink.h"
#include "support/test_support.h"

namespace vdrec::image {
namespace {

TEST(SplitRawReader, SegmentsOfAnySizeReadAsOneDiskInTheirOrder) {
    // Sizes that are no multiple of a sector, so reads cross segment ends inside sectors.
    const auto raw = test::readFile(test::fixture("pattern.raw"));
    test::TempDir dir;
    // The five cuts mark the byte ranges of four segments, disk.000 to disk.003, with segment k
    // holding pattern.raw from cuts[k] up to cuts[k+1].
    const uint64_t cuts[] = {0, (1 << 20) + 512, (31 << 20) - 3, (40 << 20) + 1001, raw.size()};
    for (size_t k = 0; k + 1 < std::size(cuts); ++k)
        test::writeFile(dir.file("disk.00" + std::to_string(k)),
                        std::vector<uint8_t>(raw.begin() + cuts[k], raw.begin() + cuts[k + 1]));
    // Detection starts from the first segment's name alone; its later segments sit beside it in
    // the same folder.
    EXPECT_EQ(detectImageKind(dir.file("disk.000")), ImageKind::SplitRaw);
    WizardState state;
    platform::RecordingSink sink;
    auto reader = makeReader(ImageKind::SplitRaw, state, sink);
    ASSERT_TRUE(reader->open(dir.file("disk.000")));
    // The disk size is the segments' sizes added together, so the four pieces must add back up to
    // the whole pattern.
    EXPECT_EQ(state.totalSectors * 512, raw.size());
    for (const uint64_t cut : cuts) {
        // Each read is a 1400-byte window centred on a cut, clamped at the disk's start and end.
        // For the cut at 1049088 it reads 1048388 to 1049788, crossing from disk.000 into
        // disk.001. The last cut reads only the final 700 bytes.
        const uint64_t from = cut >= 700 ? cut - 700 : 0;
        std::vector<uint8_t> bytes(std::min<uint64_t>(1400, raw.size() - from));
        ASSERT_TRUE(reader->readAt(from, bytes.data(), bytes.size())) << cut;
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), raw.begin() + from)) << cut;
    }
    // The buffer is filled with 0xCC, so bytes the reader zeroed can be told from bytes it never
    // touched.
    std::vector<uint8_t> past(1024, 0xCC);
    // The read starts one sector before the end and asks for two sectors, so half of it lies past
    // the disk. The read must fail.
    EXPECT_FALSE(reader->readAt(raw.size() - 512, past.data(), past.size()));
    // Even though the read fails, the 512 bytes past the end come back as zeros rather than as the
    // 0xCC filler.
    EXPECT_TRUE(std::all_of(past.begin() + 512, past.end(), [](uint8_t b) { return b == 0; }));
}

// Segments 001, 003 and 004 are present, so the first gap in the numbering is 002.
TEST(SplitRawReader, AMissingSegmentBeforeALaterOneIsRefusedWithItsName) {
    test::TempDir dir;
    for (const char* segment : {"split.raw.001", "split.raw.003", "split.raw.004"})
        std::filesystem::copy_file(test::fixture(segment), dir.file(segment));
    // Detected as split raw all the same, so the first segment is never read alone as the disk.
    EXPECT_EQ(detectImageKind(dir.file("split.raw.001")), ImageKind::SplitRaw);
    WizardState state;
    platform::RecordingSink sink;
    auto reader = makeReader(ImageKind::SplitRaw, state, sink);
    // The refusal must carry exactly one message, naming both the missing segment and the first
    // segment that was opened.
    EXPECT_FALSE(reader->open(dir.file("split.raw.001")));
    EXPECT_TRUE(reader->refused());
    ASSERT_EQ(sink.messages().size(), 1u);
    EXPECT_EQ(sink.messages()[0], "The segment \"" + dir.file("split.raw.002") + "\" of the split raw image \"" +
                                      dir.file("split.raw.001") + "\" is missing.");
}

// A later segment read alone would give the disk's middle as its start.
TEST(SplitRawReader, ALaterSegmentIsRefusedWithTheFirstSegmentsName) {
    test::TempDir dir;
    // One-byte files are enough here, because these cases are decided by the names alone. Both
    // numbered (.000) and lettered (.aa) suffixes are covered.
    for (const char* name : {"disk.000", "disk.001", "disk.002", "old.aa", "old.ab"})
        test::writeFile(dir.file(name), {1});
    const struct {
        const char* opened;
        const char* first;
    } cases[] = {{"disk.001", "disk.000"}, {"disk.002", "disk.000"}, {"old.ab", "old.aa"}};
    for (const auto& c : cases) {
        EXPECT_EQ(detectImageKind(dir.file(c.opened)), ImageKind::SplitRaw) << c.opened;
        WizardState state;
        platform::RecordingSink sink;
        auto reader = makeReader(ImageKind::SplitRaw, state, sink);
        EXPECT_FALSE(reader->open(dir.file(c.opened))) << c.opened;
        EXPECT_TRUE(reader->refused()) << c.opened;
        ASSERT_EQ(sink.messages().size(), 1u) << c.opened;
        EXPECT_EQ(sink.messages()[0], "\"" + dir.file(c.opened) +
                                          "\" is a later segment of a split raw image; open its first segment \"" +
                                          dir.file(c.first) + "\".");
    }
}

// The facts come from the segment files themselves: three of 20971520 bytes and one of 4194304
// bytes make 67108864 bytes, which is 64 MiB.
TEST(SplitRawReader, InfoListsTheSegments) {
    WizardState request;
    request.imagePath = test::fixture("split.raw.001");
    request.imageKind = ImageKind::SplitRaw;
    platform::RecordingSink sink;
    const auto facts = readImageFacts(request, sink);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->diskSizeMegabytes, 64u);
    // Segments are listed numbered from 1, each by its file name and its size in bytes.
    const std::vector<std::pair<std::string, std::string>> segments = {{"Segment 1", "split.raw.001 (20971520 bytes)"},
                                                                       {"Segment 2", "split.raw.002 (20971520 bytes)"},
                                                                       {"Segment 3", "split.raw.003 (20971520 bytes)"},
                                                                       {"Segment 4", "split.raw.004 (4194304 bytes)"}};
    EXPECT_EQ(facts->details, segments);
}

TEST(SplitRawSegments, NamesThatCarryNoFirstSegmentNumberAreNoSplitDisk) {
    test::TempDir dir;
    // Each group has a following segment on disk, so only the missing first number can be what
    // rules these names out. The b names carry a number larger than any 64-bit integer can hold.
    for (const char* name :
         {"a.002", "a.003", "b.99999999999999999999999", "b.99999999999999999999998", "c.ab", "c.ac"})
        test::writeFile(dir.file(name), {1});
    // A name that cannot start a split disk yields an empty segment list and falls back to being
    // detected as a plain raw image.
    for (const char* name : {"a.002", "b.99999999999999999999999", "c.ab"}) {
        EXPECT_TRUE(splitSegments(dir.file(name)).empty()) << name;
        EXPECT_EQ(detectImageKind(dir.file(name)), ImageKind::Raw) << name;
    }
}

}  // namespace
}  // namespace vdrec::image
