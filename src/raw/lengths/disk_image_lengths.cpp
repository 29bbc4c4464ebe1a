// Disk images inside the disk: a dynamic VHD from its header and block table, a fixed VHD back from its
// footer, a sparse VMDK from its grain tables (a stream-optimised one from its markers), a qcow2 up to
// the highest cluster its reference counts hold (to where its compressed data or its snapshot table stops
// when that cluster holds nothing whole), an ISO 9660 image by its volume space size, counted from
// 32 KiB before its first volume descriptor.
#include <algorithm>
#include <functional>
#include <vector>

#include "raw/lengths/measurers.h"

namespace vdrec::raw {

namespace {

constexpr uint64_t kSector = 512;
constexpr uint32_t kVhdFixed = 2;
constexpr uint32_t kVhdDynamic = 3;
constexpr uint32_t kVhdDifferencing = 4;
constexpr uint32_t kVhdUnused = 0xFFFFFFFF;

// A VHD footer at `at`: its disk type, or nullopt when the cookie or the checksum does not hold.
std::optional<platform::ByteReader> vhdFooter(CandidateBuffer& in, uint64_t at) {
    const auto footer = in.at(at, kSector);
    if (!footer || !footer->matches(0, "conectix")) return std::nullopt;
    uint32_t sum = 0;
    for (size_t k = 0; k < kSector; ++k)
        if (k < 64 || k >= 68) sum += footer->u8Or0(k);
    if (~sum != footer->be32Or0(64)) return std::nullopt;
    return footer;
}

constexpr uint64_t kIsoSystemArea = 32768;
constexpr uint64_t kIsoSector = 2048;
constexpr int kMaxVolumeDescriptors = 64;

}  // namespace

std::optional<uint64_t> vhdLookBack(CandidateBuffer& atSignature) {
    const auto footer = vhdFooter(atSignature, 0);
    if (!footer) return std::nullopt;
    const uint32_t type = footer->be32Or0(60);
    if (type == kVhdDynamic || type == kVhdDifferencing) return 0;
    const uint64_t size = footer->be64Or0(48);
    if (type != kVhdFixed || size == 0 || size % kSector != 0) return std::nullopt;
    return size;
}

std::optional<uint64_t> measureVhd(CandidateBuffer& in, uint64_t signatureAt) {
    const auto footer = vhdFooter(in, signatureAt);
    if (!footer) return std::nullopt;
    if (signatureAt > 0) return signatureAt + kSector;  // fixed: the data, then the footer
    const uint64_t headerAt = footer->be64Or0(16);
    const auto header = in.at(headerAt, 1024);
    if (headerAt < kSector || !header || !header->matches(0, "cxsparse")) return std::nullopt;
    const uint64_t tableAt = header->be64Or0(16);
    const uint32_t entries = header->be32Or0(28);
    const uint64_t blockSize = header->be32Or0(32);
    if (blockSize < kSector || blockSize % kSector != 0 || tableAt < kSector) return std::nullopt;
    if (uint64_t{entries} * 4 > in.limit()) return std::nullopt;
    const uint64_t bitmap = (blockSize / kSector / 8 + kSector - 1) / kSector * kSector;
    uint64_t end = std::max(headerAt + 1024, tableAt + (uint64_t{entries} * 4 + kSector - 1) / kSector * kSector);
    // A differencing disk's parent locators keep their data in the file too.
    for (size_t k = 0; k < 8; ++k) {
        const size_t entry = 576 + 24 * k;
        if (header->be32Or0(entry) == 0) continue;
        const auto locatorEnd = platform::checkedAdd(header->be64Or0(entry + 16), header->be32Or0(entry + 8));
        if (!locatorEnd) return std::nullopt;
        end = std::max(end, (*locatorEnd + kSector - 1) / kSector * kSector);
    }
    for (uint64_t k = 0; k < entries;) {
        const size_t count = static_cast<size_t>(std::min<uint64_t>(entries - k, CandidateBuffer::kWindow / 4));
        const auto table = in.at(tableAt + k * 4, count * 4);
        if (!table) return std::nullopt;
        for (size_t e = 0; e < count; ++e) {
            const uint32_t sector = table->be32Or0(e * 4);
            if (sector != kVhdUnused) end = std::max(end, sector * kSector + bitmap + blockSize);
        }
        k += count;
    }
    // The footer's copy closes the file.
    if (end > in.limit() - std::min(in.limit(), kSector) || !vhdFooter(in, end)) return std::nullopt;
    return end + kSector;
}

std::optional<uint64_t> measureVmdk(CandidateBuffer& in) {
    const auto header = in.at(0, kSector);
    if (!header || !header->matches(0, "KDMV")) return std::nullopt;
    const uint32_t version = header->le32Or0(4);
    const uint64_t capacity = header->le64Or0(12), grain = header->le64Or0(20);
    const uint32_t perTable = header->le32Or0(44);
    const uint64_t gdAt = header->le64Or0(56), overhead = header->le64Or0(64);
    if (version == 0 || version > 3 || grain == 0 || grain > 2048 || (grain & (grain - 1)) != 0 || perTable == 0 ||
        perTable > 4096 || overhead == 0)
        return std::nullopt;
    const uint64_t sectors = in.limit() / kSector;
    if (overhead > sectors) return std::nullopt;
    if (gdAt == UINT64_MAX) {
        // Stream-optimised: compressed grains and metadata, each behind a marker, up to the end-of-stream
        // marker.
        for (uint64_t at = overhead; at < sectors;) {
            const auto marker = in.at(at * kSector, 16);
            if (!marker) return std::nullopt;
            const uint64_t value = marker->le64Or0(0);
            const uint32_t size = marker->le32Or0(8);
            if (size > 0) {
                if (value >= capacity) return std::nullopt;
                at += (12 + uint64_t{size} + kSector - 1) / kSector;
                continue;
            }
            const uint32_t type = marker->le32Or0(12);
            if (type > 3) return std::nullopt;
            if (type == 0) return (at + 1) * kSector;
            if (value > sectors) return std::nullopt;
            at += 1 + value;
        }
        return std::nullopt;
    }
    if (gdAt == 0 || gdAt >= sectors || capacity == 0) return std::nullopt;
    const uint64_t perDirectoryEntry = grain * perTable;
    const uint64_t directoryEntries = (capacity + perDirectoryEntry - 1) / perDirectoryEntry;
    // The grain directory lies inside the file (2^22 entries hold the largest disk the format allows).
    if (directoryEntries > (uint64_t{1} << 22) || gdAt * kSector + directoryEntries * 4 > in.limit())
        return std::nullopt;
    uint64_t end = overhead;
    for (uint64_t k = 0; k < directoryEntries; ++k) {
        const auto entry = in.at(gdAt * kSector + k * 4, 4);
        if (!entry) return std::nullopt;
        const uint64_t tableAt = entry->le32Or0(0);
        if (tableAt == 0) continue;
        if (tableAt >= sectors) return std::nullopt;
        end = std::max(end, tableAt + (uint64_t{perTable} * 4 + kSector - 1) / kSector);
        const auto table = in.at(tableAt * kSector, perTable * 4);
        if (!table) return std::nullopt;
        for (uint32_t g = 0; g < perTable; ++g) {
            const uint64_t grainAt = table->le32Or0(g * 4);
            if (grainAt > 1) end = std::max(end, grainAt + grain);  // 1 marks a grain of zeros
        }
    }
    if (end > sectors) return std::nullopt;
    return end * kSector;
}

namespace {

constexpr uint64_t kQcow2OffsetMask = 0x00FFFFFFFFFFFE00;
constexpr uint64_t kQcow2Compressed = uint64_t{1} << 62;
constexpr uint64_t kQcow2ExtendedL2 = uint64_t{1} << 4;

// Where the file ends inside its last cluster (at `last`) when no table or plain data cluster fills it:
// qemu packs compressed clusters by the byte and ends the file at the sector after the last, and writes
// the snapshot table by its bytes. `written` is the end of what else is written by the byte (the snapshot
// table and its tables). Nullopt when the last cluster is a whole one or nothing ends inside it.
std::optional<uint64_t> qcow2PartialEnd(CandidateBuffer& in, uint32_t clusterBits, uint64_t last, uint64_t l1At,
                                        uint32_t l1Size, bool extendedL2, uint64_t written) {
    const uint64_t clusterSize = uint64_t{1} << clusterBits;
    const uint64_t entrySize = extendedL2 ? 16 : 8;
    const uint32_t offsetBits = 62 - (clusterBits - 8);
    const uint64_t sectorMask = (uint64_t{1} << (clusterBits - 8)) - 1;
    if (l1At > in.limit() || l1Size > (in.limit() - l1At) / 8) return std::nullopt;
    std::vector<uint64_t> tables;
    for (uint64_t k = 0; k < l1Size;) {
        const size_t count = static_cast<size_t>(std::min<uint64_t>(l1Size - k, CandidateBuffer::kWindow / 8));
        const auto l1 = in.at(l1At + k * 8, count * 8);
        if (!l1) return std::nullopt;
        for (size_t e = 0; e < count; ++e)
            if (const uint64_t table = l1->be64Or0(e * 8) & kQcow2OffsetMask; table != 0) tables.push_back(table);
        k += count;
    }
    // Each table read once, the latest written first: the cluster written last is most often named by it.
    std::sort(tables.begin(), tables.end(), std::greater<>());
    tables.erase(std::unique(tables.begin(), tables.end()), tables.end());
    uint64_t compressedEnd = written;
    for (const uint64_t table : tables) {
        if (table == last || table % clusterSize != 0 || table > in.limit() - clusterSize) return std::nullopt;
        for (uint64_t piece = 0; piece < clusterSize; piece += CandidateBuffer::kWindow) {
            const size_t size = static_cast<size_t>(std::min<uint64_t>(clusterSize - piece, CandidateBuffer::kWindow));
            const auto l2 = in.at(table + piece, size);
            if (!l2) return std::nullopt;
            for (size_t e = 0; e + entrySize <= size; e += entrySize) {
                const uint64_t entry = l2->be64Or0(e);
                if (entry & kQcow2Compressed) {
                    const uint64_t offset = entry & ((uint64_t{1} << offsetBits) - 1);
                    const uint64_t sectors = ((entry >> offsetBits) & sectorMask) + 1;
                    compressedEnd = std::max(compressedEnd, (offset & ~(kSector - 1)) + sectors * kSector);
                } else if ((entry & kQcow2OffsetMask) == last) {
                    return std::nullopt;
                }
            }
        }
    }
    if (compressedEnd <= last || compressedEnd > last + clusterSize) return std::nullopt;
    return compressedEnd;
}

// The end of the snapshot table of `count` entries at `at`, and of the L1 tables its entries name; each
// entry starts on eight bytes, the last one's end unpadded.
std::optional<uint64_t> qcow2SnapshotsEnd(CandidateBuffer& in, uint64_t at, uint32_t count) {
    constexpr uint32_t kMaxSnapshots = 65536;
    if (count > kMaxSnapshots) return std::nullopt;
    uint64_t end = at;
    uint64_t position = at;
    for (uint32_t k = 0; k < count; ++k) {
        position = at + (position - at + 7) / 8 * 8;
        const auto entry = in.at(position, 40);
        if (!entry) return std::nullopt;
        const uint64_t l1At = entry->be64Or0(0);
        const uint64_t l1Bytes = uint64_t{entry->be32Or0(8)} * 8;
        const uint64_t bytes = 40 + uint64_t{entry->be32Or0(36)} + entry->be16Or0(12) + entry->be16Or0(14);
        position += bytes;
        if (position > in.limit() || l1At > in.limit() || l1Bytes > in.limit() - l1At) return std::nullopt;
        end = std::max({end, position, l1At + l1Bytes});
    }
    return end;
}

}  // namespace

std::optional<uint64_t> measureQcow2(CandidateBuffer& in) {
    const auto header = in.at(0, 104);
    if (!header || !header->matches(0, "QFI\xFB")) return std::nullopt;
    const uint32_t version = header->be32Or0(4), clusterBits = header->be32Or0(20);
    if ((version != 2 && version != 3) || clusterBits < 9 || clusterBits > 21) return std::nullopt;
    const uint64_t clusterSize = uint64_t{1} << clusterBits;
    const uint64_t tableAt = header->be64Or0(48);
    const uint32_t tableClusters = header->be32Or0(56);
    const uint32_t order = version == 3 ? header->be32Or0(96) : 4;
    const uint32_t l1Size = header->be32Or0(36);
    const uint64_t l1At = header->be64Or0(40);
    const uint32_t snapshots = header->be32Or0(60);
    const uint64_t snapshotsAt = header->be64Or0(64);
    const bool extendedL2 = version == 3 && (header->be64Or0(72) & kQcow2ExtendedL2);
    if (order > 6 || tableAt == 0 || tableAt % clusterSize != 0 || tableClusters == 0) return std::nullopt;
    if (tableClusters > in.limit() / clusterSize || tableAt > in.limit() - uint64_t{tableClusters} * clusterSize)
        return std::nullopt;
    const uint64_t refBits = uint64_t{1} << order;
    const uint64_t perBlock = clusterSize * 8 / refBits;
    const uint64_t tableEntries = uint64_t{tableClusters} * clusterSize / 8;
    // The last reference block that counts a cluster in use names the file's last cluster.
    // The table read forward in whole windows (the buffer refills forward), its blocks then taken last first.
    std::vector<std::pair<uint64_t, uint64_t>> blocks;  // table index, block offset
    for (uint64_t k = 0; k < tableEntries;) {
        const size_t count = static_cast<size_t>(std::min<uint64_t>(tableEntries - k, CandidateBuffer::kWindow / 8));
        const auto table = in.at(tableAt + k * 8, count * 8);
        if (!table) return std::nullopt;
        for (size_t e = 0; e < count; ++e) {
            const uint64_t blockAt = table->be64Or0(e * 8) & ~uint64_t{0x1FF};
            if (blockAt == 0) continue;
            if (blockAt % clusterSize != 0 || blockAt > in.limit() - clusterSize) return std::nullopt;
            blocks.emplace_back(k + e, blockAt);
        }
        k += count;
    }
    for (auto block = blocks.rbegin(); block != blocks.rend(); ++block) {
        const auto [k, blockAt] = *block;
        for (uint64_t piece = clusterSize; piece > 0;) {
            const uint64_t size = std::min<uint64_t>(piece, CandidateBuffer::kWindow);
            const auto counts = in.at(blockAt + piece - size, static_cast<size_t>(size));
            if (!counts) return std::nullopt;
            // The last byte that is not zero holds the last count in use: counts of a byte or more are
            // big-endian, narrower ones fill each byte from its lowest bits.
            size_t last = static_cast<size_t>(size);
            while (last > 0 && counts->u8Or0(last - 1) == 0) --last;
            if (last > 0) {
                const uint64_t byte = (piece - size) + last - 1;
                const uint8_t value = counts->u8Or0(last - 1);
                uint64_t entry = 0;
                if (refBits >= 8) {
                    entry = byte / (refBits / 8);
                } else {
                    uint64_t field = 8 / refBits - 1;
                    while (((value >> (field * refBits)) & ((1u << refBits) - 1)) == 0) --field;
                    entry = byte * (8 / refBits) + field;
                }
                const auto end = platform::checkedMul(k * perBlock + entry + 1, clusterSize);
                // The tables the header names are clusters in use: they lie before the end.
                const uint64_t l1End = l1At + uint64_t{l1Size} * 8;
                const uint64_t tableEnd = tableAt + uint64_t{tableClusters} * clusterSize;
                if (!end || *end < tableEnd || *end < l1End || *end - clusterSize >= in.limit()) return std::nullopt;
                // The last cluster may be one that compressed clusters share, the file ending inside it;
                // none of the tables lie there.
                const uint64_t last = *end - clusterSize;
                const bool tableThere =
                    last < l1End || last < tableEnd ||
                    std::any_of(blocks.begin(), blocks.end(), [&](const auto& b) { return b.second == last; });
                std::optional<uint64_t> written = 0;
                if (snapshots != 0) written = qcow2SnapshotsEnd(in, snapshotsAt, snapshots);
                if (!written) return std::nullopt;
                if (!tableThere)
                    if (const auto partial = qcow2PartialEnd(in, clusterBits, last, l1At, l1Size, extendedL2, *written))
                        return partial <= in.limit() ? partial : std::nullopt;
                if (*end > in.limit()) return std::nullopt;
                return end;
            }
            piece -= size;
        }
    }
    return std::nullopt;
}

std::optional<uint64_t> isoLookBack(CandidateBuffer& atSignature) {
    const auto descriptor = atSignature.at(0, 8);
    if (!descriptor || !descriptor->matches(0,
                                            "\x01"
                                            "CD001\x01"))
        return std::nullopt;
    return kIsoSystemArea;
}

std::optional<uint64_t> measureIso(CandidateBuffer& in, uint64_t signatureAt) {
    if (signatureAt != kIsoSystemArea) return std::nullopt;
    const auto primary = in.at(kIsoSystemArea, kIsoSector);
    if (!primary || !primary->matches(0,
                                      "\x01"
                                      "CD001\x01"))
        return std::nullopt;
    // Both-endian fields: the two copies agree in a real descriptor.
    const uint32_t blocks = primary->le32Or0(80);
    const uint16_t blockSize = primary->le16Or0(128);
    if (blocks != primary->be32Or0(84) || blockSize != primary->be16Or0(130) || blockSize < 512 ||
        (blockSize & (blockSize - 1)) != 0 || blockSize > kIsoSector)
        return std::nullopt;
    // The descriptor set ends with its terminator.
    bool terminated = false;
    for (int k = 1; k < kMaxVolumeDescriptors && !terminated; ++k) {
        const auto next = in.at(kIsoSystemArea + k * kIsoSector, 6);
        if (!next || !next->matches(1, "CD001")) return std::nullopt;
        terminated = next->u8Or0(0) == 255;
    }
    const uint64_t end = uint64_t{blocks} * blockSize;
    if (!terminated || end < kIsoSystemArea + 2 * kIsoSector || end > in.limit()) return std::nullopt;
    return end;
}

}  // namespace vdrec::raw
