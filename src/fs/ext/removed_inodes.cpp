// Removed files and folders brought back: from the journal's older copies of inode-table and
// folder blocks (ext3, ext4: removal clears the inode's map and wipes the name), or from a freed
// inode's own map (ext2 keeps it). What another file took or rewrote since is never claimed.

#include <algorithm>

#include <unordered_map>
#include <utility>

#include "fs/content_extension.h"
#include "fs/ext/directory_block.h"
#include "fs/ext/ext_volume.h"
#include "fs/ext/inline_data.h"
#include "fs/file_copier.h"
#include "platform/text_format.h"

namespace vdrec::fs::ext {

namespace {

// The most address space reserved up front for what the journal's thread keeps.
constexpr uint64_t kEarlyReserveBytes = 256ull << 20;
// Names found in folder-block gaps rank below every journal copy.
constexpr uint64_t kGapNameRank = 0;

bool liveInode(const Inode& inode) {
    return inode.links != 0 && inode.deletionTime == 0 &&
           (inode.isRegular() || inode.isDirectory() || inode.isSymlink());
}

}  // namespace

bool ExtVolume::readLogBlocks(uint64_t first, uint64_t count, std::byte* into) const {
    const uint64_t blockBytes = superblock_->blockBytes;
    const auto& runs = journalBlocks_.runs;
    for (uint64_t k = 0; k < count;) {
        const uint64_t logical = first + k;
        auto it = std::upper_bound(runs.begin(), runs.end(), logical,
                                   [](uint64_t value, const BlockRun& run) { return value < run.logical; });
        if (it == runs.begin()) return false;
        --it;
        if (it->unwritten || logical >= it->logical + it->count) return false;
        const uint64_t inRun = std::min(count - k, it->logical + it->count - logical);
        const uint64_t physical = it->physical + (logical - it->logical);
        // Whole blocks at block offsets: sector-aligned, straight into the caller's buffer.
        if (physical >= volumeBlocks_ || inRun > volumeBlocks_ - physical || inRun * blockBytes > UINT32_MAX ||
            !volume_.readAt(static_cast<int64_t>(physical * blockBytes), into + k * blockBytes,
                            static_cast<uint32_t>(inRun * blockBytes)))
            return false;
        k += inRun;
    }
    return true;
}

JournalRangeReader ExtVolume::logReader() const {
    return [this](uint64_t from, uint64_t count, std::byte* into) { return readLogBlocks(from, count, into); };
}

bool ExtVolume::readJournalCopy(const JournalCopy& copy, std::vector<std::byte>& scratch, platform::Bytes& out) const {
    const CopyRead result = fs::ext::readJournalCopy(*journal_, copy, logReader(), scratch, out);
    if (result == CopyRead::BadChecksum) failedCopies_.insert(copy.logBlock);
    return result == CopyRead::Ok;
}

void ExtVolume::visitCopies(std::vector<size_t> indices, const JournalCopyVisitor& visit) const {
    visitJournalCopies(
        *journal_, journalLog_, std::move(indices), logReader(),
        [&](size_t index, CopyRead result, platform::Bytes bytes) {
            if (result == CopyRead::BadChecksum) failedCopies_.insert(journalLog_.copies[index].logBlock);
            visit(index, result, bytes);
        },
        &stopRequested);
}

void ExtVolume::finishWithJournal() {
    earlyCopies_ = {};
    earlyFound_ = {};
    earlyFolderBlocks_ = {};
    const uint64_t failed = journalLog_.failedChecksums + failedCopies_.size();
    if (failed == 0) return;
    sink_.message(platform::format("Journal blocks failing their checksums, not used: %llu.",
                                   static_cast<unsigned long long>(failed)));
}

void ExtVolume::readJournal() {
    startJournal();
    finishJournal();
}

void ExtVolume::startJournal() {
    // A read left running by a scan that ended early: what it found or threw is not this scan's.
    if (journalReader_.joinable()) journalReader_.join();
    journalFailure_ = nullptr;
    journal_.reset();
    journalBlocks_ = {};
    journalLog_ = {};
    earlyCopies_.clear();
    earlyFound_.clear();
    earlyFolderBlocks_.clear();
    failedCopies_.clear();
    if (!superblock_ || !superblock_->hasJournal) return;
    if (superblock_->journalInode == 0) {
        // Its older copies are on a device we were not given.
        sink_.message("This volume keeps its journal on another device: its removed files are not looked for there.");
        return;
    }
    status("reading the journal...");
    // The log is tens of MiB read while the inode tables are parsed; it touches nothing they fill.
    journalReader_ = std::jthread([this] {
        try {
            loadJournal();
        } catch (...) {
            journalFailure_ = std::current_exception();
        }
    });
}

void ExtVolume::finishJournal() {
    if (journalReader_.joinable()) journalReader_.join();
    if (journalFailure_) std::rethrow_exception(std::exchange(journalFailure_, nullptr));
}

void ExtVolume::loadJournal() {
    const Superblock& sb = *superblock_;
    const auto inode = readInode(sb.journalInode);
    if (!inode || inode->hasInlineData()) return;
    const BlockReader read = [this](uint64_t block, std::vector<std::byte>& into) { return readBlock(block, into); };
    journalBlocks_ = mapBlocks(*inode, limitsFor(std::min(inode->size, volumeBlocks_ * sb.blockBytes)), read);
    std::vector<std::byte> first(static_cast<size_t>(sb.blockBytes));
    if (!readLogBlocks(0, 1, first.data())) return;
    journal_ = decodeJournalSuperblock(platform::Bytes(first.data(), first.size()), sb.blockBytes);
    if (!journal_) return;
    // The log cannot be longer than the journal file holds.
    const uint64_t mapped =
        journalBlocks_.runs.empty() ? 0 : journalBlocks_.runs.back().logical + journalBlocks_.runs.back().count;
    JournalSuperblock bounded = *journal_;
    bounded.logBlocks = std::min(bounded.logBlocks, mapped);
    // What the scan wants of most copies is taken as the walk passes them, on this thread, from
    // the buffer the log streams through: they are not read a second time.
    const uint64_t inodesPerBlock = sb.blockBytes / sb.inodeBytes;
    const DirectoryBlockRules rules{sb.fileTypeInEntries, sb.inodesCount, true};
    // The inode tables as they are now, in pieces read once each: per slot, the generation of
    // the live file it holds (bit 32 set) or nothing. An unreadable piece is left empty.
    constexpr uint64_t kPieceBlocks = 32;
    constexpr uint64_t kLive = uint64_t{1} << 32;
    std::unordered_map<uint64_t, std::vector<uint64_t>> nowPieces;
    std::vector<std::byte> piece, scratch;
    auto tableNow = [&](uint64_t block) -> const uint64_t* {
        const uint64_t first = block / kPieceBlocks * kPieceBlocks;
        auto [it, added] = nowPieces.try_emplace(first);
        if (added) {
            const uint64_t count = std::min(kPieceBlocks, volumeBlocks_ - first);
            if (readBytes(first * sb.blockBytes, piece, count * sb.blockBytes)) {
                it->second.resize(static_cast<size_t>(count * inodesPerBlock));
                for (size_t k = 0; k < it->second.size(); ++k) {
                    const platform::ByteReader now(
                        platform::Bytes(piece.data(), piece.size())
                            .subspan(k * static_cast<size_t>(sb.inodeBytes), static_cast<size_t>(sb.inodeBytes)));
                    const bool live = now.le16Or0(0) != 0 && now.le16Or0(26) != 0;
                    it->second[k] = live ? kLive | now.le32Or0(100) : 0;
                }
            }
        }
        if (it->second.empty()) return nullptr;
        return it->second.data() + (block - first) * inodesPerBlock;
    };
    // Room for what the log can hold, reserved whole so that it never moves while it fills: it is
    // only touched as it is used, in huge pages.
    earlyCopies_.reserve(static_cast<size_t>(bounded.logBlocks));
    earlyFolderBlocks_.reserve(static_cast<size_t>(std::min(bounded.logBlocks * sb.blockBytes, kEarlyReserveBytes)));
    earlyFound_.reserve(
        static_cast<size_t>(std::min(bounded.logBlocks * inodesPerBlock, kEarlyReserveBytes / sizeof(EarlyFound))));
    const LoggedBlockVisitor early = [&](const JournalCopy& claim, platform::Bytes logged) {
        EarlyCopy e;
        e.logBlock = claim.logBlock;
        e.block = claim.block;
        e.sequence = claim.sequence;
        e.checksum = claim.checksum;
        e.escaped = claim.escaped;
        const uint64_t firstNumber = firstInodeOfTableBlock(claim.block);
        // Bitmaps are never read from the log but as some folder's block on a damaged volume:
        // left for the scan to read then.
        if (firstNumber == 0 && isMetadata(claim.block)) return;
        platform::Bytes bytes;
        e.result = checkJournalCopy(*journal_, claim, logged, scratch, bytes);
        if (firstNumber != 0) {
            // The block as it is now holds these slots' inodes only where all of them are of the
            // group whose table it is in (a table whose last block runs past its group's inodes
            // does not); without it, the scan reads the copy again later itself.
            const uint64_t group = (firstNumber - 1) / sb.inodesPerGroup;
            const uint64_t tableBlocks = (sb.inodesPerGroup * sb.inodeBytes + sb.blockBytes - 1) / sb.blockBytes;
            const bool ownTable = group < groups_.size() && groups_[group].inodeTable <= claim.block &&
                                  claim.block - groups_[group].inodeTable < tableBlocks &&
                                  (firstNumber - 1) % sb.inodesPerGroup + inodesPerBlock <= sb.inodesPerGroup;
            const uint64_t* now = e.result == CopyRead::Ok && ownTable ? tableNow(claim.block) : nullptr;
            if (e.result == CopyRead::Ok && now == nullptr) return;
            e.table = true;
            e.firstFound = static_cast<uint32_t>(earlyFound_.size());
            const uint64_t readable = readableSlots(group);
            for (uint64_t k = 0; e.result == CopyRead::Ok && k < inodesPerBlock; ++k) {
                const uint64_t number = firstNumber + k;
                if (number < sb.firstInode || number > sb.inodesCount || number == sb.journalInode) continue;
                const platform::Bytes then =
                    bytes.subspan(static_cast<size_t>(k * sb.inodeBytes), static_cast<size_t>(sb.inodeBytes));
                const platform::ByteReader in(then);
                const uint16_t type = in.le16Or0(0) & kTypeMask;
                // Free then, or not a file or folder: nothing to recover from this copy.
                if (in.le16Or0(26) == 0 || in.le32Or0(20) != 0 ||
                    !(type == kTypeRegular || type == kTypeDirectory || type == kTypeSymlink))
                    continue;
                // Slots the table pass does not read hold nothing now, as far as the scan knows.
                const uint64_t held = (number - 1) % sb.inodesPerGroup < readable ? now[k] : 0;
                // The file that is live now, in an older state: not a removed one.
                if (held == (kLive | in.le32Or0(100))) continue;
                auto inode = decodeInode(then);
                if (!inode || !liveInode(*inode)) continue;
                earlyFound_.push_back({static_cast<uint32_t>(k), (held & kLive) != 0, std::move(*inode)});
            }
            e.foundCount = static_cast<uint32_t>(earlyFound_.size() - e.firstFound);
        } else if (e.result == CopyRead::Ok && isWholeDirectoryBlock(bytes, rules)) {
            e.folderOffset = static_cast<int64_t>(earlyFolderBlocks_.size());
            earlyFolderBlocks_.insert(earlyFolderBlocks_.end(), bytes.begin(), bytes.end());
        }
        earlyCopies_.push_back(e);
    };
    journalLog_ = readJournalLog(bounded, volumeBlocks_, logReader(), &stopRequested, early);
}

const ExtVolume::EarlyCopy* ExtVolume::earlyCopy(const JournalCopy& copy) const {
    const auto it = std::lower_bound(earlyCopies_.begin(), earlyCopies_.end(), copy.logBlock,
                                     [](const EarlyCopy& e, uint64_t at) { return e.logBlock < at; });
    if (it == earlyCopies_.end() || it->logBlock != copy.logBlock || it->block != copy.block ||
        it->sequence != copy.sequence || it->checksum != copy.checksum || it->escaped != copy.escaped)
        return nullptr;
    return &*it;
}

BlockReader ExtVolume::olderBlockReader(uint32_t rank) const {
    return [this, rank](uint64_t block, std::vector<std::byte>& into) {
        if (journal_)
            for (const JournalCopy& copy : journalLog_.copiesOf(block)) {
                if (journal_->rank(copy.sequence) > rank) continue;
                // The newest copy no newer than `rank` is the block's state then, unless the
                // block was revoked (freed) in between, or the copy cannot be trusted: then
                // neither an older copy nor the block as it is now tells that state.
                if (copy.revoked && journal_->rank(copy.revokedIn) <= rank) return false;
                platform::Bytes bytes;
                std::vector<std::byte> scratch;
                if (!readJournalCopy(copy, scratch, bytes)) return false;
                into.assign(bytes.begin(), bytes.end());
                return true;
            }
        return readBlock(block, into);
    };
}

bool ExtVolume::blockInUse(uint64_t block, BitmapCache& bitmaps) const {
    const Superblock& sb = *superblock_;
    if (block < sb.firstDataBlock) return true;
    const uint64_t group = (block - sb.firstDataBlock) / sb.blocksPerGroup;
    // A group past the table has no bitmap, and an unreadable bitmap proves nothing free.
    if (group >= groups_.size()) return true;
    if (bitmaps.size() != groups_.size()) bitmaps.assign(groups_.size(), std::nullopt);
    std::optional<std::vector<std::byte>>& bitmap = bitmaps[static_cast<size_t>(group)];
    if (!bitmap) {
        bitmap.emplace();
        if (!readBlock(groups_[group].blockBitmap, *bitmap)) bitmap->clear();
    }
    const uint64_t bit = (block - sb.firstDataBlock) % sb.blocksPerGroup;
    if (bitmap->size() * 8 <= bit) return true;
    return (std::to_integer<uint8_t>((*bitmap)[bit / 8]) >> (bit % 8) & 1) != 0;
}

void ExtVolume::addRecovered(uint32_t inode, const Inode& record, uint32_t rank, DataRecovery source,
                             uint32_t nameRankLimit, BitmapCache& bitmaps) {
    const uint64_t blockBytes = superblock_->blockBytes;
    RecoveredInode r;
    r.inode = inode;
    r.record = record;
    r.rank = rank;
    r.source = source;
    r.nameRankLimit = nameRankLimit;
    if (!record.hasInlineData() && !record.isFastSymlink(blockBytes)) {
        const uint64_t size = std::min(record.size, volumeBlocks_ * blockBytes);
        const BlockReader read =
            source == DataRecovery::Journal
                ? olderBlockReader(rank)
                : [this](uint64_t block, std::vector<std::byte>& into) { return readBlock(block, into); };
        const BlockMap map = mapBlocks(record, limitsFor(size), read);
        if (map.runs.empty()) return;  // nothing of it is mapped any more
        r.own.complete = map.complete;
        for (const BlockRun& run : map.runs) {
            if (run.unwritten) {
                r.own.runs.push_back(run);
                continue;
            }
            for (uint64_t k = 0; k < run.count; ++k) {
                const uint64_t block = run.physical + k;
                // Another file holds it now, or the journal shows it written after this copy.
                bool taken = blockInUse(block, bitmaps);
                if (!taken && journal_)
                    for (const JournalCopy& copy : journalLog_.copiesOf(block))
                        taken |= journal_->rank(copy.sequence) > rank;
                if (taken) {
                    r.partlyOverwritten = true;
                    continue;
                }
                BlockRun piece{run.logical + k, block, 1, false};
                BlockRun* last = r.own.runs.empty() ? nullptr : &r.own.runs.back();
                if (last != nullptr && !last->unwritten && last->logical + last->count == piece.logical &&
                    last->physical + last->count == piece.physical)
                    ++last->count;
                else
                    r.own.runs.push_back(piece);
            }
        }
    } else if (record.size == 0) {
        return;
    }
    recovered_.push_back(std::move(r));
}

void ExtVolume::recoverRemovedInodes() {
    recovered_.clear();
    if (!superblock_) return;
    const Superblock& sb = *superblock_;
    BitmapCache bitmaps;  // each group's block bitmap, read once for all files
    // Freed inodes that still map their data first: nothing newer than the inode itself.
    for (const auto& [number, record] : freed_) {
        if (number < sb.firstInode || record.size == 0) continue;
        addRecovered(number, record, 0, DataRecovery::Inode, UINT32_MAX, bitmaps);
    }
    // Those are in ascending order: the journal's copies are asked only about the others.
    auto recoveredAlready = [&](uint32_t number) { return findRecovered(number) != nullptr; };
    if (journal_ && !journalLog_.copies.empty()) {
        status("reading the journal...");
        const uint64_t inodesPerBlock = sb.blockBytes / sb.inodeBytes;
        const std::vector<JournalCopy>& copies = journalLog_.copies;
        // The inode-table block each copy is of: the inode number of its first slot.
        std::vector<uint64_t> firstNumber(copies.size(), 0);
        std::vector<size_t> wanted;
        for (size_t i = 0; i < copies.size(); ++i) {
            firstNumber[i] = firstInodeOfTableBlock(copies[i].block);
            if (firstNumber[i] != 0) wanted.push_back(i);
        }
        auto counted = [&](uint64_t number) {
            return number >= sb.firstInode && number <= sb.inodesCount && number != sb.journalInode;
        };
        // Read in log order, each copy once: per copy whether it could be read, and each slot
        // where it held a live file that is not the one there now.
        struct Held {
            size_t copy;
            uint32_t slot;
            bool liveNow;
            Inode inode;
        };
        std::vector<Held> held;
        std::vector<bool> readable(copies.size(), false);
        // Copies the journal's thread saw, of table blocks the table pass parsed whole: what it
        // found holds as the scan would find it. The others are read again here.
        std::vector<size_t> again;
        for (const size_t i : wanted) {
            const EarlyCopy* e = earlyCopy(copies[i]);
            const uint64_t group = (firstNumber[i] - 1) / sb.inodesPerGroup;
            const uint64_t lastSlot = (firstNumber[i] - 1) % sb.inodesPerGroup + inodesPerBlock;
            const bool parsedWhole =
                group < parsedSlots_.size() && std::min(lastSlot, readableSlots(group)) <= parsedSlots_[group];
            if (e == nullptr || !e->table || !parsedWhole) {
                again.push_back(i);
                continue;
            }
            if (e->result == CopyRead::BadChecksum) failedCopies_.insert(copies[i].logBlock);
            if (e->result != CopyRead::Ok) continue;
            readable[i] = true;
            for (uint32_t n = 0; n < e->foundCount; ++n) {
                const EarlyFound& f = earlyFound_[e->firstFound + n];
                held.push_back({i, f.slot, f.liveNow, f.inode});
            }
        }
        visitCopies(std::move(again), [&](size_t i, CopyRead result, platform::Bytes block) {
            if (result != CopyRead::Ok) return;
            readable[i] = true;
            const InodeSlot* previous = nullptr;
            for (uint64_t k = 0; k < inodesPerBlock; ++k) {
                const uint64_t number = firstNumber[i] + k;
                if (!counted(number)) continue;
                const platform::Bytes bytes =
                    block.subspan(static_cast<size_t>(k * sb.inodeBytes), static_cast<size_t>(sb.inodeBytes));
                // Most slots of most copies are free, or the live file as it is now: told by a
                // few fields, before the whole inode is decoded.
                const platform::ByteReader in(bytes);
                const uint16_t type = in.le16Or0(0) & kTypeMask;
                const bool liveThen = in.le16Or0(26) != 0 && in.le32Or0(20) == 0 &&
                                      (type == kTypeRegular || type == kTypeDirectory || type == kTypeSymlink);
                if (!liveThen) continue;
                const InodeSlot* now = slotAfter(static_cast<uint32_t>(number), previous);
                if (now != nullptr) previous = now;
                const bool liveNow = now != nullptr && now->links != 0;
                // The file that is live now, in an older state: not a removed one.
                if (liveNow && in.le32Or0(100) == now->generation) continue;
                auto inode = decodeInode(bytes);
                if (!inode || !liveInode(*inode)) continue;
                held.push_back({i, static_cast<uint32_t>(k), liveNow, std::move(*inode)});
            }
        });
        std::sort(held.begin(), held.end(),
                  [](const Held& a, const Held& b) { return a.copy != b.copy ? a.copy < b.copy : a.slot < b.slot; });
        // Per table block, its copies newest first: each slot takes the first copy where it held
        // a removed file.
        std::vector<std::tuple<uint32_t, Inode, uint32_t, uint32_t>> found;
        auto next = held.begin();
        for (size_t from = 0; from < wanted.size();) {
            const uint64_t fsBlock = copies[wanted[from]].block;
            size_t to = from;
            while (to < wanted.size() && copies[wanted[to]].block == fsBlock) ++to;
            std::vector<bool> settled(static_cast<size_t>(inodesPerBlock), false);
            // Per slot, the rank of the newest copy seen so far where it held something else.
            std::vector<uint32_t> newerRank(static_cast<size_t>(inodesPerBlock), UINT32_MAX);
            for (size_t w = from; w < to; ++w) {
                const size_t i = wanted[w];
                const uint32_t rank = journal_->rank(copies[i].sequence);
                if (!readable[i]) {
                    // What the slots held then is unknown: names from then on may not be theirs.
                    for (uint32_t& newer : newerRank) newer = std::min(newer, rank);
                    continue;
                }
                while (next != held.end() && next->copy < i) ++next;
                for (uint64_t k = 0; k < inodesPerBlock; ++k) {
                    const uint64_t number = firstNumber[i] + k;
                    if (settled[k] || !counted(number)) continue;
                    const bool removedThen = next != held.end() && next->copy == i && next->slot == k;
                    if (!removedThen) {
                        newerRank[k] = rank;
                        continue;
                    }
                    const Held& h = *next++;
                    settled[k] = true;
                    if (recoveredAlready(static_cast<uint32_t>(number))) continue;
                    // An inode another file holds now keeps only names older than its reuse.
                    found.emplace_back(static_cast<uint32_t>(number), h.inode, rank,
                                       h.liveNow ? newerRank[k] : UINT32_MAX);
                }
            }
            from = to;
        }
        for (const auto& [number, inode, rank, limit] : found)
            addRecovered(number, inode, rank, DataRecovery::Journal, limit, bitmaps);
    }
    std::sort(recovered_.begin(), recovered_.end(),
              [](const RecoveredInode& a, const RecoveredInode& b) { return a.inode < b.inode; });
    freed_.clear();
    freed_.shrink_to_fit();
}

const ExtVolume::RecoveredInode* ExtVolume::findRecovered(uint32_t inode) const {
    const auto it = std::lower_bound(recovered_.begin(), recovered_.end(), inode,
                                     [](const RecoveredInode& r, uint32_t value) { return r.inode < value; });
    return it != recovered_.end() && it->inode == inode ? &*it : nullptr;
}

ExtVolume::RecoveredInode* ExtVolume::recoveredInode(uint32_t inode) {
    return const_cast<RecoveredInode*>(findRecovered(inode));
}

void ExtVolume::nameFromBlock(uint32_t owner, platform::Bytes bytes, uint64_t nameRank, uint32_t copyRank,
                              std::vector<DirectoryEntryView>& entries) {
    const Superblock& sb = *superblock_;
    const DirectoryBlockRules rules{sb.fileTypeInEntries, sb.inodesCount, true};
    if (!isWholeDirectoryBlock(bytes, rules)) return;
    parseDirectoryBlock(bytes, rules, entries);
    for (const DirectoryEntryView& entry : entries) {
        if (entry.name == ".") continue;
        if (entry.name == "..") continue;
        // Most entries name live files: told by one bit before a search.
        if (entry.inode >= recoveredBits_.size() || !recoveredBits_[entry.inode]) continue;
        RecoveredInode* r = recoveredInode(entry.inode);
        if (r == nullptr || entry.inode == owner || (r->named && r->nameRank >= nameRank)) continue;
        if (r->nameRankLimit != UINT32_MAX && copyRank >= r->nameRankLimit) continue;
        r->named = true;
        r->nameRank = nameRank;
        r->directory = owner;
        r->nameOffset = namePool_.size();
        appendNameText(namePool_, entry.name);
        r->nameLength = static_cast<uint32_t>(namePool_.size() - r->nameOffset);
    }
}

void ExtVolume::nameRecoveredInodes() {
    if (!superblock_ || recovered_.empty()) return;
    // Names left in the gaps of folder blocks (older kernels, ext2 tools) name them first; any
    // journal copy naming them is newer.
    for (const Name& name : names_) {
        if (!name.removed) continue;
        RecoveredInode* r = recoveredInode(name.inode);
        if (r == nullptr || r->named || name.inode == name.directory) continue;
        r->named = true;
        r->nameRank = kGapNameRank;
        r->directory = name.directory;
        r->nameOffset = name.nameOffset;
        r->nameLength = name.nameLength;
    }
    if (!journal_ || journalLog_.copies.empty()) return;
    // The folder each block belongs to, and as of when: live folders now, recovered folders at
    // the copy their map was read from.
    struct Owner {
        uint32_t folder;
        uint32_t rank;
    };
    std::unordered_map<uint64_t, Owner> owner;
    owner.reserve(folderOfBlock_.size());
    for (const auto& [block, folder] : folderOfBlock_) owner.emplace(block, Owner{folder, UINT32_MAX});
    for (const RecoveredInode& r : recovered_) {
        if (!r.record.isDirectory() || r.source != DataRecovery::Journal) continue;
        const BlockMap map =
            mapBlocks(r.record, limitsFor(std::min(r.record.size, volumeBlocks_ * superblock_->blockBytes)),
                      olderBlockReader(r.rank));
        for (const BlockRun& run : map.runs)
            for (uint64_t k = 0; k < run.count && !run.unwritten; ++k)
                owner.emplace(run.physical + k, Owner{r.inode, r.rank});
    }
    // Blocks that are inode tables or bitmaps now were never folder blocks: most of the log.
    recoveredBits_.assign(static_cast<size_t>(recovered_.back().inode) + 1, false);  // ascending inodes
    for (const RecoveredInode& r : recovered_) recoveredBits_[r.inode] = true;
    // Copies of blocks that were folder blocks, or may have been, read in log order.
    const std::vector<JournalCopy>& copies = journalLog_.copies;
    std::vector<size_t> wanted;
    for (size_t i = 0; i < copies.size(); ++i)
        if (owner.count(copies[i].block) != 0 || !isMetadata(copies[i].block)) wanted.push_back(i);
    std::vector<DirectoryEntryView> entries;
    auto name = [&](size_t i, CopyRead result, platform::Bytes block) {
        if (result != CopyRead::Ok) return;
        const JournalCopy& copy = copies[i];
        const auto known = owner.find(copy.block);
        const uint32_t copyRank = journal_->rank(copy.sequence);
        // A block revoked after this copy and before its owner held it was freed in between:
        // the copy was another folder's, or no folder's.
        const bool ownerHeldIt =
            known != owner.end() && !(copy.revoked && journal_->rank(copy.revokedIn) <= known->second.rank);
        uint32_t folder = ownerHeldIt ? known->second.folder : 0;
        // A folder's first block names the folder itself in its "." entry: that copy's own
        // word beats whom the block belongs to now.
        const platform::ByteReader in(block);
        const size_t dotLength = superblock_->fileTypeInEntries ? in.u8Or0(6) : in.le16Or0(6);
        if (dotLength == 1 && in.u8Or0(8) == '.' && in.le32Or0(0) != 0) folder = in.le32Or0(0);
        if (folder == 0) return;
        // Newer copies name first; committed transactions outrank those without a commit.
        const uint64_t rank = (uint64_t{copy.committed} << 32 | copyRank) + 1;
        nameFromBlock(folder, block, rank, copyRank, entries);
    };
    // The journal's thread kept the copies that are whole folder blocks; the others it saw name
    // nothing.
    std::vector<size_t> again;
    for (const size_t i : wanted) {
        const EarlyCopy* e = earlyCopy(copies[i]);
        if (e == nullptr || e->table) {
            again.push_back(i);
            continue;
        }
        if (e->result == CopyRead::BadChecksum) failedCopies_.insert(copies[i].logBlock);
        if (e->folderOffset < 0) continue;
        name(
            i, e->result,
            platform::Bytes(earlyFolderBlocks_.data() + e->folderOffset, static_cast<size_t>(superblock_->blockBytes)));
    }
    visitCopies(std::move(again), name);
}

std::string ExtVolume::lostName(const RecoveredInode& r) const {
    std::string name = "inode " + std::to_string(r.inode);
    if (!r.record.isRegular()) return name;
    std::vector<std::byte> first;
    if (r.record.hasInlineData()) {
        const std::string held = inlineFileBytes(r.record, r.record.size);
        first.assign(reinterpret_cast<const std::byte*>(held.data()),
                     reinterpret_cast<const std::byte*>(held.data()) + held.size());
    } else if (!r.own.runs.empty() && r.own.runs.front().logical == 0 && !r.own.runs.front().unwritten) {
        if (!readBlock(r.own.runs.front().physical, first)) first.clear();
    }
    first.resize(std::min<size_t>(first.size(), static_cast<size_t>(std::min<uint64_t>(r.record.size, 4096))));
    name += extensionFromContent(platform::Bytes(first.data(), first.size()));
    return name;
}

CopyStatus ExtVolume::mapRecovered(const ExtEntry& e, FileMap& map) const {
    const RecoveredInode& r = recovered_[static_cast<size_t>(e.recovered)];
    const uint64_t blockBytes = superblock_->blockBytes;
    const uint64_t size = r.record.size;
    map.size = size;
    map.retryBytes = blockBytes;
    map.accessed = e.accessed;
    map.modified = e.modified;
    if (r.record.isSymlink()) map.kind = FileMap::Kind::SymbolicLink;
    if (r.record.isFastSymlink(blockBytes)) {
        map.addHeld(0, r.record.blockField.data(), static_cast<size_t>(size));
        return CopyStatus::Ok;
    }
    if (r.record.hasInlineData()) {
        const std::string held = inlineFileBytes(r.record, size);
        map.addHeld(0, held.data(), held.size());
        map.addLost(held.size(), size - held.size());
        return held.empty() ? CopyStatus::NoData : CopyStatus::Ok;
    }
    if (r.own.runs.empty()) return CopyStatus::NoData;
    // Blocks taken since stay zeros, and the save says the file is not whole.
    map.complete = r.own.complete && !r.partlyOverwritten;
    for (const BlockRun& run : r.own.runs) {
        const uint64_t start = run.logical * blockBytes;
        if (start >= size) break;
        const uint64_t bytes = std::min(run.count * blockBytes, size - start);
        if (run.unwritten)
            map.addHole(start, bytes);
        else
            map.addDevice(start, bytes, run.physical * blockBytes);
    }
    return CopyStatus::Ok;
}

}  // namespace vdrec::fs::ext
