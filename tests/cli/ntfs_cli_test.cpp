// The NTFS commands on real mkntfs/ntfs-3g volumes, checked against what the fixture build put
// in (contents by SHA-256, as The Sleuth Kit's icat reads them).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "support/test_support.h"

namespace vdrec::cli {
namespace {

// Both strings start with a space because they are appended straight after the command word.
const std::string kMain = " --start 0 --fs NTFS";
// This one gives the file system name in lower case and adds an explicit --end. The
// hand-given-volume test later drops the --end and expects the same anchors.
const std::string kNoBoot = " --start 0 --fs ntfs --end 24575";

// The command is taken from args: the text before the first space is the command, the fixture path
// follows it, and the rest of args, leading space included, comes last. For example,
// ("ntfs-main.img", "ls --start 0 --fs NTFS") gives "<binary> ls <fixture path> --start 0 --fs
// NTFS". args must hold at least one space.
std::string vdrec(const std::string& image, const std::string& args) {
    return std::string(VDREC_BINARY) + " " + args.substr(0, args.find(' ')) + " " + test::fixture(image) +
           args.substr(args.find(' '));
}

TEST(NtfsCli, ListsLiveAndDeletedFilesWithSizesAndTimes) {
    // The child inherits TZ, so created, accessed and modified render in UTC as written below.
    setenv("TZ", "UTC", 1);
    const auto result = test::run(vdrec("ntfs-main.img", "ls" + kMain + " --path Docs -r --json"));
    ASSERT_EQ(result.status, 0) << result.err;
    // Docs/report.txt appears twice: the deleted 7350-byte entry comes before the removed Old
    // folder, and the live 4200-byte entry comes last. The exact vector comparison pins this order
    // along with every field.
    const std::vector<std::string> expected = {
        R"({"path":"Docs/Reports","name":"Reports","type":"dir","deleted":false,"size":0,"created":"06/30/2024  06:00 PM","accessed":"07/01/2024  07:00 PM","modified":"07/01/2024  06:00 PM","attributes":"-A"})",
        R"({"path":"Docs/Reports/2024","name":"2024","type":"dir","deleted":false,"size":0,"created":"06/30/2024  05:45 PM","accessed":"07/01/2024  06:45 PM","modified":"07/01/2024  05:45 PM","attributes":"-A"})",
        R"({"path":"Docs/Reports/2024/q1-summary.txt","name":"q1-summary.txt","type":"file","deleted":false,"size":5700,"created":"04/01/2024  09:15 AM","accessed":"04/02/2024  10:15 AM","modified":"04/02/2024  09:15 AM","attributes":"-A"})",
        R"({"path":"Docs/Reports/2024/q2-summary.txt","name":"q2-summary.txt","type":"file","deleted":false,"size":7980,"created":"06/30/2024  05:45 PM","accessed":"07/01/2024  06:45 PM","modified":"07/01/2024  05:45 PM","attributes":"-A"})",
        R"({"path":"Docs/Reports/index.txt","name":"index.txt","type":"file","deleted":false,"size":46,"created":"06/30/2024  06:00 PM","accessed":"07/01/2024  07:00 PM","modified":"07/01/2024  06:00 PM","attributes":"-A"})",
        R"({"path":"Docs/Résumé – final version.txt","name":"Résumé – final version.txt","type":"file","deleted":false,"size":3040,"created":"09/13/2023  09:07 PM","accessed":"09/14/2023  10:07 PM","modified":"09/14/2023  09:07 PM","attributes":"-A"})",
        R"({"path":"Docs/report.txt","name":"report.txt","type":"file","deleted":true,"size":7350,"created":"01/31/2024  10:00 AM","accessed":"02/01/2024  11:00 AM","modified":"02/01/2024  10:00 AM","attributes":"-A"})",
        R"({"path":"Docs/notes.txt","name":"notes.txt","type":"file","deleted":true,"size":300,"created":"02/01/2024  11:00 AM","accessed":"02/02/2024  12:00 PM","modified":"02/02/2024  11:00 AM","attributes":"-A"})",
        R"({"path":"Docs/draft.txt","name":"draft.txt","type":"file","deleted":true,"size":17000,"created":"02/02/2024  12:00 PM","accessed":"02/03/2024  01:00 PM","modified":"02/03/2024  12:00 PM","attributes":"-A"})",
        R"({"path":"Docs/Old","name":"Old","type":"dir","deleted":true,"size":0,"created":"12/31/2020  12:00 AM","accessed":"01/01/2021  01:00 AM","modified":"01/01/2021  12:00 AM","attributes":"-A"})",
        R"({"path":"Docs/Old/2019.txt","name":"2019.txt","type":"file","deleted":true,"size":3600,"created":"12/30/2019  11:59 PM","accessed":"01/01/2020  12:59 AM","modified":"12/31/2019  11:59 PM","attributes":"-A"})",
        R"({"path":"Docs/Old/2020.txt","name":"2020.txt","type":"file","deleted":true,"size":9600,"created":"12/30/2020  11:59 PM","accessed":"01/01/2021  12:59 AM","modified":"12/31/2020  11:59 PM","attributes":"-A"})",
        R"({"path":"Docs/report.txt","name":"report.txt","type":"file","deleted":false,"size":4200,"created":"05/31/2024  09:30 AM","accessed":"06/01/2024  10:30 AM","modified":"06/01/2024  09:30 AM","attributes":"-A"})",
    };
    EXPECT_EQ(test::lines(result.out), expected);
}

TEST(NtfsCli, RecoversEveryFileByteExactWithItsModificationTime) {
    test::TempDir out;
    // With --json, each saved file is reported as one line with path, output, bytes and status,
    // which the two checks after the loop search.
    const auto result = test::run(vdrec("ntfs-main.img", "recover" + kMain + " --out " + out.path() + " --json"));
    ASSERT_EQ(result.status, 0) << result.err;
    struct Case {
        const char* path;
        const char* sha256;
        // Compared with st_mtime, so the saved files must carry these times.
        int64_t modified;  // seconds since 1970, UTC
    } cases[] = {
        // The live report keeps the plain name; its deleted namesake, listed first, takes " (1)".
        {"Docs/report.txt", "2b4a1694fd8e23b9f87fe8e76a8f1f63b2cce39b28cda4b44cf04c13d3d2ee12", 1717234200},
        {"Docs/report (1).txt", "f69216c0455388bd292f26c425e44e8c1971d9c033a7872993e8b2f3a25cbc01", 1706781600},  // deleted
        {"Docs/Old/2020.txt", "0afc8e56c3dacc853507233e1b738f252dc53579a1d1b2e0de15261057c37ce8", 1609459198},
        {"Docs/notes.txt", "32d94d4425a7247436f34b0f87a82acd8f0d5c708db54e7ffb70d17cab8ea7a6", 1706871600},
        {"fragmented.txt", "10f5aebc267b06c09088de60801ceeabf53fb1443f2dc1094f09fed94a4c351d", 1704873600},
        {"Compressed/text.txt", "475f35d7ece34468833524d78f22806bf420b9c997b9f09603afe1870486816d", 1714885505},
        {"sparse.bin", "f908044941b32a5c065a11579a5aab9f197b3a024ebf0302dffaa48250dd70e1", 1714795444},
        {"download.txt", "56019ee9745b329324f53ee28666076272a7daf50eecc2bedef56bda132eb9f9", 1714975566},
        {"cluster-4097.bin", "2355de227b8e59f097f6d3de1f9a72d7f227cd00317c83e1f0c4d9e8a3780024", 1714608001},
        {"$RECYCLE.BIN/S-1-5-21-1111-2222-3333-1001/budget 2024.txt",
         "6c386855a9eae3d09b1cbe327cbf1a661fb343d9d7525d80eb9d0722200d9e06", 1709283600},
    };
    for (const auto& c : cases) {
        const std::string path = out.file(c.path);
        // Every case is also stat-ed, so a file that is missing fails the ASSERT just below.
        EXPECT_EQ(test::sha256(path), c.sha256) << c.path;
        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0) << c.path;
        EXPECT_EQ(info.st_mtime, c.modified) << c.path;
    }
    // $BadClus is reported as skipped, with an empty output path and 0 bytes, instead of being
    // saved.
    EXPECT_NE(result.out.find(R"("path":"$BadClus","output":"","bytes":0,"status":"skipped")"), std::string::npos);
    // No entry of the run may have ended in error.
    EXPECT_EQ(result.out.find(R"("status":"error")"), std::string::npos);
}

TEST(NtfsCli, ListsAndSavesTimesPast2038AndAtNoonAndMidnight) {
    setenv("TZ", "UTC", 1);
    const auto listed = test::run(vdrec("ntfs-512-tree.img", "ls" + kMain + " --path times --json"));
    ASSERT_EQ(listed.status, 0) << listed.err;
    // These cover years past 2038 and the 12-hour clock at its edges: noon.txt's modified time
    // shows as 12:00 PM, and half-past-midnight.txt's as 12:30 AM.
    const std::vector<std::string> expected = {
        R"({"path":"times/2076.txt","name":"2076.txt","type":"file","deleted":false,"size":16,"created":"11/28/2076  08:15 AM","accessed":"11/29/2076  09:15 AM","modified":"11/29/2076  08:15 AM","attributes":"-A"})",
        R"({"path":"times/2100.txt","name":"2100.txt","type":"file","deleted":false,"size":16,"created":"12/31/2099  12:00 AM","accessed":"01/01/2100  01:00 AM","modified":"01/01/2100  12:00 AM","attributes":"-A"})",
        R"({"path":"times/noon.txt","name":"noon.txt","type":"file","deleted":false,"size":16,"created":"02/29/2024  12:00 PM","accessed":"03/01/2024  01:00 PM","modified":"03/01/2024  12:00 PM","attributes":"-A"})",
        R"({"path":"times/half-past-midnight.txt","name":"half-past-midnight.txt","type":"file","deleted":false,"size":23,"created":"03/01/2024  12:30 AM","accessed":"03/02/2024  01:30 AM","modified":"03/02/2024  12:30 AM","attributes":"-A"})",
    };
    EXPECT_EQ(test::lines(listed.out), expected);

    // mkntfs leaves the MFT's own times unset (FILETIME 0): shown as stored, never as 1601.
    const auto mft = test::run(vdrec("ntfs-512-tree.img", "ls" + kMain + " --json"));
    // Only the first 300 characters of the output are printed on failure.
    EXPECT_NE(mft.out.find(R"("path":"$MFT","name":"$MFT","type":"file","deleted":false,"size":606208,"created":"0","accessed":"0","modified":"0")"),
              std::string::npos)
        << mft.out.substr(0, 300);

    test::TempDir out;
    const auto saved = test::run(vdrec("ntfs-512-tree.img", "recover" + kMain + " --path times --out " + out.path()));
    ASSERT_EQ(saved.status, 0) << saved.err;
    // Each pair is accessed then modified, one hour apart as in the listing: 3373866900 -
    // 3373863300 = 3600, matching 09:15 AM against 08:15 AM. All of these except noon.txt's exceed
    // 2^31 - 1 = 2147483647.
    const std::map<std::string, std::pair<int64_t, int64_t>> times = {
        {"2076.txt", {3373866900, 3373863300}},  // accessed, modified
        {"2100.txt", {4102448400, 4102444800}},
        {"noon.txt", {1709298000, 1709294400}},
    };
    for (const auto& [name, expectedTimes] : times) {
        struct stat info {};
        ASSERT_EQ(stat(out.file(name).c_str(), &info), 0) << name;
        // The access time is checked as well, so the saved file gets both times, not only the
        // modification time.
        EXPECT_EQ(info.st_atime, expectedTimes.first) << name;
        EXPECT_EQ(info.st_mtime, expectedTimes.second) << name;
    }
}

TEST(NtfsCli, NamedStreamsAreListedBesideTheirFileSavedAndFound) {
    setenv("TZ", "UTC", 1);
    const auto listed = test::run(vdrec("ntfs-512-tree.img", "ls" + kMain + " --path streams --json"));
    ASSERT_EQ(listed.status, 0) << listed.err;
    // Each named stream is listed as its own file line right after its file. Its name has the form
    // file:stream, it has a "stream" field, and it carries the file's times.
    const std::vector<std::string> expected = {
        R"({"path":"streams/Nine.txt","name":"Nine.txt","type":"file","deleted":false,"size":16,"created":"03/31/2024  09:00 AM","accessed":"04/01/2024  10:00 AM","modified":"04/01/2024  09:00 AM","attributes":"-A"})",
        R"({"path":"streams/Nine.txt:111","name":"Nine.txt:111","type":"file","stream":"111","deleted":false,"size":15,"created":"03/31/2024  09:00 AM","accessed":"04/01/2024  10:00 AM","modified":"04/01/2024  09:00 AM","attributes":"-A"})",
        R"({"path":"streams/Nine.txt:big","name":"Nine.txt:big","type":"file","stream":"big","deleted":false,"size":20000,"created":"03/31/2024  09:00 AM","accessed":"04/01/2024  10:00 AM","modified":"04/01/2024  09:00 AM","attributes":"-A"})",
        R"({"path":"streams/download.txt","name":"download.txt","type":"file","deleted":false,"size":440,"created":"04/01/2024  10:00 AM","accessed":"04/02/2024  11:00 AM","modified":"04/02/2024  10:00 AM","attributes":"-A"})",
        R"({"path":"streams/download.txt:Zone.Identifier","name":"download.txt:Zone.Identifier","type":"file","stream":"Zone.Identifier","deleted":false,"size":26,"created":"04/01/2024  10:00 AM","accessed":"04/02/2024  11:00 AM","modified":"04/02/2024  10:00 AM","attributes":"-A"})",
    };
    const std::vector<std::string> lines = test::lines(listed.out);
    // 18 lines: the 5 expected ones, plus many.txt and its twelve streams.
    ASSERT_EQ(lines.size(), 18u) << listed.out;  // and many.txt with its twelve streams
    // Only the first five lines are compared field by field.
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5), expected);

    test::TempDir out;
    const auto saved = test::run(vdrec("ntfs-512-tree.img", "recover" + kMain + " --path streams --out " + out.path()));
    ASSERT_EQ(saved.status, 0) << saved.err;
    const std::string image = test::fixture("ntfs-512-tree.img");
    // Each entry is the saved name, a space, and a Sleuth Kit address in inode-type-id form. Type
    // 128 is $DATA, so the ids select the unnamed and the named data attributes of records 70, 71
    // and 72.
    for (const char* stream : {"Nine.txt:111 70-128-4", "Nine.txt:big 70-128-5", "download.txt:Zone.Identifier 71-128-4",
                               "Nine.txt 70-128-2", "many.txt:s12 72-128-16"}) {  // s12: in an extension record
        // name is the text before the space. The address after the space goes to icat, and icat's
        // stdout is the expected content.
        const std::string name(stream, std::strchr(stream, ' '));
        const auto icat = test::run("icat '" + image + "' " + std::string(std::strchr(stream, ' ') + 1));
        const auto bytes = test::readFile(out.file(name));
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), icat.out) << name;
    }

    // The lower-case pattern finds the stream named Zone.Identifier, so the search matches stream
    // names and ignores letter case. Exactly one line may come back.
    const auto found = test::run(vdrec("ntfs-512-tree.img", "search" + kMain + " zone --json"));
    ASSERT_EQ(found.status, 0) << found.err;
    ASSERT_EQ(test::lines(found.out).size(), 1u) << found.out;
    EXPECT_NE(found.out.find(R"("path":"streams/download.txt:Zone.Identifier")"), std::string::npos) << found.out;
}

