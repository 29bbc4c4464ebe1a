#include "volumes/xfs_signature.h"

#include <algorithm>
#include <vector>

#include "fs/xfs/superblock.h"

namespace vdrec::volumes {

namespace {

constexpr size_t kAgfCrcOffset = 216;

}  // namespace

std::optional<XfsFind> xfsSuperblockAt(const image::BlockDevice& reader, uint64_t sector, uint64_t totalSectors) {
    if (sector >= totalSectors || sector > INT64_MAX / image::kSectorSize) return std::nullopt;
    const uint64_t offset = sector * image::kSectorSize;
    // The superblock's sector (a v5 CRC covers all of it, up to 32 KiB) and the AG header's.
    const uint64_t length = std::min(2 * fs::xfs::kMaxSectorBytes, (totalSectors - sector) * image::kSectorSize);
    std::vector<std::byte> bytes(static_cast<size_t>(length));
    if (!reader.readAt(static_cast<int64_t>(offset), bytes.data(), static_cast<uint32_t>(length))) return std::nullopt;
    const auto sb = fs::xfs::decodeSuperblock(platform::Bytes(bytes.data(), bytes.size()));
    if (!sb || 2 * sb->sectorBytes > length) return std::nullopt;
    // The AG header that follows names the AG: its copy of the superblock sits where the AG starts.
    const platform::Bytes agf(bytes.data() + sb->sectorBytes, static_cast<size_t>(sb->sectorBytes));
    const platform::ByteReader in(agf);
    const uint64_t ag = in.be32Or0(8);
    if (!in.matches(0, "XAGF") || ag >= sb->agCount || (sb->version == 5 && !fs::xfs::crcMatches(agf, kAgfCrcOffset)))
        return std::nullopt;
    const uint64_t agOffset = sb->agBlockOffset(ag, 0);
    if (agOffset > offset || agOffset % image::kSectorSize != 0) return std::nullopt;
    return XfsFind{sector - agOffset / image::kSectorSize, sb->volumeBytes()};
}

}  // namespace vdrec::volumes
