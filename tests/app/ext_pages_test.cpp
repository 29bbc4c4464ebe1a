// The results page driven headlessly on ext volumes made by mke2fs -d.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/pages/results_page.h"
#include "image/image_kind.h"
#include "platform/recording_sink.h"
#include "support/test_support.h"
#include "volumes/volume_scan.h"

namespace vdrec {
namespace {

// A successful scan ends with exactly this status, and it is also the only message.
constexpr std::string_view kScanDone = "Scanning processing done.Select save button to save the data.";

// Each test opens a raw image and presents the volume at sector 0 as "extX" with the given size
// text. sectorCount is left at 0 and there is no device.
struct Opened {
    image::WizardState state;
    platform::RecordingSink sink;
    volumes::VolumeEntry volume;
    Opened(const std::string& fixture, std::string sizeText) {
        state.imagePath = test::fixture(fixture);
        state.imageKind = image::ImageKind::Raw;
        // The reader is opened before the page is built, which is why the constructor calls
        // provideReader.
        EXPECT_TRUE(volumes::provideReader(state, sink));
        volume = {"extX", "0", std::move(sizeText), 0};
    }
};

bool contains(const std::vector<std::string>& texts, std::string_view text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Checks the scan's progress statuses, the listed first-level names, and the saving of one
// selected folder.
TEST(ExtResultsPage, ListsAndSavesAnExt4Volume) {
    Opened opened("ext4.img", "8");
    app::ResultsPage page(opened.state, opened.sink, opened.volume, results::ScanMode::Standard);
    // The scan runs on a worker, so nothing is checked until it has finished.
    page.waitForWorker();
    EXPECT_EQ(opened.sink.messages(), std::vector<std::string>{std::string(kScanDone)});
    // Statuses are compared as exact strings, including their trailing and doubled spaces.
    for (const char* status : {"parsing group 4  of 4 ", "parsed inode entry 512  of 512 ", "clearing vector....",
                               "Maintaining Parent Child....", "filling root entries in  tree...."})
        EXPECT_TRUE(contains(opened.sink.statuses(), status)) << status;
    EXPECT_EQ(opened.sink.lastStatus(), kScanDone);

    results::ResultsModel& model = *page.model();
    std::vector<std::string> names;
    results::ItemId docs = results::kNoItem;
    for (results::ItemId id : model.tree.item(model.topItem).children) {
        names.push_back(model.tree.item(id).text);
        if (model.tree.item(id).text == "docs") docs = id;
    }
    for (const char* name : {"lost+found", "docs", "bigdir", "readme.txt", "sparse.bin", "link-short", "doomed.txt"})
        EXPECT_TRUE(contains(names, name)) << name;
    // A device node and the "." entry must not show up among the root's children.
    EXPECT_FALSE(contains(names, "null-device"));
    EXPECT_FALSE(contains(names, "."));
    ASSERT_NE(docs, results::kNoItem);
    // Only docs is selected, and its contents land directly in the chosen folder: big.txt, not
    // docs/big.txt.
    page.labelClick(docs);
    test::TempDir out;
    // The folder answer is queued before save(), which asks for it.
    opened.sink.answerFolder(out.path());
    page.save();
    EXPECT_EQ(opened.sink.messages().back(), "work done");
    EXPECT_EQ(std::filesystem::file_size(out.file("big.txt")), 300000u);
    EXPECT_EQ(std::filesystem::file_size(out.file("deep/nested.txt")), 1800u);
}

TEST(ExtResultsPage, DoubleClickSavesAKernelRemovedFileFromTheJournal) {
    Opened opened("ext4-mounted.img", "24");
    app::ResultsPage page(opened.state, opened.sink, opened.volume, results::ScanMode::Standard);
    page.waitForWorker();
    results::ResultsModel& model = *page.model();
    results::ItemId gone = results::kNoItem;
    for (results::ItemId id : model.tree.item(model.topItem).children)
        if (model.tree.item(id).text == "gone.txt") gone = id;
    ASSERT_NE(gone, results::kNoItem);
    test::TempDir out;
    opened.sink.answerFolder(out.path());
    const size_t before = opened.sink.messages().size();
    page.doubleClick(gone);
    // A double click saves straight away, without adding a message.
    EXPECT_EQ(opened.sink.messages().size(), before);
    EXPECT_EQ(std::filesystem::file_size(out.file("gone.txt")), 1600u);
}

TEST(ExtResultsPage, ATickedPartlyOverwrittenFileIsSavedOnlyWhenTheUserSaysSo) {
    Opened opened("ext4-reused.img", "8");
    app::ResultsPage page(opened.state, opened.sink, opened.volume, results::ScanMode::Standard);
    page.waitForWorker();
    results::ResultsModel& model = *page.model();
    results::ItemId big = results::kNoItem;
    for (results::ItemId id : model.tree.item(model.topItem).children)
        if (model.tree.item(id).text == "big.bin") big = id;
    ASSERT_NE(big, results::kNoItem);
    page.treeCheckClick(big);
    // The same ticked file is saved twice, first declining and then accepting the partly
    // overwritten data.
    for (const bool include : {false, true}) {
        test::TempDir out;
        opened.sink.answerFolder(out.path());
        // Two answers are queued in order. The first confirms the save, and the second decides
        // whether the damaged file is included.
        opened.sink.answerNextQuestion(true);  // "Save 1 file, ... into ...?"
        opened.sink.answerNextQuestion(include);
        page.save();
        page.waitForWorker();
        EXPECT_EQ(std::filesystem::exists(out.file("big.bin")), include) << include;
        ASSERT_FALSE(opened.sink.questions().empty());
        EXPECT_NE(opened.sink.questions().back().find("partly overwritten"), std::string::npos);
    }
}

// An NTFS image offered as extX yields one refusal message and no top item in the tree.
TEST(ExtResultsPage, AVolumeWithoutSuperblockIsRefusedNotListedEmpty) {
    Opened opened("ntfs-main.img", "8");
    app::ResultsPage page(opened.state, opened.sink, opened.volume, results::ScanMode::Standard);
    page.waitForWorker();
    EXPECT_EQ(opened.sink.messages(),
              std::vector<std::string>{"The selected volume holds no ext2, ext3 or ext4 file system."});
    EXPECT_FALSE(page.model()->tree.contains(page.model()->topItem));
}

}  // namespace
}  // namespace vdrec
