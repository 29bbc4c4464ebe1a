#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/image_reader.h"
#include "image/wizard_state.h"

namespace vdrec::image {

// Kind by content: "conectix" at offset 0 is a dynamic or differencing VHD, the VDI signature a
// VDI, "KDMV" or a descriptor text a VMDK, "vhdxfile" a VHDX, "QFI\xfb" a qcow2, the Parallels
// and EWF signatures theirs; the signature of a container vdrec does not read is Unsupported.
// Anything else is raw (which covers fixed VHDs, whose footer lies at the end).
ImageKind detectImageKind(platform::ByteSource& source);
// By path, raw data whose name ends in a first segment number (".000", ".001", ".aa") beside a
// second segment is a split raw disk.
std::optional<ImageKind> detectImageKind(const std::string& path);

// The segments of a split raw disk whose first segment is `path`, in order, as far as they run
// without a gap; empty when the name carries no first segment number.
std::vector<std::string> splitSegments(const std::string& path);
// The first segment missing from a split raw disk, when a segment after it exists (a gap in the
// numbering); nullopt when the segments run without a gap to the last one there is.
std::optional<std::string> missingSplitSegment(const std::string& path);
// The first segment of the split raw disk of which `path` is a later segment (".000" beside
// ".001"); nullopt when no earlier segment lies beside it.
std::optional<std::string> firstSplitSegmentBefore(const std::string& path);

std::string_view kindName(ImageKind kind);  // "raw", "vhd", "vdi", "vmdk", "vhdx", "qcow2", ...
std::optional<ImageKind> parseKindName(std::string_view name);

// A fresh, unopened reader for the kind.
std::unique_ptr<ImageReader> makeReader(ImageKind kind, WizardState& state, platform::UiSink& sink);

}  // namespace vdrec::image
