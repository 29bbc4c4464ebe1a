// qcow2, split raw and EWF images through the command line: exports byte for byte as qemu-img and ewfexport
// read them, the FAT volume inside listed as from the raw disk, and refusals with exit 1.

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.h"

namespace vdrec::cli {
namespace {

// Runs vdrec on qcow2, split raw and EWF containers from the command line. Exports are compared by
// SHA-256, either with the raw disk the fixtures share or with hashes recorded for the chain
// children and the snapshot image. The FAT volume inside each container must list byte for byte
// like pattern.raw, and info must show snapshots, parents and stored hashes. Images that cannot be
// read must exit with status 1 and a reason on stderr. Each call joins the binary path and the
// arguments with one space, for the shell.
std::string vdrec(const std::string& args) { return std::string(VDREC_BINARY) + " " + args; }

// SHA-256 of what `qemu-img convert -O raw` made of the chain children and of the snapshot image's current
// disk (make-qcow2.sh compares them with the expected writes).
constexpr const char* kChildSha256 = "335de8817ac6e70aaa23e5c96ce692c540dab56016a5578ea212a1ea460b0ce4";
// This is the hash of the snapshot image's current disk. With --snapshot before, the export must
// equal pattern.raw instead.
constexpr const char* kSnapshotsSha256 = "e020fd645ecab185843c214b1b916921b3138a589c7550476e77e35396c77555";

TEST(ContainerCli, ExportIsByteForByteWhatQemuImgAndEwfexportRead) {
    // Most images hold the same disk as pattern.raw, so its hash is the expected value for them.
    const std::string pattern = test::sha256(test::fixture("pattern.raw"));
    const struct {
        const char* image;
        const char* options;
        std::string sha256;
    } cases[] = {{"pattern.qcow2", "", pattern},
                 {"pattern-v2.qcow2", "", pattern},
                 {"pattern-zlib.qcow2", "", pattern},
                 {"pattern-zstd.qcow2", "", pattern},
                 {"pattern-l2ext.qcow2", "", pattern},
                 {"pattern-data.qcow2", "", pattern},
                 {"child.qcow2", "", kChildSha256},
                 {"child-raw.qcow2", "", kChildSha256},
                 {"child-l2ext.qcow2", "", kChildSha256},
                 {"snapshots.qcow2", "", kSnapshotsSha256},
                 {"snapshots.qcow2", "--snapshot before", pattern},
                 {"split.raw.001", "", pattern},
                 {"letters.raw.aa", "", pattern},
                 {"pattern.E01", "", pattern},
                 {"pattern-segments.E01", "", pattern}};
    for (const auto& c : cases) {
        test::TempDir dir;
        // Options go after the folder; when they are empty, the trailing space is harmless to the
        // shell. The export is always named after the image plus ".img", whatever the options.
        const auto result = test::run(vdrec("export " + test::fixture(c.image) + " " + dir.path() + " " + c.options));
        ASSERT_EQ(result.status, 0) << c.image << ": " << result.err;
        EXPECT_EQ(test::sha256(dir.file(std::string(c.image) + ".img")), c.sha256) << c.image << " " << c.options;
    }
}

TEST(ContainerCli, TheFatVolumeInsideListsAsFromTheRawDisk) {
    // The raw disk's listing is the reference, and it must mention lorem.txt so that an empty
    // listing cannot make the comparison pass.
    const auto raw = test::run(vdrec("ls " + test::fixture("pattern.raw") + " --volume 0 -r --json"));
    ASSERT_EQ(raw.status, 0) << raw.err;
    ASSERT_NE(raw.out.find("lorem.txt"), std::string::npos);
    // The whole JSON output is compared, so sizes, times and notes must all match whether the
    // volume is read through zstd compression, a parent chain, split segments or EWF.
    for (const char* image : {"pattern-zstd.qcow2", "child.qcow2", "split.raw.001", "pattern.E01"}) {
        const auto listed = test::run(vdrec("ls " + test::fixture(image) + " --volume 0 -r --json"));
        EXPECT_EQ(listed.status, 0) << image << ": " << listed.err;
        EXPECT_EQ(listed.out, raw.out) << image;
    }
}

TEST(ContainerCli, InfoShowsSnapshotsChainAndStoredHashes) {
    const auto snapshots = test::run(vdrec("info " + test::fixture("snapshots.qcow2") + " --json"));
    EXPECT_EQ(snapshots.status, 0) << snapshots.err;
    // Each snapshot is listed as its id and name in one string.
    EXPECT_NE(snapshots.out.find("\"snapshots\":[\"1 before\",\"2 after\"]"), std::string::npos) << snapshots.out;

    const auto child = test::run(vdrec("info " + test::fixture("child.qcow2")));
    EXPECT_EQ(child.status, 0) << child.err;
    // Text info names the disk and its parent by their full paths.
    EXPECT_NE(child.out.find("Disk: " + test::fixture("child.qcow2") + "\n"), std::string::npos) << child.out;
    EXPECT_NE(child.out.find("Parent: " + test::fixture("pattern.qcow2") + "\n"), std::string::npos) << child.out;

    const auto ewf = test::run(vdrec("info " + test::fixture("pattern.E01")));
    EXPECT_EQ(ewf.status, 0) << ewf.err;
    // 67108864 bytes is 64 MiB. The MD5 is the hash stored in the EWF image, and it is printed on
    // the line after the size.
    EXPECT_NE(ewf.out.find("Media size: 67108864 bytes\nMD5: 430be9e80bb1076a6f4ab5c759596640\n"), std::string::npos)
        << ewf.out;
}

TEST(ContainerCli, RefusedImagesExitWithTheirReason) {
    test::TempDir out;
    const struct {
        std::string args;
        std::string says;
    } cases[] = {
        {"volumes " + test::fixture("encrypted-luks.qcow2"), "encrypted with LUKS"},
        {"info " + test::fixture("version1.qcow"), "a qcow image of version 1"},
        {"export " + test::fixture("orphan.qcow2") + " " + out.path(), "\"orphan-parent.qcow2\""},
        {"volumes " + test::fixture("snapshots.qcow2") + " --snapshot nosuch", "no snapshot with the name or id"},
        {"volumes " + test::fixture("pattern.vdi") + " --snapshot 1",
         "is not a qcow2 image and holds no internal snapshot"},
    };
    for (const auto& c : cases) {
        const auto result = test::run(vdrec(c.args));
        EXPECT_EQ(result.status, 1) << c.args;
        // Only a substring of stderr is checked. The orphan case expects the missing parent's file
        // name in quotes.
        EXPECT_NE(result.err.find(c.says), std::string::npos) << c.args << ": " << result.err;
    }
    // The missing parent given by hand.
    const auto given =
        test::run(vdrec("info " + test::fixture("orphan.qcow2") + " --parent " + test::fixture("pattern.raw")));
    // With --parent pointing at a raw disk, the orphan image opens and info exits 0.
    EXPECT_EQ(given.status, 0) << given.err;
}

}  // namespace
}  // namespace vdrec::cli
