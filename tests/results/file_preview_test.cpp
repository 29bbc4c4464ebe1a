/*
 * Checks previewFile against the fake file system: which kind a file's bytes are shown as, how
 * much of a large file is shown, and which entries get a message instead of their content. Each
 * case builds a fresh one-entry volume and compares the preview's kind, its size, and its text or
 * bytes.
 */
#include "results/file_preview.h"

#include <gtest/gtest.h>

#include "results/fake_file_system.h"

namespace vdrec::results {
namespace {

// Lets bytes above 0x7F and NULs be written inline; each int is narrowed to char.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

TEST(FilePreview, ShowsPicturesTextAndHexByWhatTheBytesAre) {
    // A UTF-16LE byte order mark, then 'h', 'i' and U+00E9, expected back as UTF-8 "hi" followed
    // by C3 A9.
    const std::string utf16 = bytes({0xFF, 0xFE, 'h', 0, 'i', 0, 0xE9, 0});
    // UTF-16LE with no byte order mark, still expected as text.
    const std::string bareUtf16 = bytes({'a', 0, 'b', 0, 'c', 0, 'd', 0});
    // The lone lead byte is dropped rather than turning the whole preview into hex, leaving "caf".
    const std::string cutUtf8 = "caf" + bytes({0xC3});  // a character cut by the end of the head
    struct Case {
        std::string data;
        FilePreview::Kind kind;
        std::string text;
    } cases[] = {
        {bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 1, 2}), FilePreview::Kind::Picture, ""},
        {bytes({0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10}), FilePreview::Kind::Picture, ""},
        {"meeting notes\r\nline two\n", FilePreview::Kind::Text, "meeting notes\r\nline two\n"},
        {"R\xC3\xA9sum\xC3\xA9", FilePreview::Kind::Text, "R\xC3\xA9sum\xC3\xA9"},
        {utf16, FilePreview::Kind::Text, "hi\xC3\xA9"},
        {bareUtf16, FilePreview::Kind::Text, "abcd"},
        {cutUtf8, FilePreview::Kind::Text, "caf"},
        {bytes({0, 1, 2, 'A', 0x7F, 0xFE}), FilePreview::Kind::Hex,
         "00000000  00 01 02 41 7f fe                                 |...A..|\n"},
    };
    for (const auto& c : cases) {
        FakeFileSystem fs;
        const auto file = fs.add(fs::kNoEntry, "file", false, c.data);
        const FilePreview preview = previewFile(fs, file);
        // The expected text doubles as the failure label; it is empty for picture cases.
        EXPECT_EQ(preview.kind, c.kind) << c.text;
        EXPECT_EQ(preview.size, c.data.size());
        // Picture previews carry the raw bytes, compared whole; text and hex previews are compared
        // through their text.
        if (c.kind == FilePreview::Kind::Picture)
            EXPECT_EQ(std::string(preview.bytes.begin(), preview.bytes.end()), c.data);
        else
            EXPECT_EQ(preview.text, c.text);
    }
}

TEST(FilePreview, TextAndHexShowTheStartOfALargeFile) {
    FakeFileSystem fs;
    const auto text = fs.add(fs::kNoEntry, "big.txt", false, std::string(kPreviewHeadBytes + 100, 'x'));
    // A text file longer than the head is cut to exactly kPreviewHeadBytes characters.
    EXPECT_EQ(previewFile(fs, text).text.size(), kPreviewHeadBytes);
    const auto binary = fs.add(fs::kNoEntry, "big.bin", false, std::string(kPreviewHeadBytes + 100, '\0'));
    const FilePreview hex = previewFile(fs, binary);
    EXPECT_EQ(hex.kind, FilePreview::Kind::Hex);
    // With 16 bytes to each newline-ended line, only the head is dumped: kPreviewHeadBytes / 16
    // lines.
    EXPECT_EQ(std::count(hex.text.begin(), hex.text.end(), '\n'), static_cast<long>(kPreviewHeadBytes / 16));
}

TEST(FilePreview, FoldersEmptyFilesAndUnreadableDataSaySoInsteadOfShowingAGuess) {
    FakeFileSystem fs;
    const auto folder = fs.add(fs::kNoEntry, "Docs", true);
    const auto empty = fs.add(fs::kNoEntry, "empty", false, "");
    // countedOnly makes this entry a message even though it holds a byte of data.
    const auto counted = fs.add(fs::kNoEntry, "$BadClus", false, "x");
    fs.at(counted).countedOnly = true;
    for (const auto entry : {folder, empty, counted})
        EXPECT_EQ(previewFile(fs, entry).kind, FilePreview::Kind::Message) << fs.at(entry).name;
    EXPECT_EQ(previewFile(fs, empty).text, "An empty file.");
    // Larger than the preview reads: said, not read.
    struct Huge final : FakeFileSystem {
        uint64_t dataSize(fs::EntryRef) const override { return kPreviewMaxBytes + 1; }
    } huge;
    const auto big = huge.add(fs::kNoEntry, "disk.img", false, "x");
    // rfind at position 0 checks that the text starts with the phrase.
    EXPECT_EQ(previewFile(huge, big).text.rfind("Too large to preview", 0), 0u);
}

}  // namespace
}  // namespace vdrec::results
