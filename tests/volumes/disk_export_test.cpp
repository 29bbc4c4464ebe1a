/*
 * Exercises DiskExport, which copies an image opened from WizardState (raw, dynamic VHD or qcow2)
 * into a raw disk file, and exportOutputPath, which picks that file's name. ExportRun wires a
 * worker to a RecordingSink, where statuses, the progress range, positions and messages are
 * recorded, and to an onBusy callback. The cases cover byte-exact output, chunked progress, a stop
 * request, targets without room (a file-size limit or an injected probeTarget), a read past the
 * image's end, sparse output and an existing target.
 */
#include "volumes/disk_export.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>

#include "image/image_reader.h"
#include "platform/image_file.h"
#include "platform/recording_sink.h"
#include "support/test_support.h"

namespace vdrec::volumes {
namespace {

TEST(ExportOutputPath, NamesAfterTheImageAndNeverReusesAName) {
    test::TempDir dir;
    // The name is the image's base name plus .img; once that is taken, a counter 1, 2 and so on is
    // put in front, and the folder may end in a slash.
    EXPECT_EQ(exportOutputPath("/vm/disk.vhd", dir.path()), dir.file("disk.vhd.img"));
    test::writeFile(dir.file("disk.vhd.img"), {});
    EXPECT_EQ(exportOutputPath("/vm/disk.vhd", dir.path() + "/"), dir.file("1disk.vhd.img"));
    test::writeFile(dir.file("1disk.vhd.img"), {});
    EXPECT_EQ(exportOutputPath("/vm/disk.vhd", dir.path()), dir.file("2disk.vhd.img"));
    // Only the base name counts, so a relative path gets the same next free name as /vm/disk.vhd.
    EXPECT_EQ(exportOutputPath("disk.vhd", dir.path()), dir.file("2disk.vhd.img"));
    EXPECT_EQ(exportOutputPath("vm/other.vhd", dir.path()), dir.file("other.vhd.img"));
    // An empty image path, or one ending in a slash, falls back to Recovered_diskimg, which is
    // numbered the same way once taken.
    EXPECT_EQ(exportOutputPath("", dir.path()), dir.file("Recovered_diskimg.img"));
    test::writeFile(dir.file("Recovered_diskimg.img"), {});
    EXPECT_EQ(exportOutputPath("/vm/", dir.path()), dir.file("1Recovered_diskimg.img"));
}

struct ExportRun {
    image::WizardState state;
    platform::RecordingSink sink;
    // Declared after state and sink, so both exist when the worker is built with references to
    // them.
    DiskExport worker{state, sink};
    std::vector<bool> busy;

