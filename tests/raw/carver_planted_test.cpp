// Real files (from carve.img, written by real tools) planted in small disks of noise, as a used disk
// leaves them: each case is a way a planted file was once missed or measured wrong.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "support/carve_test_support.h"
#include "support/test_support.h"

namespace vdrec::raw {
namespace {

using test::put;
using test::signature;

constexpr uint64_t MiB = 1u << 20;

// A file of carve.img by its name in carve.manifest.tsv.
std::vector<uint8_t> plantedFile(const std::string& name) {
    static const std::vector<uint8_t> image = vdrec::test::readFile(vdrec::test::fixture("carve.img"));
    std::ifstream in(std::string(VDREC_FIXTURE_SOURCE_DIR) + "/carve.manifest.tsv");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        uint64_t offset = 0, length = 0;
        std::string sha, kind, file;
        if (fields >> offset >> length >> sha >> kind >> file && file == name)
            return {image.begin() + static_cast<long>(offset), image.begin() + static_cast<long>(offset + length)};
    }
    ADD_FAILURE() << name << " is not in carve.manifest.tsv";
    return {};
}

std::vector<uint8_t> noise(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
    return bytes;
}

// The default file's signatures for these kinds.
std::vector<SignatureRecord> pictureAndDocumentSignatures() {
    auto jpg = signature("jpg", {0xFF, 0xD8, 0xFF}, {0xFF, 0xD9}, "Pictures");
    auto png = signature("png", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, {}, "Pictures");
    auto pdf = signature("pdf", {'%', 'P', 'D', 'F', '-'}, {'%', '%', 'E', 'O', 'F'}, "Documents");
    for (auto* record : {&jpg, &png, &pdf}) record->approximateSize = 8 * MiB;
    return {jpg, png, pdf};
}

struct Planted {
    uint64_t offset;
    std::vector<uint8_t> bytes;
};

// The finds of a carve of `disk`, and whether every planted file is among them, byte-exact by length.
void expectEveryPlantedFileExact(std::vector<uint8_t> disk, const std::vector<Planted>& planted,
                                 size_t extraFinds = 0) {
    for (const Planted& file : planted) put(disk, file.offset, file.bytes);
    const uint64_t size = disk.size();
    vdrec::raw::test::CarvedDisk carved(std::move(disk));
    carved.carve(pictureAndDocumentSignatures(), 0, size);
    const auto& finds = carved.carver().foundFiles();
    for (const Planted& file : planted) {
        const auto find =
            std::find_if(finds.begin(), finds.end(), [&](const FoundFile& f) { return f.start == file.offset; });
        ASSERT_NE(find, finds.end()) << "nothing found at " << file.offset;
        EXPECT_EQ(find->length, file.bytes.size()) << "at " << file.offset;
        EXPECT_TRUE(find->validated) << "at " << file.offset;
    }
    EXPECT_EQ(finds.size(), planted.size() + extraFinds);
}

TEST(CarverPlanted, APdfFollowedByAPercentSignDoesNotSwallowTheFilesAfterIt) {
    // What follows a PDF's last "%%EOF" in its sector is old data; a "%" there once read as a comment
    // that continues the PDF, whose end was then taken from the next PDF's marker.
    std::vector<uint8_t> disk = noise(MiB, 1);
    const std::vector<uint8_t> pdf = plantedFile("0006-vector.pdf");
    put(disk, pdf.size(), {'%'});
    expectEveryPlantedFileExact(
        std::move(disk),
        {{0, pdf}, {8192, plantedFile("0027-plain.jpg")}, {16384, plantedFile("0008-linearized.pdf")}});
}

TEST(CarverPlanted, AnUpdateMarkedByAComment) {
    // ExifTool's update begins "%%EOF%BeginExifToolUpdate" and goes on with objects: one file.
    expectEveryPlantedFileExact(noise(MiB, 2), {{4096, plantedFile("0007-incremental.pdf")}});
}

TEST(CarverPlanted, AStartOfAKnownKindThatDoesNotReadWholeHidesNothingBehindIt) {
    // A JPEG start met in old data, with the JPEG end two bytes after a real PNG: sized by the end
    // signature it once swallowed the PNG; as no JPEG reads whole there, it is no find at all.
    std::vector<uint8_t> disk = noise(MiB, 3);
    for (size_t at = 0; at + 1 < disk.size(); ++at)
        if (disk[at] == 0xFF && disk[at + 1] == 0xD9) disk[at + 1] = 0;
    put(disk, 0, {0xFF, 0xD8, 0xFF, 0xE0, 0x00});
    const std::vector<uint8_t> png = plantedFile("0002-plain.png");
    put(disk, 4096 + png.size() + 100, {0xFF, 0xD9});
    expectEveryPlantedFileExact(std::move(disk), {{4096, png}});
}

// make-carve-formats.sh and make-carve-formats-more.sh: one file of each kind measured by its structure,
// made by real tools, with noise after each. Carved with the default signature file, each is found
// byte-exact under its own kind, and nothing else is found.
std::vector<SignatureRecord> defaultRecords() {
    std::ifstream defaults(VDREC_DEFAULT_SIGNATURES, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(defaults)), {});
    std::vector<SignatureRecord> records;
    for (size_t at = 0; at + kSignatureRecordSize <= bytes.size(); at += kSignatureRecordSize)
        records.push_back(*decodeSignatureRecord(platform::asBytes(bytes.data() + at, kSignatureRecordSize)));
    return records;
}

