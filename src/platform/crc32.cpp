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
// The product of two polynomials modulo CRC-32C's, in the reflected order the register keeps.
uint32_t multiplyModC(uint32_t a, uint32_t b) {
    uint32_t product = 0;
    for (uint32_t bit = 1u << 31; bit != 0; bit >>= 1) {
        if ((a & bit) != 0) product ^= b;
        b = (b & 1) != 0 ? (b >> 1) ^ 0x82F63B78u : b >> 1;
    }
    return product;
}

__attribute__((target("sse4.2"))) uint64_t crc32cWords(const std::byte* at, size_t words, uint64_t state) {
    for (size_t k = 0; k < words; ++k, at += 8) {
        uint64_t word;
        std::memcpy(&word, at, 8);
        state = _mm_crc32_u64(state, word);
    }
    return state;
}

// Each CRC instruction waits for the one before it, but three independent registers keep the
// unit busy: a long buffer is taken as three lanes, joined by shifting the earlier ones past the
// later (a register run over n zero bytes is the register times x^8n).
__attribute__((target("sse4.2"))) uint32_t crc32cHardware(Bytes bytes, uint32_t state) {
    const std::byte* at = bytes.data();
    size_t left = bytes.size();
    constexpr size_t kLaneMinimum = 64;
    if (left >= 3 * kLaneMinimum) {
        const size_t lane = left / 24 * 8;
        // x^(8 × lane), for the lane length last used: blocks of one size come in runs.
        thread_local size_t shiftLane = 0;
        thread_local uint32_t shift = 0;
        if (shiftLane != lane) {
            uint64_t power = 0x80000000u;  // the polynomial 1
            for (size_t k = 0; k < lane / 8; ++k) power = _mm_crc32_u64(power, 0);
            shift = static_cast<uint32_t>(power);
            shiftLane = lane;
        }
        uint64_t a = state, b = 0, c = 0;
        for (size_t k = 0; k < lane; k += 8) {
            uint64_t wa, wb, wc;
            std::memcpy(&wa, at + k, 8);
            std::memcpy(&wb, at + lane + k, 8);
            std::memcpy(&wc, at + 2 * lane + k, 8);
            a = _mm_crc32_u64(a, wa);
            b = _mm_crc32_u64(b, wb);
            c = _mm_crc32_u64(c, wc);
        }
        state = multiplyModC(shift, multiplyModC(shift, static_cast<uint32_t>(a)) ^ static_cast<uint32_t>(b)) ^
                static_cast<uint32_t>(c);
        at += 3 * lane;
        left -= 3 * lane;
    }
    uint64_t wide = crc32cWords(at, left / 8, state);
    at += left / 8 * 8;
    left %= 8;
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
