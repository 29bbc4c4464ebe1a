#pragma once
// What the results model asks of FAT16 and FAT32 entries, answered from the parser's records.

#include "fs/fat/fat_volume.h"
#include "fs/parser_adapter.h"

namespace vdrec::fs::fat {

class FatAdapter final : public ParserAdapter<FatVolume> {
public:
    using ParserAdapter::ParserAdapter;

    std::vector<EntryRef> rootLevel() const override;
    bool isFolder(EntryRef entry) const override;
    EntryRef firstChild(EntryRef entry) const override;
    EntryRef nextSibling(EntryRef entry) const override;
    bool isDeleted(EntryRef entry, bool parentDeleted) const override;
    ListTexts listTexts(EntryRef entry) const override;
    EntryNotes notes(EntryRef entry) const override { return parser_.notes(entry); }
    SaveKind saveKind(EntryRef entry) const override;
    Rules rules() const override;
};

}  // namespace vdrec::fs::fat
