/*
 * Decodes one volume's boot sector into cluster geometry, sizes its FAT and reads a fixed root
 * directory, then holds the entries found in one vector, with their names in a shared pool.
 * attachVolume, checkBootSector, loadFat and loadRootDirectory must run in that order, because the
 * later steps do nothing until checkBootSector has stored boot_. linkChildren turns each entry's
 * parentIndex into child and sibling links, which rootLevel reads from index 0.
 */
#include "fs/fat/fat_volume.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "platform/text_format.h"

namespace vdrec::fs::fat {

// Cluster 2 starts the data area: cluster 5 with 4096-byte clusters and dataOffset 1048576 lies at
// 1048576 + 3 * 4096 = 1060864. Clusters below 2, a zero cluster size, or a product or sum the
// checked helpers reject all give nullopt.
std::optional<uint64_t> FatGeometry::clusterOffset(uint64_t cluster) const {
    if (cluster < 2 || clusterBytes == 0) return std::nullopt;
    const auto distance = platform::checkedMul(cluster - 2, clusterBytes);
    if (!distance) return std::nullopt;
    return platform::checkedAdd(dataOffset, *distance);
}

FatVolume::FatVolume(FatType type, platform::UiSink& sink) : type_(type), sink_(sink) {}

void FatVolume::attachVolume(const image::DeviceSlice& volume, uint64_t volumeBytes) {
    volume_ = volume;
    volumeBytes_ = volumeBytes;
}

// Geometry is set only from a sector that decodes as this volume's own FAT type. On any rejection,
// boot_ and geometry_ keep their earlier values.
bool FatVolume::checkBootSector() {
    if (!volume_.attached()) return false;
    std::array<std::byte, 512> sector{};
    volume_.readAt(0, sector.data(), sector.size());
    const auto boot = decodeFatBootSector(platform::Bytes(sector.data(), sector.size()));
    if (!boot || boot->type != type_) return false;
    boot_ = boot;
    geometry_.clusterBytes = boot->clusterBytes();
    geometry_.rootDirOffset = boot->rootDirOffset();
    geometry_.rootDirBytes = boot->rootDirBytes();
    geometry_.dataOffset = boot->dataOffset();
    geometry_.rootCluster = boot->rootCluster;
    return true;
}

// In standard mode, a non-zero sector count from the boot sector wins over the listed size. For
// example, 10485760 bytes with data at 1048576 and 4096-byte clusters give 9437184 / 4096 + 1 =
// 2305, so clusters 2 to 2305 are valid. Returning 1 leaves no data cluster at all.
uint64_t FatVolume::lastClusterOf(uint64_t dataOffset, uint64_t clusterBytes) const {
    uint64_t volumeBytes = volumeBytes_;
    if (boot_ && boot_->totalSectors != 0 && !advanced_) volumeBytes = boot_->totalSectors * boot_->bytesPerSector;
    if (clusterBytes == 0 || volumeBytes <= dataOffset) return 1;
    return (volumeBytes - dataOffset) / clusterBytes + 1;
}

// The table itself lowers this last cluster to the highest entry its byte length can hold.
void FatVolume::loadFat() {
    if (!boot_ || !volume_.attached()) return;
    fat_.attach(volume_, type_, boot_->fatOffset(), boot_->fatBytes(),
                lastClusterOf(geometry_.dataOffset, geometry_.clusterBytes));
}

void FatVolume::loadRootDirectory() {
    rootDirectory_.clear();
    if (!boot_ || !volume_.attached() || !hasFixedRoot(type_)) return;
    // At most 65535 slots: the field is 16 bits wide.
    rootDirectory_.resize(geometry_.rootDirBytes);
    // An offset that does not fit the signed read position is not read, which leaves the buffer
    // zero-filled at its full length.
    if (geometry_.rootDirOffset <= INT64_MAX)
        volume_.readAt(static_cast<int64_t>(geometry_.rootDirOffset), rootDirectory_.data(),
                        static_cast<uint32_t>(rootDirectory_.size()));
}

void FatVolume::clearEntries() {
    entries_.clear();
    namePool_.clear();
    visitedClusters_.clear();
    adoptableFolders_.clear();
}

// The entry keeps only an offset and length into the shared name pool. The returned index is its
// position in entries_.
int64_t FatVolume::appendEntry(const ShortEntry& slot, std::string_view name, bool deleted, int64_t parent,
                               uint64_t slotOffset) {
    FatEntry entry;
    entry.slot = slot;
    entry.deleted = deleted;
    entry.parentIndex = parent;
    entry.slotOffset = slotOffset;
    entry.nameOffset = namePool_.size();
    entry.nameLength = static_cast<uint32_t>(name.size());
    namePool_.append(name);
    entries_.push_back(entry);
    return static_cast<int64_t>(entries_.size() - 1);
}

std::string_view FatVolume::name(int64_t index) const {
    if (index < 0 || static_cast<uint64_t>(index) >= entries_.size()) return {};
    const FatEntry& entry = entries_[index];
    return std::string_view(namePool_).substr(entry.nameOffset, entry.nameLength);
}

// The new name is appended to the pool, and the old text stays there unreferenced.
void FatVolume::rename(int64_t index, std::string_view newName) {
    if (index < 0 || static_cast<uint64_t>(index) >= entries_.size()) return;
    entries_[index].nameOffset = namePool_.size();
    entries_[index].nameLength = static_cast<uint32_t>(newName.size());
    namePool_.append(newName);
}

// Each child is appended after its folder's lastChild, so siblings keep entry order. Progress runs
// from 0 to 1000 and is sent only when it changes: with 4 entries it reports 0, 250, 500, 750,
// then 1000. Parents that are out of range or equal to the entry itself are skipped.
void FatVolume::linkChildren() {
    const size_t count = entries_.size();
    sink_.progressRange(0, 1000);
    int64_t shown = -1;
    for (size_t i = 0; i < count; ++i) {
        const int64_t position = static_cast<int64_t>(i * 1000 / count);
        if (position != shown) sink_.progressPosition(shown = position);
        FatEntry& entry = entries_[i];
        const int64_t parent = entry.parentIndex;
        if (parent < 0 || static_cast<uint64_t>(parent) >= count || static_cast<size_t>(parent) == i) continue;
        FatEntry& folder = entries_[parent];
        if (folder.firstChild == kNoIndex) folder.firstChild = static_cast<int64_t>(i);
        else entries_[folder.lastChild].nextSibling = static_cast<int64_t>(i);
        folder.lastChild = static_cast<int64_t>(i);
    }
    sink_.progressPosition(1000);
}

std::vector<int64_t> FatVolume::rootLevel() const {
    std::vector<int64_t> level;
    if (entries_.empty()) return level;
    // Linked once each, in list order: the chain cannot loop.
    for (int64_t child = entries_[0].firstChild; child != kNoIndex; child = entries_[child].nextSibling) {
        if (name(child) == kRootPlaceholderName) continue;
        // The orphan folder shows only when the advanced build put something in it.
        if (advanced_ && child == 1 && entries_[child].firstChild == kNoIndex) continue;
        level.push_back(child);
    }
    return level;
}

}  // namespace vdrec::fs::fat
