// FAT16 and FAT32 in the registry: their probes, and the scan workers of the standard walk from
// the boot sector and of the advanced rebuild from a FAT copy the anchor search found.

#include <array>

#include "fs/fat/fat_adapter.h"
#include "fs/fat/fat_boot_sector.h"
#include "fs/fat/fat_file_system.h"
#include "fs/fat/fat_volume.h"
#include "fs/parser_scanner.h"

namespace vdrec::fs::fat {

namespace {

// Reads sector 0 and reports whether it decodes to the asked width, so each probe accepts only its
// own type; a failed read gives false.
bool holdsFat(const image::BlockDevice& volume, FatType type) {
    std::array<std::byte, 512> sector{};
    if (!volume.readAt(0, sector.data(), sector.size())) return false;
    const auto boot = decodeFatBootSector(platform::Bytes(sector.data(), sector.size()));
    return boot && boot->type == type;
}

bool probeFat32(const image::BlockDevice& volume) { return holdsFat(volume, FatType::Fat32); }
bool probeFat16(const image::BlockDevice& volume) { return holdsFat(volume, FatType::Fat16); }
bool probeFat12(const image::BlockDevice& volume) { return holdsFat(volume, FatType::Fat12); }

// Any file system other than FAT12 or FAT16 maps to FAT32, so one scanner class serves all three
// registry entries.
FatType fatTypeOf(FileSystem fileSystem) {
    switch (fileSystem) {
        case FileSystem::Fat12: return FatType::Fat12;
        case FileSystem::Fat16: return FatType::Fat16;
        default: return FatType::Fat32;
    }
}

class FatScanner final : public ParserScanner<FatVolume, FatAdapter> {
public:
    FatScanner(const ScanTarget& target, platform::UiSink& sink)
        : ParserScanner(target, sink, fatTypeOf(target.fileSystem)) {}

    // What checkBootSector returns does not gate the anchor search, which runs either way.
    size_t findAnchors(int maxCount) override {
        parser_.attachVolume(target_.volume, target_.volumeBytes);
        parser_.checkBootSector();
        if (fat16()) sink_.status("Finding Fat entries....");
        return parser_.findFatAnchors(maxCount);
    }

    std::vector<AnchorInfo> anchors() const override {
        std::vector<AnchorInfo> out;
        for (size_t k = 0; k < parser_.anchors().size(); ++k)
            out.push_back({k, parser_.anchors()[k].text, parser_.anchors()[k].offset / 512});
        return out;
    }

    std::optional<int> bootSectorsPerCluster() const override { return parser_.bootSectorsPerCluster(); }

    bool run(ScanMode mode, const AdvancedChoice& choice, ScanResults& results) override {
        // Set before either mode runs; in the walk it keeps directories from following their FAT
        // chain, so each is read from its first cluster only.
        parser_.formattedDrive = choice.formatted;
        // The advanced path rebuilds from the chosen anchor and cluster size: a failed prepare
        // ends the scan with no results, then candidates are scanned, built and linked in that
        // order.
        if (mode == ScanMode::Advanced) {
            parser_.stopRequested = false;
            if (!parser_.prepareAdvanced(choice.anchorIndex, choice.sectorsPerCluster)) return false;
            parser_.scanForCandidates();
            sink_.status("Maintaining directory Structure in AdvanceScanning");
            parser_.buildFromCandidates();
            sink_.status(fat16() ? "Maintaining Tree Structure for Tree Control"
                                 : "Maintaining TreeStructure for Tree Control");
            parser_.linkChildren();
            buildRootItems(results);
        } else {
            // The standard walk needs the FAT and root directory loaded before walkRootDirectory,
            // and linkChildren runs between the walk and buildRootItems.
            parser_.attachVolume(target_.volume, target_.volumeBytes);
            if (!parser_.checkBootSector()) {
                sink_.message(fat12()   ? "Selected Drive is not in Fat12 Format"
                              : fat16() ? "Selected Drive is not in Fat16 Format"
                                        : "Selected Drive is not in Fat32 Format");
                return false;
            }
            parser_.loadFat();
            parser_.loadRootDirectory();
            sink_.status(fat12()   ? "Finding Fat12 File And Directory entries recursively...."
                         : fat16() ? "Finding Fat16 File And Directory entries recursively...."
                                   : "Finding Fat32 File And Directory entries recursively....");
            parser_.walkRootDirectory();
            sink_.status("maintaining tree Structure in vector...");
            parser_.linkChildren();
            sink_.status("Creating Tree Structure....");
            buildRootItems(results);
            sink_.status("Tree Structure Created.");
            // Only FAT12 and FAT16 set the progress bar to full here.
            if (fat16() || fat12()) {
                sink_.progressRange(0, 100);
                sink_.progressPosition(100);
            }
        }
        results.afterScan();
        // Recycled names are restored only on FAT32.
        if (!fat16() && !fat12()) results.restoreRecycledNames();
        sink_.message(kScanDone);
        sink_.status(kScanDone);
        return true;
    }

