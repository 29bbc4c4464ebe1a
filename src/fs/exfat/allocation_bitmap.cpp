/*
 * Answers whether a heap cluster is in use from an on-disk bitmap that is attached once and then
 * read lazily in pages of at most 64 KiB. Pages are cached under a mutex, and a failed read is
 * cached as nullopt so it is not retried. attach replaces the layout and drops the cache, and
 * reset attaches nothing, so every later lookup gives nullopt.
 */
#include "fs/exfat/allocation_bitmap.h"

#include <algorithm>

namespace vdrec::fs::exfat {

void AllocationBitmap::attach(const image::DeviceSlice& volume, std::vector<uint64_t> clusterOffsets,
                              uint64_t clusterBytes, uint64_t bytes) {
    std::lock_guard guard(lock_);
    volume_ = volume;
    clusterBytes_ = clusterBytes;
    // A zero cluster size forces a zero length and an empty offset list, so attached() is false
    // and inUse never divides by zero.
    bytes_ = clusterBytes == 0 ? 0 : bytes;
    clusterOffsets_ = bytes_ == 0 ? std::vector<uint64_t>{} : std::move(clusterOffsets);
    pages_.clear();
}

void AllocationBitmap::reset() { attach({}, {}, 0, 0); }

std::optional<bool> AllocationBitmap::inUse(uint64_t cluster) const {
    if (cluster < 2 || clusterBytes_ == 0) return std::nullopt;
    const uint64_t bit = cluster - 2;
    const uint64_t byte = bit / 8;
    if (byte >= bytes_) return std::nullopt;
    // Cluster 2 is bit 0 of byte 0. With 4096-byte clusters, cluster 32770 is bit 0 of byte 4096,
    // which needs the bitmap's second cluster offset.
    if (byte / clusterBytes_ >= clusterOffsets_.size()) return std::nullopt;
    // Cluster sizes are powers of two, so a page never straddles two of the bitmap's clusters.
    const uint64_t pageBytes = std::min(clusterBytes_, kPageBytes);
    const uint64_t page = byte / pageBytes;
    std::lock_guard guard(lock_);
    auto found = pages_.find(page);
    if (found == pages_.end()) {
        // The whole cache is dropped rather than one page evicted; a page still wanted is simply
        // read again.
        if (pages_.size() >= kMaxPages) pages_.clear();
        std::optional<std::vector<uint8_t>> bytes(std::in_place, pageBytes);
        const uint64_t first = page * pageBytes;
        const uint64_t at = clusterOffsets_[first / clusterBytes_] + first % clusterBytes_;
        if (!volume_.readAt(at, bytes->data(), bytes->size())) bytes.reset();
        found = pages_.emplace(page, std::move(bytes)).first;
    }
    if (!found->second) return std::nullopt;
    return ((*found->second)[byte % pageBytes] >> (bit % 8) & 1) != 0;
}

}  // namespace vdrec::fs::exfat
