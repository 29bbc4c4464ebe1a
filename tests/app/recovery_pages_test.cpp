// The recovery-mode, anchor-search and results pages driven headlessly on real NTFS volumes.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/pages/anchor_search_page.h"
#include "app/pages/recovery_mode_page.h"
#include "app/pages/results_page.h"
#include "image/image_kind.h"
#include "platform/recording_sink.h"
#include "support/test_support.h"
#include "volumes/volume_scan.h"

namespace vdrec {
namespace {

// End text of a finished scan on the results page, given both as a message and as the status.
constexpr std::string_view kScanDone = "Scanning processing done.Select save button to save the data.";

// Opens a fixture as a raw image and describes it as an NTFS volume. The size text defaults to
// "0", which these pages accept.
struct Opened {
    image::WizardState state;
    platform::RecordingSink sink;
    volumes::VolumeEntry volume;
    explicit Opened(const std::string& fixture, std::string sizeText = "0") {
        state.imagePath = test::fixture(fixture);
        state.imageKind = image::ImageKind::Raw;
        EXPECT_TRUE(volumes::provideReader(state, sink));
        // The last field is the sector count, which the anchor test changes.
        volume = {"ntfs", "0", std::move(sizeText), 0};
    }
};

bool contains(const std::vector<std::string>& texts, std::string_view text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

TEST(RecoveryModePage, OffersTheModesOfEachFileSystem) {
    struct Case {
        const char* fileSystem;
        bool advanced, deep;
    } cases[] = {{"ntfs", true, true}, {"fat16", true, false}, {"fat64", true, false},
                 {"extX", false, false}, {"HFS+", false, true}, {"XFS", false, true}};
    // Standard is offered and chosen for every file system. Advanced is offered only for ntfs,
    // fat16 and fat64, and deep only for ntfs, HFS+ and XFS; extX gets standard alone.
    for (const auto& c : cases) {
        image::WizardState state;
        platform::RecordingSink sink;
        app::RecoveryModePage page(state, sink, {c.fileSystem, "0", "10", 0});
        EXPECT_TRUE(page.standardVisible && page.standardSelected) << c.fileSystem;
        EXPECT_EQ(page.advancedVisible, c.advanced) << c.fileSystem;
        EXPECT_EQ(page.deepVisible, c.deep) << c.fileSystem;
    }
}

TEST(RecoveryModePage, FormattedFlagAndAnchorCount) {
    image::WizardState state;
    platform::RecordingSink sink;
    app::RecoveryModePage page(state, sink, {"fat32", "0", "10", 0});
    // Advanced turns on the formatted and anchor-count controls. Going back to standard clears the
    // formatted flag, its tick and its enabled state.
    page.selectAdvanced();
    EXPECT_TRUE(page.formattedEnabled && page.maxFileSystemsEnabled);
    page.setFormatted(true);
    page.selectStandard();
    EXPECT_FALSE(page.formattedDrive || page.formattedChecked || page.formattedEnabled);
    // Zero, text, empty and negative counts all fall back to 3; "5" is taken as given.
    for (const char* text : {"0", "abc", "", "-2"}) {
        page.setMaxFileSystems(text);
        EXPECT_EQ(page.wantedAnchors(), 3) << text;
    }
    page.setMaxFileSystems("5");
    EXPECT_EQ(page.wantedAnchors(), 5);
}

TEST(ResultsPage, ScansThenSavesTheSelectedFolder) {
    Opened opened("ntfs-main.img");
    // The constructor starts the scan. Until the scan is pumped to its end, the page is inert and
    // Back is off.
    app::ResultsPage page(opened.state, opened.sink, opened.volume, results::ScanMode::Standard);
    EXPECT_TRUE(page.inert());
    EXPECT_FALSE(page.backEnabled);
    page.waitForWorker();
    ASSERT_FALSE(page.inert());
    EXPECT_TRUE(page.backEnabled);
    EXPECT_FALSE(page.progressVisible || page.pauseVisible || page.stopVisible);
    // A finished scan gives kScanDone once as a message and leaves it as the status.
    EXPECT_EQ(opened.sink.messages(), std::vector<std::string>{std::string(kScanDone)});
    EXPECT_EQ(opened.sink.lastStatus(), kScanDone);

    results::ResultsModel& model = *page.model();
    results::ItemId docs = results::kNoItem;
    for (results::ItemId id : model.tree.item(model.topItem).children)
        if (model.tree.item(id).text == "Docs") docs = id;
    ASSERT_NE(docs, results::kNoItem);
    page.labelClick(docs);
    // Docs has five rows because a deleted file is listed beside the live one of the same name.
    EXPECT_EQ(model.list.rows().size(), 5u);  // the live and the deleted report.txt both listed

    test::TempDir out;
    opened.sink.answerFolder(out.path());
    // Docs is only highlighted, so its contents go straight into the folder (Old/2019.txt, not
    // Docs/Old/...). The deleted report.txt becomes "report (1).txt" so it does not overwrite the
    // live one. The question counts all 10 files below Docs, and save has finished when it
    // returns, so no wait is needed.
    page.save();
    EXPECT_TRUE(
        contains(opened.sink.questions(),
                 "Number of files found inside this folder = 10 .Do you want to continue dumping these files..?"));
    EXPECT_EQ(opened.sink.messages().back(), "work done");
    EXPECT_TRUE(std::filesystem::exists(out.file("Old/2019.txt")));
    EXPECT_TRUE(std::filesystem::exists(out.file("report (1).txt")));
    EXPECT_TRUE(std::filesystem::exists(out.file("Reports/2024/q1-summary.txt")));
}

TEST(ResultsPage, SaveNamesTheFilesItCouldNotWriteWhole) {
    // The volume cut inside the data of Docs' files: eight of them, live and deleted, fall short.
    test::TempDir scratch;
    std::vector<uint8_t> bytes = test::readFile(test::fixture("ntfs-main.img"));
    // 690 blocks of 4096 bytes, 2826240 bytes, which cuts the image inside the data of Docs'
    // files.
    bytes.resize(690 * 4096);
    test::writeFile(scratch.file("cut.img"), bytes);
    image::WizardState state;
    platform::RecordingSink sink;
    state.imagePath = scratch.file("cut.img");
    state.imageKind = image::ImageKind::Raw;
    ASSERT_TRUE(volumes::provideReader(state, sink));
    app::ResultsPage page(state, sink, {"ntfs", "0", "0", 0}, results::ScanMode::Standard);
    page.waitForWorker();
    results::ResultsModel& model = *page.model();
    for (results::ItemId id : model.tree.item(model.topItem).children)
        if (model.tree.item(id).text == "Docs") page.labelClick(id);

    test::TempDir out;
    sink.answerFolder(out.path());
    page.save();
    // report.txt appears twice: once for the live file and once for the deleted one, both short.
    const std::vector<std::string> shortFiles = {"Old/2019.txt",
                                                 "Old/2020.txt",
                                                 "Reports/2024/q1-summary.txt",
                                                 "Reports/2024/q2-summary.txt",
                                                 "Résumé – final version.txt",
                                                 "draft.txt",
                                                 "report.txt",
                                                 "report.txt"};
    // shortFiles keeps the page's own order; it is sorted only for this comparison.
    std::vector<std::string> sorted = page.shortFiles;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, shortFiles);
    // The end message is a headline followed by one line per short file, in shortFiles order: nine
    // lines for eight files.
    const std::vector<std::string> lines = test::lines(sink.messages().back());
    ASSERT_EQ(lines.size(), 9u) << sink.messages().back();
    EXPECT_EQ(lines[0], "work done. 8 of 10 files could not be written completely.");
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), page.shortFiles);
    std::string copied;
    // shortFilesText puts a newline after every path, the last one included.
    for (const std::string& path : page.shortFiles) copied += path + "\n";
    EXPECT_EQ(page.shortFilesText(), copied);
}

