#pragma once
// The LVM2 volume-group metadata text: "name { key = value ... section { ... } }" with numbers,
// quoted strings and lists, decoded into the volume group's physical volumes and its logical
// volumes' segments.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vdrec::volumes {

struct LvmStripe {
    std::string physicalVolume;  // "pv0": a name of the group's physical_volumes section
    uint64_t firstExtent = 0;
};

struct LvmSegment {
    uint64_t startExtent = 0;
    uint64_t extentCount = 0;
    std::string type;             // "striped" (linear with one stripe), "thin", "snapshot", "raid1", ...
    uint64_t stripeSectors = 0;   // striped over more than one stripe
    std::vector<LvmStripe> stripes;
    std::string cowStore;         // snapshot: the logical volume holding its copied blocks
};

struct LvmLogicalVolume {
    std::string name;
    bool visible = false;
    std::vector<LvmSegment> segments;
};

struct LvmPhysicalVolume {
    std::string name;             // "pv0"
    std::string uuid;             // 32 characters, dashes removed
    uint64_t peStartSectors = 0;  // where its first extent lies
    uint64_t peCount = 0;
};

struct VolumeGroup {
    std::string name;
    std::string id;
    uint64_t seqno = 0;
    uint64_t extentSectors = 0;
    std::vector<LvmPhysicalVolume> physicalVolumes;
    std::vector<LvmLogicalVolume> logicalVolumes;

    const LvmPhysicalVolume* physicalVolume(std::string_view name) const;
};

// nullopt when the text is not a volume group's metadata (syntax, nesting deeper than such text
// goes, a field missing or out of range).
std::optional<VolumeGroup> parseVolumeGroup(std::string_view text);

}  // namespace vdrec::volumes
