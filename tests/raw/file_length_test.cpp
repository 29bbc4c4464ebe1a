// Exact lengths of the files planted in carve.img (written by real tools; see tests/fixtures/make-carve.sh and
// carve.manifest.tsv), and what happens when a file is cut short by the area's end.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "raw/file_length.h"
#include "support/test_support.h"

namespace vdrec::raw {
namespace {

struct Planted {
    uint64_t offset = 0;
    uint64_t length = 0;
    std::string kind;
    std::string name;
    bool whole = true;
};

std::vector<Planted> manifest() {
    std::ifstream in(std::string(VDREC_FIXTURE_SOURCE_DIR) + "/carve.manifest.tsv");
    std::vector<Planted> rows;
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Planted row;
        std::string sha256, state;
        fields >> row.offset >> row.length >> sha256 >> row.kind >> row.name >> state;
        row.whole = state == "whole";
        rows.push_back(row);
    }
    return rows;
}

const std::vector<uint8_t>& image() {
    static const std::vector<uint8_t> bytes = test::readFile(test::fixture("carve.img"));
    return bytes;
}

// Reads the image from `start` on and fails the test on any read at or past `limit`: measuring must never look
// beyond the area it was given.
struct ImageCandidate {
    uint64_t start;
    uint64_t limit;
    mutable uint64_t furthest = 0;

