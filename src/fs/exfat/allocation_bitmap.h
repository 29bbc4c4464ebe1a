#pragma once
// The allocation bitmap: one bit per heap cluster, set while the cluster is in use. The FAT
// cannot tell this (a contiguous file has no chain in it), so the guess at a removed file's
// clusters asks here. Read in pages on demand and kept; lookups may come from several
// saving threads at once.

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "image/block_device.h"

namespace vdrec::fs::exfat {

class AllocationBitmap {
public:
    // `clusterOffsets`: where the bitmap's clusters lie in the volume, in order; `bytes`: its
    // length, at most one bit per heap cluster.
    void attach(const image::DeviceSlice& volume, std::vector<uint64_t> clusterOffsets, uint64_t clusterBytes,
                uint64_t bytes);
    void reset();
    bool attached() const { return !clusterOffsets_.empty(); }

    // Whether heap cluster `cluster` (2 and up) is in use; nullopt when the bitmap is unknown,
    // does not cover it or cannot be read there.
    std::optional<bool> inUse(uint64_t cluster) const;

private:
    static constexpr uint64_t kPageBytes = 64 * 1024;
    // Past this many cached pages the cache starts over: bounded memory on huge volumes.
    static constexpr size_t kMaxPages = 1024;

    image::DeviceSlice volume_;
    std::vector<uint64_t> clusterOffsets_;
    uint64_t clusterBytes_ = 0;
    uint64_t bytes_ = 0;
    mutable std::mutex lock_;
    mutable std::unordered_map<uint64_t, std::optional<std::vector<uint8_t>>> pages_;
};

}  // namespace vdrec::fs::exfat
