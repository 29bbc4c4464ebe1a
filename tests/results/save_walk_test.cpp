/*
 * Tests how entries of a FakeFileSystem tree are written out as files. safeOutputName and
 * uniqueOutputPath turn names from the disk into output names. SaveWalk copies a folder, picked
 * entries or the whole volume below an output folder. saveWithConfirmation and reportSaved put the
 * questions and end messages through a RecordingSink. In the fake tree, add(parent, name,
 * isFolder, contents, deleted) appends an entry, and the flags countedOnly, failCopy, noData and
 * partlyOverwritten on an entry decide how its copy turns out. Each test writes into a fresh
 * TempDir and compares the result through tree(), and several runs repeat with parallelCopies 1
 * and 3 to show that the names and the onFile order do not depend on how many copies run at once.
 */
#include "results/save_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/recording_sink.h"
#include "results/deleted_filter.h"
#include "results/fake_file_system.h"
#include "results/output_names.h"
#include "results/save_selection.h"
#include "support/test_support.h"

namespace vdrec::results {
namespace {

namespace stdfs = std::filesystem;

// Every regular file below `root`, relative, with its contents.
std::map<std::string, std::string> tree(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : stdfs::recursive_directory_iterator(root)) {
        // Only regular files count, so a folder that was created but got no files leaves no trace
        // in the result.
        if (!entry.is_regular_file()) continue;
        const auto bytes = test::readFile(entry.path().string());
        // Keys are relative to root, so two different output folders with the same content compare
        // equal.
        files[stdfs::relative(entry.path(), root).string()] = std::string(bytes.begin(), bytes.end());
    }
    return files;
}

TEST(OutputNames, NamesFromTheDiskCannotLeaveTheFolder) {
    struct Case {
        std::string name;
        std::string safe;
    } cases[] = {
        {"report.txt", "report.txt"},
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"a\\b", "a_b"},
        {".", "_"},
        {"..", "__"},
        {"", "unnamed"},
        {std::string("a\0b", 3), "a_b"},
    };
    // Separators, including a backslash, and NUL bytes become '_', so "../../etc/passwd" keeps its
    // dots but loses its slashes; the bare names "." and ".." become one or two underscores and
    // the empty name becomes "unnamed".
    for (const auto& c : cases) EXPECT_EQ(safeOutputName(c.name), c.safe) << c.name;
    // Names up to 255 bytes are kept whole.
    for (size_t length : {240u, 254u, 255u}) {
        // Each name is exactly `length` bytes: length - 4 letters plus the four bytes of ".txt".
        const std::string name = std::string(length - 4, 'n') + ".txt";
        EXPECT_EQ(safeOutputName(name), name) << length;
    }
    const std::string longName = std::string(300, 'x') + ".txt";
    // A 304-byte name is cut to exactly kMaxOutputName bytes, and the cut falls in the stem so
    // ".txt" is still at the end.
    const std::string cut = safeOutputName(longName);
    EXPECT_EQ(cut.size(), kMaxOutputName);
    EXPECT_EQ(cut.substr(cut.size() - 4), ".txt");
    // A multi-byte character is never cut in half.
    const std::string accents = [] {
        std::string s;
        // 200 copies of a two-byte UTF-8 character make 400 bytes, so this name must be cut.
        for (int k = 0; k < 200; ++k) s += "\xC3\xA9";
        return s;
    }();
    const std::string shortened = safeOutputName(accents);
    EXPECT_LE(shortened.size(), kMaxOutputName);
    // An even length means the cut fell between characters, since every character here takes two
    // bytes.
    EXPECT_EQ(shortened.size() % 2, 0u);
}

