// Running the carving engine: progress, stop, pause and resume, and saving its finds.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include <unistd.h>

#include "support/carve_test_support.h"
#include "support/test_support.h"

namespace vdrec::raw {
namespace {

using test::put;
using test::signature;

// Progress is reported in whole MiB, so positions and ranges below count mebibytes, not bytes.
constexpr uint64_t MiB = 1u << 20;
const std::vector<uint8_t> kAbc = {0xAB, 0xCD, 0xEF};

// The "abc" signature, with an approximate size small enough that every find stays inside its own
// MiB.
SignatureRecord abc(int64_t approx = 100) {
    auto record = signature("abc", kAbc);
    record.approximateSize = approx;
    return record;
}

// A disk with a find at the start of each of its first `count` MiB.
std::vector<uint8_t> diskWithFinds(uint64_t mebibytes, uint64_t count) {
    std::vector<uint8_t> disk(mebibytes * MiB, 0);
    // Puts the three signature bytes at offset i MiB, for example at 0, 1 MiB and 2 MiB when count
    // is 3.
    for (uint64_t i = 0; i < count; ++i) put(disk, i * MiB, kAbc);
    return disk;
}

TEST(CarverRun, ReportsProgressByMebibyteAndEndsWithDone) {
    test::CarvedDisk carved(diskWithFinds(9, 1));
    carved.carve({abc()}, 0, 9 * MiB);
    // A 9 MiB area reports the range 0 to 9, and its last position is 9 once the scan ends.
    EXPECT_EQ(carved.sink().range(), (std::pair<int64_t, int64_t>{0, 9}));
    ASSERT_FALSE(carved.sink().positions().empty());
    EXPECT_EQ(carved.sink().positions().back(), 9);
    EXPECT_EQ(carved.sink().messages(), std::vector<std::string>{std::string(kCarveDone)});
}

// An in-memory disk that says it holds data only in `ranges`; elsewhere it reads zeros.
class ThinDisk final : public image::BlockDevice {
public:
    ThinDisk(std::vector<uint8_t> bytes, std::vector<image::ByteRange> ranges)
        : bytes_(std::move(bytes)), ranges_(std::move(ranges)) {}
    uint64_t size() const override { return bytes_.size(); }
    image::ReadResult read(uint64_t offset, void* buffer, size_t count) const override {
        // inside is count clipped to the bytes left past offset, and 0 when offset is at or past
        // the end; for an 8 MiB disk, offset 8 MiB - 1 and count 4 give 1. The rest of the buffer
        // is left as it was.
        const uint64_t inside = offset < bytes_.size() ? std::min<uint64_t>(count, bytes_.size() - offset) : 0;
        // Clamping offset to the size keeps the source pointer inside or just at the end of the
        // vector, even when nothing is copied.
        std::memcpy(buffer, bytes_.data() + std::min<uint64_t>(offset, bytes_.size()), inside);
        return {inside, inside == count ? image::ReadResult::Error::None : image::ReadResult::Error::PastEnd, 0};
    }
    // Clips each stored range to [offset, offset + length) and drops the ranges that do not
    // overlap it; the range {1 MiB, 1 MiB} asked for (0, 1.5 MiB) gives {1 MiB, 0.5 MiB}.
    std::vector<image::ByteRange> dataRanges(uint64_t offset, uint64_t length) const override {
        std::vector<image::ByteRange> out;
        for (const image::ByteRange& range : ranges_) {
            const uint64_t first = std::max(range.first, offset), end = std::min(range.end(), offset + length);
            if (end > first) out.push_back({first, end - first});
        }
        return out;
    }

private:
    std::vector<uint8_t> bytes_;
    std::vector<image::ByteRange> ranges_;
};

// With "abc", only the two data MiB are scanned. The "zero" start begins with a zero byte, so the
// parts that read as zeros could hold one, and all 8 MiB are read.
TEST(CarverRun, OnAThinDiskOnlyTheDataIsReadUnlessAStartCouldBeZeros) {
    // Finds at 1 MiB and 5 MiB of an 8 MiB disk that holds data only in the MiB around each.
    std::vector<uint8_t> bytes(8 * MiB, 0);
    put(bytes, MiB, kAbc);
    put(bytes, 5 * MiB + 512, kAbc);
    const struct {
        const char* name;
        std::vector<uint8_t> start;
        int64_t megabytesRead;
    } cases[] = {{"abc", kAbc, 2}, {"zero", {0x00, 0x2A, 0x00}, 8}};
    for (const auto& c : cases) {
        ThinDisk disk(bytes, {{MiB, MiB}, {5 * MiB, MiB}});
        Carver carver(disk);
        auto record = signature(c.name, c.start);
        record.approximateSize = 100;
        carver.addSignatures(std::vector<SignatureRecord>{record});
        carver.setArea(0, disk.size());
        platform::RecordingSink sink;
        ASSERT_TRUE(carver.run(sink));
        // The second value of the range is how many MiB the scan went through: 2 for the data
        // ranges alone, 8 for the whole disk.
        EXPECT_EQ(sink.range(), (std::pair<int64_t, int64_t>{0, c.megabytesRead})) << c.name;
        if (c.megabytesRead == 2) {
            ASSERT_EQ(carver.foundFiles().size(), 2u);
            EXPECT_EQ(carver.foundFiles()[0].start, MiB);
            EXPECT_EQ(carver.foundFiles()[1].start, 5 * MiB + 512);
        }
    }
}

// No signature was added, so run refuses to scan. It returns false, reports kCarverNotInitialized
// and leaves no finds.
TEST(CarverRun, WithoutSignaturesNothingIsScanned) {
    test::CarvedDisk carved(diskWithFinds(1, 1));
    carved.carver().setArea(0, MiB);
    EXPECT_FALSE(carved.carver().run(carved.sink()));
    EXPECT_EQ(carved.sink().messages(), std::vector<std::string>{std::string(kCarverNotInitialized)});
    EXPECT_TRUE(carved.carver().foundFiles().empty());
}

TEST(CarverRun, StopEndsTheScanAndKeepsTheFindsSoFar) {
    test::CarvedDisk carved(diskWithFinds(8, 8));
    Carver& carver = carved.carver();
    // Stopping from inside the find callback ends the scan right after the first find, which is
    // kept.
    carver.onFound = [&](const FoundFile&, const Category&) { carver.stop(); };
    carved.carve({abc()}, 0, 8 * MiB);
    ASSERT_EQ(carver.foundFiles().size(), 1u);
    // A find's name is its start offset, a space, a dot and its extension.
    EXPECT_EQ(carver.foundFiles()[0].name, "0 .abc");
    // A new run starts afresh.
    carver.onFound = nullptr;
    // The signatures from the first carve are still set, and the earlier stop does not carry over,
    // so this run finds all 8.
    carver.run(carved.sink());
    EXPECT_EQ(carver.foundFiles().size(), 8u);
}

TEST(CarverRun, PauseHoldsTheScanUntilResumed) {
    test::CarvedDisk carved(diskWithFinds(8, 8));
    Carver& carver = carved.carver();
    // Atomic because the callback runs on the scan thread while the test thread reads it.
    std::atomic<size_t> seen{0};
    carver.onFound = [&](const FoundFile&, const Category&) {
        if (++seen == 1) carver.pause();
    };
    carver.addSignatures(std::vector{abc()});
    carver.setArea(0, 8 * MiB);
    std::thread scan([&] { carver.run(carved.sink()); });
    while (seen.load() == 0) std::this_thread::yield();
    // Gives a scan that did not hold time to report more finds, which the check below would then
    // catch.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(carver.paused());
    EXPECT_EQ(seen.load(), 1u) << "no find while paused";
    // Only after the resume can run return, so the join waits for the whole scan, which then holds
    // all 8 finds.
    carver.resume();
    scan.join();
    EXPECT_EQ(carver.foundFiles().size(), 8u);
}

TEST(CarverRun, StopReleasesAPausedScan) {
    test::CarvedDisk carved(diskWithFinds(8, 8));
    Carver& carver = carved.carver();
    // Pauses again at every find, so only stop can let this scan end.
    carver.onFound = [&](const FoundFile&, const Category&) { carver.pause(); };
    carver.addSignatures(std::vector{abc()});
    carver.setArea(0, 8 * MiB);
    std::thread scan([&] { carver.run(carved.sink()); });
    while (!carver.paused()) std::this_thread::yield();
    // The scan is waiting in its pause; stop must wake it so that run returns and the join
    // finishes.
    carver.stop();
    scan.join();
    EXPECT_EQ(carver.foundFiles().size(), 1u);
}

// An in-memory disk that counts the bytes read from it, from any thread.
class CountingDisk final : public image::BlockDevice {
public:
    explicit CountingDisk(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    uint64_t size() const override { return bytes_.size(); }
    image::ReadResult read(uint64_t offset, void* buffer, size_t count) const override {
        const uint64_t inside = offset < bytes_.size() ? std::min<uint64_t>(count, bytes_.size() - offset) : 0;
        std::memcpy(buffer, bytes_.data() + std::min<uint64_t>(offset, bytes_.size()), inside);
        // Unlike ThinDisk, the part of the buffer past the disk's end is filled with zeros.
        std::memset(static_cast<uint8_t*>(buffer) + inside, 0, count - inside);
        // Only the bytes really copied from the disk are counted. Zero filling adds nothing.
        bytesRead_ += inside;
        return {inside, inside == count ? image::ReadResult::Error::None : image::ReadResult::Error::PastEnd, 0};
    }
    uint64_t bytesRead() const { return bytesRead_.load(); }

private:
    std::vector<uint8_t> bytes_;
    // Mutable so the const read can count, and atomic because reads can come from several threads.
    mutable std::atomic<uint64_t> bytesRead_{0};
};

// A PDF of `size` bytes: a header, a body of noise without a "%", and the end of a revision whose
// "startxref" names the object at offset 9.
std::vector<uint8_t> pdfOfSize(size_t size, uint32_t seed) {
    // The size must be at least head plus tail, or the tail's copy would start before the buffer.
    const std::string head = "%PDF-1.4\n1 0 obj\n", tail = "\nstartxref\n9\n%%EOF\n";
    std::mt19937 random(seed);
    std::vector<uint8_t> pdf(size);
    for (uint8_t& byte : pdf) {
        byte = static_cast<uint8_t>(random());
        // With no '%' in the noise, the tail's "%%EOF" is the only end marker and no stray comment
        // starts inside the body.
        if (byte == '%') byte = 'x';
    }
    std::memcpy(pdf.data(), head.data(), head.size());
    // The tail ends exactly at the last byte, so a correct measurement equals size.
    std::memcpy(pdf.data() + size - tail.size(), tail.data(), tail.size());
    return pdf;
}

TEST(CarverRun, AFindLongerThanTheReadAheadIsMeasuredExactlyAndTheDiskReadOnce) {
    // Finds of several MiB, off the chunk grid: measuring them once read them a second time beside
    // the scan's own reading. Given free ranges that end inside a find, the rest of it is read where
    // it lies.
    const std::vector<uint8_t> first = pdfOfSize(3 * MiB + 1000, 1), second = pdfOfSize(700 * 1024 + 3, 2);
    // The second PDF starts one sector after the first one ends, with the first rounded up to
    // whole sectors. 3 MiB + 1000 = 3146728 rounds up to 3146752, and 512 + 3146752 + 512 gives
    // 3147776, past the first's end at 3147240.
    const uint64_t secondAt = 512 + (first.size() + 511) / 512 * 512 + 512;
    std::vector<uint8_t> bytes(10 * MiB, 0);
    put(bytes, 512, first);
    put(bytes, secondAt, second);
    const struct {
        const char* name;
        std::vector<ByteRange> ranges;  // none: the whole disk
    } cases[] = {{"whole disk", {}}, {"free ranges", {{0, MiB}, {secondAt, 4096}, {9 * MiB, MiB}}}};
    for (const auto& c : cases) {
        CountingDisk disk(bytes);
        Carver carver(disk);
        auto pdf = signature("pdf", {'%', 'P', 'D', 'F', '-'}, {'%', '%', 'E', 'O', 'F'});
        // The approximate size is larger than either PDF, so both are measured by their end
        // marker, not cut at this size.
        pdf.approximateSize = 8 * MiB;
        carver.addSignatures(std::vector{pdf});
        carver.setArea(0, disk.size());
        if (!c.ranges.empty()) carver.setRanges(c.ranges);
        platform::RecordingSink sink;
        ASSERT_TRUE(carver.run(sink));
        const auto& finds = carver.foundFiles();
        ASSERT_EQ(finds.size(), 2u) << c.name;
        EXPECT_EQ(finds[0].start, 512u);
        EXPECT_EQ(finds[0].length, first.size()) << c.name;
        EXPECT_EQ(finds[1].start, secondAt);
        EXPECT_EQ(finds[1].length, second.size()) << c.name;
        EXPECT_TRUE(finds[0].validated && finds[1].validated) << c.name;
        if (c.ranges.empty()) {
            // Over the whole disk, all reading together may not exceed the disk's size, so no find
            // is read a second time to be measured.
            EXPECT_LE(disk.bytesRead(), disk.size());
        }
    }
}

TEST(CarverSave, WritesTheFindsBytesUnderAUniqueSafeName) {
    std::vector<uint8_t> disk(2 * MiB, 0);
    // 3000 bytes of pattern; the put below overwrites the first three with the signature.
    for (size_t i = 0; i < 3000; ++i) disk[MiB + 512 + i] = static_cast<uint8_t>(i * 7);
    put(disk, MiB + 512, kAbc);
    test::CarvedDisk carved(disk);
    // The slash in this extension must not turn into a path that leaves the output folder.
    auto odd = signature("../x", kAbc);  // an extension that would climb out of the folder
    odd.approximateSize = 3000;
    carved.carve({odd}, 2048, MiB);
    ASSERT_EQ(carved.carver().foundFiles().size(), 1u);
    ::vdrec::test::TempDir out;
    const FoundFile& file = carved.carver().foundFiles()[0];
    const SavedFind first = carved.carver().save(file, out.path());
    const SavedFind second = carved.carver().save(file, out.path());
    EXPECT_EQ(first.error, 0);
    EXPECT_FALSE(first.readFailed);
    EXPECT_EQ(first.bytes, 3000u);
    // The output lies directly in the chosen folder, not above it.
    EXPECT_EQ(std::filesystem::path(first.output).parent_path(), std::filesystem::path(out.path()));
    // "512 ." plus "../x" with its slash turned to '_' gives "512 ..._x".
    EXPECT_EQ(std::filesystem::path(first.output).filename(), "512 ..._x");
    // Saving the same find again does not overwrite the first file: " (1)" goes before the last
    // dot.
    EXPECT_EQ(std::filesystem::path(second.output).filename(), "512 .. (1)._x");
    const auto saved = ::vdrec::test::readFile(first.output);
    EXPECT_EQ(saved, std::vector<uint8_t>(disk.begin() + MiB + 512, disk.begin() + MiB + 512 + 3000));
    // Exactly the two saved files are in the folder, and nothing was written elsewhere in it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.path()), {}), 2);
}

TEST(CarverSave, NeverCopiesPastTheArea) {
    test::CarvedDisk carved(diskWithFinds(2, 1));
    carved.carve({abc()}, 0, MiB);
    FoundFile file = carved.carver().foundFiles().at(0);
    // Stretches the find well past the carved area, which ends at 1 MiB.
    file.length = 5 * MiB;
    ::vdrec::test::TempDir out;
    // The copy stops at the area's end: 1 MiB from a find at 0, not the 5 MiB asked for.
    EXPECT_EQ(carved.carver().save(file, out.path()).bytes, MiB);
}

TEST(CarverSave, APageOfTheImageThatCannotBeReadIsNeverSavedAsZeros) {
    // A file cut short under the mapping stands for a disk that fails: its pages past the end read
    // as zeros where the program touches them, and a find over them must not be saved as if whole.
    std::vector<uint8_t> disk(2 * MiB, 0);
    for (size_t i = 0; i < 300'000; ++i) disk[MiB + i] = static_cast<uint8_t>(i * 7 + 1);
    put(disk, MiB, kAbc);
    ::vdrec::test::TempDir dir;
    const std::string image = dir.file("disk.img");
    ::vdrec::test::writeFile(image, disk);
    // Carved from the file on disk, so truncating that file below changes what reads of the image
    // see.
    test::CarvedDisk carved(image);
    auto record = signature("bin", kAbc);
    record.approximateSize = 300'000;
    carved.carve({record}, 0, 2 * MiB);
    ASSERT_EQ(carved.carver().foundFiles().size(), 1u);
    const FoundFile file = carved.carver().foundFiles()[0];
    const std::string whole = dir.file("whole");
    std::filesystem::create_directory(whole);
    // Before the cut, the save writes the find's 300000 bytes exactly.
    const SavedFind before = carved.carver().save(file, whole);
    EXPECT_EQ(before.error, 0);
    EXPECT_FALSE(before.readFailed);
    EXPECT_EQ(::vdrec::test::readFile(before.output),
              std::vector<uint8_t>(disk.begin() + MiB, disk.begin() + MiB + 300'000));

    // Cuts the file 64 KiB into the find, so the find's bytes from 64 KiB to 300000 are no longer
    // in the file.
    ASSERT_EQ(::truncate(image.c_str(), MiB + 64 * 1024), 0);
    // Every page past the cut touched, so that the mapping holds zeros there and a write from it would
    // succeed.
    const std::optional<image::InMemory> inMemory = carved.reader().inMemory(MiB, 300'000);
    ASSERT_TRUE(inMemory);
    for (size_t at = 64 * 1024; at < 300'000; at += 4096)
        EXPECT_EQ(static_cast<const volatile uint8_t*>(inMemory->bytes)[at], 0);  // no crash: zeros, counted
    EXPECT_GT(inMemory->source->faults(), 0u);
    const std::string cut = dir.file("cut");
    std::filesystem::create_directory(cut);
    const SavedFind after = carved.carver().save(file, cut);
    // Even with those zeros now in place, the save reports a failed read instead of writing them
    // as the find's bytes.
    EXPECT_TRUE(after.readFailed);
}

}  // namespace
}  // namespace vdrec::raw
