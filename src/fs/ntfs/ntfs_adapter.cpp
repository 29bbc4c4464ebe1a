/*
 * Implements the results model's entry interface over NtfsVolume. Each query checks the EntryRef
 * against the parser's entry count and then reads the parser's entry fields or calls its methods.
 * Child and sibling indices pass through link, which turns 0 and out-of-range values into
 * kNoEntry. Renaming, saving and reading data go straight to the parser.
 */
#include "fs/ntfs/ntfs_adapter.h"

namespace vdrec::fs::ntfs {

std::vector<EntryRef> NtfsAdapter::rootLevel() const {
    const auto level = parser_.rootLevel();
    return std::vector<EntryRef>(level.begin(), level.end());
}

bool NtfsAdapter::isValid(EntryRef entry) const { return parser_.validEntry(entry); }

bool NtfsAdapter::isFolder(EntryRef entry) const { return inRange(entry) && parser_.entry(entry).isFolder(); }

bool NtfsAdapter::hasChildren(EntryRef entry) const {
    // An out-of-range entry is looked up as first child 0, which link maps to kNoEntry, so it
    // reports no children.
    return link(inRange(entry) ? parser_.entry(entry).firstChild : 0) != kNoEntry;
}

EntryRef NtfsAdapter::firstChild(EntryRef entry) const {
    return inRange(entry) ? link(parser_.entry(entry).firstChild) : kNoEntry;
}

EntryRef NtfsAdapter::nextSibling(EntryRef entry) const {
    return inRange(entry) ? link(parser_.entry(entry).nextSibling) : kNoEntry;
}

// The parent's deletion state is ignored; only the entry's own state counts.
bool NtfsAdapter::isDeleted(EntryRef entry, bool) const { return inRange(entry) && parser_.entry(entry).isDeleted(); }

// The name view is copied into a new string; appendName appends the same view without this copy.
std::string NtfsAdapter::name(EntryRef entry) const { return std::string(parser_.name(entry)); }

void NtfsAdapter::rename(EntryRef entry, std::string name) { parser_.rename(entry, name); }

ListTexts NtfsAdapter::listTexts(EntryRef entry) const {
    ListTexts texts;
    // Always asks for the size text as well as times and attributes.
    fillListTexts(entry, texts, true);
    return texts;
}

void NtfsAdapter::fillListTexts(EntryRef entry, ListTexts& texts, bool withSize) const {
    parser_.fillTimesAndAttributes(entry, texts);
    if (withSize) texts.size = parser_.sizeText(entry);
}

bool NtfsAdapter::isSystemEntry(EntryRef entry) const {
    // The first sixteen records are the volume's metadata files; the root folder is one of them.
    if (!inRange(entry)) return false;
    const std::string_view name = parser_.name(entry);
    // Both tests are needed: a record below 16 and a name starting with '$' or equal to ".". A
    // user file in a low record is therefore not flagged, while "." covers the root folder.
    return parser_.entry(entry).recordIndex < 16 && !name.empty() && (name[0] == '$' || name == ".");
}

SaveKind NtfsAdapter::saveKind(EntryRef entry) const {
    if (!inRange(entry)) return SaveKind::Skipped;
    if (parser_.entry(entry).isFolder()) return SaveKind::Folder;
    // The bad-cluster file's stream is as long as the volume: counted, never copied.
    if (parser_.name(entry) == "$BadClus" || parser_.name(entry) == "$BadClus:$Bad") return SaveKind::CountedOnly;
    return SaveKind::File;
}

std::string NtfsAdapter::sizeStatusText(EntryRef entry) const { return parser_.sizeText(entry); }

uint64_t NtfsAdapter::dataSize(EntryRef entry) const { return parser_.dataSize(entry); }

CopyResult NtfsAdapter::saveFile(EntryRef entry, const std::string& destinationPath) {
    return parser_.saveFile(entry, destinationPath);
}

std::optional<std::vector<uint8_t>> NtfsAdapter::readData(EntryRef entry, size_t maxBytes) {
    return parser_.readData(entry, maxBytes);
}

FileSystemAdapter::Rules NtfsAdapter::rules() const {
    Rules rules;
    // These four rules are switched on; every other field keeps its Rules default.
    rules.expansionStopsAtEmptyName = true;
    rules.capitalisedConfirmation = true;
    rules.recycleBinPerUserFolders = true;
    rules.recycleBinNames = true;
    return rules;
}

}  // namespace vdrec::fs::ntfs
