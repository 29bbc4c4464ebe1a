// `vdrec carve` and `vdrec signatures` on a small disk with planted files.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "support/test_support.h"

namespace vdrec::cli {
namespace {

std::string vdrec(const std::string& args) { return std::string(VDREC_BINARY) + " " + args; }
std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

struct Planted {
    uint64_t start;
    uint64_t length;
    std::string sha256;
    std::string name;
};

// carve-small.txt: what make-carve-small.sh planted where (or another fixture's list of the same form).
std::vector<Planted> planted(const std::string& listing = "carve-small.txt") {
    std::vector<Planted> files;
    const auto text = test::readFile(std::string(VDREC_SOURCE_DIR) + "/tests/fixtures/" + listing);
    for (const std::string& line : test::lines(std::string(text.begin(), text.end()))) {
        std::istringstream fields(line);
        Planted file;
        fields >> file.start >> file.length >> file.sha256 >> file.name;
        files.push_back(file);
    }
    return files;
}

std::map<uint64_t, nlohmann::json> findsByStart(const std::string& out) {
    std::map<uint64_t, nlohmann::json> finds;
    for (const std::string& line : test::lines(out)) {
        const auto find = nlohmann::json::parse(line);
        finds[find["start"].get<uint64_t>()] = find;
    }
    return finds;
}

// Writes `disk` as a raw image in `dir`, carves it whole into a folder there, and gives the finds by start.
std::map<uint64_t, nlohmann::json> carvedWhole(const test::TempDir& dir, const std::vector<uint8_t>& disk) {
    test::writeFile(dir.file("disk.img"), disk);
    std::filesystem::create_directories(dir.file("out"));
    const auto result =
        test::run(vdrec("carve " + dir.file("disk.img") + " --start 0 --fs RAW --out " + dir.file("out") + " --json"));
    EXPECT_EQ(result.status, 0) << result.err;
    return findsByStart(result.out);
}

TEST(CarveCli, WholeDiskSavesEveryPlantedFileOfTheDefaultTypesByteExact) {
    test::TempDir out;
    const auto result = test::run(
        vdrec("carve " + test::fixture("carve-small.img") + " --start 0 --fs RAW --out " + out.path() + " --json"));
    ASSERT_EQ(result.status, 0) << result.err;
    const auto finds = findsByStart(result.out);
    for (const Planted& file : planted()) {
        if (file.name == "notes.tar") continue;  // no default signature knows tar
        ASSERT_TRUE(finds.count(file.start)) << file.name;
        const auto& find = finds.at(file.start);
        EXPECT_EQ(find["length"].get<uint64_t>(), file.length) << file.name;
        EXPECT_EQ(find["status"], "ok") << file.name;
        EXPECT_EQ(find["name"],
                  std::to_string(file.start) + " ." + std::filesystem::path(file.name).extension().string().substr(1));
        EXPECT_EQ(test::sha256(find["output"].get<std::string>()), file.sha256) << file.name;
    }
    EXPECT_EQ(finds.at(32768)["category"], "Pictures");
}

TEST(CarveCli, SignatureTheUserAddsFindsItsPlantedFile) {
    test::TempDir dir, out;
    const std::string signatures = dir.file("mine.txt");
    const auto added =
        test::run(vdrec("signatures add " + signatures +
                        " --ext tar --start 75,73,74,61,72 --start-offset 257 --approx 10240 --category Archives"));
    ASSERT_EQ(added.status, 0) << added.err;
    const auto listed = test::run(vdrec("signatures list " + signatures + " --json"));
    EXPECT_EQ(
        listed.out,
        "{\"record\":0,\"extension\":\"tar\",\"start\":\"75,73,74,61,72\",\"startOffset\":257,\"end\":\"\","
        "\"sizeOffset\":-1,\"sizeWidth\":0,\"headerSize\":0,\"sizeIncludesHeader\":false,\"approximateSize\":10240,"
        "\"skipSize\":0,\"category\":\"Archives\"}\n");
    const auto result =
        test::run(vdrec("carve " + test::fixture("carve-small.img") + " --start 0 --fs RAW --no-default --signatures " +
                        signatures + " --out " + out.path() + " --json"));
    ASSERT_EQ(result.status, 0) << result.err;
    const auto finds = findsByStart(result.out);
    ASSERT_EQ(finds.size(), 1u) << result.out;
    const Planted tar = planted().back();
    ASSERT_EQ(tar.name, "notes.tar");
    ASSERT_TRUE(finds.count(tar.start));
    EXPECT_EQ(test::sha256(finds.at(tar.start)["output"].get<std::string>()), tar.sha256);
}

TEST(CarveCli, ListOnlyReportsEveryFindAndWritesNothing) {
    test::TempDir dir;
    const std::string report = dir.file("run.jsonl");
    const auto result = test::run(
        vdrec("carve " + test::fixture("carve-small.img") + " --start 0 --fs RAW --list --json --report " + report));
    ASSERT_EQ(result.status, 0) << result.err;
    const auto finds = findsByStart(result.out);
    for (const Planted& file : planted()) {
        if (file.name == "notes.tar") continue;
        ASSERT_TRUE(finds.count(file.start)) << file.name;
        EXPECT_EQ(finds.at(file.start)["length"].get<uint64_t>(), file.length) << file.name;
        EXPECT_EQ(finds.at(file.start)["validated"], true) << file.name;
    }
    // The report holds the same finds, each with no output: nothing was written.
    const auto text = test::readFile(report);
    const auto lines = test::lines(std::string(text.begin(), text.end()));
    ASSERT_EQ(lines.size(), finds.size());
    for (const std::string& line : lines) {
        const auto find = nlohmann::json::parse(line);
        EXPECT_TRUE(find["output"].is_null()) << line;
        EXPECT_EQ(find["status"], "listed") << line;
        EXPECT_EQ(find["end"].get<uint64_t>(), find["start"].get<uint64_t>() + find["length"].get<uint64_t>());
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(CarveCli, ARunThatFindsNothingSaysSo) {
    test::TempDir dir;
    const std::string image = dir.file("zeros.img");
    test::writeFile(image, std::vector<uint8_t>(1 << 20, 0));
    for (const std::string& mode : {std::string("--list"), "--out " + dir.file("out")}) {
        if (mode != "--list") std::filesystem::create_directory(dir.file("out"));
        const auto result = test::run(vdrec("carve " + image + " --start 0 --fs RAW " + mode));
        EXPECT_EQ(result.status, 0) << mode << result.err;
        EXPECT_EQ(result.out, "") << mode;
        EXPECT_NE(result.err.find("no file was found in the area carved."), std::string::npos) << mode << result.err;
    }
}

// A raw image that ends inside a sector, a JPEG in its last bytes: the partial sector was left out
// of the disk, and the JPEG with it.
TEST(CarveCli, AFileInTheLastBytesOfAnImageThatEndsInsideASectorIsFound) {
    test::TempDir dir;
    const auto listed = planted("carve-fragments.txt");
    const auto whole =
        std::find_if(listed.begin(), listed.end(), [](const Planted& file) { return file.name == "whole.jpg"; });
    ASSERT_NE(whole, listed.end());
    ASSERT_NE(whole->length % 512, 0u);
    const auto fragments = test::readFile(test::fixture("carve-fragments.img"));
    ASSERT_GE(fragments.size(), whole->start + whole->length);
    std::vector<uint8_t> disk((1 << 20) + whole->length, 0);
    std::copy_n(fragments.begin() + static_cast<std::ptrdiff_t>(whole->start), whole->length, disk.begin() + (1 << 20));
    const auto finds = carvedWhole(dir, disk);
    ASSERT_TRUE(finds.count(1 << 20));
    EXPECT_EQ(finds.at(1 << 20)["length"].get<uint64_t>(), whole->length);
    EXPECT_EQ(test::sha256(finds.at(1 << 20)["output"].get<std::string>()), whole->sha256);
}

TEST(CarveCli, TypesLimitARunAndTheReportNamesEveryOutput) {
    test::TempDir dir, out;
    const std::string report = dir.file("run.jsonl");
    const auto result =
        test::run(vdrec("carve " + test::fixture("carve-small.img") + " --start 0 --fs RAW --types PNG,.gif --out " +
                        out.path() + " --json --report " + report));
    ASSERT_EQ(result.status, 0) << result.err;
    std::set<std::string> types;
    for (const auto& [start, find] : findsByStart(result.out)) types.insert(find["type"].get<std::string>());
    EXPECT_EQ(types, (std::set<std::string>{"png", "gif"}));
    const auto text = test::readFile(report);
    for (const std::string& line : test::lines(std::string(text.begin(), text.end()))) {
        const auto find = nlohmann::json::parse(line);
        EXPECT_EQ(find["status"], "ok");
        EXPECT_TRUE(std::filesystem::exists(find["output"].get<std::string>())) << line;
    }
}

// A list-only run's report, cut down by the user, saves just the finds left in it, without a scan.
TEST(CarveCli, FromReportSavesTheFindsTheReportListsAndRefusesOneOfAnotherDisk) {
    test::TempDir dir, out;
    const std::string image = test::fixture("carve-small.img");
    const std::string report = dir.file("run.jsonl");
    ASSERT_EQ(test::run(vdrec("carve " + image + " --start 0 --fs RAW --list --report " + report)).status, 0);
    const auto text = test::readFile(report);
    const auto lines = test::lines(std::string(text.begin(), text.end()));
    ASSERT_GE(lines.size(), 3u);
    const std::string kept = dir.file("kept.jsonl");
    test::writeFile(kept, bytesOf(lines[0] + "\n\n" + lines[2] + "\n"));
    const auto result = test::run(
        vdrec("carve " + image + " --start 0 --fs RAW --from-report " + kept + " --out " + out.path() + " --json"));
    ASSERT_EQ(result.status, 0) << result.err;
    const auto finds = findsByStart(result.out);
    ASSERT_EQ(finds.size(), 2u) << result.out;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.path()), {}), 2);
    std::map<uint64_t, std::string> sha;
    for (const Planted& file : planted()) sha[file.start] = file.sha256;
    for (const auto& [start, find] : finds) {
        EXPECT_EQ(find["status"], "ok");
        EXPECT_EQ(test::sha256(find["output"].get<std::string>()), sha.at(start)) << start;
    }

