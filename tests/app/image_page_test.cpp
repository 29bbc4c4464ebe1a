/*
 * Drives the first wizard page headlessly, where a disk image is chosen, through a recording sink.
 * The kind, geometry and size must come from the file's content, not its name or the fixed/dynamic
 * radio. A refused or missing file must leave the page as if nothing had been chosen. The number
 * fields take only digits in range, and next() copies the typed size and table length into the
 * wizard state before the mode page opens. Each test gets a fresh fixture, and sink.clear()
 * separates one step's messages from the step before.
 */
#include "app/pages/image_page.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>

#include "app/page_test_support.h"
#include "app/pages/scan_mode_page.h"
#include "support/test_support.h"

namespace vdrec::app {
namespace {

// state and sink are declared before page so that they exist when page is constructed from them.
struct ImagePageTest : ::testing::Test {
    image::WizardState state;
    test::PageSink sink;
    ImagePage page{state, sink};
    test::TempDir dir;

    // A fixture copied under another name, for the checks that look at names.
    std::string copyAs(const std::string& fixtureName, const std::string& name) {
        // copy_file with default options throws when the target exists, so each copy needs a name
        // of its own.
        std::filesystem::copy_file(test::fixture(fixtureName), dir.file(name));
        return dir.file(name);
    }
};

TEST_F(ImagePageTest, OpensWithNextDisabledAndNoFactsUntilAFileIsChosen) {
    // The page starts with the dynamic radio selected.
    EXPECT_TRUE(page.dynamicSelected);
    EXPECT_FALSE(page.nextEnabled);
    EXPECT_FALSE(page.pathEnabled);
    EXPECT_FALSE(page.factsVisible);
    EXPECT_TRUE(page.path.empty());
    // An empty path stands for a cancelled dialog, and Next stays disabled.
    page.chooseFile("");  // the dialog cancelled
    EXPECT_FALSE(page.nextEnabled);
    page.chooseFile(test::fixture("pattern-dynamic.vhd"));
    EXPECT_TRUE(page.nextEnabled);
    EXPECT_EQ(page.path, test::fixture("pattern-dynamic.vhd"));
    // The chosen path is also written into the wizard state.
    EXPECT_EQ(state.imagePath, page.path);
}

TEST_F(ImagePageTest, DynamicOffersEveryContainerAndFixedOffersRawImagesOfAnyUsualName) {
    // The filters are read again on each call, so the second read reflects the radio change.
    const auto patterns = [&] {
        std::vector<std::string_view> shown;
        for (const auto& filter : page.fileFilters()) shown.push_back(filter.pattern);
        return shown;
    };
    const auto dynamic = patterns();
    for (std::string_view pattern :
         {"*.vhd", "*.vhdx *.avhdx", "*.vdi", "*.vmdk", "*.qcow2 *.qcow", "*.hdd *.hds", "*"})
        EXPECT_NE(std::find(dynamic.begin(), dynamic.end(), pattern), dynamic.end()) << pattern;
    // The catch-all pattern must come last.
    EXPECT_EQ(dynamic.back(), "*");
    page.selectFixed();
    EXPECT_EQ(patterns(),
              (std::vector<std::string_view>{"*.img *.raw *.dd *.bin *.iso *.vhd", "*.001 *.000 *.aa", "*"}));
    EXPECT_EQ(page.fileFilters().front().label, "Raw Disk Images (*.img *.raw *.dd *.bin *.iso *.vhd)");
}

TEST_F(ImagePageTest, TheContentDecidesTheKindWhateverTheNameOrRadio) {
    struct NameCase {
        std::string path;
        bool pickFixed;
        image::ImageKind kind;
        bool dynamicSelected;
    };
    // Raw content ends with the fixed radio even when dynamic was picked (disk.dd). A dynamic VHD
    // ends with the dynamic radio. A VDI keeps whichever radio was picked.
    const NameCase cases[] = {
        {copyAs("pattern.raw", "disk.img"), true, image::ImageKind::Raw, false},
        {copyAs("pattern.raw", "disk.dd"), false, image::ImageKind::Raw, false},
        {copyAs("pattern.raw", "disk"), true, image::ImageKind::Raw, false},
        {copyAs("pattern-dynamic.vhd", "disk.bin"), true, image::ImageKind::DynamicVhd, true},
        {copyAs("pattern.vdi", "disk.raw"), true, image::ImageKind::Vdi, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        c.pickFixed ? page.selectFixed() : page.selectDynamic();
        sink.clear();
        page.chooseFile(c.path);
        // The streamed front() is evaluated only when the expectation fails, that is, when a
        // message exists.
        EXPECT_TRUE(sink.messages().empty()) << sink.messages().front();
        EXPECT_EQ(state.imageKind, c.kind);
        EXPECT_EQ(page.dynamicSelected, c.dynamicSelected);
        EXPECT_TRUE(page.nextEnabled);
        // Every fixture is a 64 MiB disk.
        EXPECT_EQ(page.diskSizeText, "64");
    }
}

// Each field is a text the page is expected to show. A fixed VHD shows no version and "N/A" for
// its geometry.
struct FactsCase {
    const char* fixture;
    bool pickFixed;
    image::ImageKind kind;
    bool dynamicSelected;
    const char* version;
    const char* sectors;
    const char* heads;
    const char* cylinders;
    const char* size;
    bool tableEntriesShown;
    const char* tableEntries;
};

TEST_F(ImagePageTest, KindAndFactsComeFromTheFileItself) {
    // A table length, 32 here, is shown only for a dynamic VHD.
    const FactsCase cases[] = {
        {"pattern-dynamic.vhd", false, image::ImageKind::DynamicVhd, true, "65536", "255", "16", "65535", "64", true,
         "32"},
        // The radio cannot make a dynamic VHD raw, nor a fixed one (footer at the end) dynamic.
        {"pattern-dynamic.vhd", true, image::ImageKind::DynamicVhd, true, "65536", "255", "16", "65535", "64", true,
         "32"},
        {"pattern-fixed.vhd", true, image::ImageKind::Raw, false, "", "N/A", "N/A", "N/A", "64", false, ""},
        {"pattern-fixed.vhd", false, image::ImageKind::Raw, false, "", "N/A", "N/A", "N/A", "64", false, ""},
        // qemu-img leaves the VDI geometry at zero.
        {"pattern.vdi", false, image::ImageKind::Vdi, true, "65537", "0", "0", "0", "64", false, ""},
        {"pattern.vmdk", true, image::ImageKind::Vmdk, false, "1", "63", "16", "130", "64", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + (c.pickFixed ? " as fixed" : " as dynamic"));
        c.pickFixed ? page.selectFixed() : page.selectDynamic();
        page.chooseFile(test::fixture(c.fixture));
        EXPECT_TRUE(sink.messages().empty()) << sink.messages().front();
        EXPECT_EQ(state.imageKind, c.kind);
        EXPECT_EQ(page.dynamicSelected, c.dynamicSelected);
        EXPECT_TRUE(page.factsVisible);
        EXPECT_EQ(page.fileFormatVersion, c.version);
        EXPECT_EQ(page.sectorsPerTrack, c.sectors);
        EXPECT_EQ(page.heads, c.heads);
        EXPECT_EQ(page.cylinders, c.cylinders);
        EXPECT_EQ(page.diskSizeText, c.size);
        EXPECT_EQ(page.tableEntriesVisible, c.tableEntriesShown);
        EXPECT_EQ(page.tableEntriesText, c.tableEntries);
        EXPECT_TRUE(page.nextEnabled);
    }
}

TEST_F(ImagePageTest, ARefusedFileLeavesThePageAsIfNoneWasChosen) {
    struct Refusal {
        std::string path;
        bool pickFixed;
        const char* message;
    };
    // A name does matter for a refusal. Raw content named .vdi or .vmdk is refused with that
    // format's message, while a path that does not exist gets the handle message.
    const Refusal cases[] = {
        {copyAs("pattern.raw", "disk.vdi"), false, "Please select valid vdi file to continue the recovery process."},
        {copyAs("pattern.raw", "disk.vmdk"), true, "Please select valid vmdk file to continue the recovery process."},
        {dir.file("missing.vhd"), true, "invalid handle ..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // A good file first, so that a refusal must also clear what it showed.
        page.selectDynamic();
        page.chooseFile(test::fixture("pattern-dynamic.vhd"));
        c.pickFixed ? page.selectFixed() : page.selectDynamic();
        sink.clear();
        page.chooseFile(c.path);
        EXPECT_EQ(sink.messages(), (std::vector<std::string>{c.message}));
        EXPECT_FALSE(page.nextEnabled);
        EXPECT_FALSE(page.factsVisible);
        EXPECT_TRUE(page.path.empty());
        // The size field is emptied along with the path and facts.
        EXPECT_TRUE(page.diskSizeText.empty());
    }
}

// Clicking either radio clears the path, even one that is already selected.
TEST_F(ImagePageTest, EitherRadioClearsThePath) {
    for (bool fixed : {true, false}) {
        page.chooseFile(test::fixture("pattern-dynamic.vhd"));
        fixed ? page.selectFixed() : page.selectDynamic();
        EXPECT_TRUE(page.path.empty());
        EXPECT_FALSE(page.nextEnabled);
        EXPECT_FALSE(page.factsVisible);
        EXPECT_EQ(page.dynamicSelected, !fixed);
    }
}

TEST_F(ImagePageTest, NumberFieldsTakeDigitsOnly) {
    page.chooseFile(test::fixture("pattern-dynamic.vhd"));
    // Refused input leaves the field as it was: after three refusals, the size is still "64".
    EXPECT_FALSE(page.setDiskSize("12a"));
    EXPECT_FALSE(page.setDiskSize("-1"));
    EXPECT_FALSE(page.setDiskSize("1234567890123"));  // would overflow as bytes
    EXPECT_EQ(page.diskSizeText, "64");
    EXPECT_TRUE(page.setDiskSize("128"));
    // The table length must fit 32 unsigned bits: 4294967295 (2^32 - 1) is accepted, and
    // 4294967296 is refused.
    EXPECT_FALSE(page.setTableEntries("4294967296"));
    EXPECT_TRUE(page.setTableEntries("4294967295"));
    EXPECT_EQ(page.diskSizeText, "128");
    EXPECT_EQ(page.tableEntriesText, "4294967295");
}

TEST_F(ImagePageTest, NextChecksThePathTheSizeAndForADynamicVhdTheTableLength) {
    struct Check {
        const char* fixture;
        bool clearSize;
        bool clearEntries;
        bool removeFile;
        const char* message;  // empty: the mode page opens
    };
    // The file is removed after being chosen, so only next() can notice it is gone. A fixed VHD
    // and a VDI pass with the table length cleared.
    const Check cases[] = {
        {"pattern-dynamic.vhd", false, false, true, "Please select valid path to continue the recovery process."},
        {"pattern-dynamic.vhd", true, false, false, "Hard disk Size cannot be left blank."},
        {"pattern-dynamic.vhd", false, true, false, "Maximum Table Entries Field cannot be left blank."},
        {"pattern-fixed.vhd", false, true, false, ""},
        // qemu-img leaves the VDI geometry at zero.
        {"pattern.vdi", false, true, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " " + c.message);
        // &c - cases is the case index, giving copies such as "n0pattern-dynamic.vhd", since the
        // copies share one folder.
        const std::string copy = copyAs(c.fixture, std::string("n") + std::to_string(&c - cases) + c.fixture);
        page.selectDynamic();
        page.chooseFile(copy);
        if (c.clearSize) page.setDiskSize("");
        if (c.clearEntries) page.setTableEntries("");
        if (c.removeFile) std::filesystem::remove(copy);
        sink.clear();
        ScanModePage* next = page.next();
        // An empty message means the mode page is expected to open.
        if (*c.message == '\0') {
            EXPECT_TRUE(sink.messages().empty());
            ASSERT_NE(next, nullptr);
            EXPECT_FALSE(page.visible);
            // back() on the mode page must report success and show the image page again.
            EXPECT_TRUE(next->back());
            EXPECT_TRUE(page.visible);
        } else {
            EXPECT_EQ(sink.messages(), (std::vector<std::string>{c.message}));
            EXPECT_EQ(next, nullptr);
            EXPECT_TRUE(page.visible);
        }
        // Once the mode page has been left, or was never opened, the page holds none.
        EXPECT_EQ(page.modePage(), nullptr);
    }
}

TEST_F(ImagePageTest, TheModePageTakesTheSizeAndTableLengthAsTyped) {
    page.chooseFile(test::fixture("pattern-dynamic.vhd"));
    ScanModePage* modes = page.next();
    ASSERT_NE(modes, nullptr);
    // 64 MiB is 64 × 1,048,576 = 67108864 bytes, and 2048 MiB is 2147483648 bytes.
    EXPECT_EQ(state.enteredDiskSize, 67108864u);
    EXPECT_EQ(state.enteredTableEntries, 32u);
    EXPECT_EQ(modes->currentDrive, test::fixture("pattern-dynamic.vhd"));
    ASSERT_TRUE(modes->back());
    // Values typed after going back replace those read from the file on the next next().
    page.setDiskSize("2048");
    page.setTableEntries("16");
    ASSERT_NE(page.next(), nullptr);
    EXPECT_EQ(state.enteredDiskSize, 2147483648u);
    EXPECT_EQ(state.enteredTableEntries, 16u);
}

// enter() asks nothing, and escape() does not ask, so a single question is recorded. close()
// follows the queued answer, false and then true.
TEST_F(ImagePageTest, CloseAsksFirstAndEnterNeverQuits) {
    page.enter();
    EXPECT_TRUE(sink.questions().empty());
    sink.answerQuestions(false);
    EXPECT_FALSE(page.close());
    sink.answerQuestions(true);
    // Escape on the first page does nothing: it never asks to quit.
    EXPECT_FALSE(page.escape());
    EXPECT_EQ(sink.questions(), (std::vector<std::string>{"Do you want to Close Application ?"}));
    EXPECT_TRUE(page.close());
}

}  // namespace
}  // namespace vdrec::app

namespace vdrec::app {
namespace {

// Shows how a delta link's missing parent is named, how it is supplied by hand, and that choosing
// another file drops it.
TEST_F(ImagePageTest, AMissingParentIsNamedAndCanBeChosenByHand) {
    // A VMDK delta link moved away from the disk it names as its parent.
    const std::string child = copyAs("vmdk-child.vmdk", "child.vmdk");
    page.chooseFile(child);
    // Next stays disabled until a parent is supplied.
    EXPECT_FALSE(page.nextEnabled);
    EXPECT_TRUE(page.parentWanted);
    EXPECT_NE(page.missingParent.find("vmdk-parent.vmdk"), std::string::npos) << page.missingParent;
    // Exactly one message is shown, and it names the missing parent.
    ASSERT_EQ(sink.messages().size(), 1u);
    EXPECT_NE(sink.messages()[0].find("vmdk-parent.vmdk"), std::string::npos) << sink.messages()[0];

    page.chooseParent(test::fixture("vmdk-parent.vmdk"));
    EXPECT_TRUE(page.nextEnabled);
    EXPECT_FALSE(page.parentWanted);
    // The chain lists the child first, then the parent that was chosen by hand.
    EXPECT_EQ(page.chain, (std::vector<std::string>{child, test::fixture("vmdk-parent.vmdk")}));
    EXPECT_EQ(state.parentPath, test::fixture("vmdk-parent.vmdk"));

    // Another file forgets the hand-given parent.
    page.chooseFile(test::fixture("pattern.vdi"));
    // The VDI needs no parent, so Next is enabled and the earlier parent and chain are cleared.
    EXPECT_TRUE(page.nextEnabled);
    EXPECT_TRUE(page.parentPath.empty());
    EXPECT_TRUE(page.chain.empty());
}

}  // namespace
}  // namespace vdrec::app
