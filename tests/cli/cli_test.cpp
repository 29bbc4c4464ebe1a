// The vdrec command line as users and scripts see it: output, JSON lines and exit statuses.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <tuple>

#include "support/test_support.h"
#include "volumes/partition.h"
#include "volumes/volume_extent.h"

namespace vdrec::cli {
namespace {

// Runs the vdrec binary and checks what users and scripts see: exact JSON lines on stdout,
// messages on stderr that begin with "vdrec: ", and exit status 0 for success, 1 for refusals and
// failures, and 2 for usage errors. When a test needs a renamed, zeroed or patched image, it
// copies the fixture into a temporary folder, so the shared fixtures stay as they are. The helper
// joins the binary path and the argument string with one space. test::run passes the whole command
// to a shell, as the "cd ... &&" command below relies on, so the shell splits and quotes the
// arguments.
std::string vdrec(const std::string& args) { return std::string(VDREC_BINARY) + " " + args; }

TEST(Cli, VolumesJsonPrintsOneObjectPerVolume) {
    // mbr-ext.img holds four volumes, and each becomes one line in table order. The volume index
    // is a string, the start sector is a number, and the size text is compared character for
    // character, padding included.
    const auto result = test::run(vdrec("volumes " + test::fixture("mbr-ext.img") + " --json"));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              "{\"volume\":\"0\",\"fileSystem\":\"NTFS\",\"sizeText\":\"4   MB\",\"startSector\":2048}\n"
              "{\"volume\":\"1\",\"fileSystem\":\"FAT16\",\"sizeText\":\"4   MB\",\"startSector\":12288}\n"
              "{\"volume\":\"2\",\"fileSystem\":\"extX\",\"sizeText\":\"3   MB\",\"startSector\":22528}\n"
              "{\"volume\":\"3\",\"fileSystem\":\"NTFS\",\"sizeText\":\"3   MB\",\"startSector\":30720}\n");
    EXPECT_EQ(result.err, "");
}

TEST(Cli, VolumesTextShowsTheFourColumns) {
    const auto result = test::run(vdrec("volumes " + test::fixture("gpt.img") + " --gpt"));
    EXPECT_EQ(result.status, 0) << result.err;
    // Without --json the output is a text table. Only its headers and one start sector are
    // checked, so column widths can change without breaking this test.
    EXPECT_NE(result.out.find("VOLUME"), std::string::npos);
    EXPECT_NE(result.out.find("START_SECTOR"), std::string::npos);
    EXPECT_NE(result.out.find("73728"), std::string::npos);
}

TEST(Cli, AGptEntryIsListedAndOpenedByWhatItsVolumeHolds) {
    // Entry 4, named "linuxdata" with the type "Linux filesystem", holds ext4.
    const auto listed = test::run(vdrec("volumes " + test::fixture("gpt.img") + " --gpt --json"));
    ASSERT_EQ(listed.status, 0) << listed.err;
    // Volume numbers are positions in the listing, not table entry numbers. Entry 4 of the GPT
    // appears as volume "2", and the same number selects it for ls.
    EXPECT_NE(listed.out.find("{\"volume\":\"2\",\"fileSystem\":\"extX\""), std::string::npos) << listed.out;
    const auto opened = test::run(vdrec("ls " + test::fixture("gpt.img") + " --gpt --volume 2"));
    EXPECT_EQ(opened.status, 0) << opened.err;
    EXPECT_NE(opened.out.find("p4.txt"), std::string::npos) << opened.out;
}

TEST(Cli, AFileSystemForcedOnAVolumeThatHoldsAnotherIsRefused) {
    struct Case {
        const char* image;
        const char* selection;
        const char* message;
    } cases[] = {
        {"ntfs-main.img", "--start 0 --fs EXTX", "The selected volume holds no ext2, ext3 or ext4 file system."},
        {"mbr-ext.img", "--start 22528 --fs NTFS", "The selected volume holds no NTFS file system."},
        {"ext4.img", "--start 0 --fs HFS+", "The selected volume holds no HFS+ file system."},
        {"ext4.img", "--start 0 --fs FAT32", "Selected Drive is not in Fat32 Format"},
        {"ext4.img", "--start 0 --fs FAT64", "Selected Drive is not in exFat Format"},
    };
    // Each case forces a file system that the volume does not hold. The run must fail with status
    // 1, print nothing on stdout and write exactly one stderr line. As its message shows, FAT64 is
    // the option that selects exFAT.
    for (const Case& c : cases) {
        const auto result = test::run(vdrec("ls " + test::fixture(c.image) + " " + c.selection));
        EXPECT_EQ(result.status, 1) << c.image << " " << c.selection;
        EXPECT_EQ(result.err, std::string("vdrec: ") + c.message + "\n") << c.image << " " << c.selection;
        EXPECT_EQ(result.out, "") << c.image << " " << c.selection;
    }
}

TEST(Cli, VolumesOfAContainerUseTheReaderItsContentNamesWhateverItsName) {
    test::TempDir dir;
    // The copies give a VHD the name disk.bin and a VDI the name disk.img, so a reader chosen by
    // extension would pick wrongly. All three containers hold the same FAT16 volume at sector
    // 2048.
    std::filesystem::copy_file(test::fixture("pattern-dynamic.vhd"), dir.file("disk.bin"));
    std::filesystem::copy_file(test::fixture("pattern.vdi"), dir.file("disk.img"));
    for (const std::string& image : {test::fixture("pattern.vmdk"), dir.file("disk.bin"), dir.file("disk.img")}) {
        const auto result = test::run(vdrec("volumes " + image + " --json"));
        EXPECT_EQ(result.status, 0) << image << "\n" << result.err;
        EXPECT_EQ(result.out,
                  "{\"volume\":\"0\",\"fileSystem\":\"FAT16\",\"sizeText\":\"4   MB\",\"startSector\":2048}\n")
            << image;
    }
}

TEST(Cli, AnAdvancedScanThatFindsNoVolumeSaysSoAndFails) {
    // A disk of zeros holds no file system.
    test::TempDir dir;
    // 1 << 20 zero bytes is 1 MiB, or 2048 sectors of 512 bytes, with no boot sector or file
    // system anywhere for the scan to find.
    test::writeFile(dir.file("zeros.img"), std::vector<uint8_t>(1 << 20, 0));
    const auto result = test::run(vdrec("volumes " + dir.file("zeros.img") + " --advanced"));
    // Finding nothing counts as a failure with status 1. A disk with no partition table, read by
    // the standard listing, exits 0 instead.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "vdrec: The advanced scan found no volume of a file system vdrec reads in the sectors it searched.\n");
}

TEST(Cli, AdvancedScanHonoursItsRange) {
    const auto result =
        test::run(vdrec("volumes " + test::fixture("mbr-ext.img") + " --advanced --from 10240 --to 20000 --json"));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "{\"volume\":\"0\",\"fileSystem\":\"FAT16\",\"sizeText\":\"4  MB\",\"startSector\":12288}\n");
}