    // --types keeps only the report's finds of those types.
    const std::string type = nlohmann::json::parse(lines[0])["type"];
    ASSERT_NE(nlohmann::json::parse(lines[2])["type"], type);
    test::TempDir typed;
    const auto limited = test::run(vdrec("carve " + image + " --start 0 --fs RAW --from-report " + kept + " --types " +
                                         type + " --out " + typed.path()));
    ASSERT_EQ(limited.status, 0) << limited.err;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(typed.path()), {}), 1);

    // A find moved by a sector, or past the area, is no find of this image: nothing is written.
    auto moved = nlohmann::json::parse(lines[0]);
    moved["start"] = moved["start"].get<uint64_t>() + 512;
    auto past = nlohmann::json::parse(lines[0]);
    past["start"] = uint64_t{1} << 40;
    const struct {
        std::string line;
        std::string message;
    } cases[] = {
        {moved.dump(), "The report's line 2 does not match the image: no " + moved["type"].get<std::string>() +
                           " of that length starts there."},
        {past.dump(), "The report's line 2 lies outside the carved area; is it the report of another disk or volume?"},
        {"{\"start\": -1}", "The report's line 2 is not a find of a carving report."},
    };
    for (const auto& c : cases) {
        test::TempDir empty;
        test::writeFile(kept, bytesOf(lines[0] + "\n" + c.line + "\n"));
        const auto refused =
            test::run(vdrec("carve " + image + " --start 0 --fs RAW --from-report " + kept + " --out " + empty.path()));
        EXPECT_EQ(refused.status, 1) << c.line;
        EXPECT_EQ(refused.err, "vdrec: " + c.message + "\n") << c.line;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(empty.path()), {}), 0) << c.line;
    }
}

