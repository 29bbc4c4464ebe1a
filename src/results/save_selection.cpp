/*
 * Turns the ticks of the results tree and of the search-hit list into save choices, and counts
 * what saving those choices would meet. tickedChoices reads the tree first, starting from the top
 * item, and then reads the list. Within the tree, collectTicked recurses only into partly ticked
 * folders and carries the stack of folder names above each choice. countChoices then walks each
 * folder choice with walkEntries and a local visitor, which adds up files, bytes and partly
 * overwritten files. totalsText turns those totals into one line of text.
 */
#include "results/save_selection.h"

#include "fs/entry_walk.h"
#include "platform/text_format.h"

namespace vdrec::results {

namespace {

// Appends one choice for each fully ticked child of `id` and recurses into each partly ticked
// child; `folders` acts as a stack, so it holds the names from the top down to `id` for every
// choice pushed.
void collectTicked(const ResultsModel& model, ItemId id, std::vector<std::string>& folders,
                   std::vector<SaveChoice>& out) {
    const CheckTree& tree = model.tree;
    for (ItemId child : tree.item(id).children) {
        const TreeItem& node = tree.item(child);
        if (!node.entry) continue;  // the placeholder
        switch (tree.displayedState(child)) {
            case CheckState::Unchecked: break;
            case CheckState::Checked: out.push_back({*node.entry, folders}); break;
            case CheckState::Partial: {
                const std::string name = model.adapter().name(*node.entry);
                // An unnamed folder's items belong to its parent's folder, as when it is saved whole.
                if (!name.empty()) folders.push_back(name);
                collectTicked(model, child, folders, out);
                if (!name.empty()) folders.pop_back();
                break;
            }
        }
    }
}

// "ROOT/a/b/name" gives {"a", "b"}.
std::vector<std::string> hitFolders(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    // Only text before a slash is pushed, so for "ROOT/a/b/name" the loop yields "ROOT", "a", "b"
    // and never the file name; a path with no slash yields nothing.
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', start)) {
        parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    if (!parts.empty()) parts.erase(parts.begin());  // the top item
    return parts;
}

}  // namespace

std::vector<SaveChoice> tickedChoices(const ResultsModel& model) {
    std::vector<SaveChoice> choices;
    // With no top item in the tree, only the list can add choices.
    if (model.tree.contains(model.topItem)) {
        // A fully ticked top becomes one kNoEntry choice with no folders, which means the whole
        // volume; no other tree item is added, since they would be saved twice.
        if (model.tree.displayedState(model.topItem) == CheckState::Checked)
            choices.push_back({fs::kNoEntry, {}});
        else {
            std::vector<std::string> folders;
            collectTicked(model, model.topItem, folders, choices);
        }
    }
    // Ticked rows count only while the list shows search hits; rows without an entry are skipped.
    if (model.listShowsSearchResults)
        for (const ListRow& row : model.list.rows())
            if (row.checked && row.entry != fs::kNoEntry) choices.push_back({row.entry, hitFolders(row.texts[0])});
    return choices;
}

SaveTotals countChoices(const fs::FileSystemAdapter& adapter, const std::vector<SaveChoice>& choices) {
    // Follows the same folder rule as SaveWalk::countFiles, but it has no include filter and it
    // also adds up bytes.
    struct Counter final : fs::EntryVisitor {
        const fs::FileSystemAdapter& adapter;
        SaveTotals totals;
        explicit Counter(const fs::FileSystemAdapter& files) : adapter(files) {}
        void add(fs::EntryRef entry) {
            switch (adapter.saveKind(entry)) {
                case fs::SaveKind::File:
                    ++totals.files;
                    totals.bytes += adapter.dataSize(entry);
                    if (adapter.notes(entry).partlyOverwritten) ++totals.partlyOverwritten;
                    break;
                case fs::SaveKind::CountedOnly: ++totals.files; break;
                case fs::SaveKind::Folder:
                case fs::SaveKind::Skipped: break;
            }
        }
        // Folders are descended into, except those named "."; every other entry goes through add.
        fs::WalkStep visit(fs::EntryRef child, bool) override {
            if (adapter.saveKind(child) == fs::SaveKind::Folder)
                return adapter.name(child) == "." ? fs::WalkStep::Next : fs::WalkStep::Descend;
            add(child);
            return fs::WalkStep::Next;
        }
    } counter(adapter);
    for (const SaveChoice& choice : choices) {
        // The whole volume and folder choices are walked; a file choice is counted on its own.
        if (choice.entry == fs::kNoEntry || adapter.saveKind(choice.entry) == fs::SaveKind::Folder) {
            if (choice.entry == fs::kNoEntry || adapter.name(choice.entry) != ".")
                fs::walkEntries(adapter, choice.entry, counter);
        } else {
            counter.add(choice.entry);
        }
    }
    return counter.totals;
}

std::string totalsText(const SaveTotals& totals) {
    // The singular form applies only when exactly one file is counted; zero takes the plural.
    return platform::format(totals.files == 1 ? "%llu file, %s" : "%llu files, %s",
                            static_cast<unsigned long long>(totals.files), platform::formatSize(totals.bytes).c_str());
}

}  // namespace vdrec::results