void expectEveryListedKindExact(const std::string& imageName, const std::string& listingName, size_t expected) {
    const std::vector<SignatureRecord> records = defaultRecords();
    ASSERT_GT(records.size(), 30u);

    std::vector<uint8_t> image = vdrec::test::readFile(vdrec::test::fixture(imageName));
    const uint64_t size = image.size();
    vdrec::raw::test::CarvedDisk carved(std::move(image));
    carved.carve(records, 0, size);
    const auto& finds = carved.carver().foundFiles();

    std::ifstream listing(std::string(VDREC_FIXTURE_SOURCE_DIR) + "/" + listingName);
    std::string line;
    size_t planted = 0;
    while (std::getline(listing, line)) {
        std::istringstream fields(line);
        uint64_t start = 0, length = 0;
        std::string sha, name, kind;
        fields >> start >> length >> sha >> name >> kind;
        ++planted;
        const auto find =
            std::find_if(finds.begin(), finds.end(), [&](const FoundFile& f) { return f.start == start; });
        ASSERT_NE(find, finds.end()) << name;
        EXPECT_EQ(find->length, length) << name;
        EXPECT_EQ(find->extension, kind) << name;
        EXPECT_EQ(find->name, std::to_string(start) + " ." + kind) << name;
        EXPECT_TRUE(find->validated) << name;
    }
    EXPECT_EQ(planted, expected);
    EXPECT_EQ(finds.size(), planted);
}

TEST(CarverPlanted, EveryKindOfTheDefaultFileIsFoundByteExactUnderItsOwnExtension) {
    expectEveryListedKindExact("carve-formats.img", "carve-formats.txt", 22);
}

// Audio, video, programs, mail, Windows records and disk images nested in the disk (a fixed VHD found by
// its footer and an ISO by its volume descriptor start before the sector they are found at).
TEST(CarverPlanted, EveryFurtherKindIsFoundByteExactUnderItsOwnExtension) {
    expectEveryListedKindExact("carve-formats-more.img", "carve-formats-more.txt", 24);
}

// A file of carve-formats-more.img by its name in carve-formats-more.txt.
std::vector<uint8_t> moreSample(const std::string& name) {
    static const std::vector<uint8_t> image = vdrec::test::readFile(vdrec::test::fixture("carve-formats-more.img"));
    std::ifstream in(std::string(VDREC_FIXTURE_SOURCE_DIR) + "/carve-formats-more.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        uint64_t start = 0, length = 0;
        std::string sha, file, kind;
        if (fields >> start >> length >> sha >> file >> kind && file == name)
            return {image.begin() + static_cast<long>(start), image.begin() + static_cast<long>(start + length)};
    }
    ADD_FAILURE() << name << " is not in carve-formats-more.txt";
    return {};
}