// Returns kNoItem when the parent has no child of that name.
results::ItemId childNamed(const results::ResultsModel& model, results::ItemId parent, const std::string& name) {
    for (results::ItemId id : model.tree.item(parent).children)
        if (model.tree.item(id).text == name) return id;
    return results::kNoItem;
}

// Ticked items are written under their full path from the top (Docs/...), unlike a highlighted
// folder, whose contents are written at the top of the chosen folder.
TEST(ResultsPage, TicksDecideWhatIsSavedBelowTheirFoldersFromTheTop) {
    Opened opened("ntfs-main.img");
    app::ResultsPage page(opened.state, opened.sink, opened.volume, results::ScanMode::Standard);
    page.waitForWorker();
    results::ResultsModel& model = *page.model();
    const results::ItemId docs = childNamed(model, model.topItem, "Docs");
    page.labelClick(docs);  // highlighted, and its children shown; the highlight does not count
    // Old was never opened, so its tick takes both its files unseen.
    page.treeCheckClick(childNamed(model, docs, "Old"));  // a folder not yet opened: all of it
    page.listCheckClick(0);                               // a file of Docs, ticked in the list
    // Row 0's name is read now, since the expected path depends on which file of Docs the list
    // shows first.
    const std::string listed = model.list.rows()[0].texts[0];
    // A tree tick elsewhere leaves the list tick in place. Two files from Old, one from the list
    // and resident.txt make 4.
    page.treeCheckClick(childNamed(model, model.topItem, "resident.txt"));
    EXPECT_TRUE(model.list.rows()[0].checked);
    EXPECT_EQ(page.tickedTotals().files, 4u);

    test::TempDir out;
    opened.sink.answerFolder(out.path());
    page.save();
    // There is exactly one question, and it opens with the count of ticked files.
    ASSERT_EQ(opened.sink.questions().size(), 1u);
    EXPECT_EQ(opened.sink.questions()[0].rfind("Save 4 files, ", 0), 0u) << opened.sink.questions()[0];
    std::vector<std::string> written;
    for (const auto& file : std::filesystem::recursive_directory_iterator(out.path()))
        if (file.is_regular_file()) written.push_back(std::filesystem::relative(file.path(), out.path()).string());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written,
              (std::vector<std::string>{"Docs/Old/2019.txt", "Docs/Old/2020.txt", "Docs/" + listed, "resident.txt"}));
    EXPECT_EQ(std::filesystem::file_size(out.file("resident.txt")), 342u);
    ASSERT_TRUE(page.lastSave);
    EXPECT_EQ(page.lastSave->report.files, 4u);
    uint64_t bytes = 0;
    for (const std::string& file : written) bytes += std::filesystem::file_size(out.file(file));
    // The report's byte total equals the sum of the sizes actually written.
    EXPECT_EQ(page.lastSave->report.bytes, bytes);
    EXPECT_EQ(opened.sink.messages().back(), "work done");
}

