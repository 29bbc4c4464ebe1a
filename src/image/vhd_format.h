#pragma once
// The VHD's own structures: the hard disk footer (a copy at offset 0 of a dynamic or differencing disk, the
// original at the end of every VHD) and the dynamic disk header with its parent locators. All fields are
// big-endian.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/image_file.h"

namespace vdrec::image {

inline constexpr uint32_t kVhdFooterBytes = 512;
inline constexpr uint32_t kVhdDynamicHeaderBytes = 1024;
inline constexpr uint32_t kVhdDiskTypeFixed = 2;
inline constexpr uint32_t kVhdDiskTypeDynamic = 3;
inline constexpr uint32_t kVhdDiskTypeDifferencing = 4;

using VhdUniqueId = std::array<uint8_t, 16>;

struct VhdFooter {
    bool cookie = false;  // "conectix"
    uint32_t version = 0;
    uint64_t dataOffset = 0;  // the dynamic header's file offset
    uint64_t currentSize = 0;
    uint16_t cylinders = 0;
    uint8_t heads = 0;
    uint8_t sectorsPerTrack = 0;
    uint32_t diskType = 0;
    VhdUniqueId uniqueId{};
};

struct VhdParentLocator {
    uint32_t platformCode = 0;  // "W2ru", "W2ku", "MacX", ...
    uint32_t dataLength = 0;    // bytes
    uint64_t dataOffset = 0;    // file offset
};

struct VhdDynamicHeader {
    bool cookie = false;  // "cxsparse"
    uint64_t tableOffset = 0;
    uint32_t maxTableEntries = 0;
    uint32_t blockSize = 0;
    VhdUniqueId parentUniqueId{};
    std::string parentName;  // UTF-8 of the header's UTF-16BE name
    std::array<VhdParentLocator, 8> locators{};
};

// Fields past a short span read as 0.
VhdFooter decodeVhdFooter(std::span<const std::byte> bytes);
VhdDynamicHeader decodeVhdDynamicHeader(std::span<const std::byte> bytes);

// Where the dynamic header lies: where the footer says when a header is there, else at 512, where every
// writer puts it (a damaged footer still finds it).
uint64_t vhdDynamicHeaderOffset(platform::ByteSource& source, const VhdFooter& footer);

// The footer of a VHD file: the original at the end, else the copy at the start. nullopt when neither carries
// the cookie.
std::optional<VhdFooter> readVhdFooter(platform::ByteSource& source);

// The parent's file names a differencing disk records, as paths to try in order: the locators' relative and
// absolute Windows paths and Mac file URLs, the header's parent name, then each one's bare file name (a
// parent moved along with its child, or an absolute path from another machine).
std::vector<std::string> vhdParentCandidates(platform::ByteSource& source, const VhdDynamicHeader& header);

}  // namespace vdrec::image
