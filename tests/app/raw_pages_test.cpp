// The raw recovery page and the signature editor driven headlessly: a signature made in the
// editor finds the files planted for it, and the finds are listed by category and saved.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "app/pages/raw_recovery_page.h"
#include "app/pages/signature_editor_page.h"
#include "image/image_kind.h"
#include "platform/recording_sink.h"
#include "support/test_support.h"
#include "volumes/volume_scan.h"

namespace vdrec {
namespace {

// What the raw page says when Save runs with no find ticked.
constexpr std::string_view kNoSelection = "Please select folder to continue the saving process.";

std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// A file of the editor's signature: "VDRECSIG" up front, "ENDSIG!!" at its end.
std::vector<uint8_t> planted(const std::string& body) { return bytesOf("VDRECSIG" + body + "ENDSIG!!"); }

// A 4 MiB raw image with the planted files at fixed offsets, opened through the wizard state, plus
// a signature file written by the editor page. Each page is built over this state, so the tests in
// a case share one disk and one signature list.
struct Disk {
    test::TempDir dir;
    image::WizardState state;
    platform::RecordingSink sink;
    std::vector<std::vector<uint8_t>> files{planted(std::string(3000, 'a')), planted("a short one")};
    // 1 << 20 is 1048576 and (2 << 20) + 1536 is 2098688; these are the names the finds get. The
    // first file is 3016 bytes, so it ends long before the second begins.
    std::vector<uint64_t> offsets{1u << 20, (2u << 20) + 1536};
    std::string signatures = dir.file("mine.txt");