TEST(OutputNames, SuffixOnANameAtTheLimitShortensTheStem) {
    const std::string e = "\xC3\xA9";  // two bytes
    // Numbering adds the four bytes of " (1)": 251 x's plus ".txt" is 255 bytes, so the stem drops
    // to 247 to fit " (1).txt"; 250 x's would need 258 and also drop to 247, while 240 x's need
    // only 248 and stay whole. In the extension cases the whole name acts as the stem: "a." plus
    // 253 x's is cut to 251 bytes before " (1)".
    struct Case {
        std::string name;
        std::string numbered;
    } cases[] = {
        {std::string(251, 'x') + ".txt", std::string(247, 'x') + " (1).txt"},
        {std::string(250, 'x') + ".txt", std::string(247, 'x') + " (1).txt"},
        {std::string(240, 'x') + ".txt", std::string(240, 'x') + " (1).txt"},
        // Never half a character: 123 two-byte characters fit in 247 bytes.
        {[&] {
             std::string s(1, 'a');
             // 'a' plus 125 two-byte characters plus ".txt" is 1 + 250 + 4 = 255 bytes.
             for (int k = 0; k < 125; ++k) s += e;
             return s + ".txt";
         }(),
         [&] {
             std::string s(1, 'a');
             // After the eight bytes of " (1).txt", 247 bytes remain for the stem: 'a' plus 123
             // characters is 247, while 124 would need 249.
             for (int k = 0; k < 123; ++k) s += e;
             return s + " (1).txt";
         }()},
        // An extension that leaves no room for a stem is shortened with the rest.
        {"a." + std::string(253, 'x'), "a." + std::string(249, 'x') + " (1)"},
        {std::string(255, 'x'), std::string(251, 'x') + " (1)"},
    };
    for (const auto& c : cases) {
        // Every input name already fits, so any shortening comes only from the added number.
        ASSERT_LE(c.name.size(), kMaxOutputName);
        test::TempDir dir;
        // Writing the plain name first forces a clash, so uniqueOutputPath has to number it.
        test::writeFile(dir.file(c.name), {'x'});
        const std::string path = uniqueOutputPath(dir.path(), c.name);
        EXPECT_EQ(path, dir.file(c.numbered)) << c.name.size();
        // The length check measures the name alone, without the folder and its separator.
        EXPECT_LE(path.size() - dir.path().size() - 1, kMaxOutputName);
        // The shortened name can really be created, and the next clash gets the next number.
        test::writeFile(path, {'y'});
        // Once the numbered path exists too, a second call must pick another name instead of
        // returning the same one.
        EXPECT_NE(uniqueOutputPath(dir.path(), c.name), path);
    }
}

TEST(SaveWalk, FolderIsRecreatedBelowTheOutputFolderAndClashesGetNumbers) {
    FakeFileSystem fs;
    const auto docs = fs.add(fs::kNoEntry, "Docs", true);
    fs.add(docs, "report.txt", false, "old", true);
    fs.add(docs, "report.txt", false, "new");
    const auto sub = fs.add(docs, "Sub", true);
    fs.add(sub, "note", false, "n");
    fs.add(docs, "", true);  // an unnamed folder's files land in its parent's folder
    // The last entry in entries is the unnamed folder just added, so orphan.txt goes inside it.
    fs.add(static_cast<fs::EntryRef>(fs.entries.size() - 1), "orphan.txt", false, "o");
    test::TempDir out;
    test::writeFile(out.file("note"), {'x'});  // already there: must survive
    platform::RecordingSink sink;
    SaveWalk walk(fs, sink);
    // Four files: both report.txt entries, Sub/note and orphan.txt; folders are not counted.
    EXPECT_EQ(walk.countFiles(docs), 4u);
    const SaveReport report = walk.saveFolder(docs, out.path());
    EXPECT_EQ(report.files, 4u);
    EXPECT_EQ(report.notWritten, 0u);
    // The live report keeps the plain name although its deleted namesake comes first.
    const std::map<std::string, std::string> expected = {
        {"report.txt", "new"}, {"report (1).txt", "old"}, {"Sub/note", "n"}, {"orphan.txt", "o"}, {"note", "x"}};
    // The earlier note in the output root is unchanged and Sub/note lands in its own folder, so
    // the two do not clash.
    EXPECT_EQ(tree(out.path()), expected);
}

TEST(SaveWalk, ChoicesLandBelowTheirFoldersFromTheTopAndShareThem) {
    FakeFileSystem fs;
    const auto docs = fs.add(fs::kNoEntry, "Docs", true);
    const auto a = fs.add(docs, "a.txt", false, "alpha");
    const auto sub = fs.add(docs, "Sub", true);
    fs.add(sub, "c.txt", false, "gamma");
    const auto bad = fs.add(docs, "$BadClus", false, "never");
    // A counted-only entry is counted, but no file is written for it.
    fs.at(bad).countedOnly = true;
    const auto top = fs.add(fs::kNoEntry, "top.bin", false, "x");
    test::TempDir out;
    test::writeFile(out.file("top.bin"), {'o'});  // already there: must survive
    platform::RecordingSink sink;
    SaveWalk walk(fs, sink);
    // Each choice pairs an entry with the folder names to recreate above it. top.bin has none, so
    // it lands in the output root, and a.txt and Sub share one Docs folder instead of getting Docs
    // and Docs (1).
    const std::vector<SaveChoice> choices = {{a, {"Docs"}}, {sub, {"Docs"}}, {bad, {"Docs"}}, {top, {}}};
    const SaveTotals totals = countChoices(fs, choices);
    // Four files: a.txt, Sub/c.txt, $BadClus and top.bin; bytes are 5 + 5 + 1 = 11 from alpha,
    // gamma and x.
    EXPECT_EQ(totals.files, 4u);
    EXPECT_EQ(totals.bytes, 11u);  // the counted-only file adds no bytes
    const SaveReport report = walk.saveChoices(choices, out.path());
    EXPECT_EQ(report.files, 4u);
    EXPECT_EQ(report.bytes, 11u);
    // The counted-only file does not count as not written.
    EXPECT_EQ(report.notWritten, 0u);
    // top.bin clashes with the file already in the output root, so the saved copy becomes top
    // (1).bin.
    const std::map<std::string, std::string> expected = {
        {"Docs/a.txt", "alpha"}, {"Docs/Sub/c.txt", "gamma"}, {"top.bin", "o"}, {"top (1).bin", "x"}};
    EXPECT_EQ(tree(out.path()), expected);
}

