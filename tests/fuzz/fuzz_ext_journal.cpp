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
    std::vector<std::byte> scratch;
    // Blocks handed over during the walk are whole, of the volume, and check as copies do.
    const auto log = vdrec::fs::ext::readJournalLog(
        *superblock, volumeBlocks, read, nullptr,
        [&](const vdrec::fs::ext::JournalCopy& claim, vdrec::platform::Bytes logged) {
            vdrec::platform::Bytes bytes;
            if (claim.block >= volumeBlocks || logged.size() != kBlockBytes) __builtin_trap();
            if (vdrec::fs::ext::checkJournalCopy(*superblock, claim, logged, scratch, bytes) ==
                    vdrec::fs::ext::CopyRead::Ok &&
                bytes.size() != kBlockBytes)
                __builtin_trap();
        });
    std::vector<size_t> all;
    for (size_t k = 0; k < log.copies.size(); ++k) {
        const auto& copy = log.copies[k];
        if (copy.block >= volumeBlocks) __builtin_trap();
        if (k > 0 && log.copies[k - 1].block > copy.block) __builtin_trap();
        all.push_back(k);
        vdrec::platform::Bytes bytes;
        if (vdrec::fs::ext::readJournalCopy(*superblock, copy, read, scratch, bytes) == vdrec::fs::ext::CopyRead::Ok &&
            bytes.size() != kBlockBytes)
            __builtin_trap();
    }
    // Read together in log order, each copy is handed over once, with what it reads alone.
    size_t visited = 0;
    vdrec::fs::ext::visitJournalCopies(
        *superblock, log, all, read, [&](size_t k, vdrec::fs::ext::CopyRead result, vdrec::platform::Bytes bytes) {
            ++visited;
            vdrec::platform::Bytes alone;
            if (k >= log.copies.size() ||
                vdrec::fs::ext::readJournalCopy(*superblock, log.copies[k], read, scratch, alone) != result ||
                (result == vdrec::fs::ext::CopyRead::Ok &&
                 !std::equal(bytes.begin(), bytes.end(), alone.begin(), alone.end())))
                __builtin_trap();
        });
    if (visited != all.size()) __builtin_trap();
    return 0;
}
