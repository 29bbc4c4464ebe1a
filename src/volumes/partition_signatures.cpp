#include <algorithm>
#include <vector>

#include "fs/ext/superblock.h"
#include "image/data_ranges.h"
#include "platform/byte_reader.h"
#include "platform/text_format.h"
#include "volumes/boot_sector.h"
#include "volumes/lvm_label.h"
#include "volumes/partition.h"
#include "volumes/xfs_signature.h"

namespace vdrec::volumes {

namespace {

constexpr uint64_t kChunkSectors = 2048;  // 1 MiB per read
// HFS+ headers claiming 20 TiB or more are taken as noise.
constexpr uint64_t kHfsSizeLimitMegabytes = 20971520;

uint64_t saturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// The size of the ext volume whose primary superblock is `superblock` (1024 bytes, the volume's
// bytes 1024 to 2047); nullopt when it is none, or a backup copy (group number not 0), which
// would list the volume again at each group.
std::optional<uint64_t> extVolumeBytes(platform::Bytes superblock) {
    const auto decoded = fs::ext::decodeSuperblock(superblock);
    if (!decoded || platform::ByteReader(superblock).le16Or0(90) != 0) return std::nullopt;
    // 1 KiB blocks put the superblock in block 1, larger ones in block 0.
    if (decoded->firstDataBlock != (decoded->blockBytes == 1024 ? 1u : 0u)) return std::nullopt;
    return platform::checkedMul(decoded->blocksCount, decoded->blockBytes);
}

}  // namespace

std::optional<uint64_t> Partition::extSuperblockAt(const image::BlockDevice& reader, const std::vector<uint8_t>& chunk,
                                                   uint64_t index, uint64_t sectors, uint64_t position) {
    const uint8_t* sector = chunk.data() + index * image::kSectorSize;
    // Cheap test first: the magic 0xEF53 at byte 56 of the superblock.
    if (sector[56] != 0x53 || sector[57] != 0xEF) return std::nullopt;
    if (index + 1 < sectors) return extVolumeBytes(platform::asBytes(sector, 1024));
    // The superblock's second half lies in the next chunk.
    uint8_t superblock[1024];
    if (!reader.readAt(position * image::kSectorSize, superblock, sizeof superblock)) return std::nullopt;
    return extVolumeBytes(platform::asBytes(superblock, sizeof superblock));
}

void Partition::scanSignatures(const image::BlockDevice& reader, std::vector<VolumeEntry>& records) {
    stopRequested = false;
    currentReader_ = &reader;
    sink_.status("Scanning partition.....");
    sink_.progressRange(0, kProgressEnd);

    const uint64_t totalSectors = state_.totalSectors;
    const uint64_t lastByte = lastSector > 0 ? static_cast<uint64_t>(lastSector) * image::kSectorSize : 0;
    uint64_t current = firstSector > 0 ? static_cast<uint64_t>(firstSector) : 0;
    std::vector<uint8_t> chunk(kChunkSectors * image::kSectorSize);
    std::vector<uint64_t> xfsStarts;  // each AG's superblock copy finds its volume again
    // Only the disk's data is read: every test looks for bytes that are not zero in the sector it
    // tests, and what no container block or file extent holds reads as zeros. Progress follows the
    // data, so a thin disk's scan shows the time its data takes.
    // The chunk holding the range's last sector is examined whole; a size from a damaged header
    // is held to what byte offsets can say.
    const uint64_t endSector = std::min({totalSectors, UINT64_MAX / image::kSectorSize,
                                         lastByte != 0 ? lastByte / image::kSectorSize + kChunkSectors : UINT64_MAX});
    const uint64_t scanFirst = std::min(current, endSector) * image::kSectorSize;
    const uint64_t scanEnd = endSector * image::kSectorSize;
    image::DataRangeWalk data(reader, scanFirst, scanEnd);
    const uint64_t dataTotal = image::dataBytes(reader, scanFirst, scanEnd > scanFirst ? scanEnd - scanFirst : 0);

    while (current < endSector && !stopRequested) {
        const auto next = data.from(current * image::kSectorSize);
        if (!next) break;
        current = std::max(current, next->first / image::kSectorSize);
        if (lastByte != 0 && current * image::kSectorSize > lastByte) break;
        // The last chunk of the disk may be shorter than 1 MiB; its sectors are examined too.
        const uint64_t sectors = std::min(kChunkSectors, totalSectors - current);
        if (!reader.readAt(static_cast<int64_t>(current * image::kSectorSize), chunk.data(),
                           static_cast<uint32_t>(sectors * image::kSectorSize)))
            break;

        uint64_t i = 0;
        for (; i < sectors && !stopRequested; ++i) {
            const std::span<const uint8_t, 512> sector(chunk.data() + i * image::kSectorSize, 512);
            const uint64_t position = current + i;
            uint64_t skip = 0;

            const BootSectorFind find = classifyBootSector(sector, NtfsCheck::WithOemName);
            if (find.kind != BootKind::None) {
                sink_.status(find.kind == BootKind::Ntfs ? findStatus(find.kind, ++ntfsCount_)
                                                         : findStatus(find.kind, 0));
                if (find.kind != BootKind::FatUnknown && find.sizeBytes >= kMegabyte) {
                    const auto megabytes = static_cast<long long>(find.sizeBytes / kMegabyte);
                    append(records, fileSystemName(find.kind),
                           find.kind == BootKind::Ntfs ? platform::format("%lld   MB", megabytes)
                                                       : platform::format("%lld  MB", megabytes),
                           static_cast<int64_t>(position), find.sizeBytes / image::kSectorSize);
                    skip = find.sizeSectors;
                }
            } else if (auto extBytes =
                           position >= 2 ? extSuperblockAt(reader, chunk, i, sectors, position) : std::nullopt) {
                if (*extBytes >= kMegabyte) {
                    sink_.status("found extX...");
                    append(records, "extX", platform::format("%lld  MB", static_cast<long long>(*extBytes / kMegabyte)),
                           static_cast<int64_t>(position - 2), *extBytes / image::kSectorSize);
                    // Found two sectors into the volume: the scan goes on at the sector after it.
                    const uint64_t volumeSectors = *extBytes / image::kSectorSize;
                    skip = volumeSectors > 3 ? volumeSectors - 3 : 0;
                }
            } else if (position >= 3 && isPhysicalVolumeLabel(sector.data(), 1)) {
                // An LVM2 physical volume, its label in its sector 1 as the tools write it. Not
                // skipped: the file systems of its logical volumes lie inside it.
                const platform::ByteReader label(platform::asBytes(sector.data(), 512));
                const uint32_t headerOffset = label.le32Or0(20);
                const uint64_t bytes = headerOffset <= 512 - 40 ? label.le64Or0(headerOffset + 32) : 0;
                sink_.status("found LVM2...");
                append(records, "LVM2", platform::format("%lld  MB", static_cast<long long>(bytes / kMegabyte)),
                       static_cast<int64_t>(position - 1), bytes / image::kSectorSize);
            } else if (auto hfsSize = hfsPlusHeaderSize(sector); hfsSize && position >= 2) {
                if (*hfsSize >= kMegabyte) {
                    sink_.status("found HFS+...");
                    if (*hfsSize / kMegabyte < kHfsSizeLimitMegabytes)
                        append(records, "HFS+",
                               platform::format("%lld  MB", static_cast<long long>(*hfsSize / kMegabyte)),
                               static_cast<int64_t>(position - 2), *hfsSize / image::kSectorSize);
                    skip = *hfsSize / image::kSectorSize;
                }
            } else if (std::equal(sector.begin(), sector.begin() + 4, "XFSB")) {
                if (const auto xfs = xfsSuperblockAt(reader, position, totalSectors); xfs && xfs->bytes >= kMegabyte) {
                    if (std::find(xfsStarts.begin(), xfsStarts.end(), xfs->startSector) == xfsStarts.end()) {
                        sink_.status("found XFS...");
                        xfsStarts.push_back(xfs->startSector);
                        append(records, "XFS", platform::format("%lld  MB", static_cast<long long>(xfs->bytes / kMegabyte)),
                               static_cast<int64_t>(xfs->startSector), xfs->bytes / image::kSectorSize);
                    }
                    // The scan goes on after the volume's end.
                    const uint64_t end = saturatingAdd(xfs->startSector, xfs->bytes / image::kSectorSize);
                    skip = end > position + 1 ? end - position - 1 : 0;
                }
            }
            if (skipFoundVolumes && skip != 0) i = saturatingAdd(i, skip);
            if (i >= UINT64_MAX - 1) break;
        }
        current = saturatingAdd(current, i);
        const uint64_t done = data.dataBefore(std::min(current, totalSectors) * image::kSectorSize);
        const double share = dataTotal == 0 ? 1.0 : std::min(1.0, static_cast<double>(done) / dataTotal);
        sink_.progressPosition(static_cast<int64_t>(share * kProgressEnd));
    }
    currentReader_ = nullptr;
    if (stopRequested) sink_.status("Scanned Partitions");
}

}  // namespace vdrec::volumes
