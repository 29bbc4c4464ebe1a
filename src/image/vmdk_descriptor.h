#pragma once
// The text descriptor of a VMDK: embedded after a sparse extent's header, or a file of its own
// beside its extent files.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vdrec::image {

struct VmdkExtent {
    std::string access;  // "RW", "RDONLY", "NOACCESS"
    uint64_t sectors = 0;
    std::string type;      // "SPARSE", "FLAT", "ZERO", "VMFS", ...
    std::string fileName;  // from the opening quote (kept) to the closing one
    uint64_t offset = 0;   // FLAT and VMFS: where the extent's data starts in its file, sectors

    // The file name without its opening quote.
    std::string path() const { return fileName.empty() ? fileName : fileName.substr(1); }
};

struct VmdkDescriptor {
    std::string version, cid, parentCid, createType, parentFileNameHint;
    std::string cylinders, heads, sectors;
    std::vector<VmdkExtent> extents;
    // Type of the last extent parsed: the reader's extent type.
    std::string extentType;

    uint64_t totalSectors() const;
    // A delta link: parentCID names a parent (ffffffff means none).
    bool hasParent() const;
};

// nullopt when the text holds no createType="..." value.
std::optional<VmdkDescriptor> parseVmdkDescriptor(std::string_view text);

}  // namespace vdrec::image
