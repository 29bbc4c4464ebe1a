// A file's map from its first cluster and its chain, for the copier; the list texts of an entry.

#include <algorithm>

#include "fs/fat/fat_volume.h"
#include "fs/file_copier.h"
#include "platform/file_times.h"
#include "platform/text_format.h"

namespace vdrec::fs::fat {

FatListTexts FatVolume::listTexts(int64_t index) const {
    FatListTexts texts;
    if (!validEntry(index)) return texts;
    const ShortEntry& slot = entries_[index].slot;
    texts.created = platform::dosTimeText(slot.creationDate, slot.creationTime);
    texts.modified = platform::dosTimeText(slot.writeDate, slot.writeTime);
    texts.accessed = platform::dosDateText(slot.accessDate);
    texts.size = platform::formatSize(dataSize(index));
    texts.attributes = attributeText(slot.attributes);
    return texts;
}

uint64_t FatVolume::dataSize(int64_t index) const {
    if (!validEntry(index) || entries_[index].isFolder()) return 0;
    return entries_[index].slot.size;
}

FatVolume::ClusterSource FatVolume::clusterSource(const FatEntry& entry) const {
    if (formattedDrive) return ClusterSource::Consecutive;
    const uint64_t first = entry.slot.firstCluster();
    // Removing a file frees its chain; what follows its first cluster is then a guess. Its data
    // was most likely written into the free clusters from the first on, around clusters other
    // files held then and may still hold.
    if (fat_.isFree(first)) return ClusterSource::FreeClusters;
    // A removed file's first cluster that is in use again belongs to another file now.
    return entry.deleted ? ClusterSource::Overwritten : ClusterSource::Chain;
}

EntryNotes FatVolume::notes(int64_t index) const {
    EntryNotes notes;
    if (!validEntry(index) || entries_[index].isFolder() || entries_[index].slot.size == 0) return notes;
    const FatEntry& entry = entries_[index];
    if (!fat_.isDataCluster(entry.slot.firstCluster())) return notes;
    switch (clusterSource(entry)) {
        case ClusterSource::Consecutive: notes.recovery = DataRecovery::Contiguous; break;
        case ClusterSource::FreeClusters: notes.recovery = DataRecovery::FreeClusters; break;
        case ClusterSource::Overwritten: notes.overwritten = true; break;
        case ClusterSource::Chain: break;  // a live file's own chain is no guess
    }
    return notes;
}

std::vector<FatVolume::Extent> FatVolume::fileExtents(const FatEntry& entry, bool& complete) const {
    std::vector<Extent> extents;
    complete = false;
    const uint64_t size = entry.slot.size;
    const uint64_t clusterBytes = geometry_.clusterBytes;
    const uint64_t first = entry.slot.firstCluster();
    if (size == 0) {
        complete = true;
        return extents;
    }
    if (clusterBytes == 0 || !fat_.isDataCluster(first)) return extents;
    const uint64_t needed = (size + clusterBytes - 1) / clusterBytes;
    auto add = [&](uint64_t cluster) {
        const uint64_t offset = *geometry_.clusterOffset(cluster);
        if (!extents.empty() && extents.back().offset + extents.back().bytes == offset) extents.back().bytes += clusterBytes;
        else extents.push_back({offset, clusterBytes});
    };
    uint64_t found = 0;
    switch (clusterSource(entry)) {
        case ClusterSource::Overwritten: return extents;
        case ClusterSource::Consecutive: {
            const uint64_t available = fat_.lastCluster() - first + 1;
            found = std::min(needed, available);
            if (found > 0) extents.push_back({*geometry_.clusterOffset(first), found * clusterBytes});
            break;
        }
        case ClusterSource::FreeClusters:
            // One pass to the volume's last cluster at most.
            for (uint64_t cluster = first; cluster <= fat_.lastCluster() && found < needed; ++cluster) {
                if (!fat_.isFree(cluster)) continue;
                add(cluster);
                ++found;
            }
            break;
        case ClusterSource::Chain:
            // At most `needed` steps: a chain that loops ends there.
            for (std::optional<uint64_t> cluster = first; cluster && found < needed; cluster = fat_.next(*cluster)) {
                add(*cluster);
                ++found;
            }
            break;
    }
    complete = found == needed;
    // The last extent ends with the file.
    uint64_t total = 0;
    for (Extent& extent : extents) {
        if (total + extent.bytes > size) extent.bytes = size - total;
        total += extent.bytes;
    }
    return extents;
}

CopyStatus FatVolume::mapFile(int64_t index, FileMap& map) const {
    if (!volume_.attached() || !validEntry(index) || entries_[index].isFolder()) return CopyStatus::Failed;
    const FatEntry& entry = entries_[index];
    bool complete = false;
    // A removed file whose first cluster holds another file now: nothing of it survives that
    // could be told from the other file's bytes.
    if (entry.slot.size != 0 && fat_.isDataCluster(entry.slot.firstCluster()) &&
        clusterSource(entry) == ClusterSource::Overwritten)
        return CopyStatus::NoData;
    const std::vector<Extent> extents = fileExtents(entry, complete);
    // A first cluster that names no data cluster would copy FAT or root bytes: nothing is written.
    if (entry.slot.size != 0 && extents.empty()) return CopyStatus::Failed;
    // The file ends where its clusters do when the chain ends early.
    for (const Extent& extent : extents) {
        map.addDevice(map.size, extent.bytes, extent.offset);
        map.size += extent.bytes;
    }
    map.complete = complete;
    map.retryBytes = geometry_.clusterBytes;
    // FAT times are local wall-clock values without a zone; they are applied as they stand.
    map.accessed = platform::fromDosDateTime(entry.slot.accessDate, 0);
    map.modified = platform::fromDosDateTime(entry.slot.writeDate, entry.slot.writeTime);
    return CopyStatus::Ok;
}

CopyResult FatVolume::saveFile(int64_t index, const std::string& destinationPath) const {
    FileMap map;
    const CopyStatus mapped = mapFile(index, map);
    if (mapped != CopyStatus::Ok) return {mapped, 0};
    return copyFile(volume_, map, destinationPath, sink_);
}

std::optional<std::vector<uint8_t>> FatVolume::readData(int64_t index, size_t maxBytes) const {
    if (!validEntry(index) || entries_[index].slot.size > maxBytes) return std::nullopt;
    FileMap map;
    if (mapFile(index, map) != CopyStatus::Ok) return std::nullopt;
    return readFileData(volume_, map, maxBytes);
}

}  // namespace vdrec::fs::fat
