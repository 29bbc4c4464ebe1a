// The XFS commands on the v5 volume of tests/fixtures/make-xfs.sh: selecting it by name,
// listing with times and mode bits, saving byte-exact, a link that cannot be read exactly, and a
// v4 copy whose log is on another device; a root volume in LVM2 in GPT as RHEL lays it out.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "support/test_support.h"

namespace vdrec::cli {
namespace {

std::string vdrec(const std::string& command, const std::string& args) {
    return std::string(VDREC_BINARY) + " " + command + " " + test::fixture("xfs.img") + " " + args;
}

TEST(XfsCli, TheVolumeListNamesItAndFsSelectsIt) {
    const auto volumes = test::run(std::string(VDREC_BINARY) + " volumes " + test::fixture("xfs.img"));
    ASSERT_EQ(volumes.status, 0) << volumes.err;
    EXPECT_NE(volumes.out.find(" XFS "), std::string::npos) << volumes.out;
    setenv("TZ", "UTC", 1);
    const auto listed = test::run(vdrec("ls", "--start 0 --fs XFS --json"));
    ASSERT_EQ(listed.status, 0) << listed.err;
    // Its creation time is when the fixture was made; access and modification times were set.
    const std::string line = test::lines(listed.out).front();
    EXPECT_EQ(
        line.rfind(R"({"path":"hello.txt","name":"hello.txt","type":"file","deleted":false,"size":15,"created":")", 0),
        0u)
        << line;
    const std::string tail =
        R"(","accessed":"03/04/2024  05:06 AM","modified":"03/04/2024  05:06 AM","attributes":"-OR-GR-UW-UR"})";
    EXPECT_TRUE(line.size() > tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0) << line;
    const auto found = test::run(vdrec("search", "--volume 0 1999"));
    ASSERT_EQ(found.status, 0) << found.err;
    EXPECT_NE(found.out.find("node/a-longer-name-in-a-node-folder-1999"), std::string::npos) << found.out;
}

TEST(XfsCli, RecoversFilesByteExactAndSaysWhichLinkIsShort) {
    struct Case {
        const char* path;
        const char* sha256;
        long size;
    };
    const Case cases[] = {
        {"hello.txt", "21d9fc5591e22caa6bbb958ff4d30246e9ce06f24d280264ac463417db31071c", 15},
        {"fragmented.bin", "8625a7888ee92c2a4414acac892e211b299d3f142a186c40164c36c5a2e8dd55", 819200},
        {"sparse.bin", "768d0359fd8731107fa5019f876bea380c837f5fc7c6891ca926cd741e33748a", 2097152},
        {"prealloc.bin", "67c937c275639f98c340eacf2bdfa56d2c9e5da52879d42df7253c7e0e686b82", 77824},
    };
    test::TempDir out;
    const auto result = test::run(vdrec("recover", "--volume 0 --out " + out.path()));
    // "long" was written by mkfs without the header its block needs: reported, never passed as whole.
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("long"), std::string::npos) << result.err;
    for (const Case& c : cases) {
        struct stat info {};
        ASSERT_EQ(::stat(out.file(c.path).c_str(), &info), 0) << c.path;
        EXPECT_EQ(info.st_size, c.size) << c.path;
        EXPECT_EQ(test::sha256(out.file(c.path)), c.sha256) << c.path;
    }
    struct stat info {};
    ASSERT_EQ(::stat(out.file("sparse.bin").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtime, 1709528767);
    EXPECT_LT(info.st_blocks * 512, 2097152);  // its hole stays a hole
}

TEST(XfsCli, AnXfsLogicalVolumeInsideGptIsListedAndRecovered) {
    const std::string disk = test::fixture("xfs-lvm.img");
    const auto volumes = test::run(std::string(VDREC_BINARY) + " volumes " + disk);
    ASSERT_EQ(volumes.status, 0) << volumes.err;
    const auto rows = test::lines(volumes.out);
    ASSERT_EQ(rows.size(), 3u) << volumes.out;
    EXPECT_EQ(rows[2].rfind("1        XFS ", 0), 0u) << rows[2];
    EXPECT_NE(rows[2].find(" 4096 "), std::string::npos) << rows[2];
    EXPECT_NE(rows[2].find("rhel/root"), std::string::npos) << rows[2];
    test::TempDir out;
    const auto result = test::run(std::string(VDREC_BINARY) + " recover " + disk + " --volume 1 --out " + out.path());
    ASSERT_EQ(result.status, 0) << result.err;
    std::string notes;
    char line[32];
    for (int k = 1; k <= 400; ++k) {
        std::snprintf(line, sizeof line, "notes line %05d\n", k);
        notes += line;
    }
    const auto saved = test::readFile(out.file("home/user/notes.txt"));
    EXPECT_TRUE(std::string(saved.begin(), saved.end()) == notes);
    const auto hostname = test::readFile(out.file("etc/hostname"));
    EXPECT_EQ(std::string(hostname.begin(), hostname.end()), "rhel-vm\n");
}

TEST(XfsCli, AVolumeWithItsLogOnAnotherDeviceIsRefusedByName) {
    auto bytes = test::readFile(test::fixture("xfs-v4.img"));
    std::fill(bytes.begin() + 48, bytes.begin() + 56, 0);  // no internal log: it is on another device
    test::TempDir dir;
    test::writeFile(dir.file("external-log.img"), bytes);
    const auto result =
        test::run(std::string(VDREC_BINARY) + " ls " + dir.file("external-log.img") + " --start 0 --fs XFS");
    EXPECT_EQ(result.status, 1);
    EXPECT_NE((result.out + result.err).find("log on a separate device"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace vdrec::cli
