#include "volumes/apple_partition_map.h"

#include <algorithm>

#include "platform/byte_reader.h"

namespace vdrec::volumes {

namespace {

constexpr size_t kEntryBytes = 512;

std::string fieldText(const platform::ByteReader& in, size_t offset, size_t width) {
    std::string text = in.text(offset, width).value_or("");
    const size_t end = text.find('\0');
    if (end != std::string::npos) text.resize(end);
    return text;
}

}  // namespace

std::optional<std::vector<ApplePartition>> readApplePartitionMap(const image::BlockDevice& disk, uint64_t totalSectors) {
    std::vector<std::byte> block(kEntryBytes);
    if (totalSectors < 2 || !disk.readAt(0, block.data(), block.size())) return std::nullopt;
    const platform::ByteReader descriptor(platform::Bytes(block.data(), block.size()));
    if (!descriptor.matches(0, "ER")) return std::nullopt;
    uint64_t blockBytes = descriptor.be16Or0(2);
    // A block size that is no whole number of sectors cannot place anything; such maps are
    // laid out in 512-byte blocks.
    if (blockBytes < 512 || blockBytes > 32768 || blockBytes % 512 != 0) blockBytes = 512;

    auto readEntry = [&](uint64_t index, uint64_t unit) -> std::optional<platform::ByteReader> {
        const uint64_t offset = index * unit;
        if (offset / image::kSectorSize >= totalSectors || !disk.readAt(offset, block.data(), block.size()))
            return std::nullopt;
        platform::ByteReader entry(platform::Bytes(block.data(), block.size()));
        if (!entry.matches(0, "PM")) return std::nullopt;
        return entry;
    };
    // Some maps declare a large block size but keep their entries in 512-byte blocks.
    auto first = readEntry(1, blockBytes);
    if (!first && blockBytes != 512) {
        blockBytes = 512;
        first = readEntry(1, blockBytes);
    }
    if (!first) return std::nullopt;
    const uint32_t mapEntries = std::min(first->be32Or0(4), kMaxApplePartitions);
    const uint64_t sectorsPerBlock = blockBytes / image::kSectorSize;

    std::vector<ApplePartition> partitions;
    for (uint32_t index = 1; index <= mapEntries; ++index) {
        const auto entry = readEntry(index, blockBytes);
        // The map ends at the first block that is no entry, whatever its length said.
        if (!entry) break;
        ApplePartition partition;
        partition.name = fieldText(*entry, 16, 32);
        partition.type = fieldText(*entry, 48, 32);
        partition.startSector = uint64_t{entry->be32Or0(8)} * sectorsPerBlock;
        partition.sectorCount = uint64_t{entry->be32Or0(12)} * sectorsPerBlock;
        partitions.push_back(std::move(partition));
    }
    if (partitions.empty()) return std::nullopt;
    return partitions;
}

}  // namespace vdrec::volumes