    ExportRun(const std::string& image, image::ImageKind kind) {
        state.imagePath = image;
        state.imageKind = kind;
        // The callback captures this, so an ExportRun must stay where it was built.
        worker.onBusy = [this](bool value) { busy.push_back(value); };
    }
};

TEST(DiskExport, DynamicVhdBecomesItsRawDisk) {
    test::TempDir dir;
    ExportRun run(test::fixture("pattern-dynamic.vhd"), image::ImageKind::DynamicVhd);
    const std::string out = dir.file("disk.img");
    EXPECT_EQ(run.worker.run(out), DiskExport::Outcome::Saved);
    EXPECT_EQ(test::readFile(out), test::readFile(test::fixture("pattern.raw")));
    EXPECT_EQ(run.sink.lastStatus(), "Image Saved,Choose any one of the mode and click next.");
    // Busy is raised once when the export starts and lowered once when it ends.
    EXPECT_EQ(run.busy, (std::vector<bool>{true, false}));
    // The export leaves no reader behind; the volume page opens the image afresh.
    EXPECT_EQ(run.state.reader, nullptr);
    EXPECT_EQ(run.state.totalSectors, 0u);
}

TEST(DiskExport, TwelveMegabytesGoInThreeChunksWithOneProgressStep) {
    test::TempDir dir;
    std::vector<uint8_t> disk(12 << 20);
    // The first byte of each 4 KiB page holds its page number mod 256, so a chunk written at the
    // wrong offset changes the output.
    for (size_t k = 0; k < disk.size(); k += 4096) disk[k] = static_cast<uint8_t>(k >> 12);
    test::writeFile(dir.file("disk.img"), disk);
    ExportRun run(dir.file("disk.img"), image::ImageKind::Raw);
    ASSERT_EQ(run.worker.run(dir.file("out.img")), DiskExport::Outcome::Saved);
    EXPECT_EQ(test::readFile(dir.file("out.img")), disk);
    // Progress counts 512-byte sectors: 12 MiB is 24576. With 5 MiB chunks the copy goes 5, 5 and
    // 2 MiB; a status follows each chunk, but after the leading 0 the position moves only once, to
    // 20480 sectors (10 MiB).
    EXPECT_EQ(run.sink.range(), (std::pair<int64_t, int64_t>{0, 24576}));
    EXPECT_EQ(run.sink.positions(), (std::vector<int64_t>{0, 20480}));
    EXPECT_EQ(run.sink.statuses(),
              (std::vector<std::string>{"5 MB of 12 MB or 0.004883 GB of 0.011719 GB Saved",
                                        "10 MB of 12 MB or 0.009766 GB of 0.011719 GB Saved",
                                        "12 MB of 12 MB or 0.011719 GB of 0.011719 GB Saved",
                                        "Image Saved,Choose any one of the mode and click next."}));
}

// A raw image that ends inside a sector: its last bytes were dropped with the partial sector, and
// the export still said "Image Saved".
TEST(DiskExport, ARawImageThatEndsInsideASectorIsWrittenWhole) {
    test::TempDir dir;
    // 5 MiB plus 1000 bytes leaves a final sector of 488 bytes; the pattern mixes each byte's
    // index with its sector number, so a dropped or shifted tail shows in the comparison.
    std::vector<uint8_t> disk((5 << 20) + 1000);
    for (size_t k = 0; k < disk.size(); ++k) disk[k] = static_cast<uint8_t>(k * 7 + (k >> 9));
    test::writeFile(dir.file("odd.img"), disk);
    ExportRun run(dir.file("odd.img"), image::ImageKind::Raw);
    ASSERT_EQ(run.worker.run(dir.file("out.img")), DiskExport::Outcome::Saved);
    EXPECT_EQ(test::readFile(dir.file("out.img")), disk);
}

TEST(DiskExport, StopAfterTheFirstChunkLeavesFiveMegabytes) {
    test::TempDir dir;
    test::writeFile(dir.file("disk.img"), std::vector<uint8_t>(12 << 20, 0x5A));
    ExportRun run(dir.file("disk.img"), image::ImageKind::Raw);
    // Requesting the stop as the export turns busy shows when the flag is read: one whole chunk is
    // still written, the status still reads as saved, and run clears the flag before returning.
    run.worker.onBusy = [&](bool busy) {
        if (busy) run.worker.stopRequested = true;
    };
    EXPECT_EQ(run.worker.run(dir.file("out.img")), DiskExport::Outcome::Stopped);
    EXPECT_EQ(std::filesystem::file_size(dir.file("out.img")), kExportChunkBytes);
    EXPECT_EQ(run.sink.lastStatus(), "Image Saved,Choose any one of the mode and click next.");
    EXPECT_FALSE(run.worker.stopRequested);
}

TEST(DiskExport, TargetWithoutRoomIsReportedBeforeAnythingIsWritten) {
    test::TempDir dir;
    test::writeFile(dir.file("disk.img"), std::vector<uint8_t>(12 << 20, 0x5A));
    ExportRun run(dir.file("disk.img"), image::ImageKind::Raw);
    // A file-size limit below the image's size leaves no room, as a full disk would.
    rlimit saved{};
    // A soft RLIMIT_FSIZE of 1 MiB makes writes past it fail; SIGXFSZ, which would otherwise end
    // the test process, is ignored so the failure comes back as an error. The limit and handler
    // are restored before any expectation runs.
    getrlimit(RLIMIT_FSIZE, &saved);
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 1 << 20;
    setrlimit(RLIMIT_FSIZE, &small);
    const auto outcome = run.worker.run(dir.file("out.img"));
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_EQ(outcome, DiskExport::Outcome::Failed);
    EXPECT_EQ(run.sink.messages(), std::vector<std::string>{"Insufficient Disk Space in saving Location"});
    // No partial output is left behind.
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.img")));
}

TEST(DiskExport, ReadFailureIsNotReportedAsSaved) {
    test::TempDir dir;
    test::writeFile(dir.file("disk.img"), std::vector<uint8_t>(6 << 20, 0x5A));
    ExportRun run(dir.file("disk.img"), image::ImageKind::Raw);
    // The entered size sets how much is read: the first 5 MiB chunk succeeds and the second runs
    // past the 6 MiB file, so the output holds exactly one chunk and the status starts with the
    // error text; rfind at 0 is a prefix test.
    run.state.enteredDiskSize = 12 << 20;  // the user typed a larger disk than the file holds
    EXPECT_EQ(run.worker.run(dir.file("out.img")), DiskExport::Outcome::Failed);
    EXPECT_EQ(run.sink.lastStatus().rfind("Exit with error number ", 0), 0u);
    EXPECT_EQ(std::filesystem::file_size(dir.file("out.img")), kExportChunkBytes);
}

// A 1 TiB sparse disk with 3 MiB of data: the export needs the room of its data only, writes
// a sparse file of the disk's length, and reads back the same bytes where the data lies.
TEST(DiskExport, AThinTerabyteBecomesASparseFileThatNeedsOnlyItsDataRoom) {
    test::TempDir dir;
    const std::string disk = dir.file("thin.img");
    // 1 MiB of data lands at byte 4096 and 2 MiB at 700 GiB; ftruncate then stretches the file to
    // 1 TiB.
    constexpr uint64_t kDisk = 1ull << 40, kFar = 700ull << 30;
    std::vector<uint8_t> data(3 << 20);
    for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<uint8_t>(k * 7 + 1);
    const int fd = ::open(disk.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, data.data(), 1 << 20, 4096), 1 << 20);
    ASSERT_EQ(::pwrite(fd, data.data() + (1 << 20), 2 << 20, kFar), 2 << 20);
    const bool sized = ::ftruncate(fd, static_cast<off_t>(kDisk)) == 0;
    // Where holes are kept, SEEK_HOLE from 0 lands just after the first megabyte of data; a file
    // system without holes reports the file's end, at or past kFar, and the test is then skipped.
    const off_t hole = ::lseek(fd, 0, SEEK_HOLE);
    ::close(fd);
    if (!sized || hole >= static_cast<off_t>(kFar)) GTEST_SKIP() << "the temporary folder keeps no terabyte of holes";