TEST(ResultsPage, RootTickedOrHighlightedSavesTheWholeVolume) {
    // Ticking the root and only highlighting it both save everything. The expected count is what
    // SaveWalk counts from fs::kNoEntry over the same model.
    for (const bool ticked : {true, false}) {
        SCOPED_TRACE(ticked);
        Opened opened("ntfs-main.img");
        app::ResultsPage page(opened.state, opened.sink, opened.volume, results::ScanMode::Standard);
        page.waitForWorker();
        results::ResultsModel& model = *page.model();
        if (ticked)
            page.treeCheckClick(model.topItem);
        else
            page.labelClick(model.topItem);
        test::TempDir out;
        opened.sink.answerFolder(out.path());
        page.save();
        const uint64_t files = results::SaveWalk(page.model()->adapter(), opened.sink).countFiles(fs::kNoEntry);
        ASSERT_TRUE(page.lastSave);
        EXPECT_EQ(page.lastSave->report.files, files);
        for (const char* path :
             {"Docs/Reports/2024/q1-summary.txt", "Photos/IMG_0001.jpg", "resident.txt", "sparse.bin"})
            EXPECT_TRUE(std::filesystem::exists(out.file(path))) << path;
        // sparse.bin is written at its full 3 MiB, 3145728 bytes.
        EXPECT_EQ(std::filesystem::file_size(out.file("sparse.bin")), 3u << 20);
    }
}

TEST(ResultsPage, NothingChosenIsSaidAndACancelledPickerIsSilent) {
    Opened opened("ntfs-main.img");
    app::ResultsPage page(opened.state, opened.sink, opened.volume, results::ScanMode::Standard);
    page.waitForWorker();
    // With nothing ticked or highlighted, save explains and never opens the picker.
    page.save();
    EXPECT_EQ(opened.sink.messages().back(), "Tick the files and folders to save, or select one in the tree.");
    EXPECT_TRUE(opened.sink.folderTitles().empty());
    opened.sink.clear();
    page.treeCheckClick(page.model()->topItem);
    // No folder has been answered, so the picker returns no choice; save then says nothing and
    // asks nothing.
    page.save();  // the picker is cancelled
    EXPECT_EQ(opened.sink.folderTitles().size(), 1u);
    EXPECT_TRUE(opened.sink.messages().empty());
    EXPECT_TRUE(opened.sink.questions().empty());
}

