// Removed files: freed inodes that still hold their extent records, the free-space B-tree that
// says which of their blocks no file has taken since, and the names freed directory entries keep.

#include <algorithm>
#include <unordered_set>

#include "fs/xfs/xfs_volume.h"
#include "platform/text_format.h"

namespace vdrec::fs::xfs {

namespace {

constexpr size_t kAgfCrcOffset = 216;
constexpr uint32_t kNoFreedInode = UINT32_MAX;

constexpr size_t kDataOwnerOffset = 40;  // v5 folder data blocks name their inode
constexpr uint64_t kDirectoryLeafOffset = uint64_t{32} << 30;

bool holdsFolderData(const platform::ByteReader& in) {
    for (const char* magic : {"XDB3", "XDD3", "XD2B", "XD2D"})
        if (in.matches(0, magic)) return true;
    return false;
}

// The first block of a folder or a remote link, not file data: such a freed inode is no file.
bool holdsMetadata(const platform::ByteReader& in) { return holdsFolderData(in) || in.matches(0, "XSLM"); }

}  // namespace

void XfsVolume::keepFreedInode(uint64_t number, const Inode& inode, platform::Bytes bytes) {
    const std::vector<Extent> extents = leftoverExtents(inode, bytes, *superblock_);
    // No removed file has more blocks than the volume.
    if (extents.empty() || freedExtents_.size() + extents.size() > readableBytes_ / superblock_->blockBytes) return;
    InodeRecord r = recordFrom(number, inode);
    r.mode = kTypeRegular;  // freeing cleared the mode: its permissions are gone
    r.removed = true;
    r.firstExtent = static_cast<uint32_t>(freedExtents_.size());
    r.extentCount = static_cast<uint32_t>(extents.size());
    freed_.push_back(r);
    freedExtents_.insert(freedExtents_.end(), extents.begin(), extents.end());
}

void XfsVolume::readRemovedDirectories() {
    const Superblock& sb = *superblock_;
    std::vector<std::byte> block;
    for (InodeRecord& r : freed_) {
        if (stopRequested) return;
        const auto first = freedExtents_.begin() + r.firstExtent;
        const auto last = first + r.extentCount;
        uint64_t offset = 0;
        if (first->unwritten || !fsBlockRange(first->fsBlock, 1, offset) || !readBytes(offset, block, sb.blockBytes))
            continue;
        const platform::ByteReader in(platform::Bytes(block.data(), block.size()));
        if (!holdsFolderData(in) || (sb.version == 5 && in.be64Or0(kDataOwnerOffset) != r.inode)) continue;
        // A block taken by another file since holds none of this folder's names.
        if (!std::all_of(first, last, [this](const Extent& x) { return blocksFree(x.fsBlock, x.count); })) continue;
        r.mode = kTypeDirectory;
        const ExtentList list{std::vector<Extent>(first, last), true};
        // Its blocks were freed before the last removals in them reached the disk: names that
        // look live there are removed ones too.
        readingRemovedFolder_ = true;
        uint64_t next = 0;  // each folder block once, even when extents share one
        for (const Extent& x : list.extents) {
            if (x.fileBlock >= kDirectoryLeafOffset / sb.blockBytes) break;
            const uint64_t from =
                std::max(x.fileBlock * sb.blockBytes / sb.directoryBlockBytes * sb.directoryBlockBytes, next);
            const uint64_t to = std::min((x.fileBlock + x.count) * sb.blockBytes, kDirectoryLeafOffset);
            for (uint64_t at = from; at < to; at += sb.directoryBlockBytes) {
                next = at + sb.directoryBlockBytes;
                if (readMapped(list, at, block, sb.directoryBlockBytes))
                    readDirectoryBlock(r.inode, platform::Bytes(block.data(), block.size()));
            }
        }
        readingRemovedFolder_ = false;
    }
}

void XfsVolume::readFreedEntries(uint64_t directory, const platform::ByteReader& in, size_t from, size_t end) {
    // A freed entry loses its first four bytes (the free tag and length) and keeps the low half
    // of its inode number, its name and the tag at its end that gives its own offset. That tag,
    // checked at every 8-byte step, tells an old entry from leftover bytes.
    const size_t typeBytes = superblock_->fileTypes ? 1 : 0;
    for (size_t at = from; at + 16 <= end;) {
        const size_t nameLength = in.u8Or0(at + 8);
        const size_t length = (8 + 1 + nameLength + typeBytes + 2 + 7) / 8 * 8;
        if (nameLength == 0 || length > end - at || in.be16Or0(at + length - 2) != at) {
            at += 8;
            continue;
        }
        const auto name = in.text(at + 9, nameLength);
        if (!name || name->find('\0') != std::string::npos || name->find('/') != std::string::npos) {
            at += 8;
            continue;
        }
        addName(directory, in.be32Or0(at + 4), *name, true);
        at += length;
    }
}

void XfsVolume::readFreeSpace() {
    freeRanges_.clear();
    const Superblock& sb = *superblock_;
    std::vector<std::byte> agf;
    for (uint64_t ag = 0; ag < sb.agCount; ++ag) {
        if (stopRequested) return;
        if (!readBytes(sb.agBlockOffset(ag, 0) + sb.sectorBytes, agf, sb.sectorBytes)) continue;
        const platform::Bytes bytes(agf.data(), agf.size());
        const platform::ByteReader in(bytes);
        // Without the AG's free-space tree no block of it counts as free: removed files there
        // are flagged, never claimed whole.
        if (!in.matches(0, "XAGF") || in.be32Or0(8) != ag || (sb.version == 5 && !crcMatches(bytes, kAgfCrcOffset)))
            continue;
        walkFreeSpaceTree(ag, in.be32Or0(16), in.be32Or0(28));
    }
    std::sort(freeRanges_.begin(), freeRanges_.end(),
              [](const FreeRange& a, const FreeRange& b) { return a.first < b.first; });
    // Neighbouring records become one range, so an extent that spans both is found free; records
    // that overlap (a damaged tree) are merged the same way.
    std::vector<FreeRange> merged;
    for (const FreeRange& r : freeRanges_) {
        if (!merged.empty() && r.first <= merged.back().first + merged.back().count) {
            merged.back().count = std::max(merged.back().count, r.first + r.count - merged.back().first);
            continue;
        }
        merged.push_back(r);
    }
    freeRanges_ = std::move(merged);
}

void XfsVolume::walkFreeSpaceTree(uint64_t ag, uint32_t root, uint32_t levels) {
    const Superblock& sb = *superblock_;
    // The by-block tree: records and keys are (start, length).
    walkShortBtree(ag, root, levels, sb.version == 5 ? "AB3B" : "ABTB", 8, 8,
                   [&](const platform::ByteReader& in, size_t at) {
                       const uint64_t start = in.be32Or0(at);
                       const uint64_t count = in.be32Or0(at + 4);
                       if (count != 0 && start < sb.agBlocks && count <= sb.agBlocks - start)
                           freeRanges_.push_back({ag * sb.agBlocks + start, count});
                   });
}

bool XfsVolume::blocksFree(uint64_t fsBlock, uint64_t count) const {
    const Superblock& sb = *superblock_;
    const uint64_t ag = fsBlock >> sb.agBlockLog;
    const uint64_t agBlock = fsBlock & ((uint64_t{1} << sb.agBlockLog) - 1);
    const uint64_t first = ag * sb.agBlocks + agBlock;
    const auto it = std::upper_bound(freeRanges_.begin(), freeRanges_.end(), first,
                                     [](uint64_t value, const FreeRange& r) { return value < r.first; });
    if (it == freeRanges_.begin()) return false;
    const FreeRange& r = *std::prev(it);
    return first + count <= r.first + r.count;
}

void XfsVolume::appendChild(int32_t parentIndex, int32_t child) {
    XfsEntry& parent = entries_[static_cast<size_t>(parentIndex)];
    if (parent.lastChild == kNoIndex)
        parent.firstChild = child;
    else
        entries_[static_cast<size_t>(parent.lastChild)].nextSibling = child;
    parent.lastChild = child;
}

void XfsVolume::linkRemovedFiles(const std::unordered_map<uint64_t, int32_t>& folderEntry) {
    if (freed_.empty()) return;
    const Superblock& sb = *superblock_;
    const uint64_t blockBytes = sb.blockBytes;
    // A removed name keeps the low 32 bits of its inode number: it names a freed inode only
    // when no other freed inode has the same low bits.
    std::unordered_map<uint32_t, uint32_t> byLowBits;
    for (size_t k = 0; k < freed_.size(); ++k) {
        const auto [it, added] = byLowBits.emplace(static_cast<uint32_t>(freed_[k].inode), static_cast<uint32_t>(k));
        if (!added) it->second = kNoFreedInode;
    }
    std::vector<uint64_t> nameOf(freed_.size(), UINT64_MAX);  // the index in names_
    for (size_t k = 0; k < names_.size(); ++k) {
        const Name& name = names_[k];
        if (!name.removed) continue;
        const auto it = byLowBits.find(static_cast<uint32_t>(name.inode));
        // The first removed name found wins; later copies are from older renames.
        if (it != byLowBits.end() && it->second != kNoFreedInode && nameOf[it->second] == UINT64_MAX)
            nameOf[it->second] = k;
    }
    // Each kept removed inode's record, name and the folder inode its name sits in.
    struct Placed {
        uint32_t record;
        uint32_t nameOffset;
        uint16_t nameLength;
        uint64_t directory;  // UINT64_MAX: no name survives
    };
    std::vector<Placed> placed;
    std::vector<std::byte> block;
    for (size_t k = 0; k < freed_.size(); ++k) {
        if (stopRequested) return;
        InodeRecord& r = freed_[k];
        const auto first = freedExtents_.begin() + r.firstExtent;
        const auto last = first + r.extentCount;
        uint64_t offset = 0;
        if (r.isFolder()) {
            r.size = 0;
        } else {
            // The first written block tells a removed folder (whose blocks are not all free) or
            // link from a file.
            const auto firstWritten = std::find_if(first, last, [](const Extent& e) { return !e.unwritten; });
            if (firstWritten != last && fsBlockRange(firstWritten->fsBlock, 1, offset) &&
                readBytes(offset, block, blockBytes) &&
                holdsMetadata(platform::ByteReader(platform::Bytes(block.data(), block.size()))))
                continue;
            for (auto x = first; x != last; ++x)
                if (!blocksFree(x->fsBlock, x->count)) r.partlyOverwritten = true;
            // Freeing zeroed the size too. The kernel writes zeros past the end of a file's last
            // block, so the size is the extents' end less the zeros that close the last block; a
            // file whose own last bytes were zeros is saved without them.
            const Extent& tail = *std::prev(last);
            r.size = (tail.fileBlock + tail.count) * blockBytes;
            if (!tail.unwritten && fsBlockRange(tail.fsBlock + tail.count - 1, 1, offset) &&
                readBytes(offset, block, blockBytes)) {
                size_t kept = block.size();
                while (kept > 0 && block[kept - 1] == std::byte{0}) --kept;
                r.size -= block.size() - kept;
            }
        }
        Placed p{addRecord(r), 0, 0, UINT64_MAX};
        if (nameOf[k] != UINT64_MAX) {
            const Name& name = names_[nameOf[k]];
            p = {p.record, name.nameOffset, name.nameLength, name.directory};
        } else {
            const std::string text = platform::format("inode %llu", static_cast<unsigned long long>(r.inode));
            if (namePool_.size() + text.size() > UINT32_MAX) continue;
            p.nameOffset = static_cast<uint32_t>(namePool_.size());
            p.nameLength = static_cast<uint16_t>(text.size());
            namePool_ += text;
        }
        placed.push_back(p);
    }
    // Removed folders get their entries first, so that the names in them find their parents.
    std::unordered_map<uint64_t, int32_t> removedFolder;
    std::unordered_map<uint64_t, uint64_t> folderOfFolder;  // a removed folder's inode to its name's folder
    std::vector<int32_t> entryOf(placed.size(), kNoIndex);
    for (size_t k = 0; k < placed.size() && entries_.size() < INT32_MAX - 2; ++k) {
        if (!records_[placed[k].record].isFolder()) continue;
        entryOf[k] = addEntry(placed[k].record, placed[k].nameOffset, placed[k].nameLength, kNoIndex);
        removedFolder.emplace(records_[placed[k].record].inode, entryOf[k]);
        folderOfFolder.emplace(records_[placed[k].record].inode, placed[k].directory);
    }
    // A removed folder hangs under a live one through removed ones; a chain that reaches none
    // (no name left, or names that form a loop) goes under the orphan folder.
    auto reachesLiveFolder = [&](uint64_t directory) {
        for (size_t steps = 0; steps <= removedFolder.size(); ++steps) {
            if (folderEntry.count(directory) != 0) return true;
            const auto up = folderOfFolder.find(directory);
            if (up == folderOfFolder.end()) return false;
            directory = up->second;
        }
        return false;
    };
    auto parentOf = [&](uint64_t directory) -> int32_t {
        if (const auto live = folderEntry.find(directory); live != folderEntry.end()) return live->second;
        if (const auto removed = removedFolder.find(directory);
            removed != removedFolder.end() && reachesLiveFolder(directory))
            return removed->second;
        if (orphanFolder_ == kNoIndex && namePool_.size() + kOrphanFolderName.size() <= UINT32_MAX) {
            InodeRecord folder;
            folder.mode = kTypeDirectory;
            const auto folderName = static_cast<uint32_t>(namePool_.size());
            namePool_ += kOrphanFolderName;
            orphanFolder_ = addEntry(addRecord(folder), folderName, static_cast<uint16_t>(kOrphanFolderName.size()), 0);
            appendChild(0, orphanFolder_);
        }
        return orphanFolder_;
    };
    for (size_t k = 0; k < placed.size() && entries_.size() < INT32_MAX - 2; ++k) {
        int32_t entry = entryOf[k];
        const int32_t parent = parentOf(placed[k].directory);
        if (parent == kNoIndex) continue;
        if (entry == kNoIndex)
            entry = addEntry(placed[k].record, placed[k].nameOffset, placed[k].nameLength, parent);
        else
            entries_[static_cast<size_t>(entry)].parent = parent;
        if (parent != entry) appendChild(parent, entry);
    }
    freed_.clear();
    freed_.shrink_to_fit();
}

CopyStatus XfsVolume::mapRemovedFile(const InodeRecord& e, FileMap& map) const {
    const uint64_t blockBytes = superblock_->blockBytes;
    if (static_cast<uint64_t>(e.firstExtent) + e.extentCount > freedExtents_.size()) return CopyStatus::Failed;
    for (uint32_t k = 0; k < e.extentCount; ++k) {
        const Extent& x = freedExtents_[e.firstExtent + k];
        const uint64_t start = x.fileBlock * blockBytes;
        if (start >= e.size) break;
        const uint64_t length = std::min(x.count * blockBytes, e.size - start);
        uint64_t offset = 0;
        if (x.unwritten)
            map.addHole(start, length);
        else if (fsBlockRange(x.fsBlock, x.count, offset))
            map.addDevice(start, length, offset);
        else {
            map.addLost(start, length);
            map.complete = false;
        }
    }
    return CopyStatus::Ok;
}

}  // namespace vdrec::fs::xfs
