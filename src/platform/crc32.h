#pragma once
// CRC-32 with the reflected polynomial 0xEDB88320, as ZIP, 7z and GPT headers use it.

#include <cstdint>

#include "platform/byte_reader.h"

namespace vdrec::platform {

// The finished CRC of `bytes`, continuing from the finished CRC `crc` of earlier bytes.
uint32_t crc32(Bytes bytes, uint32_t crc = 0);
// The bare register update with no inversion before or after, for formats that seed it
// themselves (LVM2 starts from 0xF597A6CF and stores the register as it is).
uint32_t crc32Register(Bytes bytes, uint32_t state);

}  // namespace vdrec::platform
