/*
 * Tests the volume page: the fixture opens it over an image file with VolumePageOptions and calls
 * open(), which runs the scan. After a standard scan the rows can be read as soon as open returns.
 * An advanced scan runs on a worker, which tests pump or wait for. Helper builders derive disks
 * from fixtures: one with a zeroed first sector, one with a single MBR entry, and one with both
 * GPT headers spoiled. Rows are compared through ShownRow, the four visible columns as text.
 */
#include "app/pages/volume_page.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/page_test_support.h"
#include "support/test_support.h"
#include "volumes/volume_extent.h"

namespace vdrec::app {
namespace {

using namespace std::chrono_literals;

// ShownRow holds only the text columns, so a comparison also checks size formatting such as the
// spacing before "MB".
struct ShownRow {
    std::string volume, fileSystem, volumeSize, startSector;
    bool operator==(const ShownRow&) const = default;
};

// Used by gtest to print a ShownRow when an expectation fails.
std::ostream& operator<<(std::ostream& out, const ShownRow& r) {
    return out << "{" << r.volume << ", " << r.fileSystem << ", \"" << r.volumeSize << "\", " << r.startSector << "}";
}

std::vector<ShownRow> shown(const VolumePage& page) {
    std::vector<ShownRow> out;
    for (const auto& r : page.rows()) out.push_back({r.volume, r.fileSystem, r.volumeSize, r.startSector});
    return out;
}

struct VolumePageTest : ::testing::Test {
    image::WizardState state;
    test::PageSink sink;
    std::unique_ptr<VolumePage> page;
    bool parentShown = false;
    test::TempDir dir;

    // Each call replaces the unique_ptr, which destroys any earlier page. The returned reference
    // stays valid only until the next open call or until back destroys the page.
    VolumePage& open(const std::string& image, VolumePageOptions options,
                     image::ImageKind kind = image::ImageKind::Raw) {
        state.imagePath = image;
        state.imageKind = kind;
        page = std::make_unique<VolumePage>(state, sink, options, [this] {
            page.reset();
            parentShown = true;
        });
        page->open();
        return *page;
    }

    // mbr-ext.img without its partition table: only the advanced scan finds its volumes.
    std::string zeroedTable() {
        auto image = test::readFile(test::fixture("mbr-ext.img"));
        // Zeroing the first 512 bytes removes the whole MBR, boot signature included, so the
        // standard scan finds no table.
        std::fill_n(image.begin(), 512, 0);
        test::writeFile(dir.file("zeroed.img"), image);
        return dir.file("zeroed.img");
    }

    // A 2 MiB disk whose MBR holds one entry of `type`, starting at `start`, `count` sectors long.
    std::string oneEntryDisk(uint8_t type, uint32_t start, uint32_t count) {
        // The MBR's first partition entry sits at byte 446: the type is at +4, the little-endian
        // start LBA at +8 and the sector count at +12. Bytes 510 and 511 carry the 0x55 0xAA
        // signature.
        std::vector<uint8_t> image(2 << 20, 0);
        image[446 + 4] = type;
        test::putLe32(image, 446 + 8, start);
        test::putLe32(image, 446 + 12, count);
        image[510] = 0x55;
        image[511] = 0xAA;
        test::writeFile(dir.file("one.img"), image);
        // Sparse up to the entry's end: a table entry is used only when it lies inside the disk.
        const uint64_t entryEnd = (uint64_t{start} + count) * 512;
        // For example, start 2048 with count 1024 * 2048 gives (2048 + 2097152) * 512 =
        // 1,074,790,400 bytes, so the 2 MiB file is grown sparsely to that size.
        if (entryEnd > image.size()) std::filesystem::resize_file(dir.file("one.img"), entryEnd);
        return dir.file("one.img");
    }