TEST(SaveWalk, LiveEntriesTakeThePlainNamesAndDeletedNamesakesTheNumbers) {
    FakeFileSystem fs;
    const auto top = fs.add(fs::kNoEntry, "top", true);
    // The three budget.xlsx entries share a name, and the two deleted ones come first in link
    // order.
    fs.add(top, "budget.xlsx", false, "deleted 1", true);
    fs.add(top, "budget.xlsx", false, "deleted 2", true);
    fs.add(top, "budget.xlsx", false, "live");
    fs.add(top, "notes", false, "deleted notes", true);
    // A deleted folder before its live namesake: both land in one output folder.
    const auto oldDocs = fs.add(top, "Docs", true, "", true);
    fs.add(oldDocs, "a.txt", false, "old a", true);
    const auto docs = fs.add(top, "Docs", true);
    fs.add(docs, "a.txt", false, "live a");
    // A file named Docs inside the Docs folder clashes with nothing, since names clash only within
    // one output folder.
    fs.add(docs, "Docs", false, "a file named like its folder");
    // The live budget.xlsx takes the plain name and the deleted ones are numbered in link order,
    // so deleted 1 gets (1) and deleted 2 gets (2); notes keeps the file already on disk, so the
    // deleted notes becomes notes (1).
    const std::map<std::string, std::string> expected = {
        {"budget.xlsx", "live"},          {"budget (1).xlsx", "deleted 1"},
        {"budget (2).xlsx", "deleted 2"}, {"notes", "on disk before"},
        {"notes (1)", "deleted notes"},   {"Docs/a.txt", "live a"},
        {"Docs/a (1).txt", "old a"},      {"Docs/Docs", "a file named like its folder"}};
    for (unsigned copies : {1u, 3u}) {
        SCOPED_TRACE(copies);
        test::TempDir out;
        const std::string before = "on disk before";
        test::writeFile(out.file("notes"), std::vector<uint8_t>(before.begin(), before.end()));
        platform::RecordingSink sink;
        SaveWalk walk(fs, sink);
        // 1 copies one file at a time and 3 lets several copies run at once; both must give the
        // same result.
        walk.parallelCopies = copies;
        std::vector<std::string> written;
        // onFile records each output path relative to the output folder, without the separator
        // after it.
        walk.onFile = [&](const SavedFile& saved) { written.push_back(saved.output.substr(out.path().size() + 1)); };
        EXPECT_EQ(walk.saveFolder(top, out.path()).notWritten, 0u);
        EXPECT_EQ(tree(out.path()), expected);
        // Files are still handled in link order; only the deleted folder waits for its live namesake.
        EXPECT_EQ(written, (std::vector<std::string>{"budget (1).xlsx", "budget (2).xlsx", "budget.xlsx", "notes (1)",
                                                     "Docs/a.txt", "Docs/Docs", "Docs/a (1).txt"}));
    }
}