TEST(NtfsCli, RecoverNamesEveryFileThatFellShortOnStderr) {
    // The volume cut at 6 MiB: files whose clusters lie past the cut cannot be written whole.
    test::TempDir scratch;
    std::vector<uint8_t> bytes = test::readFile(test::fixture("ntfs-main.img"));
    // 6u << 20 = 6291456 bytes. resize drops everything after that point, so clusters past it
    // cannot be read.
    bytes.resize(6u << 20);
    const std::string image = scratch.file("cut.img");
    test::writeFile(image, bytes);
    test::TempDir out;
    // The image is a scratch copy, not a fixture, so the command line is written out here instead
    // of going through vdrec().
    const auto result =
        test::run(std::string(VDREC_BINARY) + " recover " + image + kMain + " --out " + out.path() + " --json");
    EXPECT_EQ(result.status, 1);
    std::vector<std::string> failed;
    for (const std::string& line : test::lines(result.out))
        if (line.find(R"("status":"error")") != std::string::npos)
            failed.push_back(line.substr(9, line.find('"', 9) - 9));
    ASSERT_FALSE(failed.empty());
    const std::vector<std::string> errors = test::lines(result.err);
    // Every path marked as an error in stdout must have its own full line on stderr.
    for (const std::string& path : failed)
        EXPECT_NE(std::find(errors.begin(), errors.end(), "vdrec: The file could not be written completely: " + path),
                  errors.end())
            << path << "\n" << result.err;
    // The summary's counts are the failed lines over all lines of stdout. For example, 3 errors
    // among 40 lines must read "3 of 40 files".
    EXPECT_NE(std::find(errors.begin(), errors.end(),
                        "vdrec: work done. " + std::to_string(failed.size()) + " of " +
                            std::to_string(test::lines(result.out).size()) + " files could not be written completely."),
              errors.end())
        << result.err;
}