// Finds not read from their start alone: JPEGs joined from two pieces, and disk images found by a
// footer or a later descriptor. Saved from the report, they are the files a full run saves.
TEST(CarveCli, FromReportSavesJoinedFindsAndFindsThatStartBeforeTheirSignature) {
    for (const char* name : {"carve-fragments.img", "carve-formats-more.img"}) {
        test::TempDir dir, direct, fromReport;
        const std::string image = test::fixture(name);
        const std::string report = dir.file("run.jsonl");
        ASSERT_EQ(test::run(vdrec("carve " + image + " --start 0 --fs RAW --list --report " + report)).status, 0);
        const auto saved = test::run(
            vdrec("carve " + image + " --start 0 --fs RAW --from-report " + report + " --out " + fromReport.path()));
        ASSERT_EQ(saved.status, 0) << name << saved.err;
        ASSERT_EQ(test::run(vdrec("carve " + image + " --start 0 --fs RAW --out " + direct.path())).status, 0);
        std::map<std::string, std::string> expected, got;
        for (const auto& file : std::filesystem::directory_iterator(direct.path()))
            expected[file.path().filename()] = test::sha256(file.path());
        for (const auto& file : std::filesystem::directory_iterator(fromReport.path()))
            got[file.path().filename()] = test::sha256(file.path());
        EXPECT_FALSE(expected.empty()) << name;
        EXPECT_EQ(got, expected) << name;
    }
}

