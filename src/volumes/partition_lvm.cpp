// LVM2 in the standard scan: every listed volume (or the bare disk) that carries a physical-volume
// label is read; the volume groups their metadata describes, joined across the physical volumes
// of the same disk, list their logical volumes right after the partition of their first one.

#include <algorithm>
#include <map>

#include "fs/registry.h"
#include "platform/byte_reader.h"
#include "platform/text_format.h"
#include "volumes/logical_volume_device.h"
#include "volumes/lvm_label.h"
#include "volumes/partition.h"

namespace vdrec::volumes {

namespace {

// A physical volume's UUID as the LVM2 tools print it: 6-4-4-4-4-4-6 characters.
std::string printedUuid(const std::string& uuid) {
    if (uuid.size() != 32) return uuid;
    std::string out;
    for (size_t k = 0; k < uuid.size(); ++k) {
        if (k == 6 || k == 10 || k == 14 || k == 18 || k == 22 || k == 26) out.push_back('-');
        out.push_back(uuid[k]);
    }
    return out;
}

struct FoundVolume {
    size_t record;  // the listed volume holding it
    image::DeviceSlice slice;
    PhysicalVolumeLabel label;
    std::optional<VolumeGroup> group;
};

}  // namespace

void Partition::appendLogicalVolumes(const image::BlockDevice& reader, std::vector<VolumeEntry>& records) {
    const uint64_t totalSectors = state_.totalSectors;
    std::vector<FoundVolume> found;
    for (size_t k = 0; k < records.size(); ++k) {
        const VolumeEntry& record = records[k];
        if (record.device || record.startSector < 0 || static_cast<uint64_t>(record.startSector) >= totalSectors ||
            record.sectorCount == 0)
            continue;
        const uint64_t start = static_cast<uint64_t>(record.startSector);
        const uint64_t sectors = std::min(record.sectorCount, totalSectors - start);
        image::DeviceSlice slice(reader, start * image::kSectorSize, sectors * image::kSectorSize);
        if (auto label = readPhysicalVolume(slice)) {
            records[k].fileSystem = "LVM2";
            found.push_back({k, slice, std::move(*label), std::nullopt});
        }
    }
    if (found.empty()) return;
    for (FoundVolume& volume : found) volume.group = parseVolumeGroup(volume.label.metadata);

    // One group per name and id; its newest metadata (highest sequence number) is the one read.
    std::map<std::pair<std::string, std::string>, const VolumeGroup*> groups;
    for (const FoundVolume& volume : found) {
        if (!volume.group) continue;
        const auto key = std::make_pair(volume.group->name, volume.group->id);
        auto& newest = groups[key];
        if (!newest || volume.group->seqno > newest->seqno) newest = &*volume.group;
    }

    // A physical volume no group's metadata names is one whose logical volumes cannot be listed.
    for (const FoundVolume& volume : found) {
        bool named = false;
        for (const auto& [key, group] : groups)
            for (const LvmPhysicalVolume& pv : group->physicalVolumes) named = named || pv.uuid == volume.label.uuid;
        if (!named)
            sink_.message(platform::format("The LVM2 metadata of physical volume %s cannot be read.",
                                           printedUuid(volume.label.uuid).c_str()));
    }

    std::vector<std::pair<size_t, VolumeEntry>> logical;  // (after record, entry)
    for (const auto& [key, group] : groups) {
        std::vector<image::DeviceSlice> slices(group->physicalVolumes.size());
        size_t firstRecord = SIZE_MAX;
        for (size_t p = 0; p < group->physicalVolumes.size(); ++p) {
            for (const FoundVolume& volume : found) {
                if (volume.label.uuid != group->physicalVolumes[p].uuid) continue;
                slices[p] = volume.slice;
                firstRecord = std::min(firstRecord, volume.record);
            }
            if (!slices[p].attached())
                sink_.message(platform::format("Physical volume %s of volume group %s is missing.",
                                               printedUuid(group->physicalVolumes[p].uuid).c_str(),
                                               group->name.c_str()));
        }
        // Snapshots keep their copied blocks in a visible volume of their own: it holds no file system.
        std::vector<std::string> copyStores;
        for (const LvmLogicalVolume& volume : group->logicalVolumes)
            for (const LvmSegment& segment : volume.segments)
                if (!segment.cowStore.empty()) copyStores.push_back(segment.cowStore);

        for (const LvmLogicalVolume& volume : group->logicalVolumes) {
            if (!volume.visible) continue;
            LogicalVolumeBuild build = buildLogicalVolume(*group, volume, slices);
            if (std::find(copyStores.begin(), copyStores.end(), volume.name) != copyStores.end()) {
                build.device.reset();
                build.refusal = "snapshot";
            }
            VolumeEntry entry;
            entry.name = group->name + "/" + volume.name;
            // What the metadata claims, for a volume that cannot be read; damaged counts saturate.
            uint64_t extents = 0;
            for (const LvmSegment& segment : volume.segments)
                extents = platform::checkedAdd(extents, segment.extentCount).value_or(UINT64_MAX);
            entry.sectorCount = build.device ? build.device->size() / image::kSectorSize
                                             : platform::checkedMul(extents, group->extentSectors).value_or(UINT64_MAX);
            entry.sizeText = platform::format("%llu   MB", static_cast<unsigned long long>(entry.sectorCount / 2048));
            const image::DeviceSlice& first = build.firstPhysicalVolume < slices.size() ? slices[build.firstPhysicalVolume]
                                                                                        : image::DeviceSlice();
            entry.startSector = first.attached()
                                    ? static_cast<int64_t>((first.firstByte() + build.firstDiskByte) / image::kSectorSize)
                                    : 0;
            if (build.device) {
                entry.device = build.device;
                const image::DeviceSlice whole(*build.device, 0, build.device->size());
                const fs::FileSystem fileSystem = fs::probeFileSystem(whole);
                entry.fileSystem = fileSystem != fs::FileSystem::None ? std::string(fs::fileSystemName(fileSystem)) : "Unknown";
            } else {
                // Listed, and refused when opened: the name says why.
                entry.fileSystem = "LVM2 " + build.refusal;
            }
            logical.emplace_back(firstRecord == SIZE_MAX ? records.size() - 1 : firstRecord, std::move(entry));
        }
    }
    // Each group's logical volumes go right after the partition of its first physical volume.
    std::stable_sort(logical.begin(), logical.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<VolumeEntry> merged;
    size_t next = 0;
    for (size_t k = 0; k < records.size(); ++k) {
        merged.push_back(std::move(records[k]));
        for (; next < logical.size() && logical[next].first == k; ++next) merged.push_back(std::move(logical[next].second));
    }
    records = std::move(merged);
    for (size_t k = 0; k < records.size(); ++k) records[k].label = platform::format("%zu", k);
}

}  // namespace vdrec::volumes