TEST(NtfsCli, RecoversOneFolderStraightIntoTheOutput) {
    test::TempDir out;
    // With --path Docs/Old, that folder's files land at the top of the output folder, not under
    // Docs/Old.
    const auto result = test::run(vdrec("ntfs-main.img", "recover" + kMain + " --path Docs/Old --out " + out.path()));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(test::sha256(out.file("2019.txt")), "238a0f7d35e3567276e236207a4d185ccbe11986d4fd78462a0deea18d26b030");
    // 2020.txt must carry the same checksum as in the full recovery above.
    EXPECT_EQ(test::sha256(out.file("2020.txt")), "0afc8e56c3dacc853507233e1b738f252dc53579a1d1b2e0de15261057c37ce8");
}

TEST(NtfsCli, SearchFindsNamesByPatternAnywhere) {
    // The C++ literal yields \.jpg$, a pattern for names ending in ".jpg" with the dot escaped.
    const auto result = test::run(vdrec("ntfs-main.img", "search" + kMain + " \\.jpg$ --json"));
    ASSERT_EQ(result.status, 0) << result.err;
    const auto found = test::lines(result.out);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_NE(found[0].find(R"("path":"Photos/IMG_0001.jpg")"), std::string::npos);
    EXPECT_NE(found[1].find(R"("path":"Photos/IMG_0002.jpg")"), std::string::npos);
    // A pattern that begins with * is refused with status 1 and the fixed message below.
    const auto invalid = test::run(vdrec("ntfs-main.img", "search" + kMain + " '*jpg'"));
    EXPECT_EQ(invalid.status, 1);
    EXPECT_EQ(invalid.err, "vdrec: such characters are not allowed for search.Try again with different pattern.\n");
}