TEST(CarveCli, SplitJpegsComeBackWholeAndFlaggedReassembled) {
    // make-carve-fragments.sh: each JPEG's first piece at the listed start, its second a few sectors
    // on; whole.jpg is not split. Not found: a JPEG that does not decode whole is no find of its kind.
    // foreign.jpg: another picture's coded data between its pieces decodes on as its own, so where
    // its first piece ends is not sure: listed, read to an EOI, but neither joined nor validated.
    // stuffed.jpg: its first piece ends in an FF whose stuffed zero opens the second. twin.jpg: the
    // tail of an older copy of it decodes whole as a second piece too, continuing its own bytes.
    // progressive.jpg: its first piece ends inside the tables between two scans.
    enum class Found { Joined, Whole, NotValidated, None };
    const std::map<std::string, Found> expected{
        {"split.jpg", Found::Joined}, {"restart.jpg", Found::Joined}, {"progressive.jpg", Found::Joined},
        {"lost.jpg", Found::None},    {"zeros.jpg", Found::Joined},   {"foreign.jpg", Found::NotValidated},
        {"whole.jpg", Found::Whole},  {"stuffed.jpg", Found::Joined}, {"twin.jpg", Found::Joined}};
    test::TempDir dir, out;
    const std::string report = dir.file("run.jsonl");
    const std::string image = test::fixture("carve-fragments.img");
    const auto result =
        test::run(vdrec("carve " + image + " --start 0 --fs RAW --out " + out.path() + " --json --report " + report));
    ASSERT_EQ(result.status, 0) << result.err;
    const auto finds = findsByStart(result.out);
    for (const Planted& file : planted("carve-fragments.txt")) {
        const Found found = expected.at(file.name);
        if (found == Found::None) {
            EXPECT_FALSE(finds.count(file.start)) << file.name;
            continue;
        }
        ASSERT_TRUE(finds.count(file.start)) << file.name;
        const auto& find = finds.at(file.start);
        EXPECT_FALSE(find.contains("decoded")) << file.name;
        EXPECT_EQ(find["reassembled"], found == Found::Joined) << file.name;
        EXPECT_EQ(find["validated"], found != Found::NotValidated) << file.name;
        if (found == Found::NotValidated) continue;
        EXPECT_EQ(find["length"].get<uint64_t>(), file.length) << file.name;
        EXPECT_EQ(find["status"], "ok") << file.name;
        EXPECT_EQ(test::sha256(find["output"].get<std::string>()), file.sha256) << file.name;
        if (found == Found::Whole) continue;
        ASSERT_EQ(find["pieces"].size(), 2u) << file.name;
        EXPECT_EQ(find["pieces"][0]["start"].get<uint64_t>(), file.start) << file.name;
        EXPECT_EQ(find["pieces"][0]["length"].get<uint64_t>() + find["pieces"][1]["length"].get<uint64_t>(),
                  file.length);
    }
    const auto text = test::readFile(report);
    EXPECT_EQ(test::lines(std::string(text.begin(), text.end())).size(), finds.size());

    // A list-only run says which finds were joined. It does not decode a JPEG whose coded data looks
    // whole: whole.jpg and foreign.jpg are listed by their structure alone. zeros.jpg, with sectors of
    // zeros inside, is decoded, and so joined, as in a run that saves.
    const std::map<std::string, std::string> listedAs{
        {"split.jpg", "reassembled"},       {"restart.jpg", "reassembled"}, {"zeros.jpg", "reassembled"},
        {"stuffed.jpg", "reassembled"},     {"twin.jpg", "reassembled"},    {"foreign.jpg", "structure-only"},
        {"whole.jpg", "structure-only"},    {"progressive.jpg", "reassembled"}};
    const auto listed = test::run(vdrec("carve " + image + " --start 0 --fs RAW --list"));
    ASSERT_EQ(listed.status, 0) << listed.err;
    std::map<uint64_t, std::string> states;
    for (const std::string& line : test::lines(listed.out)) {
        std::istringstream fields(line);
        std::string category, type, state;
        uint64_t start = 0, length = 0;
        fields >> category >> type >> start >> length >> state;
        states[start] = state;
    }
    for (const Planted& file : planted("carve-fragments.txt")) {
        const auto as = listedAs.find(file.name);
        ASSERT_EQ(states.count(file.start), as == listedAs.end() ? 0u : 1u) << file.name;
        if (as != listedAs.end()) {
            EXPECT_EQ(states.at(file.start), as->second) << file.name;
        }
    }
}

