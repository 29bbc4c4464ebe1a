/*
 * Wraps XfsVolume for the results model. Each record query checks the ref with validEntry before
 * reading its record, while list texts and notes are passed straight to the volume.
 */
#pragma once
// What the results model asks of XFS entries, answered from the parser's named entries.

#include "fs/parser_adapter.h"
#include "fs/xfs/xfs_volume.h"

namespace vdrec::fs::xfs {

class XfsAdapter final : public ParserAdapter<XfsVolume> {
public:
    using ParserAdapter::ParserAdapter;

    std::vector<EntryRef> rootLevel() const override;
    // False, with no lookup, for any ref that validEntry rejects.
    bool isFolder(EntryRef entry) const override {
        return parser_.validEntry(entry) && parser_.record(entry).isFolder();
    }
    EntryRef firstChild(EntryRef entry) const override;
    EntryRef nextSibling(EntryRef entry) const override;
    // The bool argument is ignored: deletion here is only the record's removed flag.
    bool isDeleted(EntryRef entry, bool) const override {
        return parser_.validEntry(entry) && parser_.record(entry).removed;
    }
    ListTexts listTexts(EntryRef entry) const override { return parser_.listTexts(entry); }
    void fillListTexts(EntryRef entry, ListTexts& texts, bool withSize) const override {
        parser_.fillListTexts(entry, texts, withSize);
    }
    EntryNotes notes(EntryRef entry) const override { return parser_.notes(entry); }
    SaveKind saveKind(EntryRef entry) const override;
    Rules rules() const override;
};

}  // namespace vdrec::fs::xfs
