/*
 * Holds the helpers that every image-reading command shares: the positional IMAGE and its options,
 * the failure exit, and the step that turns parsed options into a WizardState. prepareState is the
 * first call of each command. It rejects a missing path, an undetectable or unknown kind, and a
 * snapshot on a non-qcow2 image, each after a sink message and before the state is touched.
 */
#include "image_options.h"

#include "image/image_kind.h"
#include "platform/folders.h"

namespace vdrec::cli {

void addImageOptions(CLI::App& command, ImageOptions& options, bool withOverrides) {
    command
        .add_option("IMAGE", options.image,
                    "Disk image: raw or split raw, VHD, VHDX, VDI, VMDK, qcow2, Parallels or E01")
        ->required();
    command.add_option("--kind", options.kind, "Image kind instead of detecting it")
        ->check(CLI::IsMember({"raw", "vhd", "vdi", "vmdk", "vhdx", "qcow2", "parallels", "split", "ewf"}));
    command.add_option("--parent", options.parent, "The parent disk of a differencing or snapshot disk");
    command.add_option("--snapshot", options.snapshot, "A qcow2 internal snapshot to read, by name or id");
    // Only volumes and the volume-selecting commands pass true, so export and info never offer
    // --disk-size or --table-entries.
    if (!withOverrides) return;
    command.add_option("--disk-size", options.diskSizeMegabytes, "Disk size in MB (the first page's \"Size of HDD:\")");
    command.add_option("--table-entries", options.tableEntries,
                       "Block-table entries of a dynamic VHD (\"MAXIMUM TABLE ENTRIES:\")");
}

int fail(platform::HeadlessSink& sink, std::string_view text) {
    sink.printFailure(text);
    return kExitFailure;
}

bool prepareState(const ImageOptions& options, image::WizardState& state, platform::HeadlessSink& sink) {
    if (!platform::pathExists(options.image)) {
        sink.message("Please select valid path to continue the recovery process.");
        return false;
    }
    std::optional<image::ImageKind> kind =
        options.kind.empty() ? image::detectImageKind(options.image) : image::parseKindName(options.kind);
    if (!kind) {
        sink.message("invalid handle ...");
        return false;
    }
    // Only qcow2 keeps snapshots inside the image; any other reader would read the current disk instead.
    if (!options.snapshot.empty() && *kind != image::ImageKind::Qcow2) {
        sink.message(options.image + " is not a qcow2 image and holds no internal snapshot \"" + options.snapshot +
                     "\".");
        return false;
    }
    state.imagePath = options.image;
    state.imageKind = *kind;
    // Megabytes become bytes: --disk-size 512 gives 536870912, and without the option the entered
    // size stays 0.
    state.enteredDiskSize = options.diskSizeMegabytes.value_or(0) * 1024 * 1024;
    state.enteredTableEntries = options.tableEntries.value_or(0);
    state.parentPath = options.parent;
    state.snapshot = options.snapshot;
    return true;
}

}  // namespace vdrec::cli
