// Volumes as users bring them (tests/fixtures/make-volumes.sh and the other bare volumes): a
// file system from sector 0 with no table, a FAT12 floppy, a volume under 1 MiB, a GPT disk
// without --gpt and an Apple partition map, listed and recovered through the command line.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "support/test_support.h"

namespace vdrec::cli {
namespace {

// Prefixes args with the binary path and one space; test::run takes the whole string as one
// command line, so every argument is joined in unquoted.
std::string vdrec(const std::string& args) { return std::string(VDREC_BINARY) + " " + args; }

// The content make-volumes.sh writes: "<name> line NNNNN\n" for lines first..last, cut or
// extended with zeros (truncate -s) to `size`.
std::string lines(const std::string& name, int first, int last, size_t size = std::string::npos) {
    // Rebuilds a fixture file's text the way the fixture script writes it, so each expected
    // content is computed here rather than stored.
    std::string text;
    char line[64];
    for (int k = first; k <= last; ++k) {
        // Each line is the name, " line ", the number zero-padded to five digits and a newline;
        // lines("readme", 1, 3) gives three 18-byte lines, 54 bytes in all.
        std::snprintf(line, sizeof line, "%s line %05d\n", name.c_str(), k);
        text += line;
    }
    // resize cuts or pads with zero bytes; lines("big", 1, 875, 14000) makes 875 lines of 15
    // bytes, 13125 bytes, then adds 875 zeros to reach 14000.
    if (size != std::string::npos) text.resize(size, '\0');
    return text;
}

// Reads the whole file into a string so that contents compare with == and show as text when they
// differ.
std::string fileText(const std::string& path) {
    const auto bytes = test::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// Each bare image must come out as exactly one JSON line: volume 0, the detected file system, the
// padded size text and start sector 0.
TEST(VolumesCli, BareVolumeOfEveryFileSystemIsListedAtSectorZero) {
    struct Case {
        const char* image;
        const char* fileSystem;
        const char* sizeText;
    };
    const Case cases[] = {
        {"ntfs-main.img", "NTFS", "12   MB"}, {"fat12-floppy.img", "FAT12", "1   MB"},  {"fat16.img", "FAT16", "4   MB"},
        {"fat32.img", "FAT32", "34   MB"},    {"exfat.img", "FAT64", "8   MB"},   {"ext2.img", "extX", "4   MB"},
        {"ext4.img", "extX", "8   MB"},       {"ext2-small.img", "extX", "0   MB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        const auto result = test::run(vdrec("volumes " + test::fixture(c.image) + " --json"));
        EXPECT_EQ(result.status, 0) << result.err;
        // sizeText is whole megabytes padded with spaces, so ext2-small, under 1 MiB, shows "0
        // MB".
        EXPECT_EQ(result.out, std::string(R"({"volume":"0","fileSystem":")") + c.fileSystem + R"(","sizeText":")" +
                                  c.sizeText + R"(","startSector":0})" + "\n");
        // An empty stderr means detection gave no warning for any of these images.
        EXPECT_EQ(result.err, "");
    }
}

// Recovers the whole floppy, then checks every listed file's bytes and its modification time.
TEST(VolumesCli, Fat12FloppyRecoversByteExactWithTimesAndLongNames) {
    test::TempDir out;
    const auto result = test::run(vdrec("recover " + test::fixture("fat12-floppy.img") + " --volume 0 --out " + out.path()));
    ASSERT_EQ(result.status, 0) << result.err;
    const struct {
        const char* path;
        std::string content;
        const char* modified;  // UTC, as FAT recorded it
    } files[] = {
        {"README.TXT", lines("readme", 1, 3), "2024-03-01 10:00:00"},
        {"Long file name example.txt", lines("long", 1, 40), "2024-03-02 11:30:00"},
        {"big.txt", lines("big", 1, 875, 14000), "2024-03-03 12:00:02"},
        {"Docs/Deeper/nested file.txt", lines("nested", 1, 10), "2024-03-04 09:02:00"},
        // Its chain fills a deleted file's cluster and jumps over WALL.TXT's.
        {"FRAG.TXT", lines("frag", 1, 60), "2024-03-05 08:10:00"},
        {"WALL.TXT", lines("wall", 1, 20), "2024-03-05 08:00:00"},
        // Deleted: its clusters still hold it, read as the ones that follow its first.
        {"removed later.txt", lines("gone", 1, 30), "2024-03-06 07:00:00"},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.path);
        const std::string path = out.file(f.path);
        const std::string saved = fileText(path);
        // Sizes are compared first so that a length mismatch is reported as two numbers; the
        // EXPECT_TRUE on the content only says whether the bytes match.
        EXPECT_EQ(saved.size(), f.content.size());
        EXPECT_TRUE(saved == f.content);
        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        char text[32];
        const time_t modified = info.st_mtime;
        // gmtime formats st_mtime in UTC whatever TZ is set to, matching the UTC times in the
        // table.
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", std::gmtime(&modified));
        EXPECT_STREQ(text, f.modified);
    }
}

// Forcing FAT16 must fail with exit status 1 and this exact message, while forcing FAT12 on the
// same start sector lists the files.
TEST(VolumesCli, Fat12IsNotReadAsFat16WhenForced) {
    // The cluster count makes it FAT12: read as FAT16 its chains would be nonsense.
    const auto result = test::run(vdrec("ls " + test::fixture("fat12-floppy.img") + " --start 0 --fs FAT16"));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "vdrec: Selected Drive is not in Fat16 Format\n");
    const auto forced = test::run(vdrec("ls " + test::fixture("fat12-floppy.img") + " --start 0 --fs FAT12"));
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_NE(forced.out.find("big.txt"), std::string::npos);
}

// Each volume must be listed with "0   MB" and still be recovered in full, one at sector 0 with no
// table and one at sector 64 behind an MBR.
TEST(VolumesCli, VolumesUnderOneMegabyteAreReadWhole) {
    struct Case {
        const char* image;
        const char* listing;
        const char* path;
        std::string content;
    };
    const Case cases[] = {
        {"ext2-small.img", R"({"volume":"0","fileSystem":"extX","sizeText":"0   MB","startSector":0})", "small.txt",
         lines("small", 1, 50)},
        {"fat12-mbr.img", R"({"volume":"0","fileSystem":"FAT12","sizeText":"0   MB","startSector":64})",
         "in a partition.txt", lines("part", 1, 30)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        const auto listed = test::run(vdrec("volumes " + test::fixture(c.image) + " --json"));
        EXPECT_EQ(listed.out, std::string(c.listing) + "\n");
        test::TempDir out;
        const auto saved = test::run(vdrec("recover " + test::fixture(c.image) + " --volume 0 --out " + out.path()));
        EXPECT_EQ(saved.status, 0) << saved.err;
        EXPECT_EQ(fileText(out.file(c.path)), c.content);
    }
}

// test::lines splits the output into rows; the GPT partition names appear as "name" and all three
// volumes come out in start-sector order.
TEST(VolumesCli, GptDiskOpensWithoutTheGptFlag) {
    const auto listed = test::run(vdrec("volumes " + test::fixture("gpt.img") + " --json"));
    EXPECT_EQ(test::lines(listed.out),
              (std::vector<std::string>{
                  R"({"volume":"0","fileSystem":"FAT32","sizeText":"34  MB","startSector":2048,"name":"EFI system partition"})",
                  R"({"volume":"1","fileSystem":"NTFS","sizeText":"3   MB","startSector":73728,"name":"Basic data partition"})",
                  R"({"volume":"2","fileSystem":"extX","sizeText":"2","startSector":81920,"name":"linuxdata"})"}));
    const auto files = test::run(vdrec("ls " + test::fixture("gpt.img") + " --volume 2"));
    EXPECT_EQ(files.status, 0) << files.err;
    EXPECT_NE(files.out.find("p4.txt"), std::string::npos);
}

TEST(VolumesCli, HfsPlusVolumeOfAnApplePartitionMapOpensFromTheStandardScan) {
    const auto listed = test::run(vdrec("volumes " + test::fixture("hfsplus.iso")));
    // The table's columns are padded to fixed widths, so this row is matched as one string, spaces
    // included.
    EXPECT_NE(listed.out.find("2        HFS+                           3   MB         156            HFSPLUS_Hybrid"),
              std::string::npos)
        << listed.out;
    const auto files = test::run(vdrec("ls " + test::fixture("hfsplus.iso") + " --volume 2"));
    EXPECT_EQ(files.status, 0) << files.err;
    EXPECT_NE(files.out.find("readme.txt"), std::string::npos);
}

// Each case recovers one logical volume into a fresh directory and compares one file byte for
// byte.
TEST(VolumesCli, LogicalVolumesOfEveryLayoutRecoverByteExact) {
    // tests/fixtures/make-lvm.sh: linear on one physical volume, striped over two in 64 KiB
    // chunks, and two segments on two physical volumes.
    const struct {
        const char* volume;
        const char* path;
        std::string content;
    } cases[] = {
        {"1", "linear.txt", lines("linear", 1, 200)},
        {"1", "folder/deep.txt", lines("deep", 1, 5)},
        {"2", "STRIPED.TXT", lines("striped", 1, 100000, 3000000)},
        {"3", "across.txt", lines("twoseg", 1, 150000, 2500000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        test::TempDir out;
        const auto result = test::run(vdrec("recover " + test::fixture("lvm.img") + " --volume " + c.volume + " --out " +
                                            out.path()));
        ASSERT_EQ(result.status, 0) << result.err;
        const std::string saved = fileText(out.file(c.path));
        EXPECT_EQ(saved.size(), c.content.size());
        // EXPECT_TRUE keeps a failure from printing megabytes of content; the size check above
        // gives the numbers.
        EXPECT_TRUE(saved == c.content);
    }
}

// The copy has one 512-byte sector zeroed, and listing volume 2 must then fail with a message
// naming the physical volume and volume group.
TEST(VolumesCli, AnIncompleteLogicalVolumeIsRefusedNamingTheMissingPhysicalVolume) {
    auto image = test::readFile(test::fixture("lvm.img"));
    // (22528 + 1) * 512 is byte 11534848, the start of sector 22529; only the copy in the
    // temporary directory is changed.
    std::fill_n(image.begin() + (22528 + 1) * 512, 512, 0);
    test::TempDir dir;
    test::writeFile(dir.file("lvm.img"), image);
    const auto result = test::run(vdrec("ls " + dir.file("lvm.img") + " --volume 2"));
    EXPECT_EQ(result.status, 1);
    // Only the first line of stderr is checked, and stdout must stay empty.
    EXPECT_EQ(test::lines(result.err).front(),
              "vdrec: Physical volume 4c564d-3270-7630-3100-0000-0000-000000 of volume group vgdata is missing.");
    EXPECT_EQ(result.out, "");
}

}  // namespace
}  // namespace vdrec::cli
