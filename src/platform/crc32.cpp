#include "platform/crc32.h"

#include <array>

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

}  // namespace

uint32_t crc32Register(Bytes bytes, uint32_t state) {
    for (std::byte b : bytes) state = kTable[(state ^ static_cast<uint8_t>(b)) & 0xFF] ^ (state >> 8);
    return state;
}

uint32_t crc32(Bytes bytes, uint32_t crc) { return ~crc32Register(bytes, ~crc); }

uint32_t crc32cRegister(Bytes bytes, uint32_t state) {
    for (std::byte b : bytes) state = kTableC[(state ^ static_cast<uint8_t>(b)) & 0xFF] ^ (state >> 8);
    return state;
}

uint32_t crc32c(Bytes bytes) { return ~crc32cRegister(bytes, 0xFFFFFFFFu); }

}  // namespace vdrec::platform
