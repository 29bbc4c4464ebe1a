/*
 * Holds an exFAT volume's geometry and builds a flat list of entries from its directories.
 * checkBootSector decodes the main and backup boot sectors and sets the cluster size, FAT, heap
 * and cluster count, clamped to both the FAT and the volume. walkRootDirectory then walks from the
 * root cluster, appending each entry set with its parent's index, and attaches the allocation
 * bitmap when its entry turns up in a folder owned by entry 0. visitedClusters_ is shared by every
 * walk so no cluster is read as a directory twice, and linkChildren turns the parent indices into
 * child and sibling links.
 */
#include "fs/exfat/exfat_volume.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "platform/text_format.h"

namespace vdrec::fs::exfat {

// Both the multiply and the add are overflow-checked, so a corrupt cluster number gives nullopt
// instead of a wrapped offset. With the heap at 1 MiB and 4 KiB clusters, cluster 5 lies at
// 1048576 + 12288 = 1060864.
std::optional<uint64_t> ExfatGeometry::clusterOffset(uint64_t cluster) const {
    if (!isDataCluster(cluster) || clusterBytes == 0) return std::nullopt;
    const auto distance = platform::checkedMul(cluster - 2, clusterBytes);
    if (!distance) return std::nullopt;
    return platform::checkedAdd(heapStart, *distance);
}

ExfatVolume::ExfatVolume(platform::UiSink& sink) : sink_(sink) {}

void ExfatVolume::attachVolume(const image::DeviceSlice& volume, uint64_t volumeBytes) {
    volume_ = volume;
    volumeBytes_ = volumeBytes;
}

// The volume ends where both the boot sector and the volume record say it may: a boot sector
// cannot make the parser read (or allocate) past the volume it was found on.
uint64_t ExfatVolume::volumeLimit() const {
    // Only a non-advanced parse trusts the boot sector's length, and only a nonzero one under
    // 2^52. For example, 2097152 sectors with shift 9 is 1 GiB; on a 512 MiB record the limit is
    // 512 MiB. A zero recorded size leaves the boot length as the only bound.
    if (boot_ && !advanced_ && boot_->volumeLength != 0 && boot_->volumeLength < (uint64_t{1} << 52)) {
        const uint64_t bootBytes = boot_->volumeLength << boot_->bytesPerSectorShift;
        return volumeBytes_ != 0 ? std::min(bootBytes, volumeBytes_) : bootBytes;
    }
    return volumeBytes_;
}

bool ExfatVolume::checkBootSector() {
    if (!volume_.attached()) return false;
    std::array<std::byte, 512> sector{};
    if (!volume_.readAt(0, sector.data(), sector.size())) {
        sink_.message("cannot read file");
        return false;
    }
    boot_ = decodeExfatBootSector(platform::Bytes(sector.data(), sector.size()));
    // The backup is read even when the main sector fails, so the anchor searches can use it.
    // Without a main boot sector, though, the geometry is left untouched and false is returned.
    const uint64_t backupAt = kBackupBootSector * image::kSectorSize;
    backupBoot_.reset();
    if (volume_.readAt(static_cast<int64_t>(backupAt), sector.data(), sector.size()))
        backupBoot_ = decodeExfatBootSector(platform::Bytes(sector.data(), sector.size()));
    if (!boot_) return false;
    // This must come before volumeLimit below, which trusts the boot sector only outside advanced
    // mode.
    advanced_ = false;
    geometry_.clusterBytes = boot_->clusterBytes();
    geometry_.fatStart = boot_->fatStart();
    geometry_.heapStart = boot_->heapStart();
    // No more clusters than the FAT has entries for and the volume can hold.
    uint64_t clusters = std::min<uint64_t>(boot_->clusterCount, boot_->fatBytes() / 4 > 2 ? boot_->fatBytes() / 4 - 2 : 0);
    const uint64_t limit = volumeLimit();
    clusters = limit > geometry_.heapStart ? std::min(clusters, (limit - geometry_.heapStart) / geometry_.clusterBytes) : 0;
    geometry_.clusterCount = clusters;
    // Heap clusters are numbered from 2, so clusters + 1 is the number of the last one.
    fat_.attach(volume_, fat::FatType::Exfat, geometry_.fatStart, boot_->fatBytes(), clusters + 1);
    return true;
}

// The visited set and the bitmap are reset with the entries, since a new walk must be free to read
// clusters the last walk took and to attach the bitmap again.
void ExfatVolume::clearEntries() {
    entries_.clear();
    visitedClusters_.clear();
    bitmap_.reset();
}

void ExfatVolume::attachBitmap(platform::Bytes entry) {
    platform::ByteReader in(entry);
    // Bit 0 of the flags marks TexFAT's second bitmap; the first one is the one in use.
    if ((in.u8Or0(1) & 1) != 0 || bitmap_.attached()) return;
    const uint64_t first = in.le32Or0(20);
    const uint64_t clusterBytes = geometry_.clusterBytes;
    // One bit per heap cluster: a longer length names nothing more.
    const uint64_t bytes = std::min(in.le64Or0(24), geometry_.clusterCount / 8 + 1);
    if (clusterBytes == 0 || bytes == 0 || !geometry_.isDataCluster(first)) return;
    // The clusters the bitmap spans, rounded up: 12501 bytes over 4096-byte clusters is 4.
    const uint64_t count = bytes / clusterBytes + (bytes % clusterBytes != 0);
    std::vector<uint64_t> clusters;
    // The FAT chain is tried first, taking at most count clusters, so a looping chain still ends.
    for (std::optional<uint64_t> cluster = first; cluster && clusters.size() < count; cluster = fat_.next(*cluster))
        clusters.push_back(*cluster);
    // Formatters lay the bitmap out contiguously; a chain that is not all there is not trusted.
    if (clusters.size() < count) {
        clusters.clear();
        for (uint64_t k = 0; k < count && geometry_.isDataCluster(first + k); ++k) clusters.push_back(first + k);
        if (clusters.size() < count) return;
    }
    std::vector<uint64_t> offsets;
    offsets.reserve(clusters.size());
    for (const uint64_t cluster : clusters) offsets.push_back(*geometry_.clusterOffset(cluster));
    bitmap_.attach(volume_, std::move(offsets), clusterBytes, bytes);
}

// Returns the new entry's index, which children store as parentIndex. Indices stay valid because
// entries are only appended until clearEntries.
int64_t ExfatVolume::appendEntry(const EntrySet& set, int64_t parent, uint64_t position) {
    ExfatEntry entry;
    entry.set = set;
    entry.parentIndex = parent;
    entry.position = position;
    entries_.push_back(std::move(entry));
    return static_cast<int64_t>(entries_.size() - 1);
}

// A folder with parent 0 at position 0. The first placeholder is thus its own parent, which
// linkChildren skips.
void ExfatVolume::appendPlaceholder(std::string_view name) {
    EntrySet set;
    set.attributes = attribute::kDirectory;
    set.name = std::string(name);
    appendEntry(set, 0, 0);
}

// A cluster already in visitedClusters_ ends the list, so a FAT loop or two entries naming one
// cluster never read it twice. The cap is 256 MiB of clusters: 8192 clusters of 32 KiB each, and
// at least one.
std::vector<uint64_t> ExfatVolume::directoryClusters(uint64_t first, bool contiguous, uint64_t dataLength) {
    std::vector<uint64_t> clusters;
    const uint64_t clusterBytes = geometry_.clusterBytes;
    if (clusterBytes == 0 || !geometry_.isDataCluster(first)) return clusters;
    // A directory holds at most 256 MiB of entries.
    const uint64_t cap = std::max<uint64_t>(1, (uint64_t{256} << 20) / clusterBytes);
    auto take = [&](uint64_t cluster) {
        if (!geometry_.isDataCluster(cluster) || !visitedClusters_.insert(cluster).second) return false;
        clusters.push_back(cluster);
        return true;
    };
    // A contiguous directory, or any directory on a drive marked formatted, skips the FAT and
    // takes dataLength rounded up to whole clusters, at least one. For example, 9000 bytes with
    // 4096-byte clusters is 3.
    if (contiguous || formattedDrive) {
        uint64_t count = dataLength / clusterBytes + (dataLength % clusterBytes != 0);
        count = std::clamp<uint64_t>(count, 1, cap);
        for (uint64_t k = 0; k < count && take(first + k);) ++k;
        return clusters;
    }
    // Otherwise the FAT chain is followed until it ends, reaches a cluster already taken or hits
    // the cap.
    for (std::optional<uint64_t> cluster = first; cluster && clusters.size() < cap; cluster = fat_.next(*cluster))
        if (!take(*cluster)) break;
    return clusters;
}

// Clusters are laid end to end in `into` in list order. A run that cannot be read is zero-filled
// rather than failing, so the rest of the directory is still parsed. The result is false only for
// an empty list.
bool ExfatVolume::readClusters(const std::vector<uint64_t>& clusters, std::vector<std::byte>& into) const {
    const uint64_t clusterBytes = geometry_.clusterBytes;
    into.resize(clusters.size() * clusterBytes);
    size_t k = 0;
    // Consecutive clusters are read in one request.
    while (k < clusters.size()) {
        size_t run = 1;
        while (k + run < clusters.size() && clusters[k + run] == clusters[k] + run && run * clusterBytes < (4u << 20)) ++run;
        const auto offset = geometry_.clusterOffset(clusters[k]);
        if (!offset || *offset > INT64_MAX ||
            !volume_.readAt(static_cast<int64_t>(*offset), into.data() + k * clusterBytes, static_cast<uint32_t>(run * clusterBytes)))
            std::fill(into.begin() + static_cast<ptrdiff_t>(k * clusterBytes),
                      into.begin() + static_cast<ptrdiff_t>((k + run) * clusterBytes), std::byte{0});
        k += run;
    }
    return !clusters.empty();
}

// Only checks that the root's first sector can be read; nothing read is kept.
bool ExfatVolume::loadRootDirectory() {
    if (!boot_ || !volume_.attached()) return false;
    const auto offset = geometry_.isDataCluster(boot_->rootCluster) ? geometry_.clusterOffset(boot_->rootCluster) : std::nullopt;
    if (!offset || *offset > INT64_MAX) return false;
    std::byte first[512];
    return volume_.readAt(static_cast<int64_t>(*offset), first, sizeof first);
}

void ExfatVolume::walkRootDirectory() {
    clearEntries();
    advanced_ = false;
    appendPlaceholder(kRootPlaceholderName);
    if (!boot_ || !volume_.attached()) return;
    walkFrom(0, boot_->rootCluster, false, 0);
}

void ExfatVolume::walkFrom(int64_t owner, uint64_t firstCluster, bool contiguous, uint64_t dataLength) {
    struct Pending {
        int64_t owner;
        uint64_t firstCluster;
        bool contiguous;
        uint64_t dataLength;
    };
    // Live folders first, depth first; deleted ones after them all, so that a deleted folder
    // whose clusters were reused cannot claim a live folder's clusters before the live one does.
    std::vector<Pending> live{{owner, firstCluster, contiguous, dataLength}};
    std::vector<Pending> deleted;
    std::vector<std::byte> entries;
    // stopRequested is checked once per folder, so a stop ends the walk after the current folder.
    while ((!live.empty() || !deleted.empty()) && !stopRequested) {
        // deleted is drained only once live is empty. Live folders found inside a deleted one go
        // back onto live, so they still come first.
        std::vector<Pending>& from = live.empty() ? deleted : live;
        const Pending folder = from.back();
        from.pop_back();
        const std::vector<uint64_t> clusters = directoryClusters(folder.firstCluster, folder.contiguous, folder.dataLength);
        if (!readClusters(clusters, entries)) continue;
        const platform::Bytes stream(entries.data(), entries.size());
        std::vector<Pending> below;
        // One entry stream across all the folder's clusters: a set may straddle a cluster end.
        for (size_t at = 0; at + kEntryBytes <= entries.size();) {
            const auto decoded = decodeEntrySet(stream, at);
            if (!decoded) {
                // A bitmap entry is not an entry set, so it is noticed only when decoding fails,
                // and only in folders owned by entry 0.
                if (folder.owner == 0 && std::to_integer<uint8_t>(entries[at]) == entry_type::kAllocationBitmap)
                    attachBitmap(stream.subspan(at, kEntryBytes));
                at += kEntryBytes;
                continue;
            }
            // Byte `at` of the stream lies in listed cluster at / clusterBytes. With 4096-byte
            // clusters, at 4128 is 32 bytes into the second listed cluster.
            const uint64_t position = *geometry_.clusterOffset(clusters[at / geometry_.clusterBytes]) + at % geometry_.clusterBytes;
            const EntrySet& set = decoded->set;
            const int64_t index = appendEntry(set, folder.owner, position);
            if (set.isFolder()) {
                if (set.deleted) deleted.push_back({index, set.firstCluster, set.contiguous(), set.dataLength});
                else below.push_back({index, set.firstCluster, set.contiguous(), set.dataLength});
            }
            // Skips the whole set, File entry included, so its name entries are not tried as sets.
            at += decoded->entries * kEntryBytes;
        }
        // Depth first, folders in on-disk order.
        for (auto it = below.rbegin(); it != below.rend(); ++it) live.push_back(*it);
    }
}

std::string_view ExfatVolume::name(int64_t index) const {
    // An index out of range names nothing rather than failing.
    if (index < 0 || static_cast<uint64_t>(index) >= entries_.size()) return {};
    return entries_[index].set.name;
}

void ExfatVolume::rename(int64_t index, std::string_view newName) {
    if (index < 0 || static_cast<uint64_t>(index) >= entries_.size()) return;
    entries_[index].set.name = std::string(newName);
}

// Siblings are linked in list order, which is the order walks appended them, so a folder's
// children keep their on-disk order. Self-parented and out-of-range parents are left unlinked.
// Progress is shown for the reset pass only.
void ExfatVolume::linkChildren() {
    const size_t count = entries_.size();
    sink_.progressRange(0, 1000);
    int64_t shown = -1;
    for (size_t i = 0; i < count; ++i) {
        // The position is sent only when the per-mille value changes, not once per entry.
        const int64_t position = static_cast<int64_t>(i * 1000 / count);
        if (position != shown) sink_.progressPosition(shown = position);
        ExfatEntry& entry = entries_[i];
        entry.firstChild = entry.lastChild = entry.nextSibling = kNoIndex;
    }
    for (size_t i = 0; i < count; ++i) {
        const int64_t parent = entries_[i].parentIndex;
        if (parent < 0 || static_cast<uint64_t>(parent) >= count || static_cast<size_t>(parent) == i) continue;
        ExfatEntry& folder = entries_[parent];
        if (folder.firstChild == kNoIndex) folder.firstChild = static_cast<int64_t>(i);
        else entries_[folder.lastChild].nextSibling = static_cast<int64_t>(i);
        folder.lastChild = static_cast<int64_t>(i);
    }
    sink_.progressPosition(1000);
}

// Gives the children of entry 0 in link order, for the top level of the tree.
std::vector<int64_t> ExfatVolume::rootLevel() const {
    std::vector<int64_t> level;
    if (entries_.empty()) return level;
    for (int64_t child = entries_[0].firstChild; child != kNoIndex; child = entries_[child].nextSibling) {
        if (name(child) == kRootPlaceholderName && child == 0) continue;
        // The orphan folder shows only when the advanced build put something in it.
        if (isOrphanFolder(child) && entries_[child].firstChild == kNoIndex) continue;
        level.push_back(child);
    }
    return level;
}

}  // namespace vdrec::fs::exfat
