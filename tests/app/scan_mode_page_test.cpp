/*
 * Tests the scan-mode page of the wizard. The fixture builds the page over a WizardState and a
 * PageSink whose queued folder and question answers play the user's part. The page's back callback
 * destroys the page and sets parentShown, so a test can tell that the page handed control back.
 * Export tests follow one order: start the export, pause, pump the worker until it is parked at
 * its first report, act (stop, back, close or destroy), then resume and wait. Several tests also
 * check that the sink was never called off the page thread.
 */
#include "app/pages/scan_mode_page.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/page_test_support.h"
#include "support/test_support.h"

namespace vdrec::app {
namespace {

using namespace std::chrono_literals;

// Each test gets its own fixture, so the state, the scripted sink and the temporary directory
// start empty every time.
struct ScanModePageTest : ::testing::Test {
    image::WizardState state;
    test::PageSink sink;
    std::unique_ptr<ScanModePage> page;
    bool parentShown = false;
    test::TempDir dir;

    void open(const std::string& image, image::ImageKind kind) {
        state.imagePath = image;
        state.imageKind = kind;
        ScanModePage::ImageChoice choice{image, 0, std::nullopt};
        // The callback resets the unique_ptr from inside a page call, so after back or escape a
        // test may only check that page is null and must not touch it.
        page = std::make_unique<ScanModePage>(state, sink, choice, [this] {
            page.reset();
            parentShown = true;
        });
    }

    // A raw disk of 12 MiB: three export chunks.
    std::string twelveMegabytes() {
        // 12 << 20 is 12,582,912 bytes of 0x5A. Calling this again rewrites the same file, which
        // is why the stop test removes it between rounds.
        test::writeFile(dir.file("disk.img"), std::vector<uint8_t>(12 << 20, 0x5A));
        return dir.file("disk.img");
    }

