/*
 * Parses the little-endian VHDX structures from byte spans: it converts GUID text to on-disk byte
 * order, checks CRC-32C checksums, and decodes headers, region tables, metadata tables and parent
 * locators. Each decoder returns nullopt when a signature, checksum or bound fails, leaving the
 * choice between the file's two copies of a header or region table to its caller. The GUID
 * constants are built from their text by vhdxGuid when the program starts, and
 * decodeVhdxParentLocator compares against one of them.
 */
#include "image/vhdx_format.h"

#include <algorithm>

#include "platform/byte_reader.h"
#include "platform/crc32.h"
#include "platform/text_format.h"

namespace vdrec::image {

namespace {

// Tables hold at most this many entries.
constexpr uint32_t kMaxRegionEntries = 2047;
constexpr uint32_t kMaxMetadataEntries = 2047;

VhdxGuid guidAt(const platform::ByteReader& in, size_t offset) {
    VhdxGuid guid{};
    for (size_t k = 0; k < guid.size(); ++k) guid[k] = in.u8Or0(offset + k);
    return guid;
}

// The -1 lets vhdxGuid both skip separators and reject a lone digit.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

VhdxGuid vhdxGuid(std::string_view text) {
    std::array<uint8_t, 16> bytes{};
    size_t count = 0;
    // Scans for hex pairs, skipping any other character such as '-' or a brace; a digit followed
    // by a non-digit, or fewer than 16 pairs, gives the all-zero GUID.
    for (size_t k = 0; k + 1 < text.size() && count < 16;) {
        if (hexDigit(text[k]) < 0) {
            ++k;
            continue;
        }
        const int high = hexDigit(text[k]), low = hexDigit(text[k + 1]);
        if (low < 0) return {};
        bytes[count++] = static_cast<uint8_t>(high << 4 | low);
        k += 2;
    }
    if (count != 16) return {};
    // The text gives the first three groups most significant byte first; the disk least first.
    VhdxGuid guid = bytes;
    // For "2DC27766-F623-4200-...", the bytes become 66 77 C2 2D, 23 F6, 00 42, and the last eight
    // stay as written.
    std::reverse(guid.begin(), guid.begin() + 4);
    std::reverse(guid.begin() + 4, guid.begin() + 6);
    std::reverse(guid.begin() + 6, guid.begin() + 8);
    return guid;
}

std::string vhdxGuidText(const VhdxGuid& g) {
    // Reverses the same three groups back into text order, in upper case without braces, so it
    // undoes vhdxGuid for well-formed text.
    return platform::format("%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", g[3], g[2], g[1],
                            g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
}

bool isZeroGuid(const VhdxGuid& guid) {
    return std::all_of(guid.begin(), guid.end(), [](uint8_t b) { return b == 0; });
}

const VhdxGuid kVhdxBatRegion = vhdxGuid("2DC27766-F623-4200-9D64-115E9BFD4A08");
const VhdxGuid kVhdxMetadataRegion = vhdxGuid("8B7CA206-4790-4B9A-B8FE-575F050F886E");
const VhdxGuid kVhdxFileParameters = vhdxGuid("CAA16737-FA36-4D43-B3B6-33F0AA44E76B");
const VhdxGuid kVhdxVirtualDiskSize = vhdxGuid("2FA54224-CD1B-4876-B211-5DBED83BF4B8");
const VhdxGuid kVhdxVirtualDiskId = vhdxGuid("BECA12AB-B2E6-4523-93EF-C309E000C746");
const VhdxGuid kVhdxLogicalSectorSize = vhdxGuid("8141BF1D-A96F-4709-BA47-F233A8FAAB5F");
const VhdxGuid kVhdxPhysicalSectorSize = vhdxGuid("CDA348C7-445D-4471-9CC9-E9885251C556");
const VhdxGuid kVhdxParentLocator = vhdxGuid("A8D35F2D-B30B-454D-ABF7-D3D84834AB0C");
const VhdxGuid kVhdxParentLocatorType = vhdxGuid("B04AEFB7-D19E-4A81-B789-25B8E9445913");

uint32_t crc32c(std::span<const std::byte> bytes) { return platform::crc32c(bytes); }

bool vhdxChecksumMatches(std::span<const std::byte> bytes, size_t checksumOffset) {
    const platform::ByteReader in(bytes);
    // A span too short to hold the checksum field fails the match.
    const auto stored = in.le32(checksumOffset);
    if (!stored) return false;
    // The checksum was computed with its own field zeroed, so the bytes are copied and that field
    // is cleared before hashing; the input span is const.
    std::vector<std::byte> copy(bytes.begin(), bytes.end());
    std::fill_n(copy.begin() + static_cast<std::ptrdiff_t>(checksumOffset), 4, std::byte{0});
    return crc32c(copy) == *stored;
}

std::optional<VhdxHeader> decodeVhdxHeader(std::span<const std::byte> bytes) {
    if (bytes.size() < kVhdxHeaderBytes) return std::nullopt;
    // Only the first 4096 bytes are checked and decoded, however many are passed.
    bytes = bytes.first(kVhdxHeaderBytes);
    const platform::ByteReader in(bytes);
    if (!in.matches(0, "head") || !vhdxChecksumMatches(bytes, 4)) return std::nullopt;
    VhdxHeader header;
    header.sequenceNumber = in.le64Or0(8);
    header.dataWriteGuid = guidAt(in, 32);
    header.logGuid = guidAt(in, 48);
    header.logVersion = in.le16Or0(64);
    header.version = in.le16Or0(66);
    header.logLength = in.le32Or0(68);
    header.logOffset = in.le64Or0(72);
    return header;
}

std::optional<std::vector<VhdxRegion>> decodeVhdxRegionTable(std::span<const std::byte> bytes) {
    if (bytes.size() < kVhdxRegionTableBytes) return std::nullopt;
    bytes = bytes.first(kVhdxRegionTableBytes);
    const platform::ByteReader in(bytes);
    if (!in.matches(0, "regi") || !vhdxChecksumMatches(bytes, 4)) return std::nullopt;
    const uint32_t count = in.le32Or0(8);
    // The bound keeps every entry inside the table: 16 + 2047 × 32 = 65520 bytes, within 65536.
    if (count > kMaxRegionEntries) return std::nullopt;
    std::vector<VhdxRegion> regions;
    for (uint32_t k = 0; k < count; ++k) {
        const size_t at = 16 + size_t{k} * 32;
        // The low bit of the flags word at +28 marks the region as required.
        regions.push_back({guidAt(in, at), in.le64Or0(at + 16), in.le32Or0(at + 24), (in.le32Or0(at + 28) & 1) != 0});
    }
    return regions;
}

std::optional<std::vector<VhdxMetadataItem>> decodeVhdxMetadataTable(std::span<const std::byte> bytes) {
    const platform::ByteReader in(bytes);
    // This table carries no checksum, only a signature, and the span is not trimmed to a fixed
    // size.
    if (!in.matches(0, "metadata")) return std::nullopt;
    const uint16_t count = in.le16Or0(10);
    // The entries must fit the span: a count of 2 needs bytes 32 to 95.
    if (count > kMaxMetadataEntries || !in.has(32, size_t{count} * 32)) return std::nullopt;
    std::vector<VhdxMetadataItem> items;
    for (uint32_t k = 0; k < count; ++k) {
        const size_t at = 32 + size_t{k} * 32;
        // Bit 2 (value 4) of the flags word at +24 is what sets required here.
        items.push_back({guidAt(in, at), in.le32Or0(at + 16), in.le32Or0(at + 20), (in.le32Or0(at + 24) & 4) != 0});
    }
    return items;
}

std::optional<std::vector<std::pair<std::string, std::string>>> decodeVhdxParentLocator(
    std::span<const std::byte> item) {
    const platform::ByteReader in(item);
    if (!in.has(0, 20) || guidAt(in, 0) != kVhdxParentLocatorType) return std::nullopt;
    const uint16_t count = in.le16Or0(18);
    // Entries of 12 bytes begin at offset 20, after the type GUID and the count at 18.
    if (!in.has(20, size_t{count} * 12)) return std::nullopt;
    // Key and value offsets are relative to the item; a range outside it, or an odd length that
    // cannot hold whole UTF-16 units, rejects the text.
    const auto text = [&](uint32_t offset, uint16_t length) -> std::optional<std::string> {
        const auto bytes = in.sub(offset, length);
        if (!bytes || length % 2 != 0) return std::nullopt;
        return platform::utf16leToUtf8(reinterpret_cast<const uint8_t*>(bytes->data()), length / 2);
    };
    std::vector<std::pair<std::string, std::string>> entries;
    for (uint32_t k = 0; k < count; ++k) {
        const size_t at = 20 + size_t{k} * 12;
        auto key = text(in.le32Or0(at), in.le16Or0(at + 8));
        auto value = text(in.le32Or0(at + 4), in.le16Or0(at + 10));
        // One bad entry rejects the whole locator; duplicate keys are kept, in their stored order.
        if (!key || !value) return std::nullopt;
        entries.emplace_back(std::move(*key), std::move(*value));
    }
    return entries;
}

}  // namespace vdrec::image
