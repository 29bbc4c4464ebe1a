// ext2/3/4 in the registry: its probe, and the standard scan from the superblock through the
// directories.

#include <algorithm>
#include <vector>

#include "fs/ext/ext_adapter.h"
#include "fs/ext/ext_file_system.h"
#include "fs/ext/ext_volume.h"
#include "fs/ext/superblock.h"
#include "fs/parser_scanner.h"

namespace vdrec::fs::ext {

namespace {

bool probe(const image::BlockDevice& volume) {
    std::vector<std::byte> bytes(kSuperblockBytes);
    if (!volume.readAt(kSuperblockBytes, bytes.data(), bytes.size())) return false;
    return decodeSuperblock(platform::Bytes(bytes.data(), bytes.size())).has_value();
}

class ExtScanner final : public ParserScanner<ExtVolume, ExtAdapter> {
public:
    ExtScanner(const ScanTarget& target, platform::UiSink& sink) : ParserScanner(target, sink) {}

    // ext has no advanced mode: nothing to anchor.
    size_t findAnchors(int) override { return 0; }
    std::vector<AnchorInfo> anchors() const override { return {}; }

    bool run(ScanMode, const AdvancedChoice& choice, ScanResults& results) override {
        parser_.stopRequested = false;
        parser_.attachVolume(target_.volume, target_.volumeBytes);
        // No superblock (nor a backup of one) or no group descriptors: the volume holds no ext
        // file system that can be read, and an empty listing would say it holds nothing.
        if (parser_.volumeBytes() == 0 || !parser_.findSuperblock() || !parser_.loadGroupDescriptors()) {
            sink_.message(notThisFileSystemMessage(FileSystem::Ext));
            return false;
        }
        // The journal holds older copies of removed files' inodes and folders only; its log is tens of MiB.
        // The folders need nothing of it: they are read while its thread still works.
        if (!choice.liveFilesOnly) parser_.startJournal();
        parser_.readInodeTables();
        parser_.readDirectories();
        parser_.finishJournal();
        parser_.recoverRemovedInodes();
        parser_.nameRecoveredInodes();
        parser_.finishWithJournal();
        parser_.keepNamedRecords();
        parser_.linkRecords();
        sink_.status("filling root entries in  tree....");
        results.buildTopLevel();
        results.afterScan();
        sink_.status(kScanDone);
        sink_.message(kScanDone);
        return true;
    }

    // Blocks each group's block bitmap marks free. A group whose bitmap was never written holds
    // no block of this file system but its metadata: the rest is free, and on a volume made over an
    // older one that is where the old data lies.
    std::optional<std::vector<VolumeExtent>> freeSpace() override {
        const std::optional<Superblock>& superblock = parser_.superblock();
        const std::vector<GroupDescriptor>& groups = parser_.groups();
        if (!superblock || groups.empty() || superblock->blocksPerGroup == 0) return std::nullopt;
        const uint64_t blockBytes = superblock->blockBytes;
        const std::vector<BlockRun> metadata = metadataRuns(*superblock, groups);
        uint64_t longest = 1;
        for (const BlockRun& run : metadata) longest = std::max(longest, run.count);
        std::vector<uint8_t> bits(blockBytes);
        FreeSpaceBuilder free;
        for (uint64_t g = 0; g < groups.size(); ++g) {
            const uint64_t first = superblock->firstDataBlock + g * superblock->blocksPerGroup;
            if (first >= superblock->blocksCount) break;
            const uint64_t count = std::min(superblock->blocksPerGroup, superblock->blocksCount - first);
            if (count > blockBytes * 8) return std::nullopt;
            if (groups[g].blocksUninitialised) {
                std::fill(bits.begin(), bits.end(), uint8_t{0});
                markUsed(bits, first, count, metadata, longest);
                // Backup superblocks and descriptor tables carry no file: carving reads them as
                // it reads any free block, so they need not be told apart here.
            } else {
                const uint64_t bitmap = groups[g].blockBitmap;
                if (bitmap == 0 || bitmap >= superblock->blocksCount) return std::nullopt;
                if (!target_.volume.readAt(bitmap * blockBytes, bits.data(), bits.size())) return std::nullopt;
            }
            free.addBitmap(bits.data(), count, first * blockBytes, blockBytes);
        }
        return free.take();
    }

private:
    struct BlockRun {
        uint64_t first = 0;
        uint64_t count = 0;
    };

    // The bitmaps and inode tables of every group, wherever flexible groups put them.
    static std::vector<BlockRun> metadataRuns(const Superblock& superblock,
                                              const std::vector<GroupDescriptor>& groups) {
        const uint64_t tableBlocks =
            superblock.blockBytes == 0
                ? 0
                : (superblock.inodesPerGroup * superblock.inodeBytes + superblock.blockBytes - 1) /
                      superblock.blockBytes;
        std::vector<BlockRun> runs;
        runs.reserve(groups.size() * 3);
        for (const GroupDescriptor& group : groups) {
            runs.push_back({group.blockBitmap, 1});
            runs.push_back({group.inodeBitmap, 1});
            runs.push_back({group.inodeTable, tableBlocks});
        }
        std::sort(runs.begin(), runs.end(), [](const BlockRun& a, const BlockRun& b) { return a.first < b.first; });
        return runs;
    }

    // `runs` sorted by first block: only those that can reach the group are looked at, so a volume
    // of many never-written groups costs no more than one pass over its descriptors.
    static void markUsed(std::vector<uint8_t>& bits, uint64_t first, uint64_t count, const std::vector<BlockRun>& runs,
                         uint64_t longest) {
        const uint64_t from = first > longest ? first - longest : 0;
        auto run = std::lower_bound(runs.begin(), runs.end(), from,
                                    [](const BlockRun& r, uint64_t block) { return r.first < block; });
        for (; run != runs.end() && run->first < first + count; ++run) {
            if (run->count == 0 || run->first + run->count <= first) continue;
            const uint64_t begin = std::max(run->first, first) - first;
            const uint64_t end = std::min(run->first + run->count, first + count) - first;
            for (uint64_t block = begin; block < end; ++block)
                bits[block / 8] |= static_cast<uint8_t>(1u << (block % 8));
        }
    }
};

std::unique_ptr<Scanner> makeScanner(const ScanTarget& target, platform::UiSink& sink) {
    return std::make_unique<ExtScanner>(target, sink);
}

}  // namespace

const FileSystemType& extFileSystem() {
    static const FileSystemType type{FileSystem::Ext, probe, makeScanner, nullptr};
    return type;
}

}  // namespace vdrec::fs::ext