// mbr-ext.img with its first slot's start and sector count replaced.
std::string patchedMbrExt(const test::TempDir& dir, uint32_t start, uint32_t count) {
    // Each call reads the unchanged fixture and overwrites disk.img in the given folder, so a
    // folder holds one patched image at a time.
    auto image = test::readFile(test::fixture("mbr-ext.img"));
    // The MBR partition table starts at byte 446. Bytes 8 and 12 of an entry hold its starting LBA
    // and its sector count as little-endian 32-bit values, so only the first slot is rewritten.
    test::putLe32(image, 446 + 8, start);
    test::putLe32(image, 446 + 12, count);
    test::writeFile(dir.file("disk.img"), image);
    return dir.file("disk.img");
}

TEST(Cli, VolumesOfADiskWithoutATableSayWhereToLookInstead) {
    auto image = test::readFile(test::fixture("mbr-ext.img"));
    // Byte 510 is the first byte of the MBR's 0x55 0xAA boot signature. Clearing it leaves the
    // partition entries in place but stops the sector from reading as an MBR.
    image[510] = 0;
    test::TempDir dir;
    test::writeFile(dir.file("disk.img"), image);
    const auto result = test::run(vdrec("volumes " + dir.file("disk.img") + " --json"));
    // A disk with no table is not an error: the run exits 0, prints no JSON lines, and puts the
    // kNoPartitionTable text on stderr.
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "vdrec: " + std::string(volumes::kNoPartitionTable) + "\n");
    const auto advanced = test::run(vdrec("volumes " + dir.file("disk.img") + " --advanced --json"));
    // The advanced scan does not need the table and still finds the volume at sector 2048 by its
    // content.
    EXPECT_NE(advanced.out.find("\"startSector\":2048"), std::string::npos);
}