    // `secondKind`: a third file, of a second signature in the same category ("VDRECTWO" up front).
    explicit Disk(bool secondKind = false) {
        // The extra file goes at 3 << 20, which is 3145728. That is still inside the 4 MiB image,
        // with room for its 716 bytes.
        if (secondKind) {
            files.push_back(bytesOf("VDRECTWO" + std::string(700, 'b') + "ENDSIG!!"));
            offsets.push_back(3u << 20);
        }
        // Zeros everywhere else, so only the planted headers can start a find.
        std::vector<uint8_t> image(4u << 20, 0);
        for (size_t k = 0; k < files.size(); ++k)
            std::copy(files[k].begin(), files[k].end(), image.begin() + offsets[k]);
        test::writeFile(dir.file("disk.img"), image);
        state.imagePath = dir.file("disk.img");
        state.imageKind = image::ImageKind::Raw;
        // The reader has to be in the state before any page is built, since the pages read the
        // image through it.
        EXPECT_TRUE(volumes::provideReader(state, sink));

        platform::RecordingSink editorSink;
        app::SignatureEditorPage editor(editorSink);
        // The file is chosen before any save; the editor test shows save refused without one.
        editor.fileChosen(signatures);
        editor.form.extension = "vdr";
        // The start bytes carry 0x prefixes and the end bytes do not; the finds below show that
        // both spellings are read as hex.
        editor.form.startSignature = "0x56,0x44,0x52,0x45,0x43,0x53,0x49,0x47";
        editor.form.endSignature = "45,4E,44,53,49,47,21,21";
        editor.form.approximateSize = "100000";
        editor.form.category = "Mine";
        EXPECT_TRUE(editor.save());
        // The form keeps its other fields between saves. So the second record differs only in
        // extension and start bytes, and it lands in the same category, "Mine".
        if (secondKind) {
            editor.form.extension = "vdt";
            editor.form.startSignature = "56,44,52,45,43,54,57,4F";
            EXPECT_TRUE(editor.save());
        }
    }
    // Size text "4" passes the zero-size check, while "0" is refused (see the refusal test). The
    // last argument is the default signature file, the same file the editor wrote.
    app::RawRecoveryPage page(const std::string& sizeText = "4") {
        return app::RawRecoveryPage(state, sink, volumes::VolumeEntry{"RAW", "0", sizeText, 0}, {}, signatures);
    }
};

// Texts of an item's direct children, in tree order.
std::vector<std::string> childTexts(const app::RawRecoveryPage& page, results::ItemId item) {
    std::vector<std::string> texts;
    for (results::ItemId child : page.tree.item(item).children) texts.push_back(page.tree.item(child).text);
    return texts;
}

TEST(RawRecoveryPage, ParseFindsThePlantedFilesListsThemByCategoryAndSavesTheChecked) {
    Disk disk;
    app::RawRecoveryPage page = disk.page();
    EXPECT_EQ(disk.sink.lastStatus(), app::kRawRecoveryIntro);
    // parse only starts the worker; waitForWorker runs it to its end before anything is checked.
    page.parse();
    page.waitForWorker();
    EXPECT_FALSE(page.running);
    // Another Parse may follow, with other signatures.
    EXPECT_TRUE(page.parseEnabled && page.settingsEnabled && page.pathEnabled);
    EXPECT_TRUE(page.backEnabled && page.saveEnabled);
    EXPECT_EQ(disk.sink.lastStatus(), "Scanning processing done.Select save button to save the data");

    // The default file and the field name the same file: its signature is loaded once.
    ASSERT_EQ(page.carver()->signatures().size(), 1u);
    EXPECT_EQ(page.tree.item(page.rootItem).text, "RAW RECOVERY ");
    // The number in a label counts the finds beneath that node; each find is named by its start
    // offset, then " ." and the extension.
    ASSERT_EQ(childTexts(page, page.rootItem), std::vector<std::string>{"Mine (2)"});
    const results::ItemId mine = page.tree.item(page.rootItem).children[0];
    ASSERT_EQ(childTexts(page, mine), std::vector<std::string>{"vdr (2)"});
    EXPECT_EQ(childTexts(page, page.tree.item(mine).children[0]),
              (std::vector<std::string>{"1048576 .vdr", "2098688 .vdr"}));

    // Clicking a category fills the list with its finds; the second row is the one at 2098688.
    page.labelClick(mine);
    ASSERT_EQ(page.listRows.size(), 2u);
    EXPECT_EQ(page.listRows[1].text, "2098688 .vdr");

    // Highlighting by a click is not a choice on this page: Save with nothing ticked says
    // kNoSelection and writes nothing.
    page.save();
    EXPECT_EQ(disk.sink.messages().back(), kNoSelection);
    page.setChecked(mine, true);
    test::TempDir out;
    disk.sink.answerFolder(out.path());
    // The folder answer is queued before save. Each find is written under its tree text, and its
    // bytes equal the planted file from header through end marker.
    page.save();
    page.waitForWorker();
    EXPECT_EQ(disk.sink.messages().back(), "work done");
    EXPECT_EQ(test::readFile(out.file("1048576 .vdr")), disk.files[0]);
    EXPECT_EQ(test::readFile(out.file("2098688 .vdr")), disk.files[1]);
}

// After a list-only run the user ticks a category, an extension or single finds; Save writes
// exactly the ticked finds.
TEST(RawRecoveryPage, SaveWritesOnlyTheTickedCategoriesExtensionsAndFinds) {
    // Three finds: two vdr and one vdt, all in "Mine".
    Disk disk(true);
    app::RawRecoveryPage page = disk.page();
    page.parse();
    page.waitForWorker();
    const results::ItemId mine = page.tree.item(page.rootItem).children.at(0);
    EXPECT_EQ(page.tree.item(mine).text, "Mine (3)");
    ASSERT_EQ(childTexts(page, mine), (std::vector<std::string>{"vdr (2)", "vdt (1)"}));
    const results::ItemId vdr = page.tree.item(mine).children[0];
    const results::ItemId vdt = page.tree.item(mine).children[1];
    const results::ItemId firstVdr = page.tree.item(vdr).children.at(0);
    const results::ItemId secondVdr = page.tree.item(vdr).children.at(1);

    // A category lists the finds of every extension in it; an extension only its own.
    page.labelClick(mine);
    ASSERT_EQ(page.listRows.size(), 3u);
    EXPECT_EQ(page.listRows[2].text, "3145728 .vdt");
    page.labelClick(vdt);
    ASSERT_EQ(page.listRows.size(), 1u);
    EXPECT_EQ(page.listRows[0].item, page.tree.item(vdt).children.at(0));

    // Each case gives what is ticked and which planted files must be the only ones written.
    const struct {
        const char* what;
        std::vector<results::ItemId> ticked;
        std::vector<size_t> written;  // indexes into disk.files
    } cases[] = {
        {"the category", {mine}, {0, 1, 2}},
        {"one extension", {vdt}, {2}},
        {"one find", {secondVdr}, {1}},
        {"an extension and a find of another", {vdt, firstVdr}, {0, 2}},
    };
    // One page serves every case. Each run writes to a fresh folder, so the file count shows that
    // nothing beyond the ticked finds is written.
    for (const auto& c : cases) {
        // Ticking the root and unticking it clears every tick, partial or not.
        page.setChecked(page.rootItem, true);
        page.setChecked(page.rootItem, false);
        for (results::ItemId item : c.ticked) page.setChecked(item, true);
        test::TempDir out;
        disk.sink.answerFolder(out.path());
        page.save();
        page.waitForWorker();
        EXPECT_EQ(disk.sink.messages().back(), "work done") << c.what;
        EXPECT_EQ(static_cast<size_t>(std::distance(std::filesystem::directory_iterator(out.path()), {})),
                  c.written.size())
            << c.what;
        for (size_t k : c.written) {
            // Index 2 is the one vdt file and the rest are vdr, named by offset and then " .ext".
            const std::string name = std::to_string(disk.offsets[k]) + (k == 2 ? " .vdt" : " .vdr");
            EXPECT_EQ(test::readFile(out.file(name)), disk.files[k]) << c.what << ": " << name;
        }
    }
}

TEST(RawRecoveryPage, RefusesToScanWithoutSignaturesOrWithoutAVolume) {
    // The cases are: no default list and an empty field; the default list loaded and the field
    // left as built, but size "0"; and a field naming no file. In each one, the page still ends
    // with kRawScanEnded, hides its progress and run buttons, and leaves Back and Save on.
    const struct {
        bool loadDefault;
        const char* field;
        const char* sizeText;
        std::vector<std::string> messages;
    } cases[] = {
        {false, "", "4", {"Enter the info file first.."}},
        {true, nullptr, "0", {"zero size volume.."}},
        {false, "/no/such/signatures.txt", "4", {"Cannot open the selected file"}},
    };
    for (const auto& c : cases) {
        Disk disk;
        app::RawRecoveryPage page = disk.page(c.sizeText);
        page.loadDefaultItems = c.loadDefault;
        // A null field leaves signaturePath as the constructor set it.
        if (c.field != nullptr) page.signaturePath = c.field;
        page.parse();
        page.waitForWorker();
        EXPECT_EQ(disk.sink.messages(), c.messages) << c.sizeText;
        EXPECT_EQ(disk.sink.lastStatus(), app::kRawScanEnded);
        EXPECT_FALSE(page.running);
        EXPECT_FALSE(page.progressVisible || page.runButtonsVisible);
        EXPECT_TRUE(page.backEnabled && page.saveEnabled);
    }
}

TEST(RawRecoveryPage, AnInvalidDefaultFileIsRefusedAndItsPathCleared) {
    Disk disk;
    // 100 bytes of 0x01, which is not a valid signature file.
    test::writeFile(disk.dir.file("broken.txt"), std::vector<uint8_t>(100, 1));
    // The broken file is the default. With the field cleared, parse has only the default to go on.
    app::RawRecoveryPage page(disk.state, disk.sink, volumes::VolumeEntry{"RAW", "0", "4", 0}, {},
                              disk.dir.file("broken.txt"));
    page.signaturePath.clear();
    // There is no wait: both messages come from parse itself, and the refused default's path is
    // emptied.
    page.parse();
    EXPECT_EQ(disk.sink.messages(),
              (std::vector<std::string>{"Please select a valid file..", "Enter the info file first.."}));
    EXPECT_EQ(page.defaultSignaturePath, "");
}

TEST(RawRecoveryPage, BrowseAndTheEditorWaitWhileAScanRuns) {
    Disk disk;
    app::RawRecoveryPage page = disk.page();
    // A path to a missing file is ignored, and the field keeps the editor's file.
    page.signatureFileChosen(disk.dir.file("missing.txt"));
    EXPECT_EQ(page.signaturePath, disk.signatures);  // only an existing file is taken
    // The worker waits for the page to take its first call: the scan is running until pumped.
    page.parse();
    EXPECT_FALSE(page.browse());
    EXPECT_EQ(page.openSignatureEditor(), nullptr);
    page.parse();
    // Browse, the editor and the second parse each give the same wait message, three in all.
    EXPECT_EQ(disk.sink.messages(), std::vector<std::string>(3, "Please wait for the running process."));
    page.waitForWorker();
    // Once the worker has ended, browse and the editor work again.
    EXPECT_TRUE(page.browse());
    EXPECT_NE(page.openSignatureEditor(), nullptr);
}

// A fixture image and a signature file of picture kinds, made in the editor.
struct PictureDisk {
    test::TempDir dir;
    image::WizardState state;
    platform::RecordingSink sink;
    std::string signatures = dir.file("pictures.txt");

