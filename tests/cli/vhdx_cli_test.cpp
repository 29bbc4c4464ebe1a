// VHDX images through the command line: exports byte for byte as qemu reads them, and the FAT16
// volume inside one listed and saved as from the raw disk.

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace vdrec::cli {
namespace {

std::string vdrec(const std::string& args) { return std::string(VDREC_BINARY) + " " + args; }

TEST(VhdxCli, ExportsEachImageAsQemuReadsIt) {
    const struct {
        const char* image;
        const char* raw;  // qemu-img convert -O raw of the image (of its replayed copy for the log)
    } cases[] = {{"pattern.vhdx", "pattern.raw"},
                 {"pattern-32m.vhdx", "pattern.raw"},
                 {"pattern-fixed.vhdx", "pattern.raw"},
                 {"vhdx-log.vhdx", "vhdx-log.raw"}};
    for (const auto& c : cases) {
        test::TempDir dir;
        const auto result = test::run(vdrec("export " + test::fixture(c.image) + " " + dir.path()));
        EXPECT_EQ(result.status, 0) << c.image << "\n" << result.err;
        EXPECT_EQ(test::readFile(dir.file(std::string(c.image) + ".img")), test::readFile(test::fixture(c.raw)))
            << c.image;
    }
}

TEST(VhdxCli, ListsAndSavesTheVolumeInsideAsFromTheRawDisk) {
    const auto fromVhdx = test::run(vdrec("ls " + test::fixture("pattern.vhdx") + " --volume 0"));
    const auto fromRaw = test::run(vdrec("ls " + test::fixture("pattern.raw") + " --volume 0"));
    EXPECT_EQ(fromVhdx.status, 0) << fromVhdx.err;
    EXPECT_NE(fromVhdx.out.find("lorem.txt"), std::string::npos);
    EXPECT_EQ(fromVhdx.out, fromRaw.out);

    test::TempDir dir;
    const auto saved = test::run(vdrec("recover " + test::fixture("pattern.vhdx") + " --volume 0 --out " + dir.path()));
    EXPECT_EQ(saved.status, 0) << saved.err;
    const auto hello = test::readFile(dir.file("HELLO.TXT"));
    EXPECT_EQ(std::string(hello.begin(), hello.end()), "Hello from pattern.raw\n");
    EXPECT_EQ(test::readFile(dir.file("lorem.txt")).size(), 3040u);
}

}  // namespace
}  // namespace vdrec::cli
