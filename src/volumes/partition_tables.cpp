/*
 * Lists a disk's volumes from the table it carries. scanTables reads sectors 0 and 1, then tries
 * in turn: a forced GPT walk, a GPT behind a protective MBR entry, an Apple partition map, an MBR
 * with its extended chain, and finally a file system or LVM2 label at sector 0. Every walk lists
 * through append, which numbers each entry by its position and, while currentReader_ is set for
 * the scan, renames it by what probing its content finds. The logical volumes of any LVM2 physical
 * volumes are added last, whichever path was taken. ntfsCount_ persists across walks, so NTFS
 * status messages keep counting up.
 */
#include <algorithm>
#include <cstring>
#include <set>

#include "fs/registry.h"
#include "platform/byte_reader.h"
#include "platform/text_format.h"
#include "volumes/apple_partition_map.h"
#include "volumes/boot_sector.h"
#include "volumes/gpt_header.h"
#include "volumes/lvm_label.h"
#include "volumes/partition.h"

namespace vdrec::volumes {

namespace {

using platform::format;

// The MBR's four 16-byte slots start at byte 446 of sector 0.
constexpr size_t kTableOffset = 446;
constexpr size_t kGptEntryBytes = 128;
// One read takes 80 entries (10240 bytes); the walk looks at no more than the first 72 of them.
constexpr size_t kGptEntriesRead = 80;
constexpr size_t kGptEntriesTaken = 72;

constexpr uint8_t kProtectiveType = 0xEE;

// Decoded from a slot's bytes 0 (boot indicator), 4 (type), 8 (first sector) and 12 (sector
// count), little-endian.
struct TableEntry {
    uint8_t bootIndicator;
    uint8_t type;
    uint32_t firstSector;
    uint32_t sectorCount;