    // Each kind gets a fresh form, so nothing carries over from the one before. The default kinds
    // give start bytes only, all in "Pictures".
    explicit PictureDisk(const std::string& fixture,
                         std::vector<std::pair<const char*, const char*>> kinds = {
                             {"png", "89,50,4E,47"}, {"gif", "47,49,46,38"}, {"jpg", "FF,D8,FF"}}) {
        state.imagePath = test::fixture(fixture);
        state.imageKind = image::ImageKind::Raw;
        EXPECT_TRUE(volumes::provideReader(state, sink));
        platform::RecordingSink editorSink;
        app::SignatureEditorPage editor(editorSink);
        editor.fileChosen(signatures);
        for (const auto& [extension, start] : kinds) {
            editor.form = {};
            editor.form.extension = extension;
            editor.form.startSignature = start;
            editor.form.category = "Pictures";
            EXPECT_TRUE(editor.save());
        }
    }
    app::RawRecoveryPage page() {
        return app::RawRecoveryPage(state, sink, volumes::VolumeEntry{"RAW", "0", "4", 0}, {}, signatures);
    }
};

// Extensions of the carver's finds, in the order the carver holds them.
std::vector<std::string> findNames(const app::RawRecoveryPage& page) {
    std::vector<std::string> names;
    for (const raw::FoundFile& file : page.carver()->foundFiles()) names.push_back(file.extension);
    return names;
}

TEST(RawRecoveryPage, FreeSpaceOnlyIsOfferedOnAFileSystemAndCarvesWhatItNoLongerHolds) {
    // make-carve-free.sh: a FAT16 volume holding live.jpg and twin.png, with gone.gif and copy.png
    // (twin.png's bytes) removed.
    PictureDisk disk("carve-free-fat.img");
    app::RawRecoveryPage page = disk.page();
    // The fixture has a file system, so the free-space choice is shown and set by default.
    EXPECT_TRUE(page.freeSpaceOffered);
    EXPECT_TRUE(page.freeSpaceOnly);
    page.parse();
    page.waitForWorker();
    // Only the removed files are carved, gone.gif and copy.png; live.jpg and twin.png are skipped
    // because the volume still lists them.
    EXPECT_EQ(findNames(page), (std::vector<std::string>{"gif", "png"}));
    // The copy of a listed file is found but not written.
    page.setChecked(page.rootItem, true);
    test::TempDir out;
    disk.sink.answerFolder(out.path());
    page.save();
    page.waitForWorker();
    // "done.." is the end of the parse; "work done" and the note on copies come from the save.
    EXPECT_EQ(disk.sink.messages(),
              (std::vector<std::string>{"done..", "work done",
                                        "1 found files are copies of files the volume lists; they were not written."}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.path()), {}), 1);