TEST(Cli, VolumeStartingPastTheDiskEndIsRefusedAtOnce) {
    test::TempDir dir, out;
    // 0xFFFFFF00 is sector 4294967040, far beyond the fixture, and 0xFFFFFFFF is the largest count
    // an MBR entry can hold.
    const std::string disk = patchedMbrExt(dir, 0xFFFFFF00, 0xFFFFFFFF);
    const auto listed = test::run(vdrec("volumes " + disk + " --json"));
    // The listing still reports the slot with its start sector, but shows the size text "past disk
    // end" in place of a size.
    EXPECT_NE(
        listed.out.find(R"({"volume":"0","fileSystem":"NTFS","sizeText":"past disk end","startSector":4294967040})"),
        std::string::npos)
        << listed.out;
    // Every command that would open the volume refuses it with the same message. The last two show
    // that a start given by hand with --start follows the same rule, also when --end (8589934080,
    // twice the start) needs more than 32 bits.
    const std::string commands[] = {
        "ls " + disk + " --volume 0",
        "recover " + disk + " --volume 0 --out " + out.path(),
        "anchors " + disk + " --volume 0",
        "search " + disk + " --volume 0 txt",
        "ls " + test::fixture("mbr-ext.img") + " --start 49152 --fs NTFS",
        "ls " + test::fixture("mbr-ext.img") + " --start 4294967040 --fs NTFS --end 8589934080",
    };
    for (const auto& command : commands) {
        const auto result = test::run(vdrec(command));
        EXPECT_EQ(result.status, 1) << command;
        EXPECT_EQ(result.err, "vdrec: " + std::string(volumes::kVolumePastDiskEnd) + "\n") << command;
    }
}

TEST(Cli, VolumeRunningPastTheDiskEndIsReadUpToItsLastSector) {
    test::TempDir dir;
    // The volume starts at its real place, sector 2048, but claims 0xFFFFFFFF sectors, so it ends
    // long after the disk does.
    const std::string disk = patchedMbrExt(dir, 2048, 0xFFFFFFFF);
    const auto listed = test::run(vdrec("ls " + disk + " --volume 0 --json"));
    EXPECT_EQ(listed.status, 0) << listed.err;
    // Its files still list, so the volume is read up to the disk's last sector instead of being
    // refused.
    EXPECT_NE(listed.out.find(R"("path":"p1.txt")"), std::string::npos);
    // The anchor search goes on to the disk's end, past the volume's own MFT to those of the
    // two NTFS volumes behind it, and no further.
    const auto anchors = test::run(vdrec("anchors " + disk + " --volume 0 --max 9 --json"));
    EXPECT_EQ(anchors.status, 0) << anchors.err;
    // MFTs at cluster 4 of each NTFS volume (fsstat), counted from volume 0's start at 2048.
    EXPECT_EQ(anchors.out,
              "{\"index\":0,\"text\":\"MFT_ENTRY:0\",\"sector\":32}\n"
              "{\"index\":1,\"text\":\"MFT_ENTRY:1\",\"sector\":28704}\n"
              "{\"index\":2,\"text\":\"MFT_ENTRY:2\",\"sector\":34848}\n");
}

