/*
 * Drives ResultsModel and FileList against FakeFileSystem the way the UI would. Each volume goes
 * through buildTopLevel and afterScan, then label clicks, expansions, double clicks and check-box
 * clicks, and each test checks the tree items, list rows and tick states those steps leave. A
 * folder with children first gets a single placeholder child, which is replaced by its real
 * children on expand or click. The later tests cover FileList sorting and filtering on rows made
 * here. The last ones cover recovering recycled files' names from recycle-bin index files, whose
 * two layouts are built byte by byte.
 */
#include "results/results_model.h"

#include <gtest/gtest.h>

#include <functional>

#include "results/fake_file_system.h"

namespace vdrec::results {
namespace {

// ROOT
//   Docs/            a.txt, b.txt (deleted), Sub/ (c.txt)
//   OnlyFolders/     Inner/ (d.txt)
//   Empty/
//   top.bin
struct Volume {
    FakeFileSystem fs;
    fs::EntryRef docs, a, b, sub, c, onlyFolders, inner, empty, top;
    // Declared after fs, so fs exists when the model is constructed from it; the entries are added
    // only later, in the constructor body, before buildTopLevel reads them.
    ResultsModel model{fs};
    Volume() {
        docs = fs.add(fs::kNoEntry, "Docs", true);
        a = fs.add(docs, "a.txt", false, "alpha");
        b = fs.add(docs, "b.txt", false, "beta", true);
        sub = fs.add(docs, "Sub", true);
        c = fs.add(sub, "c.txt", false, "gamma");
        onlyFolders = fs.add(fs::kNoEntry, "OnlyFolders", true);
        inner = fs.add(onlyFolders, "Inner", true);
        fs.add(inner, "d.txt", false, "delta");
        empty = fs.add(fs::kNoEntry, "Empty", true);
        top = fs.add(fs::kNoEntry, "top.bin", false, "x");
        model.buildTopLevel();
        model.afterScan();
    }
    // Returns the first ROOT child with that text, or kNoItem if none matches.
    ItemId rootItem(const std::string& name) {
        for (ItemId id : model.tree.item(model.topItem).children)
            if (model.tree.item(id).text == name) return id;
        return kNoItem;
    }
    ItemId child(ItemId parent, const std::string& name) {
        for (ItemId id : model.tree.item(parent).children)
            if (model.tree.item(id).text == name) return id;
        return kNoItem;
    }
    std::vector<std::string> childTexts(ItemId id) {
        std::vector<std::string> texts;
        for (ItemId child : model.tree.item(id).children) texts.push_back(model.tree.item(child).text);
        return texts;
    }
    // Column 0 of each list row, in the list's current order.
    std::vector<std::string> listNames() {
        std::vector<std::string> names;
        for (const auto& row : model.list.rows()) names.push_back(row.texts[0]);
        return names;
    }
};

TEST(ResultsModel, RootLevelSitsUnderRootWithPlaceholdersForFoldersWithChildren) {
    Volume v;
    EXPECT_EQ(v.model.tree.item(v.model.topItem).text, "ROOT");
    EXPECT_EQ(v.childTexts(v.model.topItem), (std::vector<std::string>{"Docs", "OnlyFolders", "Empty", "top.bin"}));
    // The placeholder marks Docs as having children before they are read; Empty has no children
    // and so gets no placeholder.
    EXPECT_EQ(v.childTexts(v.rootItem("Docs")), std::vector<std::string>{"..DUMY.."});
    EXPECT_TRUE(v.childTexts(v.rootItem("Empty")).empty());
}

TEST(ResultsModel, LabelClickListsTheFolderFilesInTheDeletedStyle) {
    Volume v;
    const ItemId docs = v.rootItem("Docs");
    v.model.labelClick(docs);
    EXPECT_EQ(v.childTexts(docs), (std::vector<std::string>{"a.txt", "b.txt", "Sub"}));
    // The tree gains all three children, but the list shows files only, so Sub is left out.
    EXPECT_EQ(v.listNames(), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(v.model.list.rows()[1].texts[4], "4 Bytes");
    EXPECT_TRUE(v.model.tree.item(v.child(docs, "b.txt")).deletedStyle);
    EXPECT_FALSE(v.model.tree.item(v.child(docs, "a.txt")).deletedStyle);
    // Sub is inserted unread, with a placeholder of its own.
    EXPECT_EQ(v.childTexts(v.child(docs, "Sub")), std::vector<std::string>{"..DUMY.."});
}

TEST(ResultsModel, ExpandedThenClickedFolderKeepsChildrenWithoutTheDeletedStyle) {
    Volume v;
    const ItemId docs = v.rootItem("Docs");
    v.model.expand(docs);
    v.model.labelClick(docs);
    // Children inserted by expand keep the plain style even when a later click lists the folder.
    EXPECT_FALSE(v.model.tree.item(v.child(docs, "b.txt")).deletedStyle);
    EXPECT_EQ(v.listNames(), (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST(ResultsModel, FoldersOnlyGiveAnEmptyListAndAChildlessFolderLeavesTheList) {
    Volume v;
    // A file click lists that file; a childless folder leaves the previous list as it was, while a
    // folder holding only folders clears it.
    v.model.labelClick(v.rootItem("top.bin"));
    EXPECT_EQ(v.listNames(), std::vector<std::string>{"top.bin"});
    v.model.labelClick(v.rootItem("Empty"));
    EXPECT_EQ(v.listNames(), std::vector<std::string>{"top.bin"});
    v.model.labelClick(v.rootItem("OnlyFolders"));
    EXPECT_TRUE(v.listNames().empty());
}

TEST(ResultsModel, TopItemListsTheRootLevelFilesWithTheirTexts) {
    Volume v;
    v.model.labelClick(v.rootItem("Docs"));
    v.model.labelClick(v.model.topItem);
    EXPECT_EQ(v.listNames(), std::vector<std::string>{"top.bin"});
    // top.bin's single byte "x" gives "1 Bytes".
    EXPECT_EQ(v.model.list.rows()[0].texts[4], "1 Bytes");
    v.model.expand(v.model.topItem);
    // Double-clicking the top item gives no entry to copy.
    EXPECT_FALSE(v.model.doubleClick(v.model.topItem));
}

TEST(ResultsModel, ExpandingACheckedFolderInsertsCheckedChildren) {
    Volume v;
    const ItemId docs = v.rootItem("Docs");
    // tree.setCheck ticks only the item; expanding then gives every new child the folder's tick,
    // so Docs shows Checked rather than Partial.
    v.model.tree.setCheck(docs, true);
    v.model.expand(docs);
    for (ItemId child : v.model.tree.item(docs).children) EXPECT_TRUE(v.model.tree.item(child).checked);
    EXPECT_EQ(v.model.tree.displayedState(docs), CheckState::Checked);
}

TEST(ResultsModel, ATickedFolderStaysTickedWhenOpenedOnEveryFileSystem) {
    // Saving follows the ticks: children shown late must not untick what the user ticked.
    Volume v;
    // With every rule reset, the tick must still survive expansion, not only under this fake's
    // rules.
    v.fs.rules_ = {};
    const ItemId docs = v.rootItem("Docs");
    v.model.setCheck(docs, true);
    v.model.expand(docs);
    for (ItemId child : v.model.tree.item(docs).children) EXPECT_TRUE(v.model.tree.item(child).checked);
    EXPECT_TRUE(v.model.tree.getCheck(docs));
}

TEST(ResultsModel, ExpansionStopsAtTheFirstUnnamedChild) {
    Volume v;
    // b.txt is Docs' second child, so expansion keeps a.txt and drops b.txt and everything after
    // it, Sub included.
    v.fs.at(v.b).name = "";
    const ItemId docs = v.rootItem("Docs");
    v.model.expand(docs);
    EXPECT_EQ(v.childTexts(docs), std::vector<std::string>{"a.txt"});
}

TEST(ResultsModel, DoubleClickOnAFileAsksForItsCopyAndOnAFolderListsItsFiles) {
    Volume v;
    const ItemId docs = v.rootItem("Docs");
    // A folder gives no entry and lists its files with full row texts; a file gives back its own
    // EntryRef for copying.
    EXPECT_FALSE(v.model.doubleClick(docs));
    EXPECT_EQ(v.listNames(), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(v.model.list.rows()[0].texts[1], "c");  // full rows, as a click gives
    EXPECT_EQ(v.model.list.rows()[1].texts[4], "4 Bytes");
    EXPECT_EQ(v.model.doubleClick(v.child(docs, "a.txt")), v.a);
}

TEST(ResultsModel, ListCheckBoxesMirrorIntoTheTreeButNotForSearchResults) {
    Volume v;
    const ItemId docs = v.rootItem("Docs");
    v.model.labelClick(docs);
    // Row 0 is a.txt; its tick mirrors into the tree, which leaves Docs Partial because b.txt and
    // Sub stay unticked.
    v.model.listCheckClick(0);
    EXPECT_TRUE(v.model.tree.item(v.child(docs, "a.txt")).checked);
    EXPECT_EQ(v.model.tree.displayedState(docs), CheckState::Partial);
    // Ticking in the tree shows in the list; the header ticks the rows' items too.
    v.model.setCheck(docs, true);
    EXPECT_TRUE(v.model.list.rows()[1].checked);
    // Both rows were ticked through the folder above, so the header toggle unticks both rows and
    // their tree items.
    v.model.toggleListHeader();
    EXPECT_FALSE(v.model.list.rows()[0].checked);
    EXPECT_FALSE(v.model.tree.item(v.child(docs, "b.txt")).checked);
    // A search hit is ticked on its own row.
    v.model.listShowsSearchResults = true;
    v.model.listCheckClick(1);
    EXPECT_TRUE(v.model.list.rows()[1].checked);
    EXPECT_FALSE(v.model.tree.item(v.child(docs, "b.txt")).checked);
}

TEST(ResultsModel, SystemFilesComeAndGoWithTheToggleInTheirPlace) {
    FakeFileSystem fs;
    fs.add(fs::kNoEntry, "Users", true);
    const auto mft = fs.add(fs::kNoEntry, "$MFT", false, "m");
    const auto extend = fs.add(fs::kNoEntry, "$Extend", true);
    fs.add(extend, "$Quota", false, "q");
    fs.add(fs::kNoEntry, "a.txt", false, "a");
    fs.at(mft).system = fs.at(extend).system = true;
    ResultsModel model(fs);
    // Hidden system entries are left out at build time and, once shown, are inserted in their
    // sorted place.
    model.foldersFirst = true;
    model.setShowSystemFiles(false);
    model.buildTopLevel();
    model.afterScan();
    const auto rootTexts = [&] {
        std::vector<std::string> texts;
        for (ItemId id : model.tree.item(model.topItem).children) texts.push_back(model.tree.item(id).text);
        return texts;
    };
    EXPECT_EQ(rootTexts(), (std::vector<std::string>{"Users", "a.txt"}));
    // ROOT is ticked while system entries are hidden; showing them must keep ROOT fully Checked,
    // so the inserted entries take the tick.
    model.setCheck(model.topItem, true);
    model.setShowSystemFiles(true);
    // Folders first, then files, each group by name: '$' sorts before letters, so $Extend precedes
    // Users and $MFT precedes a.txt.
    EXPECT_EQ(rootTexts(), (std::vector<std::string>{"$Extend", "Users", "$MFT", "a.txt"}));
    EXPECT_EQ(model.tree.displayedState(model.topItem), CheckState::Checked);
    model.setShowSystemFiles(false);
    EXPECT_EQ(rootTexts(), (std::vector<std::string>{"Users", "a.txt"}));
}

TEST(ResultsModel, FoldersFirstOrdersEachLevelByNameAndKeepsNamesakesInLinkOrder) {
    FakeFileSystem fs;
    fs.add(fs::kNoEntry, "b.txt", false, "b");
    const auto zeta = fs.add(fs::kNoEntry, "zeta", true);
    fs.add(zeta, "note", false, "deleted", true);
    fs.add(zeta, "Inner", true);
    fs.add(zeta, "note", false, "live");
    fs.add(fs::kNoEntry, "Alpha", true);
    fs.add(fs::kNoEntry, "a.txt", false, "a");
    ResultsModel model(fs);
    model.foldersFirst = true;
    model.buildTopLevel();
    model.afterScan();
    std::vector<std::string> texts;
    for (ItemId id : model.tree.item(model.topItem).children) texts.push_back(model.tree.item(id).text);
    EXPECT_EQ(texts, (std::vector<std::string>{"Alpha", "zeta", "a.txt", "b.txt"}));
    const ItemId zetaItem = model.tree.item(model.topItem).children[1];
    model.labelClick(zetaItem);
    const auto& children = model.tree.item(zetaItem).children;
    ASSERT_EQ(children.size(), 3u);
    EXPECT_EQ(model.tree.item(children[0]).text, "Inner");
    // The two "note" files stay in add order: ids count from zeta, so zeta + 1 is the deleted note
    // and zeta + 3 the live one, with Inner at zeta + 2.
    EXPECT_EQ(model.tree.item(children[1]).entry, zeta + 1);  // the deleted note, first in its chain
    EXPECT_EQ(model.tree.item(children[2]).entry, zeta + 3);
}

TEST(ResultsModel, ARealEntryNamedLikeThePlaceholderIsKept) {
    Volume v;
    // A real child bearing the placeholder's name; clicking twice must not mistake it for the
    // placeholder and drop it.
    v.fs.at(v.a).name = "..DUMY..";
    const ItemId docs = v.rootItem("Docs");
    v.model.labelClick(docs);
    v.model.labelClick(docs);
    EXPECT_EQ(v.childTexts(docs), (std::vector<std::string>{"..DUMY..", "b.txt", "Sub"}));
}

TEST(ResultsModel, LoopingChildLinksInsertEachChildOnce) {
    Volume v;
    // Sub's sibling link points back to a.txt, so the chain never ends and the click must stop at
    // the first repeat.
    v.fs.at(v.sub).nextSibling = v.a;  // Docs: a, b, Sub, a, b, Sub, ...
    const ItemId docs = v.rootItem("Docs");
    v.model.labelClick(docs);
    EXPECT_EQ(v.childTexts(docs), (std::vector<std::string>{"a.txt", "b.txt", "Sub"}));
}

// Name goes in column 0, modified time in column 3 and size text in column 4; sizeBytes and
// deleted are the values that sorting and filtering read.
ListRow fileRow(const std::string& name, const std::string& modified, uint64_t bytes, bool deleted) {
    ListRow row;
    row.texts = {name, "", "", modified, std::to_string(bytes) + " Bytes", ""};
    row.sizeBytes = bytes;
    row.deleted = deleted;
    return row;
}

std::vector<std::string> names(const FileList& list, const std::vector<size_t>& rows) {
    std::vector<std::string> out;
    for (size_t r : rows) out.push_back(list.rows()[r].texts[0]);
    return out;
}

TEST(FileList, SortsSizesAndTimesAsValuesAndKeepsTheOrderForTheNextFill) {
    FileList list;
    list.append(fileRow("b.txt", "01/02/2020  01:00 PM", 900, false));
    list.append(fileRow("A.txt", "01/02/2020  12:30 AM", 10000, true));  // half past noon
    list.append(fileRow("c.txt", "01/02/2020  00:30 AM", 2, false));
    list.append(fileRow("d.txt", "12/31/2019  11:59 PM", 30, false));
    const std::vector<size_t> all = {0, 1, 2, 3};
    // Column 4 sorts by sizeBytes: 2, 30, 900, 10000.
    list.sortBy(4, false);
    EXPECT_EQ(names(list, all), (std::vector<std::string>{"c.txt", "d.txt", "b.txt", "A.txt"}));
    // Column 3 sorts by time key: 12/31/2019 first, then on 01/02/2020 00:30 AM, 12:30 AM and
    // 01:00 PM.
    list.sortBy(3, false);
    EXPECT_EQ(names(list, all), (std::vector<std::string>{"d.txt", "c.txt", "A.txt", "b.txt"}));
    list.sortBy(0, true);
    EXPECT_EQ(names(list, all), (std::vector<std::string>{"d.txt", "c.txt", "b.txt", "A.txt"}));
    list.clear();
    list.append(fileRow("a", "", 1, false));
    list.append(fileRow("b", "", 1, false));
    // applySort reapplies the last choice, column 0 descending, to the new rows, putting b before
    // a.
    list.applySort();
    EXPECT_EQ(names(list, {0, 1}), (std::vector<std::string>{"b", "a"}));
}

TEST(FileList, FiltersByStateNameSizeAndModifiedTime) {
    FileList list;
    list.append(fileRow("report.txt", "03/15/2024  09:00 AM", 5000, false));
    list.append(fileRow("Report-old.txt", "03/15/2023  09:00 AM", 200, true));
    list.append(fileRow("photo.jpg", "07/01/2024  05:00 PM", 2000000, false));
    list.append(fileRow("no-time.bin", "", 10, true));
    using State = ListFilter::State;
    struct Case {
        std::function<void(ListFilter&)> set;
        std::vector<std::string> shown;
    } cases[] = {
        {[](ListFilter&) {}, {"report.txt", "Report-old.txt", "photo.jpg", "no-time.bin"}},
        {[](ListFilter& f) { f.state = State::DeletedOnly; }, {"Report-old.txt", "no-time.bin"}},
        {[](ListFilter& f) { f.state = State::LiveOnly; }, {"report.txt", "photo.jpg"}},
        {[](ListFilter& f) { f.nameContains = "REPORT"; }, {"report.txt", "Report-old.txt"}},
        {[](ListFilter& f) { f.minBytes = 200, f.maxBytes = 5000; }, {"report.txt", "Report-old.txt"}},
        {[](ListFilter& f) { f.modifiedFrom = timeSortKey("01/01/2024  00:00 AM"); }, {"report.txt", "photo.jpg"}},
        {[](ListFilter& f) {
             f.modifiedFrom = timeSortKey("01/01/2023  00:00 AM");
             // The upper bound equals report.txt's time and still admits it.
             f.modifiedTo = timeSortKey("03/15/2024  09:00 AM");
         },
         {"report.txt", "Report-old.txt"}},
    };
    for (const auto& c : cases) {
        ListFilter filter;
        c.set(filter);
        EXPECT_EQ(names(list, list.visibleRows(filter)), c.shown);
    }
    // Text that is not a time gives -1, and "00:30 AM" sorts before "12:30 AM", which sorts before
    // "01:00 PM".
    EXPECT_EQ(timeSortKey("not a time"), -1);
    EXPECT_LT(timeSortKey("01/02/2020  00:30 AM"), timeSortKey("01/02/2020  12:30 AM"));
    EXPECT_LT(timeSortKey("01/02/2020  12:30 AM"), timeSortKey("01/02/2020  01:00 PM"));
}

// ASCII to UTF-16LE: each char followed by a zero byte.
std::vector<uint8_t> utf16(const std::string& ascii) {
    std::vector<uint8_t> out;
    for (char c : ascii) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(0);
    }
    return out;
}

// Version goes in byte 0 of a 24-byte header; version 2 adds a 4-byte little-endian length
// counting the path plus its terminator; then come the UTF-16 path and a two-byte terminator, and
// version 1 pads the whole to 24 + 520 bytes.
std::string indexFile(uint64_t version, const std::string& path) {
    std::vector<uint8_t> bytes(24, 0);
    bytes[0] = static_cast<uint8_t>(version);
    if (version == 2) {
        const uint32_t length = static_cast<uint32_t>(path.size() + 1);
        for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<uint8_t>(length >> (8 * k)));
    }
    auto name = utf16(path);
    bytes.insert(bytes.end(), name.begin(), name.end());
    bytes.push_back(0);
    bytes.push_back(0);
    if (version == 1) bytes.resize(24 + 520, 0);
    return std::string(bytes.begin(), bytes.end());
}

TEST(RecycleBin, BothIndexLayoutsGiveBackTheOriginalName) {
    struct Case {
        uint64_t version;
        std::string recorded;
        std::string expected;
    } cases[] = {
        {2, "C:\\Users\\me\\Documents\\budget 2024.txt", "budget 2024.txt"},
        {1, "C:\\old\\notes.doc", "notes.doc"},
        {2, "nobackslash.txt", "nobackslash.txt"},
        {7, "C:\\x\\unknown.txt", "$RAB.txt"},
    };
    for (const auto& c : cases) {
        FakeFileSystem fs;
        const auto bin = fs.add(fs::kNoEntry, "$RECYCLE.BIN", true);
        const auto user = fs.add(bin, "S-1-5-21-1", true);
        // The index file records the path; restoring renames the data file $RAB.txt beside it to
        // the path's last component.
        fs.add(user, "$IAB.txt", false, indexFile(c.version, c.recorded));
        const auto recycled = fs.add(user, "$RAB.txt", false, "data");
        ResultsModel model(fs);
        model.buildTopLevel();
        model.restoreRecycledNames();
        EXPECT_EQ(fs.name(recycled), c.expected) << c.recorded;
    }
}

TEST(RecycleBin, Version2PathIsBoundedByItsLengthAndTheFile) {
    std::string file = indexFile(2, "C:\\a\\long-name.txt");
    // Byte 24 is the length's low byte; 9 characters cut the path to "C:\a\long", whose last
    // component is "long".
    file[24] = 9;  // only "C:\a\long" counts
    EXPECT_EQ(recycledOriginalPath(std::vector<uint8_t>(file.begin(), file.end())), "long");
    // A length of 0xFFFF runs far past the 40-byte file, so the path stops at the file's end: 12
    // bytes, 6 characters "C:\a\l", giving "l".
    file[24] = static_cast<char>(0xFF);
    file[25] = static_cast<char>(0xFF);
    file.resize(40);
    EXPECT_EQ(recycledOriginalPath(std::vector<uint8_t>(file.begin(), file.end())), "l");
    // Three bytes, too short for the header, give no path.
    EXPECT_FALSE(recycledOriginalPath({1, 0, 0}));
}

}  // namespace
}  // namespace vdrec::results