    // Clusters whose FAT entry is 0.
    std::optional<std::vector<VolumeExtent>> freeSpace() override {
        // Walks every cluster from 2 to lastCluster and adds each one whose FAT entry is 0; any
        // entry or offset that cannot be read abandons the whole map with nullopt instead of
        // returning part of it.
        const FatTable& fat = parser_.fat();
        const FatGeometry& geometry = parser_.geometry();
        if (fat.lastCluster() < 2 || geometry.clusterBytes == 0) return std::nullopt;
        FreeSpaceBuilder free;
        for (uint64_t cluster = 2; cluster <= fat.lastCluster(); ++cluster) {
            const std::optional<uint32_t> entry = fat.entry(cluster);
            if (!entry) return std::nullopt;
            if (*entry != 0) continue;
            const std::optional<uint64_t> offset = geometry.clusterOffset(cluster);
            if (!offset) return std::nullopt;
            free.addFree(*offset, geometry.clusterBytes);
        }
        return free.take();
    }

private:
    bool fat16() const { return parser_.type() == FatType::Fat16; }
    bool fat12() const { return parser_.type() == FatType::Fat12; }
};

std::unique_ptr<Scanner> makeScanner(const ScanTarget& target, platform::UiSink& sink) {
    return std::make_unique<FatScanner>(target, sink);
}

// One-sector clusters are what mkfs.fat gives small volumes: without "1" they could not be
// rebuilt at all.
std::vector<std::string> clusterItems(std::optional<int> boot, std::initializer_list<const char*> usual) {
    // Builds the cluster-size choices: the boot sector's value first when known, then the usual
    // list, then "1" unless the boot value already is 1. E.g. boot 4 on FAT32 gives 4, 2, 4, 16,
    // 32, 64, 8, 1; no boot value gives the usual list plus 1.
    std::vector<std::string> items;
    if (boot) items.push_back(platform::format("%d", *boot));
    for (const char* item : usual) items.push_back(item);
    if (boot != 1) items.push_back("1");
    return items;
}

std::vector<std::string> fat32ClusterItems(std::optional<int> boot) {
    return clusterItems(boot, {"2", "4", "16", "32", "64", "8"});
}
std::vector<std::string> fat16ClusterItems(std::optional<int> boot) {
    return clusterItems(boot, {"4", "8", "16", "2", "32", "64", "128"});
}

}  // namespace

// Each registry entry is a function-local static, built on first call and returned by reference.
const FileSystemType& fat32FileSystem() {
    static const FileSystemType type{FileSystem::Fat32, probeFat32, makeScanner, fat32ClusterItems};
    return type;
}

const FileSystemType& fat16FileSystem() {
    static const FileSystemType type{FileSystem::Fat16, probeFat16, makeScanner, fat16ClusterItems};
    return type;
}

// FAT12 is read by its standard walk only: its tables are too small to search for copies.
const FileSystemType& fat12FileSystem() {
    // The nullptr leaves FAT12 with no cluster-size list.
    static const FileSystemType type{FileSystem::Fat12, probeFat12, makeScanner, nullptr};
    return type;
}

}  // namespace vdrec::fs::fat