    ExportRun run(disk, image::ImageKind::Raw);
    const std::string out = dir.file("out.img");
    ASSERT_EQ(run.worker.run(out), DiskExport::Outcome::Saved)
        << (run.sink.messages().empty() ? "" : run.sink.messages()[0]);
    struct stat info {};
    ASSERT_EQ(::stat(out.c_str(), &info), 0);
    EXPECT_EQ(static_cast<uint64_t>(info.st_size), kDisk);
    // st_blocks counts 512-byte units: a 1 TiB file with under 16 MiB allocated.
    EXPECT_LT(static_cast<uint64_t>(info.st_blocks) * 512, 16u << 20);
    const auto input = platform::ImageFile::open(out);
    ASSERT_NE(input, nullptr);
    std::vector<uint8_t> back(data.size() + 8192);
    // The first 1 MiB plus 8 KiB: 4096 zero bytes, the first megabyte of data, then 4096 zero
    // bytes; back is also large enough for the 2 MiB read that follows.
    ASSERT_EQ(platform::readFully(*input, 0, back.data(), (1 << 20) + 8192), (1 << 20) + 8192);
    EXPECT_TRUE(std::all_of(back.begin(), back.begin() + 4096, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + (1 << 20), back.begin() + 4096));
    EXPECT_TRUE(std::all_of(back.begin() + 4096 + (1 << 20), back.begin() + (1 << 20) + 8192,
                            [](uint8_t b) { return b == 0; }));
    ASSERT_EQ(platform::readFully(*input, kFar, back.data(), 2 << 20), 2 << 20);
    EXPECT_TRUE(std::equal(data.begin() + (1 << 20), data.end(), back.begin()));
    // Progress counts the 3 MiB read, not the terabyte.
    EXPECT_EQ(run.sink.range(), (std::pair<int64_t, int64_t>{0, 6144}));
    EXPECT_EQ(run.sink.lastStatus(), "Image Saved,Choose any one of the mode and click next.");
}

// The boot-less FAT16 volume as a qcow2 image of 4 MiB that holds about 420 KiB of data, exported
// to targets that keep holes or not and have room for the data only or for the whole disk. A
// target that keeps no holes gets the zeros written and needs the room of the whole disk.
TEST(DiskExport, ATargetThatKeepsNoHolesGetsTheZerosWrittenAndMustHoldTheWholeDisk) {
    const auto expected = test::readFile(test::fixture("fat16-noboot.img"));
    const uint64_t disk = expected.size();
    struct Case {
        bool keepsHoles;
        int64_t freeBytes;
        DiskExport::Outcome outcome;
    };
    // Without holes every byte needs room, so exactly the disk's size succeeds and one byte less
    // fails; with holes, 1 MiB holds the roughly 420 KiB of data and 64 KiB does not.
    const Case cases[] = {
        {false, static_cast<int64_t>(disk), DiskExport::Outcome::Saved},
        {false, static_cast<int64_t>(disk) - 1, DiskExport::Outcome::Failed},
        {true, 1 << 20, DiskExport::Outcome::Saved},
        {true, 64 << 10, DiskExport::Outcome::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "keeps holes " << c.keepsHoles << ", free " << c.freeBytes);
        test::TempDir dir;
        ExportRun run(test::fixture("fat16-noboot.qcow2"), image::ImageKind::Qcow2);
        // The injected probe sets hole support and free space regardless of the real temporary
        // folder; it captures c by reference, which stays valid for the whole run.
        run.worker.probeTarget = [&](const std::string&) { return ExportTarget{c.keepsHoles, c.freeBytes}; };
        const std::string out = dir.file("out.img");
        ASSERT_EQ(run.worker.run(out), c.outcome);
        if (c.outcome == DiskExport::Outcome::Failed) {
            EXPECT_EQ(run.sink.messages(), std::vector<std::string>{"Insufficient Disk Space in saving Location"});
            EXPECT_FALSE(std::filesystem::exists(out));
            continue;
        }
        EXPECT_EQ(test::readFile(out), expected);
        struct stat info {};
        ASSERT_EQ(::stat(out.c_str(), &info), 0);
        const uint64_t allocated = static_cast<uint64_t>(info.st_blocks) * 512;
        // The hole check applies only when probeExportTarget says the real temporary folder keeps
        // holes, since the injected answer does not change the file system.
        if (!c.keepsHoles) {
            EXPECT_GE(allocated, disk) << "every zero is written";
        } else if (probeExportTarget(dir.file("probe"))->keepsHoles) {
            // Where the temporary folder keeps holes, they are left in the file.
            EXPECT_LT(allocated, disk / 2);
        }
    }
}

TEST(DiskExport, ExistingFileIsNeverReplaced) {
    test::TempDir dir;
    test::writeFile(dir.file("disk.img"), std::vector<uint8_t>(1 << 20, 0x5A));
    // The three bytes must survive: run fails with its own message rather than truncating the
    // file.
    test::writeFile(dir.file("out.img"), {1, 2, 3});
    ExportRun run(dir.file("disk.img"), image::ImageKind::Raw);
    EXPECT_EQ(run.worker.run(dir.file("out.img")), DiskExport::Outcome::Failed);
    EXPECT_EQ(run.sink.messages(), std::vector<std::string>{"File cannot be Created"});
    EXPECT_EQ(test::readFile(dir.file("out.img")), (std::vector<uint8_t>{1, 2, 3}));
}

}  // namespace
}  // namespace vdrec::volumes
