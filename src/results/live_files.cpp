/*
 * Indexes the volume's live files by data size once, in the constructor's walk, so that holds can
 * test a carved find cheaply. Only files of exactly the find's length are candidates. Each
 * candidate's hash is computed on first use and cached in hashes_, and a byte-for-byte comparison
 * confirms any hash match.
 */
#include "results/live_files.h"

#include <cstring>

#include "fs/entry_walk.h"

namespace vdrec::results {

namespace {

// FNV-1a over 64 bits: a first test only; equal hashes are confirmed byte for byte.
uint64_t hashBytes(const uint8_t* bytes, size_t size, uint64_t hash = 0xCBF29CE484222325ull) {
    for (size_t k = 0; k < size; ++k) hash = (hash ^ bytes[k]) * 0x100000001B3ull;
    return hash;
}

class LiveFileVisitor : public fs::EntryVisitor {
public:
    LiveFileVisitor(fs::FileSystemAdapter& adapter, std::unordered_multimap<uint64_t, fs::EntryRef>& bySize)
        : adapter_(adapter), bySize_(bySize) {}

    fs::WalkStep visit(fs::EntryRef entry, bool) override {
        // A deleted entry is passed over with Next, so the contents of a deleted folder are never
        // visited either.
        if (adapter_.isDeleted(entry, false)) return fs::WalkStep::Next;
        switch (adapter_.saveKind(entry)) {
            case fs::SaveKind::Folder: return fs::WalkStep::Descend;
            case fs::SaveKind::File: {
                const uint64_t size = adapter_.dataSize(entry);
                // Empty files are counted but not indexed, since holds rejects zero-length finds
                // anyway.
                if (size > 0) bySize_.emplace(size, entry);
                ++files;
                return fs::WalkStep::Next;
            }
            default: return fs::WalkStep::Next;
        }
    }
    size_t files = 0;

private:
    fs::FileSystemAdapter& adapter_;
    std::unordered_multimap<uint64_t, fs::EntryRef>& bySize_;
};

}  // namespace

LiveFiles::LiveFiles(fs::FileSystemAdapter& adapter) : adapter_(adapter) {
    LiveFileVisitor visitor(adapter, bySize_);
    fs::walkEntries(adapter, fs::kNoEntry, visitor);
    files_ = visitor.files;
}

std::optional<uint64_t> LiveFiles::liveHash(fs::EntryRef entry) {
    const auto known = hashes_.find(entry);
    if (known != hashes_.end()) return known->second;
    std::optional<uint64_t> hash;
    // An unreadable file caches nullopt, which never equals a find's hash, so it is read once and
    // never matches.
    if (const auto data = adapter_.readData(entry, kMaxCompared)) hash = hashBytes(data->data(), data->size());
    hashes_.emplace(entry, hash);
    return hash;
}

bool LiveFiles::holds(uint64_t length, const Read& read) {
    if (length == 0 || length > kMaxCompared) return false;
    const auto [first, last] = bySize_.equal_range(length);
    // With no candidate of the same size, the find is not read at all.
    if (first == last) return false;
    std::vector<uint8_t> find(static_cast<size_t>(length));
    if (!read(0, find.data(), find.size())) return false;
    const uint64_t hash = hashBytes(find.data(), find.size());
    for (auto it = first; it != last; ++it) {
        if (liveHash(it->second) != hash) continue;
        const auto data = adapter_.readData(it->second, kMaxCompared);
        if (data && data->size() == find.size() && std::memcmp(data->data(), find.data(), find.size()) == 0)
            return true;
    }
    return false;
}

}  // namespace vdrec::results