TEST(SaveWalk, WholeVolumeIsSavedAsAFolderWhoseChildrenAreTheRootLevel) {
    // The same entries twice: at the root level, and below a folder "top".
    FakeFileSystem fs;
    const auto top = fs.add(fs::kNoEntry, "top", true);
    // Clearing roots takes top off the root level, so the volume's root level holds only the
    // entries added below with no parent.
    fs.roots.clear();
    // The loop builds the same content twice, once at the root level and once below top, so saving
    // the volume and saving top must give the same output.
    for (fs::EntryRef parent : {fs::kNoEntry, top}) {
        fs.add(parent, "budget.xlsx", false, "deleted", true);
        fs.add(parent, "budget.xlsx", false, "live");
        const auto oldDocs = fs.add(parent, "Docs", true, "", true);
        fs.add(oldDocs, "a.txt", false, "old a", true);
        const auto docs = fs.add(parent, "Docs", true);
        fs.add(docs, "a.txt", false, "live a");
        const auto unnamed = fs.add(parent, "", true);  // gets no folder of its own
        fs.add(unnamed, "loose.txt", false, "loose");
        // $BadClus is counted but gets no file, so it shows in onFile with an empty output path.
        fs.at(fs.add(parent, "$BadClus", false, "bad")).countedOnly = true;
    }
    // budget.xlsx and Docs/a.txt follow the live-first rule, and loose.txt lands directly below
    // the output folder because its unnamed folder adds no level.
    const std::map<std::string, std::string> expected = {{"budget.xlsx", "live"},
                                                         {"budget (1).xlsx", "deleted"},
                                                         {"Docs/a.txt", "live a"},
                                                         {"Docs/a (1).txt", "old a"},
                                                         {"loose.txt", "loose"}};
    for (unsigned copies : {1u, 3u}) {
        SCOPED_TRACE(copies);
        test::TempDir whole, folder;
        platform::RecordingSink sink;
        auto save = [&](fs::EntryRef from, const std::string& out) {
            SaveWalk walk(fs, sink);
            walk.parallelCopies = copies;
            std::vector<std::string> lines;
            walk.onFile = [&](const SavedFile& saved) {
                // substr(out.size()) keeps the leading separator, which is why the expected lines
                // start with "/".
                lines.push_back(saved.path + " -> " + (saved.output.empty() ? "" : saved.output.substr(out.size())));
            };
            // kNoEntry selects the whole-volume save; any other entry saves that folder.
            const SaveReport report = from == fs::kNoEntry ? walk.saveVolume(out) : walk.saveFolder(from, out);
            // Six files each time: two budget.xlsx, two a.txt, loose.txt and $BadClus.
            EXPECT_EQ(report.files, 6u);
            EXPECT_EQ(walk.countFiles(from), 6u);
            return lines;
        };
        const auto wholeLines = save(fs::kNoEntry, whole.path());
        EXPECT_EQ(wholeLines, save(top, folder.path()));
        EXPECT_EQ(tree(whole.path()), expected);
        EXPECT_EQ(tree(folder.path()), expected);
        // The deleted Docs folder is handled after every other entry at its level, so its a.txt
        // comes last, even after $BadClus.
        EXPECT_EQ(wholeLines,
                  (std::vector<std::string>{"budget.xlsx -> /budget (1).xlsx", "budget.xlsx -> /budget.xlsx",
                                            "Docs/a.txt -> /Docs/a.txt", "loose.txt -> /loose.txt", "$BadClus -> ",
                                            "Docs/a.txt -> /Docs/a (1).txt"}));
    }
}

TEST(SaveWalk, ParallelCopiesGiveTheSameFilesNamesAndOrder) {
    FakeFileSystem fs;
    const auto top = fs.add(fs::kNoEntry, "top", true);
    std::map<std::string, std::string> expected;
    for (int k = 0; k < 300; ++k) {
        // Only seven folder names cover 300 folders, so output names clash many times, and the
        // numbering must come out the same whichever copy finishes first.
        const auto folder = fs.add(top, "d" + std::to_string(k % 7), true);
        fs.add(folder, "same.txt", false, "copy " + std::to_string(k));
    }
    const auto bad = fs.add(top, "bad.bin", false, "b");
    // One copy fails, so each run reports exactly one file not written.
    fs.at(bad).failCopy = true;
    auto runWith = [&](unsigned copies, const std::string& out) {
        platform::RecordingSink sink;
        SaveWalk walk(fs, sink);
        walk.parallelCopies = copies;
        std::vector<std::string> order;
        walk.onFile = [&](const SavedFile& saved) {
            order.push_back(saved.path + " -> " +
                            (saved.output.empty() ? std::string() : saved.output.substr(out.size())));
        };
        const SaveReport report = walk.saveFolder(top, out);
        EXPECT_EQ(report.notWritten, 1u);
        return order;
    };
    test::TempDir one, two;
    const auto sequential = runWith(1, one.path());
    const auto parallel = runWith(3, two.path());
    // The onFile order, including the failed entry, must not depend on the number of parallel
    // copies.
    EXPECT_EQ(parallel, sequential);
    EXPECT_EQ(tree(two.path()), tree(one.path()));
    // bad.bin leaves no file, so only the 300 same.txt copies are there.
    EXPECT_EQ(tree(two.path()).size(), 300u);
}

