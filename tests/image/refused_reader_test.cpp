// A file that begins with the signature of a container vdrec cannot read is refused by the
// format's name; it is never read as a raw disk, where its own structures would pass for the disk's.

#include <gtest/gtest.h>

#include <cstring>

#include "image/image_kind.h"
#include "image/refused_reader.h"
#include "image/wizard_state.h"
#include "platform/recording_sink.h"
#include "support/test_support.h"

namespace vdrec::image {
namespace {

struct Case {
    const char* name;
    size_t offset;
    std::string_view signature;
    const char* format;  // as the message names it
};

const Case kCases[] = {
    {"aff", 0, std::string_view("AFF10\r\n\0", 8), "an AFF forensic image"},
    {"cowd", 0, "COWD", "a VMware ESX sparse disk (COWD)"},
    {"qed", 0, std::string_view("QED\0", 4), "a QEMU enhanced disk (QED)"},
    {"luks", 0, "LUKS\xba\xbe", "a LUKS encrypted volume (its key is needed to read it)"},
    {"xz", 0, std::string_view("\xfd" "7zXZ\0", 6), "an xz-compressed file (decompress it first)"},
    {"gzip", 0, "\x1f\x8b\x08", "a gzip-compressed file (decompress it first)"},
    {"ova", 257, "ustar", "a tar archive such as an OVA (extract the disk image first)"},
};

std::string writeImage(const test::TempDir& dir, const Case& c) {
    std::vector<uint8_t> bytes(64 * 1024, 0x5A);
    std::memcpy(bytes.data() + c.offset, c.signature.data(), c.signature.size());
    const std::string path = dir.file(std::string(c.name) + ".img");
    test::writeFile(path, bytes);
    return path;
}

TEST(RefusedReader, KnownContainersAreRefusedByNameAndNeverReadAsRaw) {
    test::TempDir dir;
    for (const Case& c : kCases) {
        const std::string path = writeImage(dir, c);
        EXPECT_EQ(detectImageKind(path), ImageKind::Unsupported) << c.name;
        WizardState state;
        platform::RecordingSink sink;
        state.reader = makeReader(ImageKind::Unsupported, state, sink);
        EXPECT_FALSE(state.reader->open(path)) << c.name;
        EXPECT_TRUE(state.reader->refused()) << c.name;
        EXPECT_EQ(sink.messages(), std::vector<std::string>{unreadableContainerMessage(path, c.format)}) << c.name;
    }
}

TEST(RefusedReader, AnAppleDiskImageIsToldByItsTrailer) {
    test::TempDir dir;
    std::vector<uint8_t> bytes(64 * 1024, 0);
    std::memcpy(bytes.data() + bytes.size() - 512, "koly", 4);
    test::writeFile(dir.file("disk.dmg"), bytes);
    EXPECT_EQ(detectImageKind(dir.file("disk.dmg")), ImageKind::Unsupported);
    bytes[bytes.size() - 512] = 0;
    test::writeFile(dir.file("disk.dmg"), bytes);
    EXPECT_EQ(detectImageKind(dir.file("disk.dmg")), ImageKind::Raw);
}

TEST(RefusedReader, CommandsExitOneNamingTheFormat) {
    test::TempDir dir;
    const std::string path = writeImage(dir, kCases[0]);
    for (const std::string command : {"info", "volumes"}) {
        const auto result = test::run(std::string(VDREC_BINARY) + " " + command + " " + path);
        EXPECT_EQ(result.status, 1) << command;
        EXPECT_EQ(result.err, "vdrec: " + unreadableContainerMessage(path, kCases[0].format) + "\n") << command;
        EXPECT_EQ(result.out, "") << command;
    }
}

}  // namespace
}  // namespace vdrec::image
