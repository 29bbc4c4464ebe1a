// exFAT in the registry: its probe, and the scan workers of the standard walk from the boot
// sector and of the advanced rebuild from the FAT and cluster-heap anchors the search found.

#include <array>

#include "fs/exfat/boot_sector.h"
#include "fs/exfat/exfat_adapter.h"
#include "fs/exfat/exfat_file_system.h"
#include "fs/exfat/exfat_volume.h"
#include "fs/parser_scanner.h"

namespace vdrec::fs::exfat {

namespace {

// A volume counts as exFAT only when its first 512 bytes decode as an exFAT boot sector. An
// unreadable first sector counts as not exFAT.
bool probe(const image::BlockDevice& volume) {
    std::array<std::byte, 512> sector{};
    if (!volume.readAt(0, sector.data(), sector.size())) return false;
    return decodeExfatBootSector(platform::Bytes(sector.data(), sector.size())).has_value();
}

class ExfatScanner final : public ParserScanner<ExfatVolume, ExfatAdapter> {
public:
    ExfatScanner(const ScanTarget& target, platform::UiSink& sink) : ParserScanner(target, sink) {}

    // The boot sectors are decoded before the searches, which consult the main and backup boot
    // sectors. The count returned is of FAT anchors only; the heap anchors are read back through
    // heapAnchors().
    size_t findAnchors(int maxCount) override {
        parser_.attachVolume(target_.volume, target_.volumeBytes);
        parser_.checkBootSector();
        sink_.status("Finding Fat64 entries....");
        const size_t found = parser_.findFatAnchors(maxCount);
        parser_.findHeapAnchors(maxCount);
        return found;
    }

    std::vector<AnchorInfo> anchors() const override { return listed(parser_.fatAnchors(), "FAT64_ENTRY:%zu"); }
    std::vector<AnchorInfo> heapAnchors() const override {
        return listed(parser_.heapAnchors(), "HEAP_OFFSET_ENTRY:%zu");
    }
    std::optional<int> bootSectorsPerCluster() const override { return parser_.bootClusterShift(); }

    // Advanced mode uses the anchors from the last findAnchors call. An index past either list
    // gives offset 0, which prepareAdvanced refuses, so nothing is built but the post-scan steps
    // still run and true is returned.
    bool run(ScanMode mode, const AdvancedChoice& choice, ScanResults& results) override {
        parser_.formattedDrive = choice.formatted;
        if (mode == ScanMode::Advanced) {
            // Cleared so that a stop left over from an earlier run does not end this one at once.
            parser_.stopRequested = false;
            const auto& fats = parser_.fatAnchors();
            const auto& heaps = parser_.heapAnchors();
            const uint64_t fat = choice.anchorIndex < fats.size() ? fats[choice.anchorIndex] : 0;
            const uint64_t heap = choice.heapIndex < heaps.size() ? heaps[choice.heapIndex] : 0;
            // The chosen value is a shift of 512-byte sectors: 3 gives 4 KiB clusters, and values
            // outside 0 to 16 are refused.
            if (parser_.prepareAdvanced(fat, heap, choice.sectorsPerCluster)) {
                parser_.scanForCandidates();
                sink_.status("Maintaining TreeStructure for Tree Control");
                parser_.buildFromCandidates();
                // Links are set only once the entry list is complete, because linkChildren
                // rebuilds them from parentIndex across the whole list.
                parser_.linkChildren();
                buildRootItems(results);
            }
        } else {
            parser_.attachVolume(target_.volume, target_.volumeBytes);
            // The standard walk needs the main boot sector: checkBootSector fails here even when
            // only the backup decodes.
            if (!parser_.checkBootSector()) {
                sink_.message("Selected Drive is not in exFat Format");
                return false;
            }
            if (!parser_.loadRootDirectory()) {
                sink_.message("error...");
                sink_.message(kScanDone);
                sink_.status(kScanDone);
                return false;
            }
            sink_.status("processing file and directory entries...");
            sink_.status("Finding Fat64 File And Directory entries recursively....");
            parser_.walkRootDirectory();
            parser_.linkChildren();
            sink_.status("creating tree Structure...");
            buildRootItems(results);
            sink_.message("done...");
        }
        results.afterScan();
        results.restoreRecycledNames();
        sink_.message(kScanDone);
        sink_.status(kScanDone);
        return true;
    }

    // Clusters the allocation bitmap marks free (a contiguous file has no chain in the FAT).
    std::optional<std::vector<VolumeExtent>> freeSpace() override {
        const ExfatGeometry& geometry = parser_.geometry();
        const AllocationBitmap& bitmap = parser_.allocationBitmap();
        if (!bitmap.attached() || geometry.clusterBytes == 0 || geometry.clusterCount == 0) return std::nullopt;
        FreeSpaceBuilder free;
        // A cluster the bitmap cannot answer for, or an offset that overflows, makes the whole
        // answer nullopt rather than a partial map. The bound cluster - 2 < clusterCount covers
        // clusters 2 through clusterCount + 1.
        for (uint64_t cluster = 2; cluster - 2 < geometry.clusterCount; ++cluster) {
            const std::optional<bool> used = bitmap.inUse(cluster);
            if (!used) return std::nullopt;
            if (*used) continue;
            const std::optional<uint64_t> offset = geometry.clusterOffset(cluster);
            if (!offset) return std::nullopt;
            free.addFree(*offset, geometry.clusterBytes);
        }
        return free.take();
    }

private:
    // Offsets are listed in 512-byte sectors: a FAT found at byte 1048576 shows as sector 2048.
    static std::vector<AnchorInfo> listed(const std::vector<uint64_t>& offsets, const char* itemFormat) {
        std::vector<AnchorInfo> out;
        for (size_t k = 0; k < offsets.size(); ++k)
            out.push_back({k, platform::format(itemFormat, k), offsets[k] / 512});
        return out;
    }
};

std::unique_ptr<Scanner> makeScanner(const ScanTarget& target, platform::UiSink& sink) {
    return std::make_unique<ExfatScanner>(target, sink);
}

// Cluster shifts. After the usual large ones, the smaller ones mkfs.exfat and Windows give
// volumes under 32 GiB (3 and 6 most often), without which those could not be rebuilt.
std::vector<std::string> clusterSizeItems(std::optional<int> boot) {
    // The boot sector's shift, when known, comes first and is not repeated. With boot 3 the list
    // is 3, 8, 9, 10, 11, 0, 1, 2, 4, 5, 6, 7. An empty boot compares unequal to every shift, so
    // all twelve appear.
    std::vector<std::string> items;
    if (boot) items.push_back(platform::format("%d", *boot));
    for (int shift : {8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7})
        if (boot != shift) items.push_back(platform::format("%d", shift));
    return items;
}

}  // namespace

const FileSystemType& exfatFileSystem() {
    // A function-local static, built once on first use and shared by every caller.
    static const FileSystemType type{FileSystem::Exfat, probe, makeScanner, clusterSizeItems};
    return type;
}

}  // namespace vdrec::fs::exfat
