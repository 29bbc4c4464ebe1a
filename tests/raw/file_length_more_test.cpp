// The files of carve-formats-more.img (real tools' output; see tests/fixtures/make-carve-formats-more.sh),
// each measured where it lies, then damaged where its structure ties it together, then cut short by the
// area's end: a damaged file is no file of its kind, and a cut one is never claimed whole.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "raw/file_length.h"
#include "support/test_support.h"

namespace vdrec::raw {
namespace {

struct Sample {
    std::string fixture;
    uint64_t start = 0;
    uint64_t length = 0;
    std::string kind;
};

// The samples of the fixtures by name: carve-formats.img and carve-formats-more.img, and carve-producers.img
// (files of kinds measured before, as other producers write them; see tests/fixtures/make-carve-producers.sh).
const std::map<std::string, Sample>& samples() {
    static const std::map<std::string, Sample> rows = [] {
        std::map<std::string, Sample> out;
        for (const char* fixture : {"carve-formats", "carve-formats-more", "carve-producers"}) {
            std::ifstream in(std::string(VDREC_FIXTURE_SOURCE_DIR) + "/" + fixture + ".txt");
            std::string line;
            while (std::getline(in, line)) {
                std::istringstream fields(line);
                Sample row;
                row.fixture = fixture;
                std::string sha, name;
                fields >> row.start >> row.length >> sha >> name >> row.kind;
                out[name] = row;
            }
        }
        return out;
    }();
    return rows;
}

const std::vector<uint8_t>& image(const std::string& fixture) {
    static const std::vector<uint8_t> formats = test::readFile(test::fixture("carve-formats.img"));
    static const std::vector<uint8_t> more = test::readFile(test::fixture("carve-formats-more.img"));
    static const std::vector<uint8_t> producers = test::readFile(test::fixture("carve-producers.img"));
    if (fixture == "carve-formats") return formats;
    return fixture == "carve-producers" ? producers : more;
}

// Where the kind's signature lies in the file: a fixed VHD is found by its footer, an ISO by its first
// volume descriptor.
uint64_t signatureAt(const std::string& name, const Sample& sample) {
    if (name == "fixed.vhd") return sample.length - 512;
    if (sample.kind == "iso") return 32768;
    return 0;
}

// The sample and the noise after it in the image, with `damage` applied, measured with the area ending
// `limit` bytes after the file's start.
std::optional<MeasuredFile> measureDamaged(const std::string& name,
                                           const std::vector<std::pair<int64_t, uint8_t>>& damage, uint64_t limit) {
    const Sample& sample = samples().at(name);
    const std::vector<uint8_t>& source = image(sample.fixture);
    std::vector<uint8_t> bytes(source.begin() + static_cast<std::ptrdiff_t>(sample.start),
                               source.begin() + static_cast<std::ptrdiff_t>(sample.start + sample.length + 1536));
    // A negative offset counts from the file's end.
    for (const auto& [offset, value] : damage)
        bytes.at(offset >= 0 ? static_cast<uint64_t>(offset) : sample.length - static_cast<uint64_t>(-offset)) = value;
    bytes.resize(std::min<uint64_t>(bytes.size(), limit));
    const CandidateRead read = [&](uint64_t offset, uint8_t* into, size_t size) -> size_t {
        EXPECT_LE(offset + size, bytes.size()) << "read past the area";
        if (offset >= bytes.size()) return 0;
        const size_t got = std::min<uint64_t>(size, bytes.size() - offset);
        std::memcpy(into, bytes.data() + offset, got);
        return got;
    };
    const uint64_t at = signatureAt(name, sample);
    if (at >= bytes.size()) return std::nullopt;
    auto file = measureFileAt(sample.kind, read, bytes.size(), at);
    if (file) {
        EXPECT_EQ(file->startsBefore, at) << name;
    }
    return file;
}

struct DamageCase {
    const char* name;
    const char* why;
    std::vector<std::pair<int64_t, uint8_t>> damage;  // offset (from the end when negative), new byte
    bool cutIsRejected;  // false for chains of frames, packets or lines (and RTF's closing line break), where a
                         // cut leaves a shorter whole
};

const std::vector<DamageCase>& damageCases() {
    static const std::vector<DamageCase> cases{
        {"sample.flac", "the last frame's CRC-16", {{-1, 0x00}, {-2, 0x00}}, true},
        {"sample.aac", "a lone frame: the second frame's sync", {{538, 0x00}}, false},
        {"sample.wma", "the data object's GUID", {{494, 0x00}}, true},
        {"sample.wmv", "the header object's size", {{16, 0xFF}, {17, 0xFF}}, true},
        {"sample.ts", "the second packet's sync byte", {{188, 0x00}}, false},
        {"sample.m2ts", "the second packet's sync byte, after its time stamp", {{192 + 4, 0x00}}, false},
        {"sample.flv", "the first tag's back-pointer", {{208 + 3, 0x00}}, false},
        {"sample.macho", "a load command count past the commands' bytes", {{16, 0x40}}, true},
        {"universal.macho", "a slice that is no Mach-O file", {{0x1000, 0x00}}, true},
        {"sample.rtf", "a NUL byte inside the groups", {{100, 0x00}}, false},
        {"sample.bz2", "a byte of the compressed data", {{200, 0x55}}, true},
        {"sample.cab", "the format version", {{25, 0x02}}, true},
        {"sample.evtx", "the header's CRC-32", {{124, 0x00}}, true},
        {"sample.lnk", "the class identifier", {{4, 0x02}}, true},
        {"sample.eml", "a header line without a colon", {{4, ' '}}, false},
        {"sample.eml", "web headers: no field names where the text came from", {{0, 'X'}, {112, 'X'}}, false},
        {"sample.mbox", "the first message's header line", {{0x2C + 4, ' '}}, false},
        {"sample.pst", "an allocation map out of its place", {{192, 0x02}}, true},
        {"sample.vmdk", "a grain size that is no power of two", {{20, 3}}, true},
        {"sample.qcow2", "a reference table off the cluster grid", {{55, 0x08}}, true},
        {"narrow.qcow2", "a reference count width past 64 bits", {{99, 7}}, true},
        {"sample.iso", "the both-endian volume size disagreeing", {{32768 + 84, 0xFF}}, true},
        {"dynamic.vhd", "the footer's checksum", {{64, 0x00}, {65, 0x00}}, true},
        {"fixed.vhd", "the footer's disk size", {{-512 + 48, 0x7F}}, true},
        // Other producers' files of the same kinds.
        {"symbols.exe", "the COFF string table's size past the area", {{4610 + 3, 0x7F}}, true},
        {"two.xz", "the first stream's footer magic", {{1426, 0x00}}, false},
        {"nested.xz",
         "the outer index's CRC: the stored inner stream's footer does not end the file",
         {{-13, 0x00}},
         true},
        {"streamed.mkv", "the first cluster's ID in a segment of unknown size", {{508, 0x00}}, false},
        {"streamed.wmv", "the data object's GUID in a broadcast", {{494, 0x00}}, false},
        {"padded.m2ts", "the second packet's sync byte, before the null packets", {{192 + 4, 0x00}}, false},
        {"compressed.qcow2", "a reference table off the cluster grid", {{55, 0x08}}, true},
        {"mpeg25.mp3", "a lone MPEG-2.5 frame: the second frame's sync", {{72, 0x00}}, false},
        {"exiftool.tif",
         "the strip's byte count past the area (the zero pad after it is the file's)",
         {{138 + 3, 0x7F}},
         false},
        {"attached.pdf",
         "the last marker: the attached PDF's marker, inside its stream, ends nothing",
         {{-6, 'X'}},
         false},
        {"pzstd.zst", "the frame after the leading skippable frame", {{12, 0x00}}, true},
        {"big.tif", "a BigTIFF offset size that is not 8", {{4, 4}}, true},
        {"snapshot.qcow2", "the snapshot's L1 table past the area", {{28672 + 1, 0x7F}}, true},
    };
    return cases;
}

TEST(FileLengthMore, EachSampleIsMeasuredWhereItLies) {
    for (const DamageCase& test : damageCases()) {
        const Sample& sample = samples().at(test.name);
        const auto file = measureDamaged(test.name, {}, UINT64_MAX);
        ASSERT_TRUE(file) << test.name;
        EXPECT_EQ(file->length, sample.length) << test.name;
        EXPECT_EQ(file->extension, sample.kind) << test.name;
    }
}

TEST(FileLengthMore, DamageWhereTheStructureTiesTheFileTogetherIsNoFile) {
    for (const DamageCase& test : damageCases())
        EXPECT_FALSE(measureDamaged(test.name, test.damage, UINT64_MAX)) << test.name << ": " << test.why;
}

TEST(FileLengthMore, AFileCutShortByTheAreaIsNeverClaimedWhole) {
    for (const DamageCase& test : damageCases()) {
        const Sample& sample = samples().at(test.name);
        const auto file = measureDamaged(test.name, {}, sample.length - 1);
        if (test.cutIsRejected) {
            EXPECT_FALSE(file) << test.name;
        } else if (file) {
            EXPECT_LT(file->length, sample.length) << test.name;
        }
    }
}

// Files of a chain of packets placed back to back: where the next one starts again, the first ends. An
// M2TS always ends on a sector boundary, so a second one may follow with no gap.
TEST(FileLengthMore, AStreamStartingAgainOnASectorIsTheNextFile) {
    const Sample& sample = samples().at("padded.m2ts");
    ASSERT_EQ(sample.length % 512, 0u);
    const std::vector<uint8_t>& source = image(sample.fixture);
    std::vector<uint8_t> bytes(source.begin() + static_cast<std::ptrdiff_t>(sample.start),
                               source.begin() + static_cast<std::ptrdiff_t>(sample.start + sample.length));
    bytes.insert(bytes.end(), bytes.begin(), bytes.end());
    const CandidateRead read = [&](uint64_t offset, uint8_t* into, size_t size) -> size_t {
        if (offset >= bytes.size()) return 0;
        const size_t got = std::min<uint64_t>(size, bytes.size() - offset);
        std::memcpy(into, bytes.data() + offset, got);
        return got;
    };
    const auto file = measureFile("m2ts", read, bytes.size());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->length, sample.length);
}

// A file overwritten from its middle on (what the disk holds after it was partly reused) is never claimed
// whole: a PDF's last marker is then another file's, a Zstandard frame no longer decodes, a certificate
// table opens with other bytes, a cabinet's data block fails its checksum, a PSD's last row does not unpack
// to a row, a Matroska cluster's blocks do not fill it. A chain of streams, clusters or log frames may
// still hold a shorter whole, never more than what is left.
TEST(FileLengthMore, AFileOverwrittenPartWayIsNeverClaimedWhole) {
    const struct {
        const char* name;
        bool chain;
    } cases[] = {{"attached.pdf", false}, {"pzstd.zst", false},   {"signed.exe", false},
                 {"sample.cab", false},   {"sample.psd", false},  {"sample.mkv", false},
                 {"two.xz", true},        {"streamed.mkv", true}, {"log.wal", true}};
    for (const auto& test : cases) {
        const uint64_t length = samples().at(test.name).length;
        const uint64_t left = length / 2;
        std::vector<std::pair<int64_t, uint8_t>> noise;
        uint32_t state = 2463534242u;
        for (uint64_t k = left; k < length + 1536; ++k) {
            state ^= state << 13, state ^= state >> 17, state ^= state << 5;
            noise.emplace_back(static_cast<int64_t>(k), static_cast<uint8_t>(state));
        }
        const auto file = measureDamaged(test.name, noise, UINT64_MAX);
        if (file) {
            EXPECT_TRUE(test.chain) << test.name << " claimed at " << file->length;
            EXPECT_LE(file->length, left) << test.name;
        }
    }
}

// A TIFF ends with its last block; ExifTool, which keeps every block on a word boundary, pads an odd last
// one with a zero byte, and that byte is the file's. A writer that starts blocks on odd offsets (ffmpeg)
// pads nothing: the zeros of free space after its file are not taken for a pad.
TEST(FileLengthMore, ATiffTakesAPadByteOnlyFromAWriterThatAlignsItsBlocks) {
    for (const char* name : {"ffmpeg.tif", "exiftool.tif"}) {
        const uint64_t length = samples().at(name).length;
        const auto end = static_cast<int64_t>(length);
        const auto file = measureDamaged(name, {{end, 0x00}, {end + 1, 0x00}}, UINT64_MAX);
        ASSERT_TRUE(file) << name;
        EXPECT_EQ(file->length, length) << name;
    }
}

// Mail has no length field: a MIME message ends with the line of its closing boundary, whatever text
// follows it; a mailbox, with its last line of text, never with a blank line more.
TEST(FileLengthMore, MailEndsAtItsClosingBoundaryOrLastLineWhateverTextFollows) {
    const struct {
        const char* name;
        std::string after;
    } cases[] = {
        {"sample.eml", std::string("old text\n\0", 10)},
        {"sample.eml", std::string("(\n\x94", 3)},
        {"sample.mbox", std::string("\n\x94", 2)},
    };
    for (const auto& test : cases) {
        const uint64_t length = samples().at(test.name).length;
        std::vector<std::pair<int64_t, uint8_t>> after;
        for (size_t k = 0; k < test.after.size(); ++k)
            after.emplace_back(static_cast<int64_t>(length + k), static_cast<uint8_t>(test.after[k]));
        const auto file = measureDamaged(test.name, after, UINT64_MAX);
        ASSERT_TRUE(file) << test.name;
        EXPECT_EQ(file->length, length) << test.name << " followed by " << test.after;
    }
}

}  // namespace
}  // namespace vdrec::raw
