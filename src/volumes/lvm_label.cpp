#include "volumes/lvm_label.h"

#include <array>
#include <vector>

#include "platform/byte_reader.h"
#include "platform/crc32.h"

namespace vdrec::volumes {

namespace {

constexpr uint32_t kLvmCrcSeed = 0xF597A6CF;
constexpr std::string_view kMetadataMagic = " LVM2 x[5A%r0N*>";
constexpr size_t kMetadataHeaderBytes = 512;
// Bound on the data- and metadata-area lists of a header; tools write one of each.
constexpr size_t kMaxAreas = 8;

uint32_t lvmCrc(const void* data, size_t size) {
    return platform::crc32Register(platform::asBytes(data, size), kLvmCrcSeed);
}

struct Area {
    uint64_t offset;
    uint64_t size;
};

// The newest metadata text of the area at `area`: the first raw location of its header, which
// may wrap from the area's end to just after the header.
std::string readMetadataText(const image::BlockDevice& device, const Area& area) {
    std::array<uint8_t, kMetadataHeaderBytes> header{};
    if (area.size <= kMetadataHeaderBytes || !device.readAt(area.offset, header.data(), header.size())) return {};
    const platform::ByteReader in(platform::asBytes(header.data(), header.size()));
    if (!in.matches(4, kMetadataMagic) || in.le32Or0(0) != lvmCrc(header.data() + 4, header.size() - 4)) return {};
    if (in.le64Or0(24) != area.offset) return {};
    const uint64_t areaBytes = std::min(in.le64Or0(32), area.size);
    const uint64_t textOffset = in.le64Or0(40);
    const uint64_t textBytes = in.le64Or0(48);
    const uint32_t textCrc = in.le32Or0(56);
    if (textBytes == 0 || textBytes > kMaxMetadataBytes || textBytes > areaBytes - kMetadataHeaderBytes) return {};
    if (textOffset < kMetadataHeaderBytes || textOffset >= areaBytes) return {};
    std::string text(textBytes, '\0');
    const uint64_t firstPart = std::min(textBytes, areaBytes - textOffset);
    if (!device.readAt(area.offset + textOffset, text.data(), firstPart)) return {};
    if (firstPart < textBytes &&
        !device.readAt(area.offset + kMetadataHeaderBytes, text.data() + firstPart, textBytes - firstPart))
        return {};
    if (lvmCrc(text.data(), text.size()) != textCrc) return {};
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

}  // namespace

bool isPhysicalVolumeLabel(const uint8_t* sector, uint64_t sectorNumber) {
    const platform::ByteReader in(platform::asBytes(sector, 512));
    if (!in.matches(0, "LABELONE") || !in.matches(24, "LVM2 001")) return false;
    if (in.le64Or0(8) != sectorNumber) return false;
    return in.le32Or0(16) == lvmCrc(sector + 20, 512 - 20);
}

std::optional<PhysicalVolumeLabel> readPhysicalVolume(const image::BlockDevice& device) {
    std::array<uint8_t, 4 * 512> start{};
    if (!device.readAt(0, start.data(), start.size())) return std::nullopt;
    for (uint64_t sector = 0; sector < 4; ++sector) {
        const uint8_t* label = start.data() + sector * 512;
        if (!isPhysicalVolumeLabel(label, sector)) continue;
        const platform::ByteReader in(platform::asBytes(label, 512));
        const uint32_t headerOffset = in.le32Or0(20);
        // The UUID, the size and at least the two list terminators must fit in the sector.
        if (headerOffset < 32 || headerOffset > 512 - 72) return std::nullopt;
        PhysicalVolumeLabel volume;
        volume.labelSector = sector;
        volume.uuid = in.text(headerOffset, 32).value_or("");
        volume.deviceBytes = in.le64Or0(headerOffset + 32);
        // Data areas, then metadata areas, each list ended by an all-zero entry.
        size_t at = headerOffset + 40;
        for (size_t k = 0; k < kMaxAreas && in.has(at, 16) && in.le64Or0(at) != 0; ++k) at += 16;
        at += 16;
        std::vector<Area> metadataAreas;
        for (size_t k = 0; k < kMaxAreas && in.has(at, 16) && in.le64Or0(at) != 0; ++k, at += 16)
            metadataAreas.push_back({in.le64Or0(at), in.le64Or0(at + 8)});
        for (const Area& area : metadataAreas) {
            volume.metadata = readMetadataText(device, area);
            if (!volume.metadata.empty()) break;
        }
        return volume;
    }
    return std::nullopt;
}

}  // namespace vdrec::volumes
