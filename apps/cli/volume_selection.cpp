/*
 * Defines the shared volume options and the steps that turn them into an opened, scanned volume. A
 * command calls openVolume, which uses selectVolume to pick either a hand-made volume from --start
 * and --fs or a scanned volume by its --volume label. openVolume then refuses an unknown file
 * system and creates the ScanSession. scanVolume runs that session in the chosen mode, so it needs
 * the session openVolume created. Each step returns false after leaving a message in the sink.
 */
#include "volume_selection.h"

#include <algorithm>
#include <cctype>

#include "fs/file_system.h"
#include "image_options.h"
#include "volumes/volume_extent.h"

namespace vdrec::cli {

namespace {

std::string upper(std::string text) {
    // The unsigned char cast keeps bytes above 127 from reaching toupper as negative values, which
    // it does not accept.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

}  // namespace

void addSelectionOptions(CLI::App& command, SelectionOptions& options) {
    addImageOptions(command, options.image, true);
    command.add_flag("--gpt", options.scan.gptDisk, "Read the GPT entries to find the volume");
    CLI::Option* advanced =
        command.add_flag("--advanced", options.scan.advanced, "Find the volume by the advanced scan");
    // The parser rejects the advanced-scan range and --no-skip unless --advanced is given.
    command.add_option("--from", options.scan.rangeFirst, "First sector of the advanced scan")->needs(advanced);
    command.add_option("--to", options.scan.rangeLast, "Last sector of the advanced scan")->needs(advanced);
    command.add_flag("--no-skip", options.scan.doNotSkip, "Do not skip found volumes in the advanced scan")
        ->needs(advanced);
    CLI::Option* volume = command.add_option("--volume", options.volumeLabel, "The VOLUME label that `volumes` prints");
    CLI::Option* start = command.add_option("--start", options.startSector, "Start sector of a hand-made volume")
                             ->check(CLI::NonNegativeNumber);
    CLI::Option* fileSystem =
        command.add_option("--fs", options.fileSystem, "File system of a hand-made volume")
            ->check(CLI::IsMember({"EXTX", "FAT64", "FAT32", "FAT16", "FAT12", "NTFS", "HFS+", "XFS", "RAW"},
                                  CLI::ignore_case));
    command
        .add_option("--end", options.endSector, "End sector of a hand-made volume (default: the disk's last sector)")
        ->needs(start);
    // Together these leave two exclusive ways to pick a volume: --volume alone, or --start with
    // --fs. --end is allowed only beside --start.
    start->needs(fileSystem)->excludes(volume);
    fileSystem->needs(start);
    volume->excludes(fileSystem);
}

void addModeOptions(CLI::App& command, ModeOptions& options) {
    command.add_option("--mode", options.mode, "Recovery mode")->check(CLI::IsMember({"standard", "advanced", "deep"}));
    command.add_option("--anchor", options.anchor, "Advanced mode: the anchor to rebuild from (see `anchors`)");
    command.add_option("--cluster", options.cluster,
                       "Advanced mode: sectors per cluster, exFAT its shift (default: NTFS 8; FAT the boot sector's, "
                       "else FAT16 4, FAT32 2; exFAT the boot sector's, else 8)");
    command.add_option("--heap", options.heap, "Advanced exFAT mode: the cluster-heap anchor");
    command.add_option("--max-anchors", options.maxAnchors, "Advanced mode: anchors to search for (default 3)");
    command.add_flag("--formatted", options.formatted,
                     "FAT: treat the drive as formatted (read files as consecutive clusters)");
}

bool selectVolume(const SelectionOptions& options, platform::HeadlessSink& sink, OpenedVolume& opened) {
    if (!prepareState(options.image, opened.state, sink)) return false;
    if (options.startSector) {
        // The reader comes first here because the size below reads state.totalSectors.
        if (!volumes::provideReader(opened.state, sink)) return false;
        const int64_t start = *options.startSector;
        opened.volume.startSector = start;
        // Without --end the volume runs to the last sector of the disk.
        opened.volume.sizeText =
            volumes::handGivenSizeText(start, options.endSector.value_or(0), opened.state.totalSectors);
        opened.volume.sectorCount =
            volumes::handGivenSectorCount(start, options.endSector.value_or(0), opened.state.totalSectors);
        opened.volume.label = "0";
        // The names --fs takes are those of the file-system table ("EXTX" selects ext), and RAW.
        const fs::FileSystem named = fs::fileSystemNamed(options.fileSystem);
        opened.volume.fileSystem =
            named != fs::FileSystem::None ? std::string(fs::fileSystemName(named)) : upper(options.fileSystem);
    } else {
        if (!options.volumeLabel) {
            sink.message("please select a valid volume.");
            return false;
        }
        const auto records = volumes::scanVolumes(opened.state, sink, options.scan);
        if (!records) return false;
        const auto found = std::find_if(records->begin(), records->end(),
                                        [&](const volumes::VolumeEntry& r) { return r.label == *options.volumeLabel; });
        if (found == records->end()) {
            sink.message("please select a valid volume.");
            return false;
        }
        opened.volume = *found;
    }
    // Both ways pass through fitToDisk, and a volume it cannot fit is refused with
    // kVolumePastDiskEnd.
    if (!volumes::fitToDisk(opened.volume, opened.state.totalSectors)) {
        sink.message(volumes::kVolumePastDiskEnd);
        return false;
    }
    return true;
}

bool openVolume(const SelectionOptions& options, platform::HeadlessSink& sink, OpenedVolume& opened) {
    if (!selectVolume(options, sink, opened)) return false;
    std::string lowered = opened.volume.fileSystem;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
    // The comparison is in lower case, so Unknown and UNKNOWN are refused too.
    if (lowered == "unknown") {
        sink.message("can not parse unknown volume");
        return false;
    }
    opened.session = results::ScanSession::create(opened.volume, opened.state, sink);
    // A null session fails the call with no message added here.
    return opened.session != nullptr;
}

bool scanVolume(const ModeOptions& mode, platform::HeadlessSink& sink, OpenedVolume& opened) {
    results::ScanMode scanMode = results::ScanMode::Standard;
    if (mode.mode == "deep") scanMode = results::ScanMode::Deep;
    if (mode.mode == "advanced") {
        scanMode = results::ScanMode::Advanced;
        // A --max-anchors below 1 falls back to 3. If no anchors are found, the scan stops before
        // any anchor index is checked.
        if (opened.session->findAnchors(mode.maxAnchors < 1 ? 3 : mode.maxAnchors) == 0) {
            sink.message("No File system Entry Found.Process cannot be continue...");
            return false;
        }
        // Anchors are numbered from 0, so with two found, --anchor 2 is refused.
        if (mode.anchor >= opened.session->anchors().size()) {
            sink.message("Please select a valid anchor.");
            return false;
        }
    }
    results::AdvancedChoice choice;
    choice.anchorIndex = mode.anchor;
    choice.heapIndex = mode.heap;
    choice.formatted = mode.formatted;
    choice.liveFilesOnly = mode.liveFilesOnly;
    // Without --cluster: the anchor page's first "Sector Per Cluster :" item.
    const auto items = results::clusterSizeItems(results::fileSystemKind(opened.volume.fileSystem),
                                                 opened.session->bootSectorsPerCluster());
    // --cluster wins over the items, and an empty item list falls back to 8.
    choice.sectorsPerCluster = mode.cluster ? *mode.cluster : items.empty() ? 8 : std::stoi(items.front());
    if (!opened.session->run(scanMode, choice)) return false;
    // The end-of-scan message is for the wizard; a later failure's cause must come first.
    sink.forgetMessages();
    return true;
}

}  // namespace vdrec::cli