// A progressive JPEG was taken as validated by its marker walk alone, which zeros or another picture's
// coded data inside it pass: it is validated now only when every scan decodes whole, and a split one
// is joined when its pieces decode whole together.
TEST(CarveCli, AProgressiveJpegIsValidatedOnlyWhenItDecodesWhole) {
    const auto listed = planted("carve-fragments.txt");
    const auto named = [&](const std::string& name) {
        return *std::find_if(listed.begin(), listed.end(), [&](const Planted& file) { return file.name == name; });
    };
    // make-carve-fragments.sh: progressive.jpg's first 1536 bytes, a sector of noise, the rest
    // (cjpeg -progressive, ten scans).
    const Planted progressive = named("progressive.jpg");
    const Planted whole = named("whole.jpg");
    constexpr uint64_t kFirstPiece = 1536;
    const auto fragments = test::readFile(test::fixture("carve-fragments.img"));
    const auto bytesAt = [&](uint64_t start, uint64_t length) {
        return std::vector<uint8_t>(fragments.begin() + static_cast<std::ptrdiff_t>(start),
                                    fragments.begin() + static_cast<std::ptrdiff_t>(start + length));
    };
    std::vector<uint8_t> picture = bytesAt(progressive.start, kFirstPiece);
    const auto rest = bytesAt(progressive.start + kFirstPiece + 512, progressive.length - kFirstPiece);
    picture.insert(picture.end(), rest.begin(), rest.end());
    // Split again inside the coded data of its sixth scan: other bytes between the pieces, or in
    // place of the file's own (those are lost, and no join reads whole).
    constexpr std::ptrdiff_t kSplit = 2048;
    enum class Found { Whole, Joined, NotValidated };
    struct Case {
        std::string what;
        std::vector<uint8_t> bytes;
        bool between;
        Found found;
    };
    const std::vector<uint8_t> zeros(1024, 0);
    const std::vector<uint8_t> coded = bytesAt(whole.start + 1024, 1024);
    const std::vector<Case> cases{{"nothing between", {}, true, Found::Whole},
                                  {"zeros between", zeros, true, Found::Joined},
                                  {"another picture's coded data between", coded, true, Found::Joined},
                                  {"zeros in place", zeros, false, Found::NotValidated},
                                  {"another picture's coded data in place", coded, false, Found::NotValidated}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        std::vector<uint8_t> disk(picture.begin(), picture.begin() + kSplit);
        disk.insert(disk.end(), c.bytes.begin(), c.bytes.end());
        const auto after = kSplit + (c.between ? 0 : static_cast<std::ptrdiff_t>(c.bytes.size()));
        disk.insert(disk.end(), picture.begin() + after, picture.end());
        const uint64_t length = disk.size();
        disk.resize((disk.size() + 511) / 512 * 512 + 4096, 0);
        const auto finds = carvedWhole(dir, disk);
        ASSERT_TRUE(finds.count(0));
        const auto& find = finds.at(0);
        EXPECT_EQ(find["validated"], c.found != Found::NotValidated);
        EXPECT_EQ(find["reassembled"], c.found == Found::Joined);
        if (c.found == Found::NotValidated) {
            EXPECT_EQ(find["length"].get<uint64_t>(), length);
            continue;
        }
        EXPECT_EQ(find["length"].get<uint64_t>(), progressive.length);
        EXPECT_EQ(test::sha256(find["output"].get<std::string>()), progressive.sha256);
        if (c.found == Found::Joined) {
            ASSERT_EQ(find["pieces"].size(), 2u);
            EXPECT_EQ(find["pieces"][0]["length"].get<uint64_t>(), static_cast<uint64_t>(kSplit));
            EXPECT_EQ(find["pieces"][1]["start"].get<uint64_t>(), kSplit + c.bytes.size());
        }
    }
    // A frame too large to decode here (its header says 30000 x 30000) is taken by its markers, and
    // not called validated.
    test::TempDir dir;
    std::vector<uint8_t> disk = picture;
    ASSERT_EQ(disk[159], 0xC2);  // SOF2 at 158: length, precision, height, width
    for (const size_t at : {size_t{163}, size_t{165}}) {
        disk[at] = 30000 >> 8;
        disk[at + 1] = 30000 & 0xFF;
    }
    disk.resize((disk.size() + 511) / 512 * 512 + 4096, 0);
    const auto finds = carvedWhole(dir, disk);
    ASSERT_TRUE(finds.count(0));
    EXPECT_EQ(finds.at(0)["length"].get<uint64_t>(), progressive.length);
    EXPECT_EQ(finds.at(0)["validated"], false);
}

