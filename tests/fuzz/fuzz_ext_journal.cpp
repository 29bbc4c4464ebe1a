// The ext journal's log walk on arbitrary bytes: the input is the journal itself, its superblock
// in the first 1 KiB block, its log in the blocks after it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fs/ext/journal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr uint64_t kBlockBytes = 1024;
    const auto* bytes = reinterpret_cast<const std::byte*>(data);
    auto superblock = vdrec::fs::ext::decodeJournalSuperblock(vdrec::platform::Bytes(bytes, size), kBlockBytes);
    if (!superblock) return 0;
    const uint64_t held = size / kBlockBytes;
    // The volume's bound on block numbers, taken from the input so that both sides get explored.
    const uint64_t volumeBlocks = held * 4;
    const vdrec::fs::ext::JournalRangeReader read = [&](uint64_t first, uint64_t count, std::byte* into) {
        if (first >= held || count > held - first) return false;
        std::memcpy(into, bytes + first * kBlockBytes, count * kBlockBytes);
        return true;
    };
    const auto log = vdrec::fs::ext::readJournalLog(*superblock, volumeBlocks, read);
    std::vector<std::byte> scratch;
    for (const auto& [fsBlock, copies] : log.copies) {
        if (fsBlock >= volumeBlocks) __builtin_trap();
        for (const auto& copy : copies) {
            vdrec::platform::Bytes bytes;
            if (vdrec::fs::ext::readJournalCopy(*superblock, log, copy, read, scratch, bytes) ==
                    vdrec::fs::ext::CopyRead::Ok &&
                bytes.size() != kBlockBytes)
                __builtin_trap();
        }
    }
    return 0;
}
