#pragma once
// The files a volume's file system still lists, by size and content, so that carving its free
// space does not write again a copy of a file that is still there.

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "fs/file_system_adapter.h"

namespace vdrec::results {

class LiveFiles {
public:
    // Reads `size` bytes at `offset` of a find into `into`; false when they cannot be read.
    using Read = std::function<bool(uint64_t offset, uint8_t* into, size_t size)>;

    // Every live (not deleted) file below the volume's root level, by its data size.
    explicit LiveFiles(fs::FileSystemAdapter& adapter);

    size_t count() const { return files_; }
    // Whether a find of `length` bytes is byte for byte a live file's data (same size, same
    // hash, same bytes). Finds larger than the largest file compared are never copies.
    bool holds(uint64_t length, const Read& read);

private:
    static constexpr uint64_t kMaxCompared = 256ull << 20;

    std::optional<uint64_t> liveHash(fs::EntryRef entry);

    fs::FileSystemAdapter& adapter_;
    std::unordered_multimap<uint64_t, fs::EntryRef> bySize_;
    std::unordered_map<fs::EntryRef, std::optional<uint64_t>> hashes_;
    size_t files_ = 0;
};

}  // namespace vdrec::results