// A JPEG whose bytes past its first kilobyte are lost, and further on a whole copy of it inside other
// data, off the cluster grid (as in a document): the copy's bytes, a byte off, were taken as its second
// piece and saved as a validated, reassembled file one byte too long. A picture that reads whole holds
// no second piece, wherever it starts.
TEST(CarveCli, NoSecondPieceIsTakenFromInsideAWholePictureOffTheClusterGrid) {
    const auto listed = planted("carve-fragments.txt");
    const Planted whole =
        *std::find_if(listed.begin(), listed.end(), [](const Planted& file) { return file.name == "whole.jpg"; });
    const auto fragments = test::readFile(test::fixture("carve-fragments.img"));
    const auto picture = fragments.begin() + static_cast<std::ptrdiff_t>(whole.start);
    std::vector<uint8_t> disk(picture, picture + 1024);
    uint32_t state = 12345;
    for (int k = 0; k < 512; ++k) {  // noise where the rest was
        state = state * 1103515245u + 12345u;
        disk.push_back(static_cast<uint8_t>(state >> 24));
    }
    disk.resize(disk.size() + 512, 0);
    disk.push_back(' ');
    disk.insert(disk.end(), picture, picture + static_cast<std::ptrdiff_t>(whole.length));
    disk.resize((disk.size() + 511) / 512 * 512 + 4096, 0);
    test::TempDir dir;
    for (const auto& [start, find] : carvedWhole(dir, disk)) {
        EXPECT_EQ(find["reassembled"], false) << start;
        EXPECT_EQ(find["validated"], false) << start;
    }
}

