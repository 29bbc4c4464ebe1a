/*
 * Adapts ExtVolume to the ParserAdapter interface used by the results model; each query checks the
 * reference with the parser's validEntry before reading the entry.
 */
#pragma once
// What the results model asks of ext entries, answered from the parser's named entries.

#include "fs/ext/ext_volume.h"
#include "fs/parser_adapter.h"

namespace vdrec::fs::ext {

class ExtAdapter final : public ParserAdapter<ExtVolume> {
public:
    using ParserAdapter::ParserAdapter;

    std::vector<EntryRef> rootLevel() const override;
    bool isFolder(EntryRef entry) const override { return parser_.validEntry(entry) && parser_.entry(entry).isFolder(); }
    EntryRef firstChild(EntryRef entry) const override;
    EntryRef nextSibling(EntryRef entry) const override;
    // Deletion is taken only from the entry's removed flag, and the second argument is ignored.
    bool isDeleted(EntryRef entry, bool) const override { return parser_.validEntry(entry) && parser_.entry(entry).removed; }
    ListTexts listTexts(EntryRef entry) const override;
    // Fills the caller's texts in place through the parser, and the size text is included only
    // when withSize is set.
    void fillListTexts(EntryRef entry, ListTexts& texts, bool withSize) const override {
        parser_.fillListTexts(entry, texts, withSize);
    }
    EntryNotes notes(EntryRef entry) const override { return parser_.notes(entry); }
    SaveKind saveKind(EntryRef entry) const override;
    Rules rules() const override;
};

}  // namespace vdrec::fs::ext
