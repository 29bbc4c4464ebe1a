#pragma once
// The VHDX's own structures: the two headers, the region table, the metadata items and the block allocation
// table's entries. All fields are little-endian; GUIDs are kept as their 16 bytes on disk and compared as
// such.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/image_file.h"

namespace vdrec::image {

using VhdxGuid = std::array<uint8_t, 16>;

inline constexpr uint64_t kVhdxHeaderOffsets[2] = {64 * 1024, 128 * 1024};
inline constexpr uint64_t kVhdxHeaderBytes = 4096;
inline constexpr uint64_t kVhdxRegionTableOffsets[2] = {192 * 1024, 256 * 1024};
inline constexpr uint64_t kVhdxRegionTableBytes = 64 * 1024;
inline constexpr uint64_t kVhdxMegabyte = 1024 * 1024;

// Payload block states of the BAT (bits 0-2 of an entry); sector bitmap entries use NotPresent and
// FullyPresent ("present").
enum class VhdxBlockState : uint8_t {
    NotPresent = 0,
    Undefined = 1,
    Zero = 2,
    Unmapped = 3,
    FullyPresent = 6,
    PartiallyPresent = 7,
};

struct VhdxHeader {
    uint64_t sequenceNumber = 0;
    VhdxGuid dataWriteGuid{};
    VhdxGuid logGuid{};
    uint16_t logVersion = 0;
    uint16_t version = 0;
    uint32_t logLength = 0;
    uint64_t logOffset = 0;
};

struct VhdxRegion {
    VhdxGuid guid{};
    uint64_t fileOffset = 0;
    uint32_t length = 0;
    bool required = false;
};

struct VhdxMetadataItem {
    VhdxGuid itemId{};
    uint32_t offset = 0;  // from the start of the metadata region
    uint32_t length = 0;
    bool required = false;
};

// The GUID of the text form "2DC27766-F623-4200-9D64-115E9BFD4A08" as it lies on disk (the first three groups
// little-endian).
VhdxGuid vhdxGuid(std::string_view text);
std::string vhdxGuidText(const VhdxGuid& guid);
bool isZeroGuid(const VhdxGuid& guid);

extern const VhdxGuid kVhdxBatRegion;
extern const VhdxGuid kVhdxMetadataRegion;
extern const VhdxGuid kVhdxFileParameters;
extern const VhdxGuid kVhdxVirtualDiskSize;
extern const VhdxGuid kVhdxVirtualDiskId;
extern const VhdxGuid kVhdxLogicalSectorSize;
extern const VhdxGuid kVhdxPhysicalSectorSize;
extern const VhdxGuid kVhdxParentLocator;
extern const VhdxGuid kVhdxParentLocatorType;

// CRC-32C (Castagnoli) of `bytes`, as the headers, region tables and log entries carry it.
uint32_t crc32c(std::span<const std::byte> bytes);
// True when the 4-byte checksum at `checksumOffset` is the CRC-32C of `bytes` with that field as zero.
bool vhdxChecksumMatches(std::span<const std::byte> bytes, size_t checksumOffset);

// A header whose signature and checksum hold; nullopt otherwise.
std::optional<VhdxHeader> decodeVhdxHeader(std::span<const std::byte> bytes);
// The entries of a region table whose signature and checksum hold; nullopt otherwise.
std::optional<std::vector<VhdxRegion>> decodeVhdxRegionTable(std::span<const std::byte> bytes);
// The entries of the metadata table at the start of the metadata region; nullopt when it is not one.
std::optional<std::vector<VhdxMetadataItem>> decodeVhdxMetadataTable(std::span<const std::byte> bytes);

// The key/value pairs of a parent locator item, keys and values as UTF-8; nullopt when it is not the VHDX
// locator type or its entries do not fit the item.
std::optional<std::vector<std::pair<std::string, std::string>>> decodeVhdxParentLocator(
    std::span<const std::byte> item);

}  // namespace vdrec::image