    // gpt.img with both GPT headers gone: its protective entry is all that is left.
    std::string gptWithoutHeaders() {
        auto image = test::readFile(test::fixture("gpt.img"));
        // Byte 512 starts LBA 1, where the primary GPT header lies, and the last 512 bytes hold
        // the backup header. Overwriting the first byte of each breaks both signatures.
        image[512] = 'X';
        image[image.size() - 512] = 'X';
        test::writeFile(dir.file("protective.img"), image);
        return dir.file("protective.img");
    }

    // Builds advanced-scan options (mode 2) with doNotSkip set to the inverse of skip.
    static VolumePageOptions advanced(bool skip) { return {2, false, !skip, 0, 0}; }
};

// The primary entry after the extended one is not looked at.
const std::vector<ShownRow> kMbrExtRows = {{"0", "NTFS", "4   MB", "2048"},
                                           {"1", "FAT16", "4   MB", "12288"},
                                           {"2", "extX", "3   MB", "22528"},
                                           {"3", "NTFS", "3   MB", "30720"}};

// Default options ({}) take the standard path, and the rows are checked right after open returns
// with no wait.
TEST_F(VolumePageTest, StandardScanListsTheTablesVolumesInDiscoveryOrder) {
    auto& p = open(test::fixture("mbr-ext.img"), {});
    EXPECT_EQ(shown(p), kMbrExtRows);
    EXPECT_TRUE(p.customEnabled);
    EXPECT_FALSE(p.customChecked);
    EXPECT_FALSE(p.addCustomVisible);
    EXPECT_TRUE(p.filterEnabled);
    EXPECT_FALSE(p.progressVisible);
    EXPECT_FALSE(p.stopVisible);
    EXPECT_TRUE(p.backEnabled);
    EXPECT_EQ(sink.lastStatus(), "Select volume and click next button...");
    EXPECT_TRUE(sink.sawStatus("Finished Scanning."));
}

// The same partition must come out of all four container formats. Each kind must also leave a
// reader in the wizard state.
TEST_F(VolumePageTest, EveryImageKindGetsItsOwnReader) {
    const std::pair<const char*, image::ImageKind> images[] = {{"pattern.raw", image::ImageKind::Raw},
                                                               {"pattern-dynamic.vhd", image::ImageKind::DynamicVhd},
                                                               {"pattern.vdi", image::ImageKind::Vdi},
                                                               {"pattern.vmdk", image::ImageKind::Vmdk}};
    for (const auto& [name, kind] : images) {
        SCOPED_TRACE(name);
        auto& p = open(test::fixture(name), {}, kind);
        EXPECT_EQ(shown(p), (std::vector<ShownRow>{{"0", "FAT16", "4   MB", "2048"}}));
        ASSERT_NE(state.reader, nullptr);
    }
}

// A blank 1 MiB disk produces two messages, the scan's no-table notice and next's request for a
// volume. Custom settings stay disabled when there are no rows.
TEST_F(VolumePageTest, AScanThatFindsNothingLeavesAnEmptyListAndNextAsksForAVolume) {
    test::writeFile(dir.file("blank.img"), std::vector<uint8_t>(1 << 20, 0));
    auto& p = open(dir.file("blank.img"), {});
    EXPECT_TRUE(p.rows().empty());
    EXPECT_FALSE(p.customEnabled);
    EXPECT_EQ(p.next(), NextPage::None);
    // A blank first sector is no partition table: the scan says so and points to the advanced scan.
    EXPECT_EQ(sink.messages(),
              (std::vector<std::string>{std::string(volumes::kNoPartitionTable), "please select a valid volume."}));
    EXPECT_EQ(p.selectedVolume(), nullptr);
    EXPECT_TRUE(p.visible);
}

// A bare file system with no table is listed as one row starting at sector 0. The end is start +
// count - 1 = 0 + 2880 - 1 = 2879.
TEST_F(VolumePageTest, ABareVolumeIsListedStraightAwayAndHandedOn) {
    auto& p = open(test::fixture("fat12-floppy.img"), {});
    EXPECT_EQ(shown(p), (std::vector<ShownRow>{{"0", "FAT12", "1   MB", "0"}}));
    EXPECT_TRUE(sink.messages().empty());
    p.clickRow(0);
    EXPECT_EQ(p.endSectorText, "2879");  // the floppy's last sector
    EXPECT_EQ(p.next(), NextPage::RecoveryMode);
    ASSERT_NE(p.selectedVolume(), nullptr);
    EXPECT_EQ(p.selectedVolume()->sectorCount, 2880u);
}

// Physical-volume rows have an empty name. The logical volumes follow with names of the form
// group/volume. The selected logical volume is handed on with a device of its own.
TEST_F(VolumePageTest, LogicalVolumesShowUnderTheirPhysicalVolumesPartition) {
    auto& p = open(test::fixture("lvm.img"), {});
    EXPECT_EQ(shown(p), (std::vector<ShownRow>{{"0", "LVM2", "10   MB", "2048"},
                                               {"1", "extX", "4   MB", "4096"},
                                               {"2", "FAT16", "4   MB", "12288"},
                                               {"3", "extX", "4   MB", "16384"},
                                               {"4", "LVM2", "12   MB", "22528"}}));
    std::vector<std::string> names;
    for (const auto& row : p.rows()) names.push_back(row.name);
    EXPECT_EQ(names, (std::vector<std::string>{"", "vgdata/linear", "vgdata/striped", "vgdata/twoseg", ""}));
    p.clickRow(2);
    EXPECT_EQ(p.next(), NextPage::RecoveryMode);
    ASSERT_NE(p.selectedVolume(), nullptr);
    EXPECT_NE(p.selectedVolume()->device, nullptr);
    EXPECT_EQ(p.selectedVolume()->name, "vgdata/striped");
}

// The end sector is start + count - 1. For example, 2048 + 2097152 - 1 = 2099199, 63 + 4096 - 1 =
// 4158 and 2048 + 1000 - 1 = 3047.
TEST_F(VolumePageTest, SelectingARowFillsTheSectorFieldsFromItsSizeAndStart) {
    struct Case {
        uint32_t start, count;
        const char* selected;
        const char* startText;
        const char* endText;
    };
    const Case cases[] = {
        {2048, 1024 * 2048, "0", "2048", "2099199"},
        {63, 4096, "0", "63", "4158"},
        // Under a megabyte the end still comes from the sector count, not from the "0 MB" shown.
        {2048, 1000, "0", "2048", "3047"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endText);
        auto& p = open(oneEntryDisk(0x0C, c.start, c.count), {});
        ASSERT_EQ(p.rows().size(), 1u);
        p.selectRow(0);
        EXPECT_EQ(p.selectedVolumeText, c.selected);
        EXPECT_EQ(p.startSectorText, c.startText);
        EXPECT_EQ(p.endSectorText, c.endText);
    }
}

// Clicking a row selects the treat-as item whose text begins with the row's file system, compared
// case-insensitively here: extX matches EXTX.
TEST_F(VolumePageTest, ClickingARowPicksItsFileSystemForTreatAs) {
    auto& p = open(test::fixture("mbr-ext.img"), {});
    const std::pair<size_t, const char*> clicks[] = {{0, "NTFS"}, {1, "FAT16"}, {2, "EXTX"}, {3, "NTFS"}};
    for (const auto& [row, item] : clicks) {
        p.clickRow(row);
        ASSERT_TRUE(p.treatAsItem.has_value());
        EXPECT_EQ(kTreatAsItems[*p.treatAsItem], item);
    }
    // A name no item begins with leaves the choice alone.
    auto& gpt = open(gptWithoutHeaders(), {});
    ASSERT_EQ(shown(gpt), (std::vector<ShownRow>{{"0", "Unknown", "47   MB", "1"}}));
    gpt.selectTreatAs(3);
    gpt.clickRow(0);
    EXPECT_EQ(gpt.treatAsItem, 3u);
}

TEST_F(VolumePageTest, CustomSettingsOverrideTheSelectedRecord) {
    struct Case {
        const char* start;
        const char* end;
        std::optional<size_t> item;
        const char* fileSystem;
        const char* sizeText;
        int64_t startSector;
    };
    // Size is the sector span in whole MiB. 2048..4095 is 2048 sectors, giving 1. A single sector,
    // or an end before the start, gives 0. 0..20479 is 20480 sectors, giving 10. When the end runs
    // to the disk's end, 49152 - 2048 = 47104 sectors gives 23 and 49152 - 30720 = 18432 gives 9.
    // With no treat-as item the row's own file system is kept.
    const Case cases[] = {
        {"2048", "4095", std::nullopt, "NTFS", "1", 2048},
        {"2048", "2048", 2, "fat32", "0", 2048},
        {"4096", "2048", 0, "extX", "0", 4096},
        {"0", "20479", 4, "HFS+", "10", 0},
        {"0", "20479", 7, "XFS", "10", 0},
        // No end, or one past the disk's 49152 sectors: the volume runs to the last sector.
        {"2048", "", 5, "ntfs", "23", 2048},
        {"2048", "0", 5, "ntfs", "23", 2048},
        {"30720", "99999999", 5, "ntfs", "9", 30720},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sizeText);
        auto& p = open(test::fixture("mbr-ext.img"), {});
        p.selectRow(0);
        p.setCustomSettings(true);
        EXPECT_TRUE(p.customFieldsEnabled);
        ASSERT_TRUE(p.setStartSectorText(c.start));
        ASSERT_TRUE(p.setEndSectorText(c.end));
        p.selectTreatAs(c.item);
        EXPECT_EQ(p.next(), NextPage::RecoveryMode);
        EXPECT_FALSE(p.visible);
        ASSERT_NE(p.selectedVolume(), nullptr);
        EXPECT_EQ(p.selectedVolume()->fileSystem, c.fileSystem);
        EXPECT_EQ(p.selectedVolume()->sizeText, c.sizeText);
        EXPECT_EQ(p.selectedVolume()->startSector, c.startSector);
    }
}

// The first entry is moved to start 0xFFFFFF00, which is 4294967040, with the largest possible
// count. That row is still listed, but with "past disk end" as its size.
TEST_F(VolumePageTest, VolumeStartingPastTheDiskEndIsRefusedAndThePageStaysUsable) {
    auto image = test::readFile(test::fixture("mbr-ext.img"));
    test::putLe32(image, 446 + 8, 0xFFFFFF00);
    test::putLe32(image, 446 + 12, 0xFFFFFFFF);
    test::writeFile(dir.file("past.img"), image);
    auto& p = open(dir.file("past.img"), {});
    ASSERT_EQ(p.rows().size(), 4u);
    EXPECT_EQ(shown(p).front(), (ShownRow{"0", "NTFS", "past disk end", "4294967040"}));
    p.clickRow(0);
    EXPECT_EQ(p.next(), NextPage::None);
    EXPECT_EQ(sink.messages(), std::vector<std::string>{std::string(volumes::kVolumePastDiskEnd)});
    EXPECT_TRUE(p.visible);
    // A start typed past the end is refused the same way.
    p.clickRow(1);
    p.setCustomSettings(true);
    // 49152 is the disk's sector count, so it is the first sector past the end.
    ASSERT_TRUE(p.setStartSectorText("49152"));
    EXPECT_EQ(p.next(), NextPage::None);
    EXPECT_EQ(sink.messages().size(), 2u);
    p.setCustomSettings(false);
    // Turning custom off and clicking again restores the row's own start, so the page recovers
    // after a refusal.
    p.clickRow(1);
    EXPECT_EQ(p.next(), NextPage::RecoveryMode);
    EXPECT_EQ(p.selectedVolume()->startSector, 12288);
}

TEST_F(VolumePageTest, VolumeRunningPastTheDiskEndIsHandedOnEndingAtTheLastSector) {
    auto image = test::readFile(test::fixture("mbr-ext.img"));
    // The listed size is 0xFFFFFFFF * 512 bytes, which is 2097151.99 MiB, truncated to 2097151. On
    // hand-over the volume is cut at the disk's end, 49152 - 2048 = 47104 sectors, giving 23 MB.
    test::putLe32(image, 446 + 12, 0xFFFFFFFF);
    test::writeFile(dir.file("long.img"), image);
    auto& p = open(dir.file("long.img"), {});
    EXPECT_EQ(shown(p).front(), (ShownRow{"0", "NTFS", "2097151   MB", "2048"}));
    p.clickRow(0);
    EXPECT_EQ(p.next(), NextPage::RecoveryMode);
    EXPECT_EQ(p.selectedVolume()->sizeText, "23   MB");
}

TEST_F(VolumePageTest, SpinButtonsStepTheFieldsAndNeverGoBelowZero) {
    auto& p = open(test::fixture("mbr-ext.img"), {});
    p.selectRow(0);
    // The spin steps run opposite to their sign: -1 raises the start from 2048 to 2049, and +1
    // lowers the end by one.
    p.spinStartSector(-1);
    EXPECT_EQ(p.startSectorText, "2049");
    p.spinEndSector(+1);
    EXPECT_EQ(p.endSectorText, "10238");
    ASSERT_TRUE(p.setStartSectorText("0"));
    // At 0, a +1 step would go below zero, so it is clamped and the field stays 0.
    p.spinStartSector(+1);
    EXPECT_EQ(p.startSectorText, "0");
    // Text that is not a number is refused and leaves the field as it was.
    EXPECT_FALSE(p.setStartSectorText("12x"));
    EXPECT_EQ(p.startSectorText, "0");
}

// A row whose file system is Unknown is refused until custom settings give it a treat-as type.
TEST_F(VolumePageTest, AnUnknownVolumeIsNotHandedOnUntilRetyped) {
    auto& p = open(gptWithoutHeaders(), {});
    p.clickRow(0);
    EXPECT_EQ(p.next(), NextPage::None);
    EXPECT_EQ(sink.messages(), (std::vector<std::string>{"can not parse unknown volume"}));
    EXPECT_TRUE(p.visible);
    p.setCustomSettings(true);
    p.selectTreatAs(1);  // FAT16
    EXPECT_EQ(p.next(), NextPage::RecoveryMode);
    EXPECT_EQ(p.selectedVolume()->fileSystem, "fat16");
}

// Choosing RAW sends the volume to raw recovery. The handed record carries "RAW" and the row's 3
// MB as "3".
TEST_F(VolumePageTest, RawHandOverAndTheRecordRestoredFromItsRowAfterwards) {
    auto& p = open(test::fixture("mbr-ext.img"), {});
    p.clickRow(3);
    p.setCustomSettings(true);
    p.selectTreatAs(6);  // RAW
    EXPECT_EQ(p.next(), NextPage::RawRecovery);
    EXPECT_TRUE(p.handedToRaw());
    EXPECT_FALSE(p.visible);
    EXPECT_EQ(p.selectedVolume()->fileSystem, "RAW");
    EXPECT_EQ(p.selectedVolume()->sizeText, "3");

    // Once custom is off, next rebuilds the record from the clicked row, dropping the RAW
    // override.
    p.show();  // the raw recovery page went back
    p.setCustomSettings(false);
    EXPECT_EQ(p.next(), NextPage::RecoveryMode);
    const volumes::VolumeEntry& restored = *p.selectedVolume();
    EXPECT_EQ(restored.fileSystem, "NTFS");
    EXPECT_EQ(restored.label, "3");
    EXPECT_EQ(restored.sizeText, "3");
    EXPECT_EQ(restored.startSector, 30720);
}

// While the advanced scan runs, back, next and filter are disabled. Each find is inserted at the
// top as soon as it is reported, so the final list runs from newest to oldest, with the numbers
// given in discovery order.
TEST_F(VolumePageTest, AdvancedScanShowsEachFindAtOnceNewestOnTop) {
    auto& p = open(zeroedTable(), advanced(true));
    EXPECT_TRUE(p.busy());
    EXPECT_FALSE(p.backEnabled);
    EXPECT_FALSE(p.nextEnabled);
    EXPECT_FALSE(p.filterEnabled);
    // The first find reaches the list while the scan still runs.
    ASSERT_TRUE(p.worker().pumpUntil([&] { return !p.rows().empty(); }, 5s));
    EXPECT_TRUE(p.busy());
    EXPECT_EQ(shown(p).front(), (ShownRow{"0", "NTFS", "3   MB", "2048"}));
    p.waitForWorker();
    EXPECT_EQ(shown(p), (std::vector<ShownRow>{{"4", "NTFS", "1   MB", "36864"},
                                               {"3", "NTFS", "2   MB", "30720"},
                                               {"2", "extX", "3  MB", "22528"},
                                               {"1", "FAT16", "4  MB", "12288"},
                                               {"0", "NTFS", "3   MB", "2048"}}));
    EXPECT_EQ(sink.messages(), (std::vector<std::string>{"populated partitions...."}));
    EXPECT_EQ(sink.lastStatus(), "Select volume and click next button...");
    EXPECT_EQ(sink.callsOffPageThread(), 0);
    EXPECT_FALSE(p.busy());
    EXPECT_TRUE(p.backEnabled);
    EXPECT_TRUE(p.nextEnabled);
    EXPECT_TRUE(p.addCustomEnabled);
    EXPECT_TRUE(p.customEnabled);
    EXPECT_FALSE(p.progressVisible);
}

// Without skipping, the scan reports 8 finds. Filtering removes three of them and keeps the
// survivors' original numbers, so 1, 5 and 7 are missing.
TEST_F(VolumePageTest, FilterEntriesDropsBackupBootSectorsOfAnAdvancedScanWithoutSkipping) {
    auto& p = open(zeroedTable(), advanced(false));
    p.waitForWorker();
    ASSERT_EQ(p.rows().size(), 8u);
    p.filterEntries();
    EXPECT_EQ(shown(p), (std::vector<ShownRow>{{"6", "NTFS", "1   MB", "36864"},
                                               {"4", "NTFS", "2   MB", "30720"},
                                               {"3", "extX", "3  MB", "22528"},
                                               {"2", "FAT16", "4  MB", "12288"},
                                               {"0", "NTFS", "3   MB", "2048"}}));
    // The records stay; a filtered row still hands over its own record.
    EXPECT_EQ(p.records().size(), 8u);
    // Row 0 is the filtered row numbered 6, and the record it hands over is the one starting at
    // 36864.
    p.clickRow(0);
    EXPECT_EQ(p.next(), NextPage::RecoveryMode);
    EXPECT_EQ(p.selectedVolume()->startSector, 36864);
}

// The added record takes the next number after the five finds, 5. It becomes the selected top row
// with custom settings on.
TEST_F(VolumePageTest, AddCustomVolumePutsAnEmptyRecordOnTopReadyToEdit) {
    auto& p = open(zeroedTable(), advanced(true));
    p.waitForWorker();
    p.addCustomVolume();
    EXPECT_EQ(shown(p).front(), (ShownRow{"5", "CUSTOM ", "0", "0"}));
    EXPECT_EQ(p.selectedRow(), 0u);
    EXPECT_TRUE(p.customChecked);
    EXPECT_TRUE(p.customFieldsEnabled);
    EXPECT_EQ(p.startSectorText, "0");
    EXPECT_EQ(p.endSectorText, "0");
    // 12288..20479 is 8192 sectors, which is 4 MiB, so the size text is "4".
    p.setStartSectorText("12288");
    p.setEndSectorText("20479");
    p.selectTreatAs(1);
    EXPECT_EQ(p.next(), NextPage::RecoveryMode);
    EXPECT_EQ(p.selectedVolume()->fileSystem, "fat16");
    EXPECT_EQ(p.selectedVolume()->sizeText, "4");
}

TEST_F(VolumePageTest, StopRightAfterTheAdvancedScanStartedEndsItAndOffersBack) {
    auto& p = open(zeroedTable(), advanced(true));
    // Before the scan has read anything: the request must survive the scan clearing its flag.
    p.stop();
    EXPECT_TRUE(p.backEnabled);
    p.waitForWorker();
    EXPECT_TRUE(p.rows().empty());
    EXPECT_TRUE(sink.sawStatus("Scanned Partitions"));
    // Not the words of a scan that went through the whole disk.
    EXPECT_EQ(sink.messages(), std::vector<std::string>{"Stopped. Showing what was found so far."});
    EXPECT_FALSE(p.busy());
    EXPECT_TRUE(p.back());
    EXPECT_TRUE(parentShown);
    EXPECT_EQ(page, nullptr);
}

// Pausing does not make back or next usable. Each refusal posts the wait message, and after resume
// the scan still finishes with all five rows.
TEST_F(VolumePageTest, BackIsRefusedWhileTheScanRunsEvenWhenPaused) {
    auto& p = open(zeroedTable(), advanced(true));
    p.pause();
    ASSERT_TRUE(p.worker().pumpUntil([&] { return p.worker().parked(); }, 5s));
    EXPECT_FALSE(p.back());
    EXPECT_EQ(p.next(), NextPage::None);
    EXPECT_EQ(sink.messages(), (std::vector<std::string>{"Please wait for the running process.",
                                                         "Please wait for the running process."}));
    ASSERT_NE(page, nullptr);
    p.resume();
    p.waitForWorker();
    EXPECT_EQ(p.rows().size(), 5u);
}

TEST_F(VolumePageTest, StopThenBackOnAPausedScanReleasesAndJoinsItBeforeThePageGoes) {
    auto& p = open(zeroedTable(), advanced(false));
    // Two rows are awaited first, so that the scan is stopped partway through rather than before
    // it starts.
    ASSERT_TRUE(p.worker().pumpUntil([&] { return p.rows().size() >= 2; }, 5s));
    p.pause();
    ASSERT_TRUE(p.worker().pumpUntil([&] { return p.worker().parked(); }, 5s));
    p.stop();
    // Back is offered at once and must not leave the job running on a freed page (ASan).
    EXPECT_TRUE(p.back());
    EXPECT_EQ(page, nullptr);
    EXPECT_TRUE(parentShown);
    EXPECT_EQ(sink.callsOffPageThread(), 0);
}

// A no answer to the close question leaves the worker running. A yes answer stops and joins it
// before close returns.
TEST_F(VolumePageTest, CloseDuringAPausedScanAsksThenStopsAndJoins) {
    auto& p = open(zeroedTable(), advanced(true));
    p.pause();
    ASSERT_TRUE(p.worker().pumpUntil([&] { return p.worker().parked(); }, 5s));
    sink.answerQuestions(false);
    EXPECT_FALSE(p.close());
    EXPECT_TRUE(p.worker().running());
    sink.answerQuestions(true);
    EXPECT_TRUE(p.close());
    EXPECT_FALSE(p.worker().running());
    EXPECT_FALSE(p.busy());
    // After the close has been accepted, enter asks nothing further, so the question count stays
    // at two.
    p.enter();
    EXPECT_EQ(sink.questions().size(), 2u);
}

TEST_F(VolumePageTest, WhenTheImageCannotBeOpenedNoWorkerStartsAndBackStaysUsable) {
    // Both scan modes are covered. The sink is cleared each round so that the last message comes
    // from this round's failed open.
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        sink.clear();
        auto& p = open(dir.file("missing.img"), {mode, false, false, 0, 0});
        EXPECT_FALSE(p.worker().running());
        EXPECT_FALSE(p.busy());
        EXPECT_TRUE(p.backEnabled);
        EXPECT_TRUE(p.nextEnabled);
        EXPECT_TRUE(p.rows().empty());
        EXPECT_EQ(sink.messages().back(), "file not opened..");
        EXPECT_TRUE(p.back());
        EXPECT_EQ(page, nullptr);
    }
}

}  // namespace
}  // namespace vdrec::app