    // The checkbox goes on first because the save button is enabled only while it is checked. The
    // folder answer is queued before saveDiskImage asks for it.
    void startExport(const std::string& folder) {
        page->setSaveDiskImage(true);
        sink.answerFolder(folder);
        page->saveDiskImage();
    }
};

TEST_F(ScanModePageTest, OpensOnTheStandardScanWithTheRangeLockedAndTheExportOff) {
    open(test::fixture("mbr-ext.img"), image::ImageKind::Raw);
    EXPECT_EQ(page->currentDrive, test::fixture("mbr-ext.img"));
    EXPECT_TRUE(page->standardSelected);
    EXPECT_FALSE(page->advanceSelected);
    EXPECT_FALSE(page->doNotSkipEnabled);
    EXPECT_FALSE(page->customEnabled);
    EXPECT_FALSE(page->sectorFieldsEnabled);
    EXPECT_EQ(page->startingSectorText, "0");
    EXPECT_EQ(page->endingSectorText, "0");
    EXPECT_FALSE(page->saveImageChecked);
    EXPECT_FALSE(page->saveImageButtonEnabled);
    EXPECT_FALSE(page->progressVisible);
    EXPECT_FALSE(page->stopVisible);
    EXPECT_EQ(sink.lastStatus(), "Choose any one of the mode and Click Next....");
}

// setCustomSetting(true) is ignored while the standard scan is chosen. Going back to the standard
// scan also switches the dependent controls off again.
TEST_F(ScanModePageTest, TheScanChoicesUnlockEachOther) {
    open(test::fixture("mbr-ext.img"), image::ImageKind::Raw);
    page->setCustomSetting(true);  // locked under the standard scan
    EXPECT_FALSE(page->customChecked);
    page->selectAdvance();
    EXPECT_TRUE(page->doNotSkipEnabled);
    EXPECT_TRUE(page->customEnabled);
    page->setCustomSetting(true);
    EXPECT_TRUE(page->sectorFieldsEnabled);
    page->selectStandard();
    EXPECT_FALSE(page->doNotSkipEnabled);
    EXPECT_FALSE(page->customEnabled);
    EXPECT_FALSE(page->sectorFieldsEnabled);
    page->setSaveDiskImage(true);
    EXPECT_TRUE(page->saveImageButtonEnabled);
    page->setSaveDiskImage(false);
    EXPECT_FALSE(page->saveImageButtonEnabled);
}

TEST_F(ScanModePageTest, NextHandsTheChoicesToTheVolumePage) {
    struct Case {
        bool advance, gpt, doNotSkip, custom;
        const char* first;
        const char* last;
        app::VolumePageOptions expected;
    };
    // Expected values are {scanMode, gptDisk, doNotSkip, rangeFirst, rangeLast}. The standard scan
    // gives mode 1 and the advanced scan mode 2. The sector range is passed on only with the
    // custom setting on; otherwise it stays 0, 0.
    const Case cases[] = {
        {false, true, false, false, "0", "0", {1, true, false, 0, 0}},
        {true, false, true, false, "0", "0", {2, false, true, 0, 0}},
        {true, false, false, true, "4096", "20000", {2, false, false, 4096, 20000}},
        // A negative ending sector drops the range.
        {true, false, false, true, "4096", "-5", {2, false, false, 0, 0}},
    };
    open(test::fixture("mbr-ext.img"), image::ImageKind::Raw);
    // One page serves every case, so each case sets all four choices rather than relying on the
    // page's defaults.
    for (const auto& c : cases) {
        // The trace prints the case's index in the table.
        SCOPED_TRACE(&c - cases);
        c.advance ? page->selectAdvance() : page->selectStandard();
        page->setGptFormat(c.gpt);
        page->setDoNotSkip(c.doNotSkip);
        page->setCustomSetting(c.custom);
        ASSERT_TRUE(page->setStartingSector(c.first));
        ASSERT_TRUE(page->setEndingSector(c.last));
        // next hides this page and creates the volume page. back on the volume page destroys it,
        // which is why volumePage() must be null afterwards.
        app::VolumePage* volumes = page->next();
        ASSERT_NE(volumes, nullptr);
        EXPECT_FALSE(page->visible);
        // The volume page may run its scan on a worker, so the test waits for it before reading
        // the options.
        volumes->waitForWorker();
        const auto& got = volumes->options();
        EXPECT_EQ(got.scanMode, c.expected.scanMode);
        EXPECT_EQ(got.gptDisk, c.expected.gptDisk);
        EXPECT_EQ(got.doNotSkip, c.expected.doNotSkip);
        EXPECT_EQ(got.rangeFirst, c.expected.rangeFirst);
        EXPECT_EQ(got.rangeLast, c.expected.rangeLast);
        ASSERT_TRUE(volumes->back());
        EXPECT_EQ(page->volumePage(), nullptr);
        EXPECT_TRUE(page->visible);
    }
    // Back from the volume page leaves the choices as they were.
    EXPECT_TRUE(page->advanceSelected);
    EXPECT_TRUE(page->customChecked);
    EXPECT_EQ(page->endingSectorText, "-5");
}

// The export of a dynamic VHD must match the raw fixture byte for byte. The output name is the
// image file name plus ".img", so pattern-dynamic.vhd becomes pattern-dynamic.vhd.img in the
// chosen folder.
TEST_F(ScanModePageTest, ExportWritesTheRawDiskOnTheWorkerAndReportsOnThePageThread) {
    open(test::fixture("pattern-dynamic.vhd"), image::ImageKind::DynamicVhd);
    startExport(dir.path());
    EXPECT_EQ(sink.messages(),
              (std::vector<std::string>{"Make sure you have sufficient disk space at saving location of Image File"}));
    EXPECT_EQ(sink.folderTitles(), (std::vector<std::string>{"Please choose a folder."}));
    EXPECT_EQ(page->outputPath, dir.file("pattern-dynamic.vhd.img"));
    // busy() is already true when saveDiskImage returns, while the controls change only once the
    // worker's first report is pumped on the page thread.
    EXPECT_TRUE(page->busy());
    // The controls go off as soon as the worker took the job.
    ASSERT_TRUE(page->worker().pumpUntil([&] { return page->progressVisible; }, 5s));
    EXPECT_FALSE(page->nextEnabled);
    EXPECT_FALSE(page->backEnabled);
    EXPECT_FALSE(page->saveImageCheckEnabled);
    EXPECT_FALSE(page->saveImageButtonEnabled);
    EXPECT_TRUE(page->stopVisible);
    page->waitForWorker();
    EXPECT_EQ(page->lastExportOutcome(), volumes::DiskExport::Outcome::Saved);
    EXPECT_EQ(test::readFile(page->outputPath), test::readFile(test::fixture("pattern.raw")));
    EXPECT_EQ(sink.lastStatus(), "Image Saved,Choose any one of the mode and click next.");
    EXPECT_EQ(sink.callsOffPageThread(), 0);
    EXPECT_FALSE(page->busy());
    EXPECT_TRUE(page->nextEnabled);
    EXPECT_TRUE(page->backEnabled);
    EXPECT_TRUE(page->saveImageCheckEnabled);
    EXPECT_TRUE(page->saveImageButtonEnabled);
    EXPECT_FALSE(page->progressVisible);
    EXPECT_FALSE(page->stopVisible);
    // The export leaves no reader behind in the wizard state.
    EXPECT_EQ(state.reader, nullptr);
}

// Two attempts are made: one with an empty folder answer, then one where no answer is queued.
// Neither may start the worker or set an output path.
TEST_F(ScanModePageTest, NoFolderPickedStartsNothing) {
    open(test::fixture("pattern.raw"), image::ImageKind::Raw);
    startExport("");
    page->setSaveDiskImage(true);
    page->saveDiskImage();  // the picker cancelled: no scripted answer left
    EXPECT_FALSE(page->busy());
    EXPECT_FALSE(page->worker().running());
    EXPECT_TRUE(page->outputPath.empty());
}

TEST_F(ScanModePageTest, StopAsksAndOnlyYesEndsTheExportAfterTheChunkInProgress) {
    // The first round answers no and the second answers yes. Each round writes to its own TempDir
    // so outputs cannot collide.
    for (bool yes : {false, true}) {
        SCOPED_TRACE(yes);
        test::TempDir out;
        open(twelveMegabytes(), image::ImageKind::Raw);
        startExport(out.path());
        // Parked at its first report, before any chunk is copied.
        page->pause();
        ASSERT_TRUE(page->worker().pumpUntil([&] { return page->worker().parked(); }, 5s));
        // The sink is cleared so that the stop prompt is the only question recorded.
        sink.clear();
        sink.answerQuestions(yes);
        page->stop();
        EXPECT_EQ(sink.questions(), (std::vector<std::string>{"Are you sure to stop the running process?"}));
        page->resume();
        page->waitForWorker();
        // Yes lets the chunk in progress finish and then stops, which leaves exactly one chunk on
        // disk. No lets all 12 MiB be written. The final status is the same either way.
        if (yes) {
            EXPECT_EQ(page->lastExportOutcome(), volumes::DiskExport::Outcome::Stopped);
            EXPECT_EQ(std::filesystem::file_size(page->outputPath), volumes::kExportChunkBytes);
        } else {
            EXPECT_EQ(page->lastExportOutcome(), volumes::DiskExport::Outcome::Saved);
            EXPECT_EQ(std::filesystem::file_size(page->outputPath), 12u << 20);
        }
        EXPECT_EQ(sink.lastStatus(), "Image Saved,Choose any one of the mode and click next.");
        EXPECT_TRUE(page->backEnabled);
        std::filesystem::remove(dir.file("disk.img"));
    }
}

// While the worker is parked, back and next each post the wait message, and the page must neither
// close nor create a volume page.
TEST_F(ScanModePageTest, BackAndNextAreRefusedWhileTheExportRuns) {
    open(twelveMegabytes(), image::ImageKind::Raw);
    startExport(dir.path());
    page->pause();
    ASSERT_TRUE(page->worker().pumpUntil([&] { return page->worker().parked(); }, 5s));
    sink.clear();
    EXPECT_FALSE(page->back());
    EXPECT_EQ(page->next(), nullptr);
    EXPECT_EQ(sink.messages(), (std::vector<std::string>{"Please wait for the running process.",
                                                         "Please wait for the running process."}));
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(parentShown);
    EXPECT_EQ(page->volumePage(), nullptr);
    page->resume();
    page->waitForWorker();
    // Once the worker has finished, the same back call succeeds and destroys the page through the
    // callback.
    EXPECT_TRUE(page->back());
    EXPECT_TRUE(parentShown);
    EXPECT_EQ(page, nullptr);
}

// A no answer to the close question leaves the export running. A yes answer stops the worker and
// joins it before close returns, so the outcome is Stopped.
TEST_F(ScanModePageTest, ClosingDuringAPausedExportStopsAndJoinsItFirst) {
    open(twelveMegabytes(), image::ImageKind::Raw);
    startExport(dir.path());
    page->pause();
    ASSERT_TRUE(page->worker().pumpUntil([&] { return page->worker().parked(); }, 5s));
    sink.answerQuestions(false);
    EXPECT_FALSE(page->close());
    EXPECT_TRUE(page->worker().running());
    sink.answerQuestions(true);
    EXPECT_TRUE(page->close());
    EXPECT_FALSE(page->worker().running());
    EXPECT_EQ(page->lastExportOutcome(), volumes::DiskExport::Outcome::Stopped);
    EXPECT_EQ(sink.questions(),
              (std::vector<std::string>{"Do you want to Close Application ?", "Do you want to Close Application ?"}));
    page.reset();
}

// Destroying the page while the worker is parked must stop and join it. The output then holds at
// most the one chunk that was allowed to run.
TEST_F(ScanModePageTest, DestroyingThePageDuringAPausedExportIsSafe) {
    open(twelveMegabytes(), image::ImageKind::Raw);
    startExport(dir.path());
    page->pause();
    ASSERT_TRUE(page->worker().pumpUntil([&] { return page->worker().parked(); }, 5s));
    const std::string output = page->outputPath;
    page.reset();  // ASan reports a job left running against a freed page
    EXPECT_LE(std::filesystem::file_size(output), volumes::kExportChunkBytes);
}

// Escape acts like back without asking any question, while enter changes nothing.
TEST_F(ScanModePageTest, EnterIsIgnoredAndEscapeGoesBack) {
    open(test::fixture("mbr-ext.img"), image::ImageKind::Raw);
    page->enter();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->visible);
    EXPECT_TRUE(page->escape());
    EXPECT_TRUE(parentShown);
    EXPECT_EQ(page, nullptr);
    EXPECT_TRUE(sink.questions().empty());
}

}  // namespace
}  // namespace vdrec::app