// A disk image inside the disk holds files stored as they are: the image is found, and so is a file in
// its data (a shell link written over the nested disk's text), before or after the image's signature.
TEST(CarverPlanted, AFileInsideANestedDiskImageIsFoundBesideTheImage) {
    const struct {
        const char* image;
        const char* kind;
        uint64_t inner;  // where the nested disk's data lies in the image file
    } cases[] = {
        {"sample.qcow2", "qcow2", 327680 + 1024},
        {"sample.vmdk", "vmdk", 65536 + 1024},
        {"dynamic.vhd", "vhd", 2560 + 1024},
        {"fixed.vhd", "vhd", 1024},
        {"sample.iso", "iso", 67584},
    };
    const std::vector<uint8_t> link = moreSample("sample.lnk");
    for (const auto& test : cases) {
        std::vector<uint8_t> nested = moreSample(test.image);
        put(nested, test.inner, link);
        constexpr uint64_t kAt = 8192;
        std::vector<uint8_t> disk = noise(nested.size() + MiB / 4, 9);
        put(disk, kAt, nested);
        const uint64_t size = disk.size() / 512 * 512;
        vdrec::raw::test::CarvedDisk carved(std::move(disk));
        carved.carve(defaultRecords(), 0, size);
        const auto& finds = carved.carver().foundFiles();
        ASSERT_EQ(finds.size(), 2u) << test.image;
        const auto image =
            std::find_if(finds.begin(), finds.end(), [&](const FoundFile& f) { return f.extension == test.kind; });
        ASSERT_NE(image, finds.end()) << test.image;
        EXPECT_EQ(image->start, kAt) << test.image;
        EXPECT_EQ(image->length, nested.size()) << test.image;
        const auto inner =
            std::find_if(finds.begin(), finds.end(), [&](const FoundFile& f) { return f.extension == "lnk"; });
        ASSERT_NE(inner, finds.end()) << test.image;
        EXPECT_EQ(inner->start, kAt + test.inner) << test.image;
        EXPECT_EQ(inner->length, link.size()) << test.image;
    }
}

// A JPEG the file system split in two: its first piece at 4096, what lay between, then the rest.
// Joined; listed as not validated (read to an EOI, but no join is sure); or not found at all.
enum class SplitFound { Joined, NotValidated, None };
struct SplitCase {
    const char* what;
    const char* file;
    size_t firstBytes;
    std::vector<uint8_t> between;
    SplitFound found;
};

// The coded data of a JPEG (the bytes after its first SOS segment), as much as `size` of it.
std::vector<uint8_t> codedData(const std::vector<uint8_t>& jpeg, size_t size) {
    size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        const size_t length = size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
        if (jpeg[at + 1] == 0xDA) {
            const size_t start = at + 2 + length;
            return {jpeg.begin() + static_cast<long>(start),
                    jpeg.begin() + static_cast<long>(std::min(jpeg.size(), start + size))};
        }
        at += 2 + length;
    }
    ADD_FAILURE() << "no scan";
    return {};
}

