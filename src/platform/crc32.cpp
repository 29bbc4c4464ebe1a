#include "platform/crc32.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace vdrec::platform {

namespace {

constexpr std::array<uint32_t, 256> makeTable(uint32_t polynomial) {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? polynomial ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kTable = makeTable(0xEDB88320u);
constexpr std::array<uint32_t, 256> kTableC = makeTable(0x82F63B78u);

// MSB-first table of 0x04C11DB7, the kernel's crc32_be.
constexpr std::array<uint32_t, 256> makeTableBigEndian() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n << 24;
        for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
        table[n] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kTableBigEndian = makeTableBigEndian();

uint32_t crc32cTable(Bytes bytes, uint32_t state) {
    for (std::byte b : bytes) state = kTableC[(state ^ static_cast<uint8_t>(b)) & 0xFF] ^ (state >> 8);
    return state;
}

#if defined(__x86_64__)
// The journal checks a checksum per logged block: tens of MiB per scan, worth the CPU's own CRC-32C.
__attribute__((target("sse4.2"))) uint32_t crc32cHardware(Bytes bytes, uint32_t state) {
    const std::byte* at = bytes.data();
    size_t left = bytes.size();
    uint64_t wide = state;
    while (left >= 8) {
        uint64_t word;
        std::memcpy(&word, at, 8);
        wide = _mm_crc32_u64(wide, word);
        at += 8;
        left -= 8;
    }
    state = static_cast<uint32_t>(wide);
    for (; left > 0; --left, ++at) state = _mm_crc32_u8(state, static_cast<uint8_t>(*at));
    return state;
}

const bool kHardwareCrc32c = __builtin_cpu_supports("sse4.2");
#endif

}  // namespace

uint32_t crc32Register(Bytes bytes, uint32_t state) {
    for (std::byte b : bytes) state = kTable[(state ^ static_cast<uint8_t>(b)) & 0xFF] ^ (state >> 8);
    return state;
}

uint32_t crc32(Bytes bytes, uint32_t crc) { return ~crc32Register(bytes, ~crc); }

uint32_t crc32cRegister(Bytes bytes, uint32_t state) {
#if defined(__x86_64__)
    if (kHardwareCrc32c) return crc32cHardware(bytes, state);
#endif
    return crc32cTable(bytes, state);
}

uint32_t crc32BigEndianRegister(Bytes bytes, uint32_t state) {
    for (std::byte b : bytes) state = (state << 8) ^ kTableBigEndian[((state >> 24) ^ static_cast<uint8_t>(b)) & 0xFF];
    return state;
}

uint32_t crc32c(Bytes bytes) { return ~crc32cRegister(bytes, 0xFFFFFFFFu); }

}  // namespace vdrec::platform