    size_t operator()(uint64_t offset, uint8_t* into, size_t size) const {
        EXPECT_LE(offset + size, limit) << "read past the limit";
        const std::vector<uint8_t>& bytes = image();
        if (start + offset >= bytes.size()) return 0;
        const size_t got = std::min<uint64_t>(size, bytes.size() - start - offset);
        std::memcpy(into, bytes.data() + start + offset, got);
        furthest = std::max(furthest, offset + got);
        return got;
    }
};

std::optional<uint64_t> measureAt(const std::string& kind, uint64_t start, uint64_t limit) {
    const ImageCandidate candidate{start, limit};
    return measureFileLength(kind, std::cref(candidate), limit);
}

std::optional<uint64_t> measurePlanted(const Planted& file) {
    return measureAt(file.kind, file.offset, image().size() - file.offset);
}

const Planted& plantedNamed(const std::string& suffix) {
    static const std::vector<Planted> rows = manifest();
    for (const Planted& row : rows)
        if (row.name.size() >= suffix.size() && row.name.ends_with(suffix)) return row;
    throw std::runtime_error("no planted " + suffix);
}

size_t count(const Planted& file, std::string_view pattern) {
    const auto* begin = reinterpret_cast<const char*>(image().data() + file.offset);
    const auto* end = begin + file.length;
    size_t found = 0;
    for (auto at = std::search(begin, end, pattern.begin(), pattern.end()); at != end;
         at = std::search(at + 1, end, pattern.begin(), pattern.end()))
        ++found;
    return found;
}

// What a whole file cut to `cut` bytes measures: nothing, except a PDF whose cut drops only the line end after
// its last marker, which is optional.
std::optional<uint64_t> cutLength(const Planted& file, uint64_t cut) {
    if (file.kind != "pdf") return std::nullopt;
    for (uint64_t at = cut; at < file.length; ++at) {
        const uint8_t byte = image()[file.offset + at];
        if (byte != '\r' && byte != '\n') return std::nullopt;
    }
    return cut;
}

void expectCutMeasure(const Planted& file, uint64_t cut) {
    const std::optional<uint64_t> length = measureAt(file.kind, file.offset, cut);
    // MP3 has no end of its own: cut, it is a shorter run of whole frames.
    if (file.kind == "mp3") {
        EXPECT_LE(length.value_or(0), cut) << "cut at " << cut;
    } else {
        EXPECT_EQ(length, cutLength(file, cut)) << "cut at " << cut;
    }
}

TEST(FileLength, MeasuresEveryWholePlantedFileExactly) {
    const std::vector<Planted> rows = manifest();
    ASSERT_GE(rows.size(), 20u);
    for (const Planted& file : rows) {
        if (!file.whole) continue;
        SCOPED_TRACE(file.name);
        EXPECT_EQ(measurePlanted(file), file.length);
    }
}

TEST(FileLength, MeasuresAFileThatEndsExactlyAtTheLimitAndRefusesOneCutByIt) {
    for (const Planted& file : manifest()) {
        if (!file.whole) continue;
        SCOPED_TRACE(file.name);
        EXPECT_EQ(measureAt(file.kind, file.offset, file.length), file.length);
        // MP3 has no end of its own: cut, it is a shorter run of whole frames.
        expectCutMeasure(file, file.length - 1);
    }
}

TEST(FileLength, RefusesEveryPrefixOfAWholeFileWithoutReadingPastIt) {
    for (const Planted& file : manifest()) {
        if (!file.whole) continue;
        SCOPED_TRACE(file.name);
        // Some cut in every 67 bytes, and the few right at the end where the end records lie.
        for (uint64_t cut = 1; cut < file.length; cut += cut + 8 >= file.length ? 1 : 67) {
            expectCutMeasure(file, cut);
        }
    }
}

TEST(FileLength, TruncatedPlantedFilesAreNeverTakenForWholeOnes) {
    for (const Planted& file : manifest()) {
        if (file.whole) continue;
        SCOPED_TRACE(file.name);
        EXPECT_EQ(measurePlanted(file), std::nullopt);
    }
}

TEST(FileLength, JpegEndsAfterItsExifThumbnailsEndOfImage) {
    const Planted& file = plantedNamed("-thumb.jpg");
    ASSERT_EQ(count(file, "\xFF\xD9"), 2u) << "the sample holds the thumbnail's EOI and its own";
    EXPECT_EQ(measurePlanted(file), file.length);
}

// A multi-picture JPEG as phones write it (CIPA's MPF: an APP2 segment listing a second image stored
// behind the first one's EOI), assembled here from two JPEGs of the fixture, as no Debian tool writes one.
TEST(FileLength, MultiPictureJpegEndsAfterTheImagesItsMpfSegmentLists) {
    const Planted& first = plantedNamed("-progressive.jpg");
    const Planted& second = plantedNamed("-thumb.jpg");
    const auto bytesOf = [](const Planted& file) {
        return std::vector<uint8_t>(image().begin() + static_cast<std::ptrdiff_t>(file.offset),
                                    image().begin() + static_cast<std::ptrdiff_t>(file.offset + file.length));
    };
    const auto le = [](std::vector<uint8_t>& out, uint32_t value, int bytes) {
        for (int k = 0; k < bytes; ++k) out.push_back(static_cast<uint8_t>(value >> (8 * k)));
    };
    // The segment: "MPF\0", a little-endian TIFF header, an IFD of version, image count and the entry list
    // (16 bytes an image: attributes, size, offset from the TIFF header, dependent images).
    constexpr uint32_t kTiffAt = 2 + 4 + 4;  // SOI, FF E2 and its length, "MPF\0"
    constexpr uint32_t kListAt = 8 + 2 + 3 * 12 + 4;
    std::vector<uint8_t> segment{0xFF, 0xE2, 0, 0, 'M', 'P', 'F', 0, 'I', 'I', 42, 0};
    le(segment, 8, 4), le(segment, 3, 2);
    le(segment, 0xB000, 2), le(segment, 7, 2), le(segment, 4, 4), segment.insert(segment.end(), {'0', '1', '0', '0'});
    le(segment, 0xB001, 2), le(segment, 4, 2), le(segment, 1, 4), le(segment, 2, 4);
    le(segment, 0xB002, 2), le(segment, 7, 2), le(segment, 32, 4), le(segment, kListAt, 4);
    le(segment, 0, 4);
    const uint32_t primarySize = static_cast<uint32_t>(first.length + kTiffAt - 2 + kListAt + 32);
    le(segment, 0x20030000, 4), le(segment, primarySize, 4), le(segment, 0, 4), le(segment, 0, 4);
    le(segment, 0x00020000, 4), le(segment, static_cast<uint32_t>(second.length), 4);
    le(segment, primarySize - kTiffAt, 4), le(segment, 0, 4);
    segment[2] = static_cast<uint8_t>((segment.size() - 2) >> 8), segment[3] = static_cast<uint8_t>(segment.size() - 2);
    std::vector<uint8_t> file = bytesOf(first);
    file.insert(file.begin() + 2, segment.begin(), segment.end());
    ASSERT_EQ(file.size(), primarySize);
    const std::vector<uint8_t> secondBytes = bytesOf(second);
    file.insert(file.end(), secondBytes.begin(), secondBytes.end());

    const auto measure = [](std::vector<uint8_t> bytes, uint64_t limit) {
        bytes.resize(std::max<uint64_t>(bytes.size(), limit), 0x5A);
        const CandidateRead read = [&](uint64_t offset, uint8_t* into, size_t size) -> size_t {
            if (offset >= limit) return 0;
            const size_t got = std::min<uint64_t>(size, limit - offset);
            std::memcpy(into, bytes.data() + offset, got);
            return got;
        };
        return measureFileLength("jpg", read, limit);
    };
    EXPECT_EQ(measure(file, file.size() + 4096), file.size());
    // The second image cut short, or overwritten: the first one is the whole file.
    EXPECT_EQ(measure(file, file.size() - 100), primarySize);
    std::vector<uint8_t> overwritten = file;
    overwritten[primarySize] = 0x00;
    EXPECT_EQ(measure(overwritten, file.size() + 4096), primarySize);
}

TEST(FileLength, ZipHoldingAStoredZipAndPngEndsAtTheOuterDirectory) {
    const Planted& file = plantedNamed("-nested.zip");
    ASSERT_EQ(count(file, "PK\x05\x06"), 2u) << "the sample holds the inner archive's end record and its own";
    ASSERT_EQ(count(file, "IEND"), 1u);
    EXPECT_EQ(measurePlanted(file), file.length);
}

TEST(FileLength, PdfWithUpdatesEndsAtItsLastEndMarker) {
    for (const char* name : {"-incremental.pdf", "-linearized.pdf"}) {
        const Planted& file = plantedNamed(name);
        SCOPED_TRACE(file.name);
        ASSERT_EQ(count(file, "%%EOF"), 2u);
        EXPECT_EQ(measurePlanted(file), file.length);
    }
}

TEST(FileLength, PdfEndMarkerIsFoundWhateverTheBodyHolds) {
    // The end marker is searched for by its first byte: in a body where "%" is rare, common, or every
    // byte, and with the marker across the search's 64 KiB windows, the file still ends just after it.
    const std::string head = "%PDF-1.4\n";
    const struct {
        const char* name;
        size_t bodySize;
        char (*byteAt)(size_t);
    } cases[] = {
        {"no percent signs", 200000, [](size_t k) { return static_cast<char>('a' + k % 26); }},
        {"percent every 40 bytes", 200000, [](size_t k) { return k % 40 == 0 ? '%' : 'x'; }},
        {"percent signs only", 200000, [](size_t) { return '%'; }},
        {"marker across a window", 65536 - 9 - 18 - 6, [](size_t k) { return static_cast<char>('a' + k % 26); }},
    };
    for (const auto& c : cases) {
        std::string file = head;
        for (size_t k = 0; k < c.bodySize; ++k) file += c.byteAt(k);
        // The revision's end: "startxref" names the (empty) cross-reference table before it.
        file += "\nxref\nstartxref\n" + std::to_string(file.size() + 1) + "\n%%EOF\n";
        const std::string disk = file + std::string(4096, '\0');
        const CandidateRead read = [&](uint64_t offset, uint8_t* into, size_t size) -> size_t {
            if (offset >= disk.size()) return 0;
            const size_t got = std::min<size_t>(size, disk.size() - offset);
            std::memcpy(into, disk.data() + offset, got);
            return got;
        };
        EXPECT_EQ(measureFileLength("pdf", read, disk.size()), file.size()) << c.name;
    }
}

TEST(FileLength, EndMarkerSearchesOfOneScanReadTheAreaOnce) {
    // Starts whose end marker is nowhere ahead (PDFs and ZIPs cut short), one every 32 KiB, then a whole
    // PDF: measured at every start with the scan's memo, each answer is the one measured afresh, and the
    // area is read about once rather than once per start.
    constexpr size_t kStarts = 64, kStride = 32768;
    std::string disk(kStarts * kStride, '\0');
    uint32_t seed = 12345;
    for (char& c : disk) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 24);
    }
    for (size_t k = 0; k < kStarts; ++k) {
        const std::string start = k % 2 == 0 ? std::string("%PDF-1.4\n") : std::string("PK\x03\x04\x14\0\0\0\0\0", 10);
        disk.replace(k * kStride, start.size(), start);
    }
    const std::string pdf = "%PDF-1.4\n1 0 obj\n<<>>\nendobj\nstartxref\n9\n%%EOF\n";
    disk += pdf + std::string(4096, '\0');
    uint64_t bytesRead = 0;
    const CandidateRead read = [&](uint64_t offset, uint8_t* into, size_t size) -> size_t {
        if (offset >= disk.size()) return 0;
        const size_t got = std::min<size_t>(size, disk.size() - offset);
        std::memcpy(into, disk.data() + offset, got);
        bytesRead += got;
        return got;
    };
    SearchMemo memo;
    uint64_t memoBytes = 0, freshBytes = 0;
    for (uint64_t at = 0; at <= kStarts * kStride; at += kStride) {
        for (const char* kind : {"pdf", "zip"}) {
            bytesRead = 0;
            const auto remembered = measureFileAt(kind, read, disk.size(), at, {}, &memo);
            memoBytes += bytesRead;
            bytesRead = 0;
            const auto fresh = measureFileAt(kind, read, disk.size(), at);
            freshBytes += bytesRead;
            EXPECT_EQ(remembered.has_value(), fresh.has_value()) << kind << " at " << at;
            if (remembered && fresh) {
                EXPECT_EQ(remembered->length, fresh->length) << kind << " at " << at;
            }
        }
    }
    // Each measure's first window, and the area once for each of the two end markers.
    const uint64_t windows = 2 * (kStarts + 1) * 65536;
    EXPECT_LT(memoBytes, windows + 2 * disk.size() + 65536);
    EXPECT_GT(freshBytes, 20 * disk.size());  // what the memo spares
}

