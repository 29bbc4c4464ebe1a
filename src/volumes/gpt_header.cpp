/*
 * Finds and checks a GPT header on a block device. decodeGptHeader checks one 512-byte sector for
 * the signature, a usable declared size, the header CRC and the header naming its own sector.
 * headerAt reads one candidate sector, decodes it, then reads the partition-entry array it points
 * to and checks that array's CRC. readGptHeader tries sector 1 first and falls back to the disk's
 * last sector.
 */
#include "volumes/gpt_header.h"

#include <array>
#include <vector>

#include "platform/crc32.h"

namespace vdrec::volumes {

namespace {

// The last field read here, entriesCrc, occupies bytes 88 to 91, so a declared size under 92
// cannot hold every field.
constexpr uint32_t kMinHeaderBytes = 92;
// Far more than any partitioning tool writes (128 entries of 128 bytes); a larger array is noise.
constexpr uint64_t kMaxEntryArrayBytes = 1024 * 1024;

bool entriesCheckOut(const image::BlockDevice& disk, const GptHeader& header, uint64_t totalSectors) {
    // Both factors are widened to 64 bits first, so the product cannot overflow; 128 entries of
    // 128 bytes give 16384 bytes.
    const uint64_t bytes = uint64_t{header.entryCount} * header.entryBytes;
    if (bytes == 0 || bytes > kMaxEntryArrayBytes) return false;
    // The array must start on the disk and fit before its end: 16384 bytes round up to 32 sectors,
    // so entriesLba 2 needs at least 34 sectors. The first test keeps the subtraction from
    // wrapping.
    if (header.entriesLba >= totalSectors || (bytes + 511) / 512 > totalSectors - header.entriesLba) return false;
    std::vector<std::byte> entries(bytes);
    if (!disk.readAt(header.entriesLba * image::kSectorSize, entries.data(), entries.size())) return false;
    return platform::crc32(platform::Bytes(entries.data(), entries.size())) == header.entriesCrc;
}

// A candidate counts only when both its header CRC and its entry-array CRC match; an out-of-range
// lba or a failed read gives nullopt.
std::optional<GptHeader> headerAt(const image::BlockDevice& disk, uint64_t lba, uint64_t totalSectors) {
    std::array<std::byte, 512> sector{};
    if (lba >= totalSectors || !disk.readAt(lba * image::kSectorSize, sector.data(), sector.size())) return std::nullopt;
    auto header = decodeGptHeader(platform::Bytes(sector.data(), sector.size()), lba);
    if (!header || !entriesCheckOut(disk, *header, totalSectors)) return std::nullopt;
    return header;
}

}  // namespace

std::optional<GptHeader> decodeGptHeader(platform::Bytes sector, uint64_t lba) {
    const platform::ByteReader in(sector);
    if (!in.matches(0, "EFI PART")) return std::nullopt;
    const uint32_t headerBytes = in.le32Or0(12);
    // The upper bound keeps the CRC copy below inside the sector.
    if (headerBytes < kMinHeaderBytes || headerBytes > sector.size()) return std::nullopt;
    // The CRC covers the header with its own CRC field taken as zero.
    std::vector<std::byte> copy(sector.begin(), sector.begin() + headerBytes);
    for (size_t k = 16; k < 20; ++k) copy[k] = std::byte{0};
    if (platform::crc32(platform::Bytes(copy.data(), copy.size())) != in.le32Or0(16)) return std::nullopt;
    GptHeader header;
    header.myLba = in.le64Or0(24);
    header.alternateLba = in.le64Or0(32);
    header.entriesLba = in.le64Or0(72);
    header.entryCount = in.le32Or0(80);
    header.entryBytes = in.le32Or0(84);
    header.entriesCrc = in.le32Or0(88);
    // Requiring myLba to equal the sector read rejects a header found at a place it does not
    // claim.
    if (header.myLba != lba || header.entryBytes < 128 || header.entryBytes % 8 != 0) return std::nullopt;
    return header;
}

std::optional<GptHeader> readGptHeader(const image::BlockDevice& disk, uint64_t totalSectors) {
    if (auto primary = headerAt(disk, 1, totalSectors)) return primary;
    // With zero sectors, totalSectors - 1 would wrap; with one, the last sector is sector 0, not a
    // backup position.
    if (totalSectors < 2) return std::nullopt;
    return headerAt(disk, totalSectors - 1, totalSectors);
}

}  // namespace vdrec::volumes