TEST(SaveWalk, ParallelCopiesKeepOrderAroundCountedOnlyFilesAndAcrossFolders) {
    FakeFileSystem fs;
    std::vector<fs::EntryRef> tops;
    for (int t = 0; t < 2; ++t) {
        const auto top = fs.add(fs::kNoEntry, "top" + std::to_string(t), true);
        // Counted-only files between runs longer and shorter than the copies kept in flight.
        for (int k = 0; k < 200; ++k) {
            const auto file = fs.add(top, "f" + std::to_string(k), false, "data " + std::to_string(k));
            // k % 67 == 5 marks f5, f72 and f139, and k == 6 adds f6. That gives each folder four
            // counted-only files: the pair f5 and f6, then single ones after runs of 65 and 66
            // copied files, and a final run of 60.
            if (k % 67 == 5 || k == 6) fs.at(file).countedOnly = true;
        }
        tops.push_back(top);
    }
    auto runWith = [&](unsigned copies, const std::string& out) {
        platform::RecordingSink sink;
        SaveWalk walk(fs, sink);
        walk.parallelCopies = copies;
        std::vector<std::string> order;
        walk.onFile = [&](const SavedFile& saved) {
            // Each line joins the path, the status number and the byte count, so a changed status
            // or size also breaks the comparison.
            order.push_back(saved.path + " " + std::to_string(static_cast<int>(saved.status)) + " " +
                            std::to_string(saved.bytes));
        };
        // One walk for both folders, as the whole-volume save does.
        for (size_t t = 0; t < tops.size(); ++t) {
            // The same walk saves both folders, so copies still in flight from the first folder
            // must not put the second folder's entries out of order.
            const std::string folder = out + "/top" + std::to_string(t);
            std::filesystem::create_directory(folder);
            const SaveReport report = walk.saveFolder(tops[t], folder, "top" + std::to_string(t) + "/");
            // report.files includes the four counted-only files, and none of them counts as not
            // written.
            EXPECT_EQ(report.files, 200u);
            EXPECT_EQ(report.notWritten, 0u);
        }
        return order;
    };
    test::TempDir one, two;
    const auto sequential = runWith(1, one.path());
    const auto parallel = runWith(2, two.path());
    ASSERT_EQ(sequential.size(), 400u);
    EXPECT_EQ(parallel, sequential);
    EXPECT_EQ(tree(two.path()), tree(one.path()));
    // Four counted-only files per folder write nothing: 2 × 196 = 392 files.
    EXPECT_EQ(tree(two.path()).size(), 2u * (200u - 4u));
}

TEST(SaveWalk, CraftedNamesStayInsideTheOutputFolder) {
    FakeFileSystem fs;
    const auto top = fs.add(fs::kNoEntry, "top", true);
    const auto evil = fs.add(top, "..", true);
    // ".." becomes the folder "__" and the file's slashes become underscores, so it lands at
    // out/__/.._.._escaped.txt.
    fs.add(evil, "../../escaped.txt", false, "e");
    fs.add(top, "/etc/passwd", false, "p");
    // The "." folder holds no files, so it adds nothing to tree.
    fs.add(top, ".", true);
    test::TempDir parent;
    const std::string out = parent.file("out");
    stdfs::create_directory(out);
    platform::RecordingSink sink;
    SaveWalk(fs, sink).saveFolder(top, out);
    // Listing the parent instead of out catches any file written outside out.
    EXPECT_EQ(tree(parent.path()),
              (std::map<std::string, std::string>{{"out/__/.._.._escaped.txt", "e"}, {"out/_etc_passwd", "p"}}));
}

TEST(SaveWalk, ExistingLinkIsNotFollowed) {
    FakeFileSystem fs;
    const auto top = fs.add(fs::kNoEntry, "top", true);
    const auto sub = fs.add(top, "Sub", true);
    fs.add(sub, "a.txt", false, "a");
    test::TempDir outside, out;
    // Sub in the output folder is a link to another folder, and writing through it would put a.txt
    // outside the output folder.
    stdfs::create_directory_symlink(outside.path(), out.file("Sub"));
    platform::RecordingSink sink;
    SaveWalk(fs, sink).saveFolder(top, out.path());
    EXPECT_TRUE(stdfs::is_empty(outside.path()));
    // The link counts as an existing name, so the recreated folder is numbered instead.
    EXPECT_TRUE(stdfs::exists(out.file("Sub (1)/a.txt")));
}

TEST(SaveWalk, LinkCycleEndsAndEachEntryIsSavedOnce) {
    FakeFileSystem fs;
    const auto top = fs.add(fs::kNoEntry, "top", true);
    const auto loop = fs.add(top, "loop", true);
    fs.add(loop, "x.txt", false, "x");
    // loop now points back to top instead of to x.txt, so x.txt can no longer be reached and the
    // count is 0.
    fs.at(loop).firstChild = top;  // loop's child is its own ancestor
    // top's next sibling becomes loop, so walking loop's children gives top and then loop again: a
    // cycle.
    fs.at(top).nextSibling = fs.at(top).firstChild;
    test::TempDir out;
    platform::RecordingSink sink;
    SaveWalk walk(fs, sink);
    EXPECT_EQ(walk.countFiles(top), 0u);
    walk.saveFolder(top, out.path());
    // The save finishes instead of looping, and loop's folder is still created although it holds
    // no files.
    EXPECT_TRUE(stdfs::is_directory(out.file("loop")));
}

