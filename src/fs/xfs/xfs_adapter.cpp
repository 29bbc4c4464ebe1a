/*
 * Answers tree and save questions for XFS entries from the parser's entries and records. Any ref
 * that the parser's validEntry rejects yields kNoEntry or SaveKind::Skipped instead of a lookup.
 */
#include "fs/xfs/xfs_adapter.h"

namespace vdrec::fs::xfs {

std::vector<EntryRef> XfsAdapter::rootLevel() const {
    const auto level = parser_.rootLevel();
    return std::vector<EntryRef>(level.begin(), level.end());
}

EntryRef XfsAdapter::firstChild(EntryRef entry) const {
    return parser_.validEntry(entry) ? link(parser_.entry(entry).firstChild) : kNoEntry;
}

EntryRef XfsAdapter::nextSibling(EntryRef entry) const {
    return parser_.validEntry(entry) ? link(parser_.entry(entry).nextSibling) : kNoEntry;
}

SaveKind XfsAdapter::saveKind(EntryRef entry) const {
    if (!parser_.validEntry(entry)) return SaveKind::Skipped;
    const InodeRecord& e = parser_.record(entry);
    // Folders are tested first; a record that is neither a folder nor a file is not saved.
    if (e.isFolder()) return SaveKind::Folder;
    return e.isFile() ? SaveKind::File : SaveKind::Skipped;
}

FileSystemAdapter::Rules XfsAdapter::rules() const {
    Rules rules;
    // This is the only rule set away from its default.
    rules.doubleClickNeedsNoChildItems = true;
    return rules;
}

}  // namespace vdrec::fs::xfs
