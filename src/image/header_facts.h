#pragma once
// The facts the first page shows for an image, read from the file itself.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "image/wizard_state.h"
#include "platform/image_file.h"
#include "platform/ui_sink.h"

namespace vdrec::image {

struct HeaderFacts {
    ImageKind kind = ImageKind::Raw;
    std::string fileFormatVersion;                // "File Format Version:"
    std::string sectorsPerTrack;                  // "Sector per track:"
    std::string heads;                            // "Head:"
    std::string cylinders;                        // "Cylinder:"
    uint64_t diskSizeMegabytes = 0;               // "Size of HDD:"
    std::optional<uint32_t> maximumTableEntries;  // "MAXIMUM TABLE ENTRIES:" (dynamic VHD only)
    // Bytes of the virtual disk that hold data (the rest was never allocated), and the disk's size.
    std::optional<uint64_t> dataBytes;
    uint64_t diskBytes = 0;
    std::vector<std::string> chain;      // a differencing disk's files, itself first, then each parent
    std::vector<std::string> snapshots;  // internal snapshots a disk holds, "ID NAME" each
    // Further facts of a format, in the order shown: ("Media size", "..."), ("MD5", "..."), ...
    std::vector<std::pair<std::string, std::string>> details;
};

// "Data held:" as "N MB (P% of the disk)"; empty when the reader could not say.
std::string dataHeldText(const HeaderFacts& facts);

HeaderFacts rawFacts(const platform::ByteSource& source);
HeaderFacts vhdFacts(platform::ByteSource& source);
HeaderFacts vdiFacts(platform::ByteSource& source);
// nullopt when the file is not a hosted sparse VMDK with an embedded descriptor.
std::optional<HeaderFacts> vmdkFacts(platform::ByteSource& source);

// Facts of the image at `path` read as `kind`; failures are shown through `sink`.
std::optional<HeaderFacts> readHeaderFacts(const std::string& path, ImageKind kind, platform::UiSink& sink);

// Facts of the image `request` names (path, kind, parent and snapshot given by hand), with what
// only an opened reader knows. nullopt, the cause told through `sink`, when the image cannot be
// read: a refused container, a missing parent, a damaged header.
// `missingParent`, when given, receives the parent file a refusal looked for and did not find.
std::optional<HeaderFacts> readImageFacts(const WizardState& request, platform::UiSink& sink,
                                          std::string* missingParent = nullptr);

}  // namespace vdrec::image
