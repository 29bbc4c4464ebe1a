/*
 * Builds and runs the scan of one volume. create looks up the volume's file system in the
 * registry, fills a ScanTarget with where the volume starts, how long it is and how far the disk
 * reaches past its start, and wraps the scanner it makes in a ScanSession. The session's
 * ResultsModel is built on the scanner's adapter, so the scanner has to exist first. Each run
 * passes the scanner a ModelResults view, and through that view the scanner calls back into the
 * model.
 */
#include "results/scan_session.h"

#include "fs/registry.h"
#include "image/image_reader.h"

namespace vdrec::results {

namespace {

// The results model as the scanners see it.
class ModelResults final : public fs::ScanResults {
public:
    // Holds only a reference, so it must not outlive the model it forwards to.
    explicit ModelResults(ResultsModel& model) : model_(model) {}
    void buildTopLevel() override { model_.buildTopLevel(); }
    void afterScan() override { model_.afterScan(); }
    void restoreRecycledNames() override { model_.restoreRecycledNames(); }

private:
    ResultsModel& model_;
};

// Converts sectors to bytes, saturating at UINT64_MAX instead of wrapping for any count above
// UINT64_MAX / kSectorSize.
uint64_t bytesOfSectors(uint64_t sectors) {
    return sectors > UINT64_MAX / image::kSectorSize ? UINT64_MAX : sectors * image::kSectorSize;
}

}  // namespace

// model_ is initialised from scanner_->adapter(), so scanner_ must be declared before model_ and
// the passed scanner must not be null.
ScanSession::ScanSession(std::unique_ptr<fs::Scanner> scanner)
    : scanner_(std::move(scanner)), model_(scanner_->adapter()) {}

bool ScanSession::run(ScanMode mode, const AdvancedChoice& choice) {
    // Made for this run only; what the scanner reports through it lands in model_.
    ModelResults results(model_);
    return scanner_->run(mode, choice, results);
}

FileSystemKind fileSystemKind(const std::string& name) { return fs::fileSystemNamed(name); }

// Empty when the registry has no type for the kind or the type offers no item list.
std::vector<std::string> clusterSizeItems(FileSystemKind kind, std::optional<int> bootSectorsPerCluster) {
    const fs::FileSystemType* type = fs::findFileSystemType(kind);
    if (!type || !type->clusterSizeItems) return {};
    return type->clusterSizeItems(bootSectorsPerCluster);
}

std::unique_ptr<ScanSession> ScanSession::create(const volumes::VolumeEntry& volume, image::WizardState& state,
                                                 platform::UiSink& sink) {
    const fs::FileSystemType* type = fs::findFileSystemType(fs::fileSystemNamed(volume.fileSystem));
    if (!type) {
        sink.message("not a valid drive.");
        sink.status("Not a valid Drive .Go back");
        return nullptr;
    }
    if (!state.reader) {
        sink.message("Please Restart the program to re begin necessary initialization...");
        return nullptr;
    }
    fs::ScanTarget target;
    target.fileSystem = type->fileSystem;
    if (volume.device) {
        // A logical volume: its own device from its byte 0.
        const uint64_t bytes = std::min(volumes::volumeBytes(volume), volume.device->size());
        target.volume = image::DeviceSlice(*volume.device, 0, volume.device->size());
        target.volumeBytes = bytes;
        target.bytesToDiskEnd = volume.device->size();
        return std::make_unique<ScanSession>(type->makeScanner(target, sink));
    }
    // A negative start counts as sector 0 for the disk-end length, and target.volume keeps its
    // default when the start is negative or its byte offset would overflow.
    const uint64_t start = volume.startSector > 0 ? static_cast<uint64_t>(volume.startSector) : 0;
    if (volume.startSector >= 0 && start <= UINT64_MAX / image::kSectorSize)
        target.volume = image::DeviceSlice::toEnd(*state.reader, start * image::kSectorSize);
    // Bytes from the volume's start to the disk's end, or 0 when the start lies at or past the
    // last sector. For example, 1000 total sectors and start 200 give the bytes of 800 sectors.
    target.bytesToDiskEnd = bytesOfSectors(start < state.totalSectors ? state.totalSectors - start : 0);
    // The sector count is the volume's length; a volume whose length no table gave runs to the
    // disk's end. Its size text is never read back: it says "0" for anything under 1 MiB.
    target.volumeBytes = volume.sectorCount != 0 ? volumes::volumeBytes(volume) : target.bytesToDiskEnd;
    return std::make_unique<ScanSession>(type->makeScanner(target, sink));
}

}  // namespace vdrec::results
