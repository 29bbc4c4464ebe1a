// EWF through libewf: the media, its stored hashes, and segments that are missing.

#include <gtest/gtest.h>

#include <filesystem>

#include "image/header_facts.h"
#include "image/image_kind.h"
#include "image/wizard_state.h"
#include "platform/recording_sink.h"
#include "support/test_support.h"

namespace vdrec::image {
namespace {

TEST(EwfReader, InfoShowsTheMediaSizeTheStoredHashesAndTheSegments) {
    WizardState request;
    request.imagePath = test::fixture("pattern-segments.E01");
    request.imageKind = ImageKind::Ewf;
    platform::RecordingSink sink;
    const auto facts = readImageFacts(request, sink);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->diskSizeMegabytes, 64u);
    // The hashes of pattern.raw, which ewfacquire computed while acquiring it.
    const std::vector<std::pair<std::string, std::string>> details = {
        {"Media size", "67108864 bytes"},
        {"MD5", "430be9e80bb1076a6f4ab5c759596640"},
        {"SHA1", "88d411ae44865b9a42f59a161bbc8f59dd44888f"},
        {"Segment 1", "pattern-segments.E01"},
        {"Segment 2", "pattern-segments.E02"},
        {"Segment 3", "pattern-segments.E03"}};
    EXPECT_EQ(facts->details, details);
}

TEST(EwfReader, AMissingSegmentIsRefusedNotReadAsAShortDisk) {
    test::TempDir dir;
    for (const char* segment : {"pattern-segments.E01", "pattern-segments.E03"})
        std::filesystem::copy_file(test::fixture(segment), dir.file(segment));
    WizardState state;
    platform::RecordingSink sink;
    auto reader = makeReader(ImageKind::Ewf, state, sink);
    EXPECT_FALSE(reader->open(dir.file("pattern-segments.E01")));
    EXPECT_TRUE(reader->refused());
    ASSERT_FALSE(sink.messages().empty());
    EXPECT_EQ(sink.messages()[0], "The EWF image " + dir.file("pattern-segments.E01") +
                                      " is incomplete: the segment file after \"" + dir.file("pattern-segments.E01") +
                                      "\" is missing.");
}

TEST(EwfReader, AnEwf2ImageLibewfCannotOpenIsRefusedByName) {
    // Only the EWF2 signature and nothing libewf can parse after it.
    test::TempDir dir;
    std::vector<uint8_t> bytes(4096, 0);
    const char signature[] = "EVF2\r\n\x81";
    std::copy(signature, signature + 8, bytes.begin());
    test::writeFile(dir.file("disk.Ex01"), bytes);
    ASSERT_EQ(detectImageKind(dir.file("disk.Ex01")), ImageKind::Ewf);
    WizardState state;
    platform::RecordingSink sink;
    auto reader = makeReader(ImageKind::Ewf, state, sink);
    EXPECT_FALSE(reader->open(dir.file("disk.Ex01")));
    EXPECT_TRUE(reader->refused());
    ASSERT_EQ(sink.messages().size(), 1u);
    EXPECT_NE(sink.messages()[0].find("is an EWF2 (Ex01) image, which libewf cannot read"), std::string::npos)
        << sink.messages()[0];
}

TEST(EwfReader, AnImageWithoutItsSegmentExtensionIsReadByItsContent) {
    test::TempDir dir;
    std::filesystem::copy_file(test::fixture("pattern.E01"), dir.file("evidence.bin"));
    ASSERT_EQ(detectImageKind(dir.file("evidence.bin")), ImageKind::Ewf);
    WizardState state;
    platform::RecordingSink sink;
    auto reader = makeReader(ImageKind::Ewf, state, sink);
    ASSERT_TRUE(reader->open(dir.file("evidence.bin")));
    const auto raw = test::readFile(test::fixture("pattern.raw"));
    std::vector<uint8_t> disk(raw.size());
    ASSERT_TRUE(reader->readAt(0, disk.data(), disk.size()));
    EXPECT_TRUE(disk == raw);
}

}  // namespace
}  // namespace vdrec::image
