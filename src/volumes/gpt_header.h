#pragma once
// The GPT header, checked by its CRC: a disk behind a protective MBR is read from it without
// being told it is a GPT disk, and a damaged primary header gives way to the backup at the disk's
// last sector.

#include <cstdint>
#include <optional>

#include "image/block_device.h"
#include "platform/byte_reader.h"

namespace vdrec::volumes {

struct GptHeader {
    uint64_t myLba = 0;
    uint64_t alternateLba = 0;
    uint64_t entriesLba = 0;
    uint32_t entryCount = 0;
    uint32_t entryBytes = 0;
    uint32_t entriesCrc = 0;
};

// nullopt unless `sector` holds "EFI PART" with a sane header size and a matching header CRC,
// and names itself as lying at `lba`.
std::optional<GptHeader> decodeGptHeader(platform::Bytes sector, uint64_t lba);

// The primary header at sector 1 when it and its entry array check out, else the backup at the
// disk's last sector when that does; nullopt when neither.
std::optional<GptHeader> readGptHeader(const image::BlockDevice& disk, uint64_t totalSectors);

}  // namespace vdrec::volumes
