/*
 * Opens the wizard's image through a reader made for its kind, then lists the disk's volumes in
 * one of two ways. One is a signature scan over a chosen sector range; the other reads the
 * partition tables. scanVolumes calls provideReader first, because both scans read through
 * state.reader. The found records are then relabelled with their index.
 */
#include "volumes/volume_scan.h"

#include <algorithm>

#include "fs/registry.h"
#include "image/image_kind.h"
#include "image/image_reader.h"
#include "platform/text_format.h"

namespace vdrec::volumes {

// The new reader is stored in state before it is opened. Each failure sends one message to the
// sink and returns false.
bool provideReader(image::WizardState& state, platform::UiSink& sink) {
    state.reader = image::makeReader(state.imageKind, state, sink);
    if (!state.reader) {
        sink.message("Information lost ..go back and parse again");
        return false;
    }
    if (!state.reader->open(state.imagePath)) {
        sink.message("file not opened..");
        return false;
    }
    return true;
}

std::optional<std::vector<VolumeEntry>> scanVolumes(image::WizardState& state, platform::UiSink& sink,
                                                    const ScanOptions& options, Partition* scanner) {
    if (!provideReader(state, sink)) return std::nullopt;
    // A scanner passed by the caller is used in place of this local one, so its state is kept
    // after the call.
    Partition ownScanner(state, sink);
    Partition& partition = scanner != nullptr ? *scanner : ownScanner;
    std::vector<VolumeEntry> records;
    if (options.advanced) {
        // doNotSkip is inverted here: by default, volumes that were already found are skipped.
        partition.skipFoundVolumes = !options.doNotSkip;
        partition.firstSector = options.rangeFirst;
        partition.lastSector = options.rangeLast;
        partition.scanSignatures(*state.reader, records);
    } else {
        partition.gptDisk = options.gptDisk;
        partition.scanTables(*state.reader, records);
    }
    // Any label set by a scan is overwritten: the third record, for example, becomes "2".
    for (size_t k = 0; k < records.size(); ++k) records[k].label = platform::format("%zu", k);
    return records;
}

}  // namespace vdrec::volumes