// The data held is the 16 blocks of 2 MiB the VHD allocates, as `qemu-img map` counts them.
TEST(Cli, InfoJsonPrintsTheHeaderFacts) {
    // Written out whole, with no holes: data held is then all the disk's 16 allocated blocks, where
    // the file unpacked from its fixture keeps holes inside them as its file system allows.
    test::TempDir dir;
    const std::string image = dir.file("pattern-dynamic.vhd");
    test::writeFile(image, test::readFile(test::fixture("pattern-dynamic.vhd")));
    // info --json prints one object of header facts. dataHeldBytes is 33554432, or 32 MiB, which
    // is the 16 blocks of 2 MiB out of a 64 MB disk.
    const auto result = test::run(vdrec("info " + image + " --json"));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              "{\"kind\":\"vhd\",\"fileFormatVersion\":\"65536\",\"sectorsPerTrack\":\"255\",\"heads\":\"16\","
              "\"cylinders\":\"65535\",\"sizeOfHddMB\":64,\"maximumTableEntries\":32,\"dataHeldBytes\":33554432}\n");
    const auto text = test::run(vdrec("info " + image));
    // The text form gives the same count in MB and as a share of the disk: 32 of 64 MB is 50.0%.
    EXPECT_NE(text.out.find("\nData held: 32 MB (50.0% of the disk)\n"), std::string::npos) << text.out;
}

TEST(Cli, ExportWritesTheRawDiskIntoTheFolder) {
    test::TempDir dir;
    const auto result = test::run(vdrec("export " + test::fixture("pattern.vdi") + " " + dir.path()));
    EXPECT_EQ(result.status, 0) << result.err;
    // The export is placed in the folder and named after the image with ".img" appended. Its path
    // is the only thing on stdout, so a script can read it directly.
    EXPECT_EQ(result.out, dir.file("pattern.vdi.img") + "\n");
    // A VDI that holds pattern.raw must export to exactly those bytes.
    EXPECT_EQ(test::readFile(dir.file("pattern.vdi.img")), test::readFile(test::fixture("pattern.raw")));
}

TEST(Cli, ExportOfARelativePathIsNamedAfterTheImage) {
    test::TempDir dir;
    std::filesystem::copy_file(test::fixture("pattern-dynamic.vhd"), dir.file("disk.vhd"));
    std::filesystem::create_directory(dir.file("out"));
    // The command runs in a shell, so cd sets the folder that the relative arguments are resolved
    // against.
    const auto result = test::run("cd " + dir.path() + " && " + vdrec("export disk.vhd out"));
    EXPECT_EQ(result.status, 0) << result.err;
    // The printed path is built from the folder argument as it was given, so it stays relative.
    EXPECT_EQ(result.out, "out/disk.vhd.img\n");
    EXPECT_EQ(test::readFile(dir.file("out/disk.vhd.img")), test::readFile(test::fixture("pattern.raw")));
}

TEST(Cli, FailuresAndUsageErrorsHaveTheirExitStatus) {
    struct Case {
        std::string args;
        int status;
        std::string errStart;
    } cases[] = {
        {"volumes /nonexistent.img", 1, "vdrec: Please select valid path to continue the recovery process.\n"},
        {"volumes", 2, ""},
        {"volumes " + test::fixture("mbr-ext.img") + " --from 5", 2, ""},
        {"frobnicate", 2, ""},
        {"export " + test::fixture("pattern.raw") + " /nonexistent-folder", 1, "vdrec: Please choose a folder.\n"},
    };
    // Status 1 marks an understood failure and comes with one stderr line. Status 2 marks a usage
    // error: a missing image, --from without --advanced, or an unknown command. For usage errors
    // only the status is compared, not stderr.
    for (const auto& c : cases) {
        const auto result = test::run(vdrec(c.args));
        EXPECT_EQ(result.status, c.status) << c.args << "\n" << result.err;
        if (!c.errStart.empty()) {
            EXPECT_EQ(result.err, c.errStart) << c.args;
        }
    }
}

