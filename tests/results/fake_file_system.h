/*
 * Stores a volume's entries in one vector indexed by EntryRef and answers every adapter query
 * straight from the stored fields. Children are chained through firstChild and nextSibling, and
 * lastChild lets add append a child without walking the chain. Tests build a tree with add, then
 * change flags or links through at() or the public vectors before handing the fake to the code
 * under test. The links are never checked, so a test can make a loop. saveFile writes an entry's
 * data to a newly created file unless a failure flag is set, and readData refuses data larger than
 * its limit.
 */
#pragma once
// An in-memory file system for the results model's tests: entries with names, folder flags,
// deleted flags and contents, linked like a parser's records.

#include <map>
#include <string>
#include <vector>

#include "fs/file_system_adapter.h"
#include "platform/output_file.h"

namespace vdrec::results {

class FakeFileSystem : public fs::FileSystemAdapter {
public:
    // One record per entry; the flags after lastChild start off and are set directly by tests to
    // steer saveFile, saveKind, notes and isSystemEntry.
    struct Entry {
        std::string name;
        bool folder = false;
        bool deleted = false;
        std::string data;
        fs::EntryRef firstChild = fs::kNoEntry;
        fs::EntryRef nextSibling = fs::kNoEntry;
        fs::EntryRef lastChild = fs::kNoEntry;
        // saveFile checks this before noData, so an entry with both flags set reports Failed.
        bool failCopy = false;
        bool noData = false;  // a removed file of which nothing survives
        // Makes saveKind answer CountedOnly, but only for a non-folder: a folder answers Folder
        // whatever this says.
        bool countedOnly = false;
        bool partlyOverwritten = false;  // a removed file some of whose blocks are other files' now
        bool system = false;  // metadata the file system keeps as a file
    };

    // Adds an entry as the last child of `parent` (kNoEntry: root level).
    fs::EntryRef add(fs::EntryRef parent, std::string name, bool folder, std::string data = "", bool deleted = false) {
        // The id is the entry's index before push_back, so ids run 0, 1, 2, … in call order; tests
        // rely on this, e.g. zeta + 1 is the first entry added after zeta.
        const auto id = static_cast<fs::EntryRef>(entries.size());
        Entry entry;
        entry.name = std::move(name);
        entry.folder = folder;
        entry.data = std::move(data);
        entry.deleted = deleted;
        entries.push_back(entry);
        if (parent == fs::kNoEntry) {
            roots.push_back(id);
        } else {
            // The reference is taken after push_back, because the push may reallocate the vector
            // and invalidate any earlier reference.
            Entry& p = entries[static_cast<size_t>(parent)];
            // An empty lastChild means no children yet, so the new entry becomes firstChild;
            // otherwise it is linked after the current last child, which keeps the chain in add
            // order.
            if (p.lastChild == fs::kNoEntry)
                p.firstChild = id;
            else
                entries[static_cast<size_t>(p.lastChild)].nextSibling = id;
            p.lastChild = id;
        }
        return id;
    }
    // vector::at throws std::out_of_range for a ref outside the vector instead of reading past its
    // end.
    Entry& at(fs::EntryRef e) { return entries.at(static_cast<size_t>(e)); }
    const Entry& at(fs::EntryRef e) const { return entries.at(static_cast<size_t>(e)); }

    std::vector<fs::EntryRef> rootLevel() const override { return roots; }
    // Accepts exactly the indices that at() can reach.
    bool isValid(fs::EntryRef e) const override { return e >= 0 && static_cast<size_t>(e) < entries.size(); }
    bool isFolder(fs::EntryRef e) const override { return at(e).folder; }
    bool hasChildren(fs::EntryRef e) const override { return at(e).firstChild != fs::kNoEntry; }
    fs::EntryRef firstChild(fs::EntryRef e) const override { return at(e).firstChild; }
    fs::EntryRef nextSibling(fs::EntryRef e) const override { return at(e).nextSibling; }
    // The second argument is ignored; only the stored flag answers.
    bool isDeleted(fs::EntryRef e, bool) const override { return at(e).deleted; }
    fs::EntryNotes notes(fs::EntryRef e) const override {
        fs::EntryNotes notes;
        notes.partlyOverwritten = at(e).partlyOverwritten;
        return notes;
    }
    bool isSystemEntry(fs::EntryRef e) const override { return at(e).system; }
    std::string name(fs::EntryRef e) const override { return at(e).name; }
    void rename(fs::EntryRef e, std::string name) override { at(e).name = std::move(name); }
    // Fixed texts for three columns, then the size as "<n> Bytes" and "D" or "-A" by the deleted
    // flag; e.g. "beta" gives "4 Bytes" in column 4.
    fs::ListTexts listTexts(fs::EntryRef e) const override {
        return {"c", "a", "m", std::to_string(at(e).data.size()) + " Bytes", at(e).deleted ? "D" : "-A"};
    }
    fs::SaveKind saveKind(fs::EntryRef e) const override {
        if (at(e).folder) return fs::SaveKind::Folder;
        return at(e).countedOnly ? fs::SaveKind::CountedOnly : fs::SaveKind::File;
    }
    std::string sizeStatusText(fs::EntryRef e) const override { return std::to_string(at(e).data.size()) + " Bytes"; }
    uint64_t dataSize(fs::EntryRef e) const override { return at(e).data.size(); }
    fs::CopyResult saveFile(fs::EntryRef e, const std::string& destination) override {
        if (at(e).failCopy) return {fs::CopyStatus::Failed, 0};
        if (at(e).noData) return {fs::CopyStatus::NoData, 0};
        int error = 0;
        auto out = platform::OutputFile::create(destination, platform::OutputFile::Mode::CreateNew, error);
        if (!out) return {fs::CopyStatus::Failed, 0};
        // Any nonzero return from writeAt counts as failure, and close is reached only after a
        // successful write.
        if (out->writeAt(0, at(e).data.data(), at(e).data.size()) != 0) return {fs::CopyStatus::Failed, 0};
        out->close();
        return {fs::CopyStatus::Ok, at(e).data.size()};
    }
    std::optional<std::vector<uint8_t>> readData(fs::EntryRef e, size_t maxBytes) override {
        // Data longer than maxBytes gives nullopt rather than a truncated head; data of exactly
        // maxBytes is still returned.
        if (at(e).data.size() > maxBytes) return std::nullopt;
        return std::vector<uint8_t>(at(e).data.begin(), at(e).data.end());
    }
    Rules rules() const override { return rules_; }

    std::vector<Entry> entries;
    std::vector<fs::EntryRef> roots;
    // Every listed rule starts switched on; a test that assigns {} gets whatever defaults Rules
    // declares.
    Rules rules_{.expansionStopsAtEmptyName = true,
                 .capitalisedConfirmation = true,
                 .recycleBinPerUserFolders = true,
                 .recycleBinNames = true};
};

}  // namespace vdrec::results