TEST(ResultsPage, TickedSearchHitsAreSavedAndTheSummaryReplacesTheEndMessage) {
    Opened opened("ntfs-main.img");
    app::ResultsPage page(opened.state, opened.sink, opened.volume, results::ScanMode::Standard);
    page.waitForWorker();
    page.searchText = "\\.jpg$";
    page.search();
    page.waitForWorker();
    ASSERT_EQ(page.model()->list.rows().size(), 2u);
    page.listCheckClick(1);
    EXPECT_TRUE(page.model()->list.rows()[1].checked);
    std::optional<app::ResultsPage::SaveSummary> shown;
    // With showSaveSummary set, the end of the save goes to the callback instead of a message,
    // which is why the sink holds no messages afterwards.
    page.showSaveSummary = [&](const app::ResultsPage::SaveSummary& summary) { shown = summary; };
    test::TempDir out;
    opened.sink.answerFolder(out.path());
    opened.sink.clear();
    page.save();
    // A ticked hit is saved under its folder path, and the unticked hit is not written.
    EXPECT_TRUE(std::filesystem::exists(out.file("Photos/IMG_0002.jpg")));
    EXPECT_FALSE(std::filesystem::exists(out.file("Photos/IMG_0001.jpg")));
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->headline, "work done");
    EXPECT_EQ(shown->folder, out.path());
    EXPECT_EQ(shown->report.files, 1u);
    EXPECT_EQ(shown->report.bytes, std::filesystem::file_size(out.file("Photos/IMG_0002.jpg")));
    EXPECT_TRUE(opened.sink.messages().empty());
}

TEST(ResultsPage, PreviewsSortsFiltersAndFindsASearchHitInTheTree) {
    Opened opened("ntfs-main.img");
    app::ResultsPage page(opened.state, opened.sink, opened.volume, results::ScanMode::Standard);
    page.waitForWorker();
    results::ResultsModel& model = *page.model();
    page.labelClick(model.topItem);  // the root level's files, with their texts
    // Gives the index of the first row with that name; a missing name fails the test and gives row
    // 0.
    const auto rowNamed = [&](const std::string& name) {
        for (size_t r = 0; r < model.list.rows().size(); ++r)
            if (model.list.rows()[r].texts[0] == name) return r;
        ADD_FAILURE() << name;
        return size_t{0};
    };
    const results::FilePreview text = page.previewRow(rowNamed("resident.txt"));
    EXPECT_EQ(text.kind, results::FilePreview::Kind::Text);
    EXPECT_EQ(text.text.rfind("This file is small enough to live inside its MFT record.\n", 0), 0u);
    // resident.txt previews as text, while cluster-4096.bin previews as hex.
    EXPECT_EQ(page.previewRow(rowNamed("cluster-4096.bin")).kind, results::FilePreview::Kind::Hex);

    // Sizes sort as numbers, the second click the other way round.
    page.sortList(4);
    const auto& rows = model.list.rows();
    for (size_t r = 1; r < rows.size(); ++r) EXPECT_LE(rows[r - 1].sizeBytes, rows[r].sizeBytes);
    page.sortList(4);
    for (size_t r = 1; r < rows.size(); ++r) EXPECT_GE(rows[r - 1].sizeBytes, rows[r].sizeBytes);
    // The two cluster files fall within 4096 to 4097, so both bounds count. They come largest
    // first because the last sort was descending, and visibleRows keeps the list's order.
    page.listFilter.minBytes = 4096;
    page.listFilter.maxBytes = 4097;
    std::vector<std::string> shown;
    for (size_t r : page.visibleRows()) shown.push_back(rows[r].texts[0]);
    EXPECT_EQ(shown, (std::vector<std::string>{"cluster-4097.bin", "cluster-4096.bin"}));
    // Cleared, so later rows are not hidden.
    page.listFilter = {};

    page.searchText = "IMG_0002";
    page.search();
    page.waitForWorker();
    ASSERT_EQ(model.list.rows().size(), 1u);
    EXPECT_EQ(page.rowPath(0), "ROOT/Photos/IMG_0002.jpg");
    const results::FilePreview picture = page.previewRow(0);
    EXPECT_EQ(picture.kind, results::FilePreview::Kind::Picture);
    // A picture preview carries the whole file: the byte count equals its size.
    EXPECT_EQ(picture.bytes.size(), picture.size);
    // Showing a hit in the tree selects its item, leaves the search results and lists its folder,
    // here Photos with three files.
    page.showInTree(0);
    ASSERT_TRUE(model.tree.contains(model.tree.selected));
    EXPECT_EQ(page.itemPath(model.tree.selected), "ROOT/Photos/IMG_0002.jpg");
    EXPECT_FALSE(model.listShowsSearchResults);
    EXPECT_EQ(model.list.rows().size(), 3u);  // the files of Photos
}