TEST(FileLength, BackToBackFilesAreMeasuredApart) {
    // Planted in consecutive sectors: the progressive JPEG right after the thumbnail JPEG, the PNG after it.
    const Planted& first = plantedNamed("-thumb.jpg");
    const Planted& second = plantedNamed("-progressive.jpg");
    ASSERT_EQ(second.offset, (first.offset + first.length + 511) / 512 * 512);
    EXPECT_EQ(measurePlanted(first), first.length);
    EXPECT_EQ(measurePlanted(second), second.length);
}

TEST(FileLength, NothingIsMeasuredInTheGapsBetweenFiles) {
    const std::vector<Planted> rows = manifest();
    const std::vector<std::string> kinds = {"jpg", "png", "gif", "bmp", "pdf", "zip", "rar", "7z",
                                            "mp3", "mp4", "mov", "avi", "wav", "doc", "xls", "sqlite"};
    size_t tried = 0;
    for (uint64_t offset = 0; offset < image().size(); offset += 512) {
        // Inside a file a sector may well start something valid: an MP3 frame, a stored member of a ZIP.
        const bool planted = std::any_of(rows.begin(), rows.end(), [&](const Planted& r) {
            return offset >= r.offset && offset < r.offset + r.length;
        });
        if (planted) continue;
        for (const std::string& kind : kinds) {
            ++tried;
            EXPECT_EQ(measureAt(kind, offset, image().size() - offset), std::nullopt) << kind << " at " << offset;
        }
    }
    EXPECT_GT(tried, 20000u);  // the zero tail of the image included
}

TEST(FileLength, UnknownKindsAreNotMeasured) {
    const Planted& file = plantedNamed("-thumb.jpg");
    for (const char* kind : {"", "JPG", "jpeg", "txt", "exe"})
        EXPECT_EQ(measureAt(kind, file.offset, file.length), std::nullopt) << kind;
    EXPECT_TRUE(hasFileLengthMeasure("docx"));
    EXPECT_FALSE(hasFileLengthMeasure("txt"));
}

}  // namespace
}  // namespace vdrec::raw
