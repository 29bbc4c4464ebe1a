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
    const auto read = [&](uint64_t first, uint64_t count, std::vector<std::byte>& into) {
        if (first >= held || count > held - first) return false;
        into.assign(bytes + first * kBlockBytes, bytes + (first + count) * kBlockBytes);
        return true;
    };
    const auto log = vdrec::fs::ext::readJournalLog(*superblock, volumeBlocks, read);
    std::vector<std::byte> block;
    for (const auto& [fsBlock, copies] : log.copies) {
        if (fsBlock >= volumeBlocks) __builtin_trap();
        for (const auto& copy : copies) {
            if (!read(copy.logBlock, 1, block)) continue;
            if (copy.escaped) vdrec::fs::ext::unescapeJournalCopy(block);
        }
    }
    return 0;
}