TEST(ResultsPage, PausedScanHoldsUntilResumeAndBackWaits) {
    Opened opened("ntfs-main.img");
    app::ResultsPage page(opened.state, opened.sink, opened.volume, results::ScanMode::Standard);
    // Paused before the first pump, so the worker stops at a checkpoint instead of running on.
    page.pause();
    // The paused worker gets no further than its next checkpoint.
    for (int k = 0; k < 20; ++k) page.pumpWorker();
    // Waits up to 5 s for the worker to park at that checkpoint.
    page.worker().pumpUntil([&] { return page.worker().parked(); }, std::chrono::seconds(5));
    EXPECT_TRUE(page.worker().parked());
    const auto statuses = opened.sink.statuses().size();
    // While parked, more pumps add no statuses.
    for (int k = 0; k < 20; ++k) page.pumpWorker();
    EXPECT_EQ(opened.sink.statuses().size(), statuses);
    // Back is refused, with the wait message, while the worker is parked.
    EXPECT_FALSE(page.back());
    EXPECT_EQ(opened.sink.messages(), std::vector<std::string>{"Please wait for the running process."});
    page.resume();
    page.waitForWorker();
    EXPECT_FALSE(page.inert());
    EXPECT_TRUE(page.back());
}

TEST(ResultsPage, StopEndsTheScanAndSaysItStopped) {
    Opened opened("ntfs-main.img");
    app::ResultsPage page(opened.state, opened.sink, opened.volume, results::ScanMode::Standard);
    // Stop is given while paused and must still bring the worker to its end.
    page.pause();
    EXPECT_FALSE(page.pauseEnabled());
    EXPECT_TRUE(page.resumeEnabled());
    page.stop();
    page.waitForWorker();
    // What was found stays; the end says it is not all there is.
    EXPECT_FALSE(contains(opened.sink.messages(), kScanDone));
    EXPECT_FALSE(contains(opened.sink.statuses(), kScanDone));
    EXPECT_TRUE(contains(opened.sink.messages(), "Stopped. Showing what was found so far."));
    // The model built so far survives the stop.
    ASSERT_NE(page.model(), nullptr);
    EXPECT_TRUE(contains(opened.sink.statuses(), "stop button pressed.Please wait for the process to be stopped."));
    EXPECT_TRUE(page.backEnabled);
}

TEST(ResultsPage, DestroyingAPausedPageReleasesAndJoinsItsWorker) {
    Opened opened("ntfs-main.img");
    {
        // The page is destroyed with its worker paused, so the destructor has to release the pause
        // and join.
        app::ResultsPage page(opened.state, opened.sink, opened.volume, results::ScanMode::Standard);
        page.pause();
        page.pumpWorker();
    }
    SUCCEED();  // under ASan/TSan a worker outliving the page would be reported here
}

TEST(ResultsPage, UnknownFileSystemStartsNothingAndLeavesBackEnabled) {
    Opened opened("ntfs-main.img");
    // There is no file system of that name in the registry, so no worker starts and back()
    // succeeds at once.
    opened.volume.fileSystem = "ZFS";  // no file system of the registry
    app::ResultsPage page(opened.state, opened.sink, opened.volume, results::ScanMode::Standard);
    EXPECT_EQ(opened.sink.messages(), std::vector<std::string>{"not a valid drive."});
    EXPECT_EQ(opened.sink.lastStatus(), "Not a valid Drive .Go back");
    EXPECT_TRUE(page.backEnabled);
    EXPECT_TRUE(page.back());
}