TEST(CarverPlanted, ASplitJpegIsJoinedWhenItsPiecesDecodeWholeTogether) {
    const std::vector<uint8_t> text = [] {
        const std::string line = "an old note, kept in a cluster the file system gave away again\n";
        std::string out;
        while (out.size() < 1024) out += line;
        return std::vector<uint8_t>(out.begin(), out.begin() + 1024);
    }();
    const uint64_t window = 8 * MiB;
    const std::vector<SplitCase> cases{
        {"a sector of noise", "0027-plain.jpg", 1536, noise(512, 4), SplitFound::Joined},
        // The measurer reads through zeros and text to the second piece's EOI; the decoder does not.
        {"zeros", "0000-thumb.jpg", 5120, std::vector<uint8_t>(4096, 0), SplitFound::Joined},
        {"text", "0027-plain.jpg", 1024, text, SplitFound::Joined},
        {"noise up to the window's end", "0027-plain.jpg", 1536, noise(window, 5), SplitFound::Joined},
        {"noise past the window's end", "0027-plain.jpg", 1536, noise(window + 512, 5), SplitFound::None},
        // The right pieces less a sector decode whole too; past that join the blocks are off by the
        // DC carried over wrongly, and the right one is taken.
        {"noise, and a rival join", "0000-thumb.jpg", 2048, noise(512, 1), SplitFound::Joined},
        // This sector decodes as coded data and holds no marker: the measurer reads through it, the
        // decode fails far past the break, and a join there leaves too little past its seam to judge.
        {"noise that decodes", "0000-thumb.jpg", 1536, noise(512, 6), SplitFound::NotValidated},
        // Without restart markers another JPEG's coded data walks like the file's own, to the second
        // piece's EOI: that length is no validated file.
        {"another JPEG's coded data", "0027-plain.jpg", 1536, codedData(plantedFile("0000-thumb.jpg"), 2048),
         SplitFound::Joined},
    };
    size_t deferred = 0;
    for (const SplitCase& c : cases) {
        const std::vector<uint8_t> jpeg = plantedFile(c.file);
        ASSERT_LT(c.firstBytes, jpeg.size()) << c.what;
        std::vector<uint8_t> disk = noise(4096 + jpeg.size() + c.between.size() + 4096, 6);
        put(disk, 4096, {jpeg.begin(), jpeg.begin() + static_cast<long>(c.firstBytes)});
        put(disk, 4096 + c.firstBytes, c.between);
        put(disk, 4096 + c.firstBytes + c.between.size(), {jpeg.begin() + static_cast<long>(c.firstBytes), jpeg.end()});
        const uint64_t size = disk.size();
        // A list-only run leaves the decode to saving, which must come to the same find.
        vdrec::raw::test::CarvedDisk listed(disk);
        listed.carver().setListOnly(true);
        listed.carve(pictureAndDocumentSignatures(), 0, size);
        vdrec::raw::test::CarvedDisk carved(std::move(disk));
        carved.carve(pictureAndDocumentSignatures(), 0, size);
        const auto& finds = carved.carver().foundFiles();
        const auto find = std::find_if(finds.begin(), finds.end(), [](const FoundFile& f) { return f.start == 4096; });
        const auto& listedFinds = listed.carver().foundFiles();
        const auto listedFind =
            std::find_if(listedFinds.begin(), listedFinds.end(), [](const FoundFile& f) { return f.start == 4096; });
        ASSERT_EQ(listedFind == listedFinds.end(), find == finds.end()) << c.what;
        if (find != finds.end()) {
            deferred += listedFind->decodeDeferred;
            const FoundFile settled = listed.carver().settled(*listedFind);
            EXPECT_FALSE(settled.decodeDeferred) << c.what;
            EXPECT_EQ(settled.validated, find->validated) << c.what;
            EXPECT_EQ(settled.reassembled, find->reassembled) << c.what;
            EXPECT_EQ(settled.length, find->length) << c.what;
            EXPECT_EQ(settled.firstLength, find->firstLength) << c.what;
            EXPECT_EQ(settled.secondStart, find->secondStart) << c.what;
        }
        if (c.found == SplitFound::None) {
            EXPECT_EQ(find, finds.end()) << c.what;
            continue;
        }
        ASSERT_NE(find, finds.end()) << c.what;
        if (c.found == SplitFound::NotValidated) {
            EXPECT_FALSE(find->validated) << c.what;
            EXPECT_FALSE(find->reassembled) << c.what;
            continue;
        }
        EXPECT_TRUE(find->reassembled) << c.what;
        EXPECT_TRUE(find->validated) << c.what;
        EXPECT_EQ(find->firstLength, c.firstBytes) << c.what;
        EXPECT_EQ(find->secondStart, 4096 + c.firstBytes + c.between.size()) << c.what;
        ASSERT_EQ(find->length, jpeg.size()) << c.what;
        std::vector<uint8_t> joined(jpeg.size());
        ASSERT_TRUE(carved.carver().readFound(*find, 0, joined.data(), joined.size())) << c.what;
        EXPECT_EQ(joined, jpeg) << c.what;
    }
    // Another JPEG's coded data, and noise that reads as coded data, walk whole and look it: the list
    // took those by their structure. Zeros and text are decoded while listing.
    EXPECT_EQ(deferred, 2u);
}

TEST(CarverPlanted, AJpegThatReadsToItsEndButDoesNotDecodeIsListedButNotValidated) {
    // A sector of its coded data overwritten with zeros, and no piece anywhere that fits there.
    std::vector<uint8_t> jpeg = plantedFile("0027-plain.jpg");
    std::fill(jpeg.begin() + 1024, jpeg.begin() + 1536, uint8_t{0});
    std::vector<uint8_t> disk = noise(MiB, 7);
    put(disk, 4096, jpeg);
    vdrec::raw::test::CarvedDisk carved(std::move(disk));
    carved.carve(pictureAndDocumentSignatures(), 0, MiB);
    const auto& finds = carved.carver().foundFiles();
    ASSERT_EQ(finds.size(), 1u);
    EXPECT_EQ(finds[0].start, 4096u);
    EXPECT_EQ(finds[0].length, jpeg.size());
    EXPECT_FALSE(finds[0].validated);
    EXPECT_FALSE(finds[0].reassembled);
}

}  // namespace
}  // namespace vdrec::raw
