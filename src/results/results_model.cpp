/*
 * Turns the adapter's entries into a CheckTree and a FileList for the results page. buildTopLevel
 * creates the top item and the filtered, optionally sorted root level; afterScan gives root-level
 * folders a placeholder child. populate replaces a placeholder with the real children the first
 * time a folder is expanded, clicked or double-clicked. List rows come either from a folder's file
 * items, linked to their tree items, or from a name search, which has none. listShowsSearchResults
 * tells the check-box code which kind is shown, so ticks sync between tree and list only for the
 * first kind.
 */
#include "results/results_model.h"

#include <algorithm>
#include <cctype>
#include <tuple>
#include <unordered_map>

#include "fs/entry_walk.h"
#include "platform/byte_reader.h"
#include "platform/text_format.h"

namespace vdrec::results {

namespace {

// "$I" files record paths of at most 32767 UTF-16 characters.
constexpr size_t kRecycleIndexLimit = 28 + 2 * 32768;

// Icon and text must both match, so a real entry that carries the placeholder's name is not taken
// for one.
bool isPlaceholder(const TreeItem& item) { return item.icon == ItemIcon::Placeholder && item.text == kPlaceholderText; }

std::string foldedName(const fs::FileSystemAdapter& adapter, fs::EntryRef entry) {
    std::string name = adapter.name(entry);
    // Folds byte by byte through std::tolower, for sorting only; the entry's name is left
    // unchanged.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name;
}

// Folders first, each group by name without regard to case; namesakes keep their link order.
void folderFirstOrder(const fs::FileSystemAdapter& adapter, std::vector<fs::EntryRef>& entries) {
    struct Key {
        bool file;
        std::string name;
        fs::EntryRef entry;
    };
    std::vector<Key> keys;
    keys.reserve(entries.size());
    // file is false for folders, so folders sort first. stable_sort keeps link order among equal
    // folded names, so "b", "A", "a" becomes "A", "a", "b".
    for (fs::EntryRef entry : entries) keys.push_back({!adapter.isFolder(entry), foldedName(adapter, entry), entry});
    std::stable_sort(keys.begin(), keys.end(),
                     [](const Key& a, const Key& b) { return std::tie(a.file, a.name) < std::tie(b.file, b.name); });
    for (size_t k = 0; k < keys.size(); ++k) entries[k] = keys[k].entry;
}

}  // namespace

ItemId ResultsModel::insertEntry(ItemId parent, fs::EntryRef entry, bool deletedStyle) {
    const bool folder = adapter_.isFolder(entry);
    const ItemId id = tree.insert(parent, adapter_.name(entry), folder ? ItemIcon::Folder : ItemIcon::File, entry);
    tree.item(id).deletedStyle = deletedStyle;
    return id;
}

void ResultsModel::buildTopLevel() {
    tree.clear();
    topItem = tree.insert(kNoItem, kTopItemText, ItemIcon::Folder, std::nullopt);
    std::vector<fs::EntryRef> rootLevel;
    for (fs::EntryRef entry : adapter_.rootLevel())
        if (adapter_.isValid(entry) && (showSystemFiles_ || !adapter_.isSystemEntry(entry))) rootLevel.push_back(entry);
    if (foldersFirst) folderFirstOrder(adapter_, rootLevel);
    for (fs::EntryRef entry : rootLevel) insertEntry(topItem, entry, adapter_.isDeleted(entry, false));
    tree.setExpanded(topItem, true);
}

void ResultsModel::setShowSystemFiles(bool show) {
    if (show == showSystemFiles_) return;
    showSystemFiles_ = show;
    if (!tree.contains(topItem)) return;
    if (!show) {
        // A copy of the child ids, since tree.remove changes the top item's children during the
        // loop.
        const std::vector<ItemId> rootLevel = tree.item(topItem).children;
        for (ItemId id : rootLevel)
            if (tree.item(id).entry && adapter_.isSystemEntry(*tree.item(id).entry)) tree.remove(id);
        // If the selected item was among those removed, the selection is cleared.
        if (tree.contains(tree.selected) == false) tree.selected = kNoItem;
        return;
    }
    // Each system entry at its place in the root level's order; the rest keep their items.
    std::vector<fs::EntryRef> rootLevel;
    for (fs::EntryRef entry : adapter_.rootLevel())
        if (adapter_.isValid(entry)) rootLevel.push_back(entry);
    if (foldersFirst) folderFirstOrder(adapter_, rootLevel);
    const bool ticked = tree.getCheck(topItem);
    // k is the entry's index in the full, sorted root level. When the top item holds the
    // non-system entries in this order, they and the system items inserted so far fill the indexes
    // before k, so inserting at k puts each system item in its place.
    for (size_t k = 0; k < rootLevel.size(); ++k) {
        if (!adapter_.isSystemEntry(rootLevel[k])) continue;
        const fs::EntryRef entry = rootLevel[k];
        const bool folder = adapter_.isFolder(entry);
        const ItemId id =
            tree.insert(topItem, adapter_.name(entry), folder ? ItemIcon::Folder : ItemIcon::File, entry, k);
        tree.item(id).deletedStyle = adapter_.isDeleted(entry, false);
        // A folder with children gets its placeholder here at once, as afterScan would give it.
        if (folder && adapter_.hasChildren(entry))
            tree.insert(id, kPlaceholderText, ItemIcon::Placeholder, std::nullopt);
        // A ticked volume stays ticked whole.
        if (ticked) tree.setCheck(id, true);
    }
}

void ResultsModel::afterScan() {
    if (!tree.contains(topItem)) return;
    const std::vector<ItemId> rootLevel = tree.item(topItem).children;
    for (ItemId id : rootLevel) {
        const auto& node = tree.item(id);
        if (node.entry && adapter_.hasChildren(*node.entry))
            tree.insert(id, kPlaceholderText, ItemIcon::Placeholder, std::nullopt);
    }
}

bool ResultsModel::isFolderItem(ItemId id) const {
    if (!tree.contains(id)) return false;
    const auto& entry = tree.item(id).entry;
    return entry && adapter_.isValid(*entry) && adapter_.isFolder(*entry);
}

void ResultsModel::populate(ItemId folder, bool deletedStyle, bool fromExpansion) {
    const ItemId first = tree.firstChild(folder);
    // A first child that is not a placeholder means the folder is already populated. With no child
    // at all, the children are read anyway, as they are once the placeholder is removed.
    if (first != kNoItem) {
        if (!isPlaceholder(tree.item(first))) return;
        tree.remove(first);
    }
    const fs::EntryRef folderEntry = *tree.item(folder).entry;
    const auto rules = adapter_.rules();
    // Children shown late still belong to a ticked folder: what is saved follows the ticks.
    const bool inheritedCheck = tree.getCheck(folder);
    const bool folderDeleted = adapter_.isDeleted(folderEntry, false);
    std::vector<fs::EntryRef> children = fs::childChain(adapter_, folderEntry);
    // Under this rule everything from the first unnamed child on is dropped, so children A, "", B
    // show only A. Clicks (fromExpansion false) keep all of them.
    if (fromExpansion && rules.expansionStopsAtEmptyName) {
        const auto unnamed = std::find_if(children.begin(), children.end(),
                                          [this](fs::EntryRef child) { return adapter_.name(child).empty(); });
        children.erase(unnamed, children.end());
    }
    if (foldersFirst) folderFirstOrder(adapter_, children);
    for (fs::EntryRef child : children) {
        // A child gets the deleted style only when it was asked for and the adapter calls the
        // child deleted, judged against the folder's own state. Expansion passes false, so
        // expanded children are never drawn deleted.
        const ItemId id = insertEntry(folder, child, deletedStyle && adapter_.isDeleted(child, folderDeleted));
        if (adapter_.isFolder(child) && adapter_.hasChildren(child))
            tree.insert(id, kPlaceholderText, ItemIcon::Placeholder, std::nullopt);
        tree.setCheck(id, inheritedCheck);
    }
}

void ResultsModel::expand(ItemId id) {
    if (!isFolderItem(id)) return;
    populate(id, false, true);
    // With expansionClearsList, the list is emptied only when the expanded folder ended up with
    // children.
    if (adapter_.rules().expansionClearsList && !tree.item(id).children.empty()) list.clear();
    tree.setExpanded(id, true);
}

ListRow ResultsModel::rowFor(ItemId id) const {
    ListRow row;
    const auto& node = tree.item(id);
    const fs::ListTexts texts = adapter_.listTexts(*node.entry);
    row.texts = {node.text, texts.created, texts.accessed, texts.modified, texts.size, texts.attributes};
    row.treeItem = id;
    row.deletedStyle = node.deletedStyle;
    // A row counts as deleted if it is drawn so or if the adapter says so with no parent state;
    // deletedStyle alone decides how it is drawn.
    row.deleted = node.deletedStyle || adapter_.isDeleted(*node.entry, false);
    row.sizeBytes = adapter_.dataSize(*node.entry);
    row.checked = tree.getCheck(id);
    return row;
}

void ResultsModel::listFilesOf(ItemId folder) {
    list.clear();
    listShowsSearchResults = false;
    for (ItemId child : tree.item(folder).children) {
        const auto& node = tree.item(child);
        if (!node.entry || adapter_.isFolder(*node.entry)) continue;
        list.append(rowFor(child));
    }
    // Rows are sorted once, after all are appended. Folders and entry-less items such as
    // placeholders are left out.
    list.applySort();
}

void ResultsModel::syncListChecks() {
    if (listShowsSearchResults) return;
    for (size_t r = 0; r < list.rows().size(); ++r) {
        const ItemId item = list.rows()[r].treeItem;
        if (tree.contains(item)) list.setRowChecked(r, tree.getCheck(item));
    }
}

void ResultsModel::setCheck(ItemId item, bool checked) {
    tree.setCheck(item, checked);
    syncListChecks();
}

void ResultsModel::toggleListHeader() {
    list.toggleHeader();
    if (listShowsSearchResults) return;
    // Tree ticks are set from the rows first, then every row is reread, because the tree's
    // propagation can change items other than the one set.
    for (const ListRow& row : list.rows())
        if (tree.contains(row.treeItem)) tree.setCheck(row.treeItem, row.checked);
    syncListChecks();
}

void ResultsModel::labelClick(ItemId id) {
    // The top item lists the files of the volume's root level like any folder.
    if (id == topItem && tree.contains(id)) {
        listFilesOf(id);
        return;
    }
    if (!tree.contains(id) || !tree.item(id).entry || !adapter_.isValid(*tree.item(id).entry)) return;
    if (isFolderItem(id)) {
        populate(id, true, false);
        if (tree.item(id).children.empty()) return;
        listFilesOf(id);
        return;
    }
    list.clear();
    listShowsSearchResults = false;
    list.append(rowFor(id));
}

std::optional<fs::EntryRef> ResultsModel::doubleClick(ItemId id) {
    if (!tree.contains(id) || !tree.item(id).entry || !adapter_.isValid(*tree.item(id).entry)) return std::nullopt;
    if (!isFolderItem(id)) return tree.item(id).entry;
    // With doubleClickNeedsNoChildItems, populate runs only for an item with no child items; a
    // folder still holding its placeholder is listed as it stands.
    if (!adapter_.rules().doubleClickNeedsNoChildItems || tree.item(id).children.empty()) populate(id, true, false);
    if (tree.item(id).children.empty()) return std::nullopt;
    // Full rows, as a click gives: a list of bare names hides the times and sizes.
    listFilesOf(id);
    return std::nullopt;
}

void ResultsModel::listCheckClick(size_t row) {
    if (row >= list.rows().size()) return;
    const ListRow& clicked = list.rows()[row];
    const bool checked = !clicked.checked;
    const ItemId item = clicked.treeItem;
    // A search hit is ticked on its own: it has no tree item, and Save takes it from the list.
    list.setRowChecked(row, checked);
    if (!listShowsSearchResults && tree.contains(item)) setCheck(item, checked);
}

std::optional<std::string> recycledOriginalPath(const std::vector<uint8_t>& indexFile) {
    const platform::ByteReader in(platform::asBytes(indexFile.data(), indexFile.size()));
    // The first eight bytes, little-endian, give the layout version; a file shorter than that has
    // none.
    const auto version = in.le64(0);
    if (!version) return std::nullopt;
    size_t start = 0, units = 0;
    if (*version == 1) {
        if (indexFile.size() <= 24) return std::nullopt;
        start = 24;
        // Version 1 reads every remaining byte pair as a UTF-16 unit, so a 30-byte file gives 3
        // units.
        units = (indexFile.size() - 24) / 2;
    } else if (*version == 2) {
        const auto length = in.le32(24);
        if (!length || indexFile.size() <= 28) return std::nullopt;
        start = 28;
        // Version 2 caps the recorded length by the bytes present, so a length larger than the
        // file reads only what is there.
        units = std::min<size_t>(*length, (indexFile.size() - 28) / 2);
    } else {
        return std::nullopt;
    }
    std::string path = platform::utf16leToUtf8(indexFile.data() + start, units);
    if (path.empty()) return std::nullopt;
    const auto backslash = path.rfind('\\');
    // Only the part after the last backslash is returned, so C:\docs\a.txt gives a.txt, which
    // becomes the recycled file's new name.
    return backslash == std::string::npos ? path : path.substr(backslash + 1);
}

void ResultsModel::restoreRecycledNames() {
    const auto rules = adapter_.rules();
    if (!rules.recycleBinNames || !tree.contains(topItem)) return;
    for (ItemId id : tree.item(topItem).children) {
        const auto& node = tree.item(id);
        if (node.icon != ItemIcon::Folder || !node.entry) continue;
        // Only root-level folders with one of these two names are treated as recycle bins.
        if (node.text != "$RECYCLE.BIN" && node.text != "$RECYCLEBIN") continue;

        std::vector<fs::EntryRef> folders;
        if (rules.recycleBinPerUserFolders) {
            for (fs::EntryRef user : fs::childChain(adapter_, *node.entry))
                if (adapter_.isFolder(user)) folders.push_back(user);
        } else {
            folders.push_back(*node.entry);
        }

        for (fs::EntryRef folder : folders) {
            // Keyed by the index file's name, so each "$I" name maps to one original.
            std::unordered_map<std::string, std::string> names;
            const std::vector<fs::EntryRef> children = fs::childChain(adapter_, folder);
            for (fs::EntryRef child : children) {
                const std::string name = adapter_.name(child);
                if (name.rfind("$I", 0) != 0) continue;
                if (auto data = adapter_.readData(child, kRecycleIndexLimit))
                    if (auto original = recycledOriginalPath(*data)) names[name] = *original;
            }
            for (const auto& [indexName, original] : names) {
                // The partner shares everything after the first two characters, so $IAB12.txt
                // pairs with $RAB12.txt; a missing partner means nothing is renamed.
                const std::string partner = "$R" + indexName.substr(2);
                for (fs::EntryRef child : children)
                    if (adapter_.name(child) == partner) adapter_.rename(child, original);
            }
        }
    }
}

}  // namespace vdrec::results