TEST(NtfsCli, DamagedBootSectorIsRecoveredByAnchorByDeepScanAndByTheMftScan) {
    // The copy with the damaged boot sector yields a single anchor, index 0, at sector 32.
    const auto anchors = test::run(vdrec("ntfs-noboot.img", "anchors" + kNoBoot + " --json"));
    ASSERT_EQ(anchors.status, 0) << anchors.err;
    EXPECT_EQ(anchors.out, "{\"index\":0,\"text\":\"MFT_ENTRY:0\",\"sector\":32}\n");

    const auto standard = test::run(vdrec("ntfs-main.img", "ls" + kMain + " -r --json"));
    // Advanced mode is given that anchor's index and a cluster value of 8. Its recursive listing
    // must equal the standard listing of the intact ntfs-main.img character for character.
    const auto advanced = test::run(vdrec("ntfs-noboot.img", "ls" + kNoBoot + " --mode advanced --anchor 0 --cluster 8 -r --json"));
    ASSERT_EQ(advanced.status, 0) << advanced.err;
    EXPECT_EQ(advanced.out, standard.out);

    // Deep mode is given neither a boot sector nor an anchor, and is checked only for names found
    // among the records.
    const auto deep = test::run(vdrec("ntfs-noboot.img", "ls" + kNoBoot + " --mode deep -r --json"));
    ASSERT_EQ(deep.status, 0) << deep.err;
    for (const char* name : {"\"name\":\"q1-summary.txt\"", "\"name\":\"2019.txt\"", "\"name\":\"IMG_0002.jpg\""})
        EXPECT_NE(deep.out.find(name), std::string::npos) << name;
    // Found records are placed by their parent numbers: the folders come back.
    EXPECT_NE(deep.out.find("\"path\":\"Docs/Reports/2024/q1-summary.txt\""), std::string::npos);
}