    // A second page, on a fresh setup of the same fixture, that scans the whole volume.
    PictureDisk whole("carve-free-fat.img");
    app::RawRecoveryPage wholePage = whole.page();
    wholePage.freeSpaceOnly = false;
    wholePage.parse();
    wholePage.waitForWorker();
    EXPECT_EQ(findNames(wholePage), (std::vector<std::string>{"jpg", "gif", "png", "png"}));
}

// A list-only Parse leaves a JPEG whose coded data looks whole undecoded; Save decodes it first.
TEST(RawRecoveryPage, SaveDecodesAJpegTheListTookByItsStructure) {
    // Only the jpg kind, so every find is a JPEG.
    PictureDisk disk("carve-fragments.img", {{"jpg", "FF,D8,FF"}});
    app::RawRecoveryPage page = disk.page();
    page.parse();
    page.waitForWorker();
    // make-carve-fragments.sh: whole.jpg at 90112, zeros.jpg's first piece at 40960.
    const auto& finds = page.carver()->foundFiles();
    const auto whole =
        std::find_if(finds.begin(), finds.end(), [](const raw::FoundFile& f) { return f.start == 90112; });
    ASSERT_NE(whole, finds.end());
    // The find at 90112 is kept with its decoding put off until save.
    EXPECT_TRUE(whole->decodeDeferred);
    // The list says how each find's length is known.
    page.labelClick(page.tree.item(page.rootItem).children.at(0));
    std::map<std::string, std::string> states;
    for (const auto& row : page.listRows) states[row.text] = row.state;
    EXPECT_EQ(states, (std::map<std::string, std::string>{{"4096 .jpg", "reassembled"},
                                                          {"12288 .jpg", "reassembled"},
                                                          {"24576 .jpg", "reassembled"},
                                                          {"40960 .jpg", "reassembled"},
                                                          {"61440 .jpg", "structure-only"},
                                                          {"90112 .jpg", "structure-only"}}));
    // After everything is ticked and saved, each output file is checked against a fixed digest:
    // the whole file at 90112, and the reassembled one starting at 40960.
    page.setChecked(page.rootItem, true);
    test::TempDir out;
    disk.sink.answerFolder(out.path());
    page.save();
    page.waitForWorker();
    EXPECT_EQ(disk.sink.messages().back(), "work done");
    EXPECT_EQ(test::sha256(out.file("90112 .jpg")), "a7bdafb2c7fb41737af937b4e282ee7d331ba97e0710272a0f61fe72cb9b05b8");
    EXPECT_EQ(test::sha256(out.file("40960 .jpg")), "adb636c29fb13d312fa4e88fa2599be8785453e848f3ec204812d03185159f3f");
}

TEST(RawRecoveryPage, WithoutListOnlyEveryFindIsWrittenAsItIsMade) {
    Disk disk;
    app::RawRecoveryPage page = disk.page();
    // The raw image has no file system, so the free-space choice is not shown.
    EXPECT_FALSE(page.freeSpaceOffered);  // a disk of no file system
    // With listOnly off, parse itself writes each find, so the folder must be answered before
    // parse.
    page.listOnly = false;
    test::TempDir out;
    disk.sink.answerFolder(out.path());
    page.parse();
    page.waitForWorker();
    EXPECT_EQ(disk.sink.messages().back(), "work done");
    EXPECT_EQ(test::readFile(out.file("1048576 .vdr")), disk.files[0]);
    EXPECT_EQ(test::readFile(out.file("2098688 .vdr")), disk.files[1]);
}

TEST(RawRecoveryPage, StopSaysStoppedAndASecondParseCarvesWithItsOwnSignaturesOnly) {
    Disk disk;
    app::RawRecoveryPage page = disk.page();
    page.parse();
    page.pause();
    EXPECT_TRUE(page.resumeEnabled() && !page.pauseEnabled());
    // Stop is given while paused. Afterwards no "done.." message appears, only the stopped
    // wording.
    page.stop();
    page.waitForWorker();
    EXPECT_EQ(disk.sink.lastStatus(), app::kStoppedShowingFound);
    for (const std::string& text : disk.sink.messages()) EXPECT_NE(text, "done..");
    EXPECT_TRUE(page.parseEnabled && page.settingsEnabled && !page.running);

    // The second parse starts afresh: one signature and two finds, not doubled by the stopped run.
    page.parse();
    page.waitForWorker();
    ASSERT_EQ(page.carver()->signatures().size(), 1u);
    EXPECT_EQ(childTexts(page, page.rootItem), std::vector<std::string>{"Mine (2)"});
    EXPECT_EQ(disk.sink.lastStatus(), "Scanning processing done.Select save button to save the data");
}

TEST(SignatureEditorPage, WritesOneRecordPerSaveToTheChosenFile) {
    test::TempDir dir;
    platform::RecordingSink sink;
    app::SignatureEditorPage editor(sink);
    EXPECT_EQ(editor.title, "Setting");
    editor.form.extension = "png";
    editor.form.startSignature = "0x89,0x50,0x4E,0x47";
    // With no file chosen, save fails and writes nothing.
    EXPECT_FALSE(editor.save());
    // A cancelled choice leaves the path empty.
    editor.fileChosen(std::nullopt);
    EXPECT_EQ(editor.filePath, "");

    // Choosing an existing file empties it: the first Save makes it one record long.
    const std::string path = dir.file("types.txt");
    // 531 bytes of zeros, three records' worth. Choosing the file empties it, so after one save it
    // holds exactly one 177-byte record.
    test::writeFile(path, std::vector<uint8_t>(177 * 3, 0));
    editor.fileChosen(path);
    EXPECT_EQ(editor.filePath, path);
    EXPECT_TRUE(editor.save());
    EXPECT_EQ(std::filesystem::file_size(path), 177u);
    editor.form.extension.clear();
    // An empty extension is refused, and the file stays at 177 bytes.
    EXPECT_FALSE(editor.save());
    EXPECT_EQ(std::filesystem::file_size(path), 177u);
    // The messages in call order, ending with the refusal of the empty extension.
    EXPECT_EQ(sink.messages(),
              (std::vector<std::string>{"Select valid file to save the entries.", "File can not be created",
                                        "everything initialized well.....", "extention length is zero.."}));
    // Field labels keep their exact on-screen spelling.
    EXPECT_EQ(app::fieldLabel(app::SignatureField::SkipSize), "Size_to_skip_WhileParsing :");
}

}  // namespace
}  // namespace vdrec