TEST(SaveWalk, DeepChainDoesNotExhaustTheStack) {
    FakeFileSystem fs;
    fs::EntryRef parent = fs.add(fs::kNoEntry, "top", true);
    const fs::EntryRef top = parent;
    // Each of the 200000 levels is an unnamed folder, which adds no output folder, so deep.txt
    // lands in the output root.
    for (int depth = 0; depth < 200000; ++depth) parent = fs.add(parent, "", true);
    fs.add(parent, "deep.txt", false, "d");
    test::TempDir out;
    platform::RecordingSink sink;
    SaveWalk walk(fs, sink);
    // Counting must also cope with the depth, since a walk using one call frame per level would
    // need 200000 frames.
    EXPECT_EQ(walk.countFiles(top), 1u);
    walk.saveFolder(top, out.path());
    EXPECT_TRUE(stdfs::exists(out.file("deep.txt")));
}

TEST(SaveWithConfirmation, AsksWithTheCountAndReportsFilesNotWritten) {
    FakeFileSystem fs;
    const auto docs = fs.add(fs::kNoEntry, "Docs", true);
    fs.add(docs, "good.txt", false, "g");
    const auto bad = fs.add(docs, "bad.txt", false, "b");
    fs.at(bad).failCopy = true;
    // $BadClus is part of the 3 the question names, but no file is written for it and it is not
    // reported as short.
    const auto badClus = fs.add(docs, "$BadClus", false, "");
    fs.at(badClus).countedOnly = true;
    test::TempDir out;
    platform::RecordingSink sink;
    std::vector<std::string> statuses;
    SaveReport report;
    ASSERT_TRUE(saveWithConfirmation(fs, sink, docs, out.path(), &report));
    // The question text is fixed byte for byte, spacing and punctuation included.
    EXPECT_EQ(sink.questions(),
              std::vector<std::string>{
                  "Number of files found inside this folder = 3 .Do you want to continue dumping these files..?"});
    // One of three failed, so the message lists bad.txt after the summary line.
    EXPECT_EQ(sink.messages(),
              std::vector<std::string>{"work done. 1 of 3 files could not be written completely.\nbad.txt"});
    EXPECT_EQ(report.shortFiles, std::vector<std::string>{"bad.txt"});
    EXPECT_EQ(tree(out.path()), (std::map<std::string, std::string>{{"good.txt", "g"}}));
    // The first status line names the output path of the first file written; the double space is
    // part of the expected text.
    EXPECT_EQ(sink.statuses().front(), "saving File  " + out.file("good.txt"));
}

TEST(SaveWithConfirmation, RemovedFilesWithoutDataAreCountedInOneEndMessage) {
    FakeFileSystem fs;
    const auto docs = fs.add(fs::kNoEntry, "Docs", true);
    fs.add(docs, "good.txt", false, "g");
    const auto gone = fs.add(docs, "Gone", true, "", true);
    // 600 deleted files with no data, all below the deleted Gone folder.
    for (int k = 0; k < 600; ++k) fs.at(fs.add(gone, "lost" + std::to_string(k), false, "", true)).noData = true;
    const auto bad = fs.add(docs, "bad.txt", false, "b");
    fs.at(bad).failCopy = true;
    for (const unsigned copies : {1u, 3u}) {
        test::TempDir out;
        platform::RecordingSink sink;
        SaveWalk walk(fs, sink);
        walk.parallelCopies = copies;
        std::vector<SavedFile::Status> statuses;
        walk.onFile = [&](const SavedFile& saved) {
            statuses.push_back(saved.status);
            // A file with no data gets no output path.
            if (saved.status == SavedFile::Status::NoData) {
                EXPECT_EQ(saved.output, "") << saved.path;
            }
        };
        const SaveReport report = walk.saveFolder(docs, out.path());
        // 602 files are good.txt, the 600 without data and bad.txt; 601 of them are not written,
        // which is the 600 without data plus the failed copy.
        EXPECT_EQ(report.files, 602u) << copies;
        EXPECT_EQ(report.notWritten, 601u) << copies;
        EXPECT_EQ(report.noData, 600u) << copies;
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), SavedFile::Status::NoData), 600) << copies;
        // The walk itself posts no message; the end messages come from saveWithConfirmation.
        EXPECT_TRUE(sink.messages().empty()) << copies;
        // No file is written below Gone.
        EXPECT_EQ(tree(out.path()), (std::map<std::string, std::string>{{"good.txt", "g"}})) << copies;
    }
    // The Save button: one message for them all after the usual one, however many there are.
    test::TempDir out;
    platform::RecordingSink sink;
    ASSERT_TRUE(saveWithConfirmation(fs, sink, docs, out.path()));
    // The summary counts the files without data among those not written but names only bad.txt;
    // the 600 get one message of their own.
    EXPECT_EQ(sink.messages(),
              (std::vector<std::string>{"work done. 601 of 602 files could not be written completely.\nbad.txt",
                                        "No data survives for 600 removed files; they were not written."}));
    platform::RecordingSink one;
    // With counts of one, the wording turns singular.
    reportSaved(one, 1, 1, 1);
    EXPECT_EQ(one.messages().back(), "No data survives for 1 removed file; it was not written.");
}