TEST(NtfsCli, AnchorSearchFindsBothFileSystemsOfAFormattedOverVolume) {
    // The formatted-over image yields two anchors, at sectors 32 and 12832, one for each file
    // system on it.
    const auto result = test::run(vdrec("ntfs-formatted-over.img", "anchors --start 0 --fs ntfs --end 16383 --json"));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              "{\"index\":0,\"text\":\"MFT_ENTRY:0\",\"sector\":32}\n{\"index\":1,\"text\":\"MFT_ENTRY:1\",\"sector\":12832}\n");
}

TEST(NtfsCli, HandGivenVolumeWithoutAnEndRunsToTheDiskEnd) {
    struct Case {
        const char* image;
        const char* anchors;
    } cases[] = {
        {"ntfs-noboot.img", "{\"index\":0,\"text\":\"MFT_ENTRY:0\",\"sector\":32}\n"},
        {"ntfs-formatted-over.img",
         "{\"index\":0,\"text\":\"MFT_ENTRY:0\",\"sector\":32}\n{\"index\":1,\"text\":\"MFT_ENTRY:1\",\"sector\":12832}\n"},
    };
    for (const auto& c : cases) {
        // No --end is given, yet the anchors must match what the bounded runs above found.
        const auto result = test::run(vdrec(c.image, "anchors --start 0 --fs ntfs --json"));
        ASSERT_EQ(result.status, 0) << c.image << "\n" << result.err;
        EXPECT_EQ(result.out, c.anchors) << c.image;
    }
    // The deep listing likewise runs to the end of the disk and still finds the file.
    const auto deep = test::run(vdrec("ntfs-noboot.img", "ls --start 0 --fs ntfs --mode deep -r --json"));
    ASSERT_EQ(deep.status, 0) << deep.err;
    EXPECT_NE(deep.out.find("\"name\":\"q1-summary.txt\""), std::string::npos);
}

TEST(NtfsCli, VolumeOfAnotherFileSystemIsRefused) {
    // Volume 2 is ext4, which has its own parser; a file system without one (RAW) is refused.
    const auto result = test::run(vdrec("mbr-ext.img", "ls --start 22528 --fs RAW"));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "vdrec: not a valid drive.\n");
    // --volume 9 is not in the partition table, and the fixed message on stderr says so. Only
    // stderr is checked.
    const auto missing = test::run(vdrec("mbr-ext.img", "ls --volume 9"));
    EXPECT_EQ(missing.err, "vdrec: please select a valid volume.\n");
}

TEST(NtfsCli, VolumeFromThePartitionTableIsListed) {
    // --volume 0 takes its start and file system from the partition table. p1.txt has to be found
    // in that first volume.
    const auto result = test::run(vdrec("mbr-ext.img", "ls --volume 0 --json"));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find(R"("path":"p1.txt")"), std::string::npos);
}

}  // namespace
}  // namespace vdrec::cli
