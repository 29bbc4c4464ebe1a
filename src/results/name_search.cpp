/*
 * Searches entry names with a case-insensitive ECMAScript regular expression and appends each hit
 * to the results list as a search row. run goes through the top item's children. Items with child
 * items are walked through walkEntries by searchFolder; items without them are matched by their
 * tree text. searchFolder keeps a stack of folder paths and deleted states in step with the walk,
 * so each hit gets its full path and deleted state. A pattern the regex library rejects ends the
 * whole search with one message; stopRequested ends it between entries.
 */
#include "results/name_search.h"

#include <regex>

#include "fs/entry_walk.h"
#include "platform/text_format.h"
#include "results/save_walk.h"

namespace vdrec::results {

namespace {

constexpr std::string_view kInvalidPattern =
    "such characters are not allowed for search.Try again with different pattern.";

// Thrown by compile and caught only in run, so a bad pattern unwinds out of searchFolder and ends
// the whole search.
struct InvalidPattern {};

std::regex compile(const std::string& pattern) {
    try {
        return std::regex(pattern, std::regex::ECMAScript | std::regex::icase);
    } catch (const std::regex_error&) {
        throw InvalidPattern{};
    }
}

}  // namespace

void NameSearch::addHit(const std::string& path, fs::EntryRef entry, bool deleted) {
    fs::FileSystemAdapter& adapter = model_.adapter();
    const fs::ListTexts texts = adapter.listTexts(entry);
    ListRow row;
    row.texts = {path, texts.created, texts.accessed, texts.modified, texts.size, texts.attributes};
    row.entry = entry;
    // A search row keeps the entry rather than a tree item; deletedStyle and deleted take the same
    // value.
    row.deletedStyle = row.deleted = deleted;
    row.sizeBytes = adapter.dataSize(entry);
    model_.list.append(std::move(row));
    ++rows_;
    sink_.status(platform::format("searched file %lld", rows_));
    if (onHit) onHit({path, entry});
}

// False when the walk ended on a stop request.
bool NameSearch::searchFolder(fs::EntryRef folder, const std::string& path, const std::string& pattern) {
    fs::FileSystemAdapter& adapter = model_.adapter();
    SaveWalk counter(adapter, sink_);
    // Files are counted before the walk to set the progress range; the position is set to that
    // count at the end, whether or not the walk was stopped.
    const uint64_t count = counter.countFiles(folder);
    sink_.progressRange(0, static_cast<int64_t>(count));
    const std::regex expression = compile(pattern);

    // A hit is drawn deleted as the tree would draw it when its folder is opened.
    struct Folder {
        std::string path;
        bool deleted;
    };
    struct Searcher final : fs::EntryVisitor {
        NameSearch& search;
        const fs::FileSystemAdapter& adapter;
        const std::regex& expression;
        std::vector<Folder> folders;
        bool stopped = false;

        Searcher(NameSearch& owner, const fs::FileSystemAdapter& files, const std::regex& pattern)
            : search(owner), adapter(files), expression(pattern) {}
        fs::WalkStep visit(fs::EntryRef child, bool) override {
            if (search.stopRequested) {
                stopped = true;
                return fs::WalkStep::Stop;
            }
            // visit reads the top of the stack as the enclosing folder. The start folder is pushed
            // before walkEntries, and each endFolder pops one entry.
            const Folder& folder = folders.back();
            const std::string name = adapter.name(child);
            const fs::SaveKind kind = adapter.saveKind(child);
            if (kind == fs::SaveKind::Folder) {
                // "." is not descended into; an unnamed folder keeps its parent's path instead of
                // adding an empty segment.
                if (name == ".") return fs::WalkStep::Next;
                folders.push_back(
                    {name.empty() ? folder.path : folder.path + "/" + name, adapter.isDeleted(child, false)});
                return fs::WalkStep::Descend;
            }
            if (kind == fs::SaveKind::Skipped) return fs::WalkStep::Next;
            bool matched = false;
            try {
                matched = std::regex_search(name, expression);
            } catch (const std::regex_error&) {
                // The engine gave up on this name (complexity); the folder's walk ends, the search goes on.
                return fs::WalkStep::Stop;
            }
            if (matched) search.addHit(folder.path + "/" + name, child, adapter.isDeleted(child, folder.deleted));
            return fs::WalkStep::Next;
        }
        void endFolder(fs::EntryRef) override { folders.pop_back(); }
    } searcher(*this, adapter, expression);
    searcher.folders.push_back({path, adapter.isDeleted(folder, false)});
    fs::walkEntries(adapter, folder, searcher);
    const bool stopped = searcher.stopped;
    sink_.progressPosition(static_cast<int64_t>(count));
    return !stopped;
}

void NameSearch::run(const std::string& pattern) {
    stopRequested = false;
    model_.list.clear();
    model_.listShowsSearchResults = true;
    rows_ = 0;
    CheckTree& tree = model_.tree;
    fs::FileSystemAdapter& adapter = model_.adapter();
    try {
        if (!pattern.empty() && tree.contains(model_.topItem)) {
            const std::string prefix = tree.item(model_.topItem).text;
            for (ItemId item : tree.item(model_.topItem).children) {
                if (stopRequested) break;
                const TreeItem& node = tree.item(item);
                if (!node.entry || !adapter.isValid(*node.entry)) continue;
                // An item with child items, real or placeholder, is treated as a folder to walk;
                // if its entry is not a folder, it is skipped rather than matched by name.
                if (!node.children.empty()) {
                    if (adapter.saveKind(*node.entry) == fs::SaveKind::Folder &&
                        !searchFolder(*node.entry, prefix + "/" + node.text, pattern))
                        break;
                    continue;
                }
                // Compiled for each leaf item; a bad pattern throws here too and is caught below.
                const std::regex expression = compile(pattern);
                bool matched = false;
                try {
                    matched = std::regex_search(node.text, expression);
                } catch (const std::regex_error&) {
                }
                if (matched) addHit(prefix + "/" + node.text, *node.entry, node.deletedStyle);
            }
        }
    } catch (const InvalidPattern&) {
        sink_.message(kInvalidPattern);
        return;
    }
    sink_.message("Searching Finished");
}

}  // namespace vdrec::results