// What a listing notes beside an entry: which guess a removed file's data rests on, that its
// first cluster or its inode is another file's now, that "created" is a change time.
TEST(EntryNotesCli, JsonListingsSayWhatARemovedFilesDataRestsOn) {
    // Each case names an entry and the exact ending of its JSON line, which holds the notes that
    // follow the attributes.
    const struct {
        const char* image;
        const char* selection;
        const char* path;
        const char* notes;  // the line's end, after "attributes"
    } cases[] = {
        {"fat16-around.img", "--start 0 --fs FAT16", "\xEF\xBF\xA5ROUND.TXT", R"(,"recovery":"free clusters"})"},
        {"fat16-around.img", "--start 0 --fs FAT16", "\xEF\xBF\xA5LD.TXT", R"(,"overwritten":true})"},
        {"fat16-around.img", "--start 0 --fs FAT16", "LIVE.TXT", R"("attributes":"-A"})"},
        {"fat32-around.img", "--start 0 --fs FAT32", "\xEF\xBF\xA5ROUND.TXT", R"(,"recovery":"free clusters"})"},
        {"exfat-around.img", "--start 0 --fs FAT64", "AROUND.TXT", R"(,"recovery":"free clusters"})"},
        {"exfat-around.img", "--start 0 --fs FAT64", "OLD.TXT", R"(,"overwritten":true})"},
        {"exfat-deleted.img", "--start 0 --fs FAT64", "Trip/itinerary.txt", R"(,"recovery":"contiguous"})"},
        {"ext2-removed.img", "--start 0 --fs extX", "old.txt",
         R"("created":"","accessed":"","modified":"","attributes":"","inodeReused":true,"createdIsChangeTime":true})"},
        {"ext2-removed.img", "--start 0 --fs extX", "Trip/Day1/photos.bin",
         R"("-OR-GR-UW-UR","recovery":"inode","createdIsChangeTime":true})"},
        {"ext4-journal.img", "--start 0 --fs extX", "Photos/beach.jpg", R"("-OR-GR-UW-UR","recovery":"journal"})"},
        {"ext4-reused.img", "--start 0 --fs extX", "big.bin", R"("-OR-GR-UW-UR","recovery":"partly overwritten"})"},
        {"ext4.img", "--start 0 --fs extX", "readme.txt", R"("attributes":"-OR-GR-UW-UR"})"},
    };
    for (const auto& c : cases) {
        const auto result =
            test::run(std::string(VDREC_BINARY) + " ls " + test::fixture(c.image) + " " + c.selection + " -r --json");
        ASSERT_EQ(result.status, 0) << c.image << result.err;
        // The prefix ends with the path's closing quote, so a longer name that starts with the
        // same text does not match.
        const std::string start = std::string(R"({"path":")") + c.path + "\"";
        bool found = false;
        for (const std::string& line : test::lines(result.out)) {
            // rfind with position 0 only looks for the prefix at the start of the line.
            if (line.rfind(start, 0) != 0) continue;
            found = true;
            EXPECT_TRUE(line.ends_with(c.notes)) << line;
        }
        // found proves the entry was listed at all. Without it, a missing line would pass with no
        // check made.
        EXPECT_TRUE(found) << c.image << " " << c.path;
    }
}

TEST(EntryNotesCli, SavingAnOverwrittenOrReusedFileWritesNothingAndSaysSo) {
    // Each case is a deleted file with no data left: one overwritten on FAT16, and one on ext2
    // whose inode is now used by another file, matching the notes checked in the listing test
    // above.
    for (const auto& [image, selection, name] :
         {std::tuple{"fat16-around.img", "--start 0 --fs FAT16", "\xEF\xBF\xA5LD.TXT"},
          std::tuple{"ext2-removed.img", "--start 0 --fs extX", "old.txt"}}) {
        test::TempDir out;
        const auto result = test::run(std::string(VDREC_BINARY) + " recover " + test::fixture(image) + " " + selection +
                                      " --out " + out.path());
        // Recovery fails with status 1, names the file on stderr, and leaves no file of that name
        // in the output folder.
        EXPECT_EQ(result.status, 1) << image;
        EXPECT_NE(result.err.find(std::string("No data survives for ") + name), std::string::npos) << result.err;
        struct stat info {};
        EXPECT_NE(::stat(out.file(name).c_str(), &info), 0) << name;
    }
}

}  // namespace
}  // namespace vdrec::cli