// make-carve-free.sh: live.jpg and twin.png listed; gone.gif and copy.png (twin.png's bytes) removed.
TEST(CarveCli, FreeOnlyBringsBackRemovedFilesAndNotLiveOnes) {
    for (const char* image : {"carve-free-fat.img", "carve-free-ext.img"}) {
        SCOPED_TRACE(image);
        test::TempDir out;
        const auto whole = test::run(vdrec("carve " + test::fixture(image) + " --volume 0 --list --json"));
        ASSERT_EQ(whole.status, 0) << whole.err;
        EXPECT_EQ(findsByStart(whole.out).size(), 4u) << whole.out;

        const auto result =
            test::run(vdrec("carve " + test::fixture(image) + " --volume 0 --free-only --json --out " + out.path()));
        ASSERT_EQ(result.status, 0) << result.err;
        std::map<std::string, std::string> statusByType;
        for (const auto& [start, find] : findsByStart(result.out))
            statusByType[find["type"].get<std::string>()] = find["status"].get<std::string>();
        EXPECT_EQ(statusByType, (std::map<std::string, std::string>{{"gif", "ok"}, {"png", "live"}})) << result.out;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.path()), {}), 1);
    }
}

// The free space each file system's own map gives, as The Sleuth Kit's blkls -A counts it.
TEST(CarveCli, FreeOnlyReadsEachFileSystemsOwnMapOfFreeSpace) {
    const struct {
        const char* image;
        uint64_t freeBytes;
    } cases[] = {
        {"ntfs-main.img", 7262208},      // $Bitmap
        {"exfat-deleted.img", 6266880},  // the allocation bitmap
        {"ext4.img", 1585152},           // block bitmaps
        // A group whose bitmap was never written is free but for the bitmaps and inode tables in it:
        // on a volume made over another, the old volume's data lies there.
        {"ext4-reformatted.img", 3444736},
        {"ext4-32bit.img", 2113536},
        {"fat32.img", 34695680},  // the FAT
    };
    for (const auto& c : cases) {
        const auto result = test::run(vdrec("carve " + test::fixture(c.image) + " --volume 0 --free-only --list"));
        ASSERT_EQ(result.status, 0) << c.image << result.err;
        EXPECT_EQ(result.err.substr(0, result.err.find(" in ")),
                  "vdrec: carving " + std::to_string(c.freeBytes) + " bytes the file system marks free,")
            << c.image;
    }
}

TEST(CarveCli, RefusalsSayWhy) {
    test::TempDir dir, out;
    struct Case {
        std::string args;
        std::string message;
    };
    const std::string image = test::fixture("carve-small.img");
    const Case cases[] = {
        {"carve " + image + " --start 0 --fs RAW --no-default --out " + out.path(), "Enter the info file first.."},
        {"carve " + image + " --start 0 --fs RAW --signatures " + dir.file("none.txt") + " --out " + out.path(),
         "Cannot open the selected file"},
        {"carve " + image + " --start 0 --fs RAW --out " + dir.file("none"), "Please select valid output folder"},
        {"signatures add " + dir.file("s.txt") + " --ext jpg --start ''", "signature length is zero.."},
        {"signatures add " + dir.file("s.txt") + " --ext '' --start FF", "extention length is zero.."},
        {"signatures list " + dir.file("s.txt"), "Please select a valid file.."},
        {"carve " + image + " --start 0 --fs RAW --types xyz --out " + out.path(),
         "No signature finds files of the types asked for: xyz"},
        {"carve " + image + " --start 0 --fs RAW --free-only --list",
         "Free space can be carved only on a volume whose file system vdrec reads."},
        {"carve " + image + " --start 0 --fs RAW --list --report " + test::fixture("carve-small.img"),
         "The report file could not be created (it must not exist yet): " + test::fixture("carve-small.img")},
    };
    for (const Case& c : cases) {
        const auto result = test::run(vdrec(c.args));
        EXPECT_EQ(result.status, 1) << c.args;
        EXPECT_EQ(result.err, "vdrec: " + c.message + "\n") << c.args;
    }
}

}  // namespace
}  // namespace vdrec::cli
