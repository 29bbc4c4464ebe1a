#pragma once
// CRC-32 with the reflected polynomial 0xEDB88320, as ZIP, 7z and GPT headers use it, and
// CRC-32C (Castagnoli, 0x82F63B78), as VHDX and the ext4 journal use it.

#include <cstdint>

#include "platform/byte_reader.h"

namespace vdrec::platform {

// The finished CRC of `bytes`, continuing from the finished CRC `crc` of earlier bytes.
uint32_t crc32(Bytes bytes, uint32_t crc = 0);
// The bare register update with no inversion before or after, for formats that seed it
// themselves (LVM2 starts from 0xF597A6CF and stores the register as it is).
uint32_t crc32Register(Bytes bytes, uint32_t state);

// CRC-32C of `bytes`, inverted before and after.
uint32_t crc32c(Bytes bytes);
// The bare CRC-32C register update: the ext4 journal chains it from a seed without inversion.
uint32_t crc32cRegister(Bytes bytes, uint32_t state);

// The bare MSB-first CRC-32 register update (polynomial 0x04C11DB7, no reflection or inversion),
// as the ext3 journal's version 1 commit checksum chains it from 0xFFFFFFFF.
uint32_t crc32BigEndianRegister(Bytes bytes, uint32_t state);

}  // namespace vdrec::platform