TEST(ResultsPage, DoubleClickAsksForAFolderBeforeWriting) {
    Opened opened("ntfs-main.img");
    app::ResultsPage page(opened.state, opened.sink, opened.volume, results::ScanMode::Standard);
    page.waitForWorker();
    results::ResultsModel& model = *page.model();
    results::ItemId resident = results::kNoItem;
    for (results::ItemId id : model.tree.item(model.topItem).children)
        if (model.tree.item(id).text == "resident.txt") resident = id;
    ASSERT_NE(resident, results::kNoItem);
    const size_t messages = opened.sink.messages().size();
    // A double click on a file asks for a folder first. Cancelling writes nothing and adds no
    // message.
    page.doubleClick(resident);  // the picker is cancelled: nothing is written, nothing said
    EXPECT_EQ(opened.sink.folderTitles().size(), 1u);
    EXPECT_EQ(opened.sink.messages().size(), messages);
    test::TempDir out;
    opened.sink.answerFolder(out.path());
    page.doubleClick(resident);
    // Once a folder is answered, the file is written at its 342 bytes.
    EXPECT_EQ(std::filesystem::file_size(out.file("resident.txt")), 342u);
}

TEST(ResultsPage, SearchListsPathsAndEnterRunsIt) {
    Opened opened("ntfs-main.img");
    app::ResultsPage page(opened.state, opened.sink, opened.volume, results::ScanMode::Standard);
    page.waitForWorker();
    page.searchText = "\\.jpg$";
    // enter runs the search just as search() does, and the page is inert until the worker ends.
    page.enter();
    EXPECT_TRUE(page.inert());
    page.waitForWorker();
    ASSERT_FALSE(page.inert());
    const auto& rows = page.model()->list.rows();
    ASSERT_EQ(rows.size(), 2u);
    // Hits are listed by their full path from ROOT.
    EXPECT_EQ(rows[0].texts[0], "ROOT/Photos/IMG_0001.jpg");
    EXPECT_EQ(opened.sink.messages().back(), "Searching Finished");
}

TEST(AnchorSearchPage, FindsTheMftOfAVolumeWithoutBootSectorAndHandsItOn) {
    Opened opened("ntfs-noboot.img", "11");
    // Size text "11" for a volume whose boot sector is gone; 3 is the number of anchors wanted.
    app::AnchorSearchPage page(opened.state, opened.sink, opened.volume, 3);
    // While searching, Next and Back are off and next() gives no page.
    EXPECT_FALSE(page.nextEnabled || page.backEnabled);
    EXPECT_EQ(page.next(), nullptr);
    page.waitForWorker();
    EXPECT_EQ(page.anchorItems, std::vector<std::string>{"MFT_ENTRY:0"});
    // The cluster sizes offered, with 8 first.
    EXPECT_EQ(page.clusterItems, (std::vector<std::string>{"8", "4", "2", "16", "32", "64"}));
    EXPECT_TRUE(contains(
        opened.sink.messages(),
        "Number of MFT-ENTRY found = 1 . Please select the choice from combo box and click Parse button to proceed."));
    EXPECT_EQ(opened.sink.lastStatus(), "Parsing done.Click next to continue.");
    // next() builds a results page over the anchor found and starts its scan. That page's root
    // level holds Docs beside ORPHAN_ENTRY.
    app::ResultsPage* results = page.next();
    ASSERT_NE(results, nullptr);
    results->waitForWorker();
    ASSERT_NE(results->model(), nullptr);
    std::vector<std::string> rootLevel;
    for (results::ItemId id : results->model()->tree.item(results->model()->topItem).children)
        rootLevel.push_back(results->model()->tree.item(id).text);
    EXPECT_TRUE(contains(rootLevel, "Docs"));
    EXPECT_TRUE(contains(rootLevel, "ORPHAN_ENTRY"));
}

TEST(AnchorSearchPage, NoAnchorRefusesNext) {
    Opened opened("mbr-ext.img", "0");
    // One sector, only the MBR, so nothing lies beyond it to search.
    opened.volume.sectorCount = 1;  // the MBR alone
    app::AnchorSearchPage page(opened.state, opened.sink, opened.volume, 3);
    page.waitForWorker();
    EXPECT_TRUE(page.anchorItems.empty());
    EXPECT_EQ(page.next(), nullptr);
    EXPECT_EQ(opened.sink.messages().back(), "No File system Entry Found.Process cannot be continue...");
}

}  // namespace
}  // namespace vdrec