    // Boot code read as a table gives boot indicators other than these.
    bool plausibleIndicator() const { return bootIndicator == 0x00 || bootIndicator == 0x80; }
    // Written as a subtraction so first + count cannot overflow: on a 1000-sector disk, first 900
    // with count 100 passes, while count 101 fails.
    bool insideDisk(uint64_t totalSectors) const {
        return firstSector != 0 && firstSector < totalSectors && sectorCount != 0 &&
               sectorCount <= totalSectors - firstSector;
    }
};

// Slot k begins at byte 446 + 16k; slot 2, for example, begins at byte 478.
TableEntry tableEntry(const uint8_t* sector, int slot) {
    const platform::ByteReader in(platform::asBytes(sector + kTableOffset + 16 * slot, 16));
    return {in.u8Or0(0), in.u8Or0(4), in.le32Or0(8), in.le32Or0(12)};
}

bool isExtended(uint8_t type) { return type == 0x05 || type == 0x0F; }

// A sector without the boot signature is not a partition table, whatever its bytes say.
bool hasBootSignature(const uint8_t* sector) { return sector[510] == 0x55 && sector[511] == 0xAA; }

bool hasGptSignature(const uint8_t* header) { return std::memcmp(header, "EFI PART", 8) == 0; }

// A sector is a partition table only when it carries the boot signature and at least one entry
// that a partitioning tool could have written: a plausible boot indicator, and a start and a
// length inside the disk. The boot sector of a bare volume (an NTFS one made by Windows holds
// boot code and messages where the table would be) is thereby never read as one.
bool isPartitionTable(const uint8_t* sector, uint64_t totalSectors) {
    if (!hasBootSignature(sector)) return false;
    for (int slot = 0; slot < 4; ++slot) {
        const TableEntry entry = tableEntry(sector, slot);
        // An empty slot is skipped here rather than ending the check, so a table whose only entry
        // is in slot 3 still counts.
        if (entry.type != 0 && entry.plausibleIndicator() && entry.insideDisk(totalSectors)) return true;
    }
    return false;
}

// Unlike isPartitionTable, this test ignores the entry's start and length; only the type and the
// boot indicator are checked.
bool hasProtectiveEntry(const uint8_t* sector) {
    if (!hasBootSignature(sector)) return false;
    for (int slot = 0; slot < 4; ++slot) {
        const TableEntry entry = tableEntry(sector, slot);
        if (entry.type == kProtectiveType && entry.plausibleIndicator()) return true;
    }
    return false;
}

// Sectors are 512 bytes, so 2048 make one MB: 4194304 sectors show as 2048 MB, and any remainder
// is dropped.
std::string megabytesText(uint64_t sectors) { return format("%lld   MB", static_cast<long long>(sectors / 2048)); }

struct TypeName {
    std::string name;
    std::string status;
};

// Only type 0x07 that is not exFAT advances ntfsCount, giving "found NTFS 1...", "found NTFS 2..."
// and so on. Type 0x01 returns an empty status, so the caller shows nothing.
TypeName primaryTypeName(uint8_t type, bool exfat, int& ntfsCount) {
    switch (type) {
        case 0x01: return {"FAT12", ""};
        case 0x04: case 0x06: case 0x0E: return {"FAT16", "found FAT 16..."};
        case 0x07:
            if (exfat) return {"FAT64", "found FAT64..."};
            return {"NTFS", format("found NTFS %d...", ++ntfsCount)};
        case 0x0B: case 0x0C: return {"FAT32", "found FAT 32..."};
        case 0x0F: return {"eXFAT", "found FAT 64..."};
        case 0x42: return {"NTFS", "NTFS..."};
        case 0x83: return {"extX", "found ext2..."};
        default: return {"Unknown", "found UNKNOWN..."};
    }
}

// Any other type falls back to the primary names with a throwaway counter, so logical partitions
// never advance ntfsCount_.
TypeName logicalTypeName(uint8_t type, bool exfat) {
    switch (type) {
        case 0x07: return exfat ? TypeName{"FAT64", "found FAT64..."} : TypeName{"NTFS", "found NTFS..."};
        case 0x42: return {"Unknown", "found UNKNOWN..."};
        case 0x83: return {"extX", "found extx..."};
        default: {
            int unused = 0;
            return primaryTypeName(type, false, unused);
        }
    }
}

}  // namespace

// A sector whose byte offset would not fit in int64_t is reported unreadable instead of
// overflowing.
bool Partition::readSector(const image::BlockDevice& reader, uint64_t sector, uint8_t* out) {
    if (sector > static_cast<uint64_t>(INT64_MAX) / image::kSectorSize) return false;
    return reader.readAt(static_cast<int64_t>(sector * image::kSectorSize), out, image::kSectorSize);
}

void Partition::identify(const image::BlockDevice& reader, VolumeEntry& volume) const {
    // What a volume holds is told by its content: a table's type or name may say nothing ("Linux
    // filesystem") or the wrong thing. A volume that matches no file system keeps its table's name.
    const uint64_t totalSectors = state_.totalSectors;
    if (volume.startSector < 0 || static_cast<uint64_t>(volume.startSector) >= totalSectors) return;
    const uint64_t start = static_cast<uint64_t>(volume.startSector);
    // A count of 0, which past-end entries carry, probes everything from the start to the disk's
    // end: start 100 on a 1000-sector disk probes 900 sectors.
    const uint64_t sectors =
        volume.sectorCount != 0 ? std::min(volume.sectorCount, totalSectors - start) : totalSectors - start;
    const image::DeviceSlice slice(reader, start * image::kSectorSize, sectors * image::kSectorSize);
    const fs::FileSystem found = fs::probeFileSystem(slice);
    // The listed name stays when probing finds nothing, or when fileSystemNamed already maps that
    // name to the file system found.
    if (found != fs::FileSystem::None && fs::fileSystemNamed(volume.fileSystem) != found)
        volume.fileSystem = std::string(fs::fileSystemName(found));
}

void Partition::append(std::vector<VolumeEntry>& records, std::string fileSystem, std::string sizeText,
                       int64_t startSector, uint64_t sectorCount, std::string name) {
    // The label is the entry's index at the time it is appended; appendLogicalVolumes renumbers
    // all labels once it has inserted its entries.
    VolumeEntry entry{std::move(fileSystem), format("%zu", records.size()), std::move(sizeText), startSector, sectorCount,
                      std::move(name)};
    // Outside a scan currentReader_ is null, and entries are stored exactly as given.
    if (currentReader_ != nullptr) identify(*currentReader_, entry);
    records.push_back(entry);
    // onFound receives the stored entry, after identify has run on it.
    if (onFound) onFound(records.back());
}

void Partition::scanTables(const image::BlockDevice& reader, std::vector<VolumeEntry>& records) {
    sink_.progressRange(0, kProgressEnd);
    currentReader_ = &reader;
    uint8_t first[1024];
    // 1024 bytes: the MBR, then the sector where a GPT header would sit, which walkForcedGpt reads
    // at offset 512.
    if (!reader.readAt(0, first, sizeof first)) {
        // A disk of a single sector can still hold a (tiny) volume there.
        if (readSector(reader, 0, first)) appendBareVolume(reader, records);
    } else if (gptDisk) {
        // gptDisk makes the GPT walk run even when sector 0 has no protective entry.
        walkForcedGpt(reader, first, records);
    } else if (const auto gpt = hasProtectiveEntry(first) ? readGptHeader(reader, state_.totalSectors) : std::nullopt) {
        walkGpt(reader, gpt->entriesLba, records);
    } else if (walkApplePartitionMap(reader, records)) {
        // Listed; a hybrid image's MBR describes the same disk again.
    } else if (isPartitionTable(first, state_.totalSectors)) {
        walkMbr(reader, first, records);
    } else if (!appendBareVolume(reader, records)) {
        // A whole disk made a physical volume carries no table either.
        if (readPhysicalVolume(reader))
            append(records, "LVM2", megabytesText(state_.totalSectors), 0, state_.totalSectors);
        else
            sink_.message(kNoPartitionTable);
    }
    // Runs on whatever was listed, even when nothing was, and replaces records with a renumbered
    // list.
    appendLogicalVolumes(reader, records);
    currentReader_ = nullptr;
    sink_.progressPosition(kProgressEnd);
}

bool Partition::appendBareVolume(const image::BlockDevice& reader, std::vector<VolumeEntry>& records) {
    const uint64_t totalSectors = state_.totalSectors;
    // An empty disk has no bare volume, which sends scanTables on to its LVM2 check.
    if (totalSectors == 0) return false;
    const image::DeviceSlice disk(reader, 0, totalSectors * image::kSectorSize);
    const fs::FileSystem found = fs::probeFileSystem(disk);
    if (found == fs::FileSystem::None) return false;
    append(records, std::string(fs::fileSystemName(found)), megabytesText(totalSectors), 0, totalSectors);
    return true;
}

bool Partition::walkApplePartitionMap(const image::BlockDevice& reader, std::vector<VolumeEntry>& records) {
    const auto partitions = readApplePartitionMap(reader, state_.totalSectors);
    if (!partitions) return false;
    for (const ApplePartition& partition : *partitions) {
        if (partition.type == "Apple_Free") continue;
        // Entries starting past the disk are still listed, with count 0 and a start clamped to fit
        // int64_t.
        if (partition.startSector >= state_.totalSectors) {
            append(records, partition.type, std::string(kPastDiskEnd),
                   static_cast<int64_t>(std::min<uint64_t>(partition.startSector, INT64_MAX)), 0, partition.name);
            continue;
        }
        append(records, partition.type, megabytesText(partition.sectorCount),
               static_cast<int64_t>(partition.startSector), partition.sectorCount, partition.name);
    }
    return true;
}

void Partition::walkMbr(const image::BlockDevice& reader, const uint8_t* mbr, std::vector<VolumeEntry>& records) {
    for (int slot = 0; slot < 4; ++slot) {
        const TableEntry entry = tableEntry(mbr, slot);
        // The first empty slot ends the table: if slot 1 is empty, a used slot 2 is never listed.
        if (entry.type == 0) return;
        if (!entry.plausibleIndicator()) continue;
        // The extended chain is walked, and any primary slots after the extended entry are not
        // listed.
        if (isExtended(entry.type)) {
            walkExtendedChain(reader, entry.firstSector, records);
            return;
        }
        const bool pastEnd = entry.firstSector >= state_.totalSectors;
        bool exfat = false;
        // Type 0x07 is shared by NTFS and exFAT, so the volume's boot sector decides between them.
        if (entry.type == 0x07 && !pastEnd) {
            uint8_t boot[512];
            exfat = readSector(reader, entry.firstSector, boot) && isExfatBootSector(std::span<const uint8_t, 512>(boot, 512));
        }
        const TypeName named = primaryTypeName(entry.type, exfat, ntfsCount_);
        if (!named.status.empty()) sink_.status(named.status);
        append(records, named.name,
               pastEnd ? std::string(kPastDiskEnd) : format("%lld   MB", static_cast<long long>(entry.sectorCount / 2048)),
               entry.firstSector, pastEnd ? 0 : entry.sectorCount);
    }
}

void Partition::walkExtendedChain(const image::BlockDevice& reader, uint64_t extendedBase,
                                  std::vector<VolumeEntry>& records) {
    std::set<uint64_t> visited;
    uint64_t recordOffset = 0;
    for (int count = 0; count < kMaxExtendedRecords; ++count) {
        // Each record's link is relative to the extended partition's first record, while its
        // entries are relative to the record itself. With base 2048 and link 10000, the record is
        // read at 12048, and an entry there with first sector 63 starts at 12111.
        const uint64_t recordSector = extendedBase + recordOffset;
        // A link outside the disk or back to a record already read ends the chain.
        if (recordSector >= state_.totalSectors || !visited.insert(recordSector).second) return;
        uint8_t record[512];
        if (!readSector(reader, recordSector, record) || !hasBootSignature(record)) return;
        std::optional<uint64_t> link;
        for (int slot = 0; slot < 4; ++slot) {
            const TableEntry entry = tableEntry(record, slot);
            if (entry.type == 0) break;
            if (!entry.plausibleIndicator()) continue;
            // The first extended entry becomes the link to the next record; slots after it in this
            // record are not read.
            if (isExtended(entry.type)) {
                link = entry.firstSector;
                break;
            }
            const uint64_t start = recordSector + entry.firstSector;
            const bool pastEnd = start >= state_.totalSectors;
            bool exfat = false;
            if (entry.type == 0x07 && !pastEnd) {
                uint8_t boot[512];
                exfat = readSector(reader, start, boot) && isExfatBootSector(std::span<const uint8_t, 512>(boot, 512));
            }
            const TypeName named = logicalTypeName(entry.type, exfat);
            if (!named.status.empty()) sink_.status(named.status);
            append(records, named.name,
                   pastEnd ? std::string(kPastDiskEnd) : format("%d   MB", static_cast<int>(entry.sectorCount / 2048)),
                   static_cast<int64_t>(start), pastEnd ? 0 : entry.sectorCount);
        }
        if (!link) return;
        recordOffset = *link;
    }
}

void Partition::walkForcedGpt(const image::BlockDevice& reader, const uint8_t* firstSectors,
                              std::vector<VolumeEntry>& records) {
    // A header whose CRC checks out (the backup when the primary is damaged); failing that, the
    // entries the primary's signature and entry LBA point at, as the box asks.
    if (const auto header = readGptHeader(reader, state_.totalSectors)) {
        walkGpt(reader, header->entriesLba, records);
        return;
    }
    // With no valid header and no signature at LBA 1, there are no entries to find.
    if (!hasGptSignature(firstSectors + 512)) {
        sink_.message(kNoPartitionTable);
        return;
    }
    const platform::ByteReader header(platform::asBytes(firstSectors + 512, 512));
    // Byte 72 of a GPT header holds the LBA where its partition entries start.
    walkGpt(reader, header.le64Or0(72), records);
}

void Partition::walkGpt(const image::BlockDevice& reader, uint64_t entriesLba, std::vector<VolumeEntry>& records) {
    // Entries starting past the disk list nothing.
    if (entriesLba >= state_.totalSectors) return;

    std::vector<uint8_t> entries(kGptEntriesRead * kGptEntryBytes);
    reader.readAt(static_cast<int64_t>(entriesLba * image::kSectorSize), entries.data(),
                  static_cast<uint32_t>(entries.size()));

    for (size_t k = 0; k < kGptEntriesTaken; ++k) {
        const uint8_t* raw = entries.data() + k * kGptEntryBytes;
        const platform::ByteReader entry(platform::asBytes(raw, kGptEntryBytes));
        const bool guidHas30 = raw[0] == 0x30 || raw[1] == 0x30 || raw[2] == 0x30 || raw[3] == 0x30;
        const uint64_t firstLba = entry.le64Or0(32);
        const uint64_t lastLba = entry.le64Or0(40);
        // An unused, all-zero entry has first LBA 0, so the walk ends at the first empty entry, as
        // it does at the first entry whose type begins with a 0x30 byte.
        if (guidHas30 || firstLba < 3) return;

        // The entry's name is 36 UTF-16LE units, from byte 56 to the end of the 128-byte entry.
        const std::string name = platform::utf16leToUtf8(raw + 56, 36);
        if (firstLba >= state_.totalSectors) {
            if (name != "Microsoft reserved partition")
                append(records, name, std::string(kPastDiskEnd), static_cast<int64_t>(std::min<uint64_t>(firstLba, INT64_MAX)),
                       0, name);
            continue;
        }
        uint8_t boot[512];
        // The boot sector is read before the reserved-name test; an unreadable sector in any other
        // entry ends the walk.
        const bool readable = readSector(reader, firstLba, boot);
        if (name == "Microsoft reserved partition") continue;
        if (!readable) return;

        const BootSectorFind find = classifyBootSector(std::span<const uint8_t, 512>(boot, 512), NtfsCheck::JumpOnly);
        if (find.kind != BootKind::None) {
            const std::string status = find.kind == BootKind::Ntfs ? findStatus(find.kind, ++ntfsCount_) : findStatus(find.kind, 0);
            sink_.status(status);
            // A FAT boot sector of a kind the scan does not name is listed by its GPT entry below.
            // A volume of any size is listed: one under 1 MiB shows as 0 MB and is read whole.
            if (find.kind != BootKind::FatUnknown) {
                const uint64_t megabytes = find.sizeBytes / kMegabyte;
                append(records, fileSystemName(find.kind),
                       find.kind == BootKind::Ntfs ? format("%lld   MB", static_cast<long long>(megabytes))
                                                   : format("%lld  MB", static_cast<long long>(megabytes)),
                       static_cast<int64_t>(firstLba), find.sizeBytes / image::kSectorSize, name);
                continue;
            }
        }
        // An HFS+ volume header sits 1024 bytes, or two sectors, into its volume.
        uint8_t volumeHeader[512];
        const bool hfs = readSector(reader, firstLba + 2, volumeHeader) &&
                         hfsPlusHeaderSize(std::span<const uint8_t, 512>(volumeHeader, 512)).has_value();
        // The size text uses the span, but the count adds 1: entry 2048 to 4095 gets count 2048,
        // span 2047 and size text "0", which has no MB suffix.
        const uint64_t span = lastLba > firstLba ? lastLba - firstLba : 0;
        // The last LBA is the entry's own last sector.
        append(records, hfs ? "HFS+" : name.empty() ? "Unknown" : name, format("%lld", static_cast<long long>(span / 2048)),
               static_cast<int64_t>(firstLba), lastLba >= firstLba ? lastLba - firstLba + 1 : 0, name);
    }
}

}  // namespace vdrec::volumes