TEST(SaveWithConfirmation, TheEndMessageNamesTenShortFilesAndCountsTheRest) {
    FakeFileSystem fs;
    const auto docs = fs.add(fs::kNoEntry, "Docs", true);
    const auto sub = fs.add(docs, "Sub", true);
    std::vector<std::string> expected;
    for (int k = 0; k < 12; ++k) {
        // Six bad/good pairs go in Docs and six in Sub, so there are 24 files and 12 of them fail.
        const auto parent = k < 6 ? docs : sub;
        const std::string name = "bad" + std::to_string(k) + ".txt";
        fs.at(fs.add(parent, name, false, "b")).failCopy = true;
        fs.add(parent, "good" + std::to_string(k) + ".txt", false, "g");
    }
    for (int k = 0; k < 6; ++k) expected.push_back("bad" + std::to_string(k) + ".txt");
    for (int k = 6; k < 12; ++k) expected.push_back("Sub/bad" + std::to_string(k) + ".txt");
    test::TempDir out;
    platform::RecordingSink sink;
    SaveReport report;
    ASSERT_TRUE(saveWithConfirmation(fs, sink, docs, out.path(), &report));
    // Only the contents of shortFiles are checked, not their order.
    std::sort(report.shortFiles.begin(), report.shortFiles.end());
    std::vector<std::string> sorted = expected;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(report.shortFiles, sorted);
    ASSERT_EQ(sink.messages().size(), 1u);
    const std::vector<std::string> lines = test::lines(sink.messages()[0]);
    // 12 lines: the summary, ten names, and one line counting the other two.
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines.front(), "work done. 12 of 24 files could not be written completely.");
    EXPECT_EQ(lines.back(), "and 2 more.");
    // Which ten are named is not checked, only that each one is a failed file, with Sub/ before
    // the names from Sub.
    for (size_t k = 1; k <= 10; ++k)
        EXPECT_NE(std::find(expected.begin(), expected.end(), lines[k]), expected.end()) << lines[k];

    // Exactly ten are named without a remainder line.
    platform::RecordingSink ten;
    SaveReport tenShort;
    // A hand-built report: ten files, all ten not written, and all ten named.
    tenShort.files = 10;
    tenShort.notWritten = 10;
    tenShort.shortFiles.assign(expected.begin(), expected.begin() + 10);
    reportSaved(ten, tenShort);
    EXPECT_EQ(test::lines(ten.messages()[0]).size(), 11u);
    // The tenth name is the last line.
    EXPECT_EQ(test::lines(ten.messages()[0]).back(), expected[9]);
}

TEST(SaveWithConfirmation, NoWritesWhenDeclinedOrNotAFolder) {
    FakeFileSystem fs;
    const auto docs = fs.add(fs::kNoEntry, "Docs", true);
    const auto file = fs.add(docs, "a.txt", false, "a");
    fs.rules_ = {};
    test::TempDir out;
    platform::RecordingSink sink;
    // Every question is answered no.
    sink.answerQuestions(false);
    // Declining returns false before anything is written.
    EXPECT_FALSE(saveWithConfirmation(fs, sink, docs, out.path()));
    EXPECT_EQ(sink.questions().front().rfind("number of files found inside this folder = 1 ", 0), 0u);
    // A file instead of a folder also returns false.
    EXPECT_FALSE(saveWithConfirmation(fs, sink, file, out.path()));
    EXPECT_TRUE(stdfs::is_empty(out.path()));
    // Neither case posts an end message.
    EXPECT_TRUE(sink.messages().empty());
}

