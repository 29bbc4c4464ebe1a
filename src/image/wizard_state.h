#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vdrec::image {

class ImageReader;

// The first four keep the numbers the wizard has always used; Unsupported is a file that begins with
// the signature of a container vdrec does not read (it is refused, never read as raw).
enum class ImageKind : int {
    Raw = 0,
    DynamicVhd = 1,
    Vdi = 2,
    Vmdk = 3,
    Vhdx = 4,
    Qcow2 = 5,
    Parallels = 6,
    SplitRaw = 7,
    Ewf = 8,
    Unsupported = 9,
};

// State the wizard's pages share: the current reader and what the first page settled.
struct WizardState {
    WizardState();
    ~WizardState();

    std::unique_ptr<ImageReader> reader;
    std::string imagePath;
    ImageKind imageKind = ImageKind::Raw;
    uint64_t totalSectors = 0;
    uint64_t enteredDiskSize = 0;      // bytes; 0 when not given
    uint32_t enteredTableEntries = 0;  // 0 when not given
    std::string parentPath;            // the top disk's parent, given by hand; empty: found from the image
    std::string snapshot;              // a qcow2 internal snapshot (name or id) to read instead of the disk
    // Every file of the chain opened so far, the disk itself first, as canonical paths: a parent is
    // refused when it is already among them (a loop) or when the chain is already too deep.
    std::vector<std::string> chain;
    // The parent file a refusal looked for and did not find, so the first page can ask for it.
    mutable std::string missingParent;
};

}  // namespace vdrec::image
