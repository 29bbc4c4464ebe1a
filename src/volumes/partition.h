#pragma once
// Finding the volumes of a disk: the standard scan reads the partition table the disk carries (GPT
// behind a protective MBR, an Apple partition map, the MBR with its extended boot records) or,
// on a disk with none, the one file system that starts at sector 0; the advanced scan looks at
// every sector for boot sectors and volume headers.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "image/image_reader.h"
#include "image/wizard_state.h"
#include "platform/ui_sink.h"
#include "volumes/volume_entry.h"

namespace vdrec::volumes {

// Bound on the extended boot record chain; a chain that loops also ends at the first revisit.
inline constexpr int kMaxExtendedRecords = 50;
inline constexpr int64_t kProgressEnd = 1000;
// Told by the standard scan when the disk carries no partition table and no file system starts
// at sector 0: the advanced scan is then the way to the volumes.
inline constexpr std::string_view kNoPartitionTable =
    "No partition table found on this disk. Try the advanced scan to search it for volumes.";
// The size text of a table entry that starts past the disk's last sector: listed, never opened.
inline constexpr std::string_view kPastDiskEnd = "past disk end";

class Partition {
public:
    Partition(const image::WizardState& state, platform::UiSink& sink) : state_(state), sink_(sink) {}

    // Standard scan: appends every volume of the partition tables to `records`; on a disk without
    // a table, the file system at sector 0 as one volume.
    void scanTables(const image::BlockDevice& reader, std::vector<VolumeEntry>& records);
    // Advanced scan: appends every boot sector / volume header found, calling onFound at once.
    void scanSignatures(const image::BlockDevice& reader, std::vector<VolumeEntry>& records);

    bool gptDisk = false;
    bool skipFoundVolumes = true;
    int64_t firstSector = 0;
    int64_t lastSector = 0;
    std::atomic<bool> stopRequested{false};
    std::function<void(const VolumeEntry&)> onFound;

private:
    void walkMbr(const image::BlockDevice& reader, const uint8_t* mbr, std::vector<VolumeEntry>& records);
    void walkExtendedChain(const image::BlockDevice& reader, uint64_t extendedBase, std::vector<VolumeEntry>& records);
    void walkForcedGpt(const image::BlockDevice& reader, const uint8_t* firstSectors, std::vector<VolumeEntry>& records);
    void walkGpt(const image::BlockDevice& reader, uint64_t entriesLba, std::vector<VolumeEntry>& records);
    bool walkApplePartitionMap(const image::BlockDevice& reader, std::vector<VolumeEntry>& records);
    bool appendBareVolume(const image::BlockDevice& reader, std::vector<VolumeEntry>& records);
    // Lists the logical volumes of the LVM2 physical volumes among `records`.
    void appendLogicalVolumes(const image::BlockDevice& reader, std::vector<VolumeEntry>& records);
    // The size of the ext volume whose superblock starts at sector `index` of the advanced scan's
    // chunk (the disk's sector `position`); nullopt when none starts there.
    std::optional<uint64_t> extSuperblockAt(const image::BlockDevice& reader, const std::vector<uint8_t>& chunk,
                                            uint64_t index, uint64_t sectors, uint64_t position);
    // Names a volume by what it holds, before anyone sees it.
    void identify(const image::BlockDevice& reader, VolumeEntry& volume) const;
    bool readSector(const image::BlockDevice& reader, uint64_t sector, uint8_t* out);
    void append(std::vector<VolumeEntry>& records, std::string fileSystem, std::string sizeText, int64_t startSector,
                uint64_t sectorCount, std::string name = {});

    const image::WizardState& state_;
    platform::UiSink& sink_;
    int ntfsCount_ = 0;
    const image::BlockDevice* currentReader_ = nullptr;  // the disk being scanned, for identify()
};

}  // namespace vdrec::volumes