TEST(SaveWalk, PartlyOverwrittenFilesAreSavedOnlyWhenAskedFor) {
    FakeFileSystem fs;
    const auto docs = fs.add(fs::kNoEntry, "Docs", true);
    fs.add(docs, "whole.txt", false, "w", true);
    const auto reused = fs.add(docs, "reused.bin", false, "r", true);
    // reused.bin is deleted and marked partly overwritten, while whole.txt is deleted but intact.
    fs.at(reused).partlyOverwritten = true;
    for (const bool asked : {false, true}) {
        test::TempDir out;
        platform::RecordingSink sink;
        SaveWalk walk(fs, sink);
        walk.includeOverwritten = asked;
        std::vector<SavedFile::Status> statuses;
        walk.onFile = [&](const SavedFile& saved) { statuses.push_back(saved.status); };
        uint64_t overwritten = 0;
        // countFiles counts both files and reports the partly overwritten one through its second
        // argument.
        EXPECT_EQ(walk.countFiles(docs, &overwritten), 2u);
        EXPECT_EQ(overwritten, 1u);
        const SaveReport report = walk.saveFolder(docs, out.path());
        // partlyOverwritten counts the files left out for that reason, so it is 0 when they were
        // asked for.
        EXPECT_EQ(report.partlyOverwritten, asked ? 0u : 1u);
        std::map<std::string, std::string> expected = {{"whole.txt", "w"}};
        if (asked) expected["reused.bin"] = "r";
        EXPECT_EQ(tree(out.path()), expected);
        const auto second = asked ? SavedFile::Status::Ok : SavedFile::Status::PartlyOverwritten;
        // whole.txt is saved either way, and reused.bin is Ok only when includeOverwritten is set.
        EXPECT_EQ(statuses, (std::vector<SavedFile::Status>{SavedFile::Status::Ok, second}));
        // A single file is held to the same rule.
        const SavedFile single = walk.saveFile(reused, out.path(), "reused.bin");
        EXPECT_EQ(single.status, second);
    }
}

TEST(SaveWalk, ConfirmationAsksBeforeSavingPartlyOverwrittenFiles) {
    FakeFileSystem fs;
    const auto docs = fs.add(fs::kNoEntry, "Docs", true);
    fs.add(docs, "whole.txt", false, "w", true);
    fs.at(fs.add(docs, "reused.bin", false, "r", true)).partlyOverwritten = true;
    for (const bool yes : {false, true}) {
        test::TempDir out;
        platform::RecordingSink sink;
        // Answers are queued in order: yes to the count question, then yes or no to the
        // partly-overwritten question.
        sink.answerNextQuestion(true);
        sink.answerNextQuestion(yes);
        // Declining the second question still completes the save and returns true; only reused.bin
        // is left out.
        ASSERT_TRUE(saveWithConfirmation(fs, sink, docs, out.path()));
        ASSERT_EQ(sink.questions().size(), 2u);
        EXPECT_EQ(sink.questions()[1], partlyOverwrittenQuestion(1));
        EXPECT_EQ(tree(out.path()).count("reused.bin"), yes ? 1u : 0u);
        const auto& messages = sink.messages();
        // The message about the left-out file appears only when it was declined.
        EXPECT_EQ(std::count(messages.begin(), messages.end(),
                             "1 removed file was not saved: some of its blocks belong to other files now."),
                  yes ? 0 : 1);
    }
}

TEST(DeletedFilter, ShowsDeletedEntriesAndTheFoldersHoldingThemOnly) {
    FakeFileSystem fs;
    const auto docs = fs.add(fs::kNoEntry, "Docs", true);
    const auto live = fs.add(docs, "live.txt", false, "l");
    const auto gone = fs.add(docs, "gone.txt", false, "g", true);
    const auto keep = fs.add(fs::kNoEntry, "Keep", true);
    const auto kept = fs.add(keep, "kept.txt", false, "k");
    // Trip is deleted, while the entries added below it are not marked deleted themselves.
    const auto trip = fs.add(fs::kNoEntry, "Trip", true, "", true);
    const auto day = fs.add(trip, "Day1", true);
    const auto photo = fs.add(day, "photo.jpg", false, "p");  // below a deleted folder: deleted too
    const DeletedFilter filter(fs);
    // Shown: the deleted entries, Docs because it holds gone.txt, and everything below Trip.
    for (const auto shown : {docs, gone, trip, day, photo}) EXPECT_TRUE(filter.shows(shown)) << fs.name(shown);
    // Hidden: live.txt, and Keep with kept.txt, which hold nothing deleted.
    for (const auto hidden : {live, keep, kept}) EXPECT_FALSE(filter.shows(hidden)) << fs.name(hidden);

    // The save walk takes only those.
    test::TempDir out;
    platform::RecordingSink sink;
    SaveWalk walk(fs, sink);
    // include decides for each entry whether the walk saves it.
    walk.include = [&](fs::EntryRef entry) { return filter.shows(entry); };
    walk.saveVolume(out.path());
    // live.txt and all of Keep are left out, and Docs and the Trip folders are recreated only as
    // the paths to the saved files.
    const std::map<std::string, std::string> expected = {{"Docs/gone.txt", "g"}, {"Trip/Day1/photo.jpg", "p"}};
    EXPECT_EQ(tree(out.path()), expected);
}

}  // namespace
}  // namespace vdrec::results
