// XFS in the registry: its probe, the standard scan from the superblock through the inode
// B-trees and directories, and the deep scan from any superblock copy through every inode block.

#include <algorithm>
#include <vector>

#include "fs/parser_scanner.h"
#include "fs/xfs/superblock.h"
#include "fs/xfs/xfs_adapter.h"
#include "fs/xfs/xfs_file_system.h"
#include "fs/xfs/xfs_volume.h"
#include "platform/text_format.h"

namespace vdrec::fs::xfs {

namespace {

bool probe(const image::BlockDevice& volume) {
    std::vector<std::byte> bytes(kMaxSectorBytes);
    // A v5 superblock's CRC covers its whole sector; a short volume still gives its first one.
    for (uint64_t length = kMaxSectorBytes; length >= image::kSectorSize; length /= 2)
        if (volume.readAt(0, bytes.data(), length))
            return decodeSuperblock(platform::Bytes(bytes.data(), length)).has_value();
    return false;
}

class XfsScanner final : public ParserScanner<XfsVolume, XfsAdapter> {
public:
    XfsScanner(const ScanTarget& target, platform::UiSink& sink) : ParserScanner(target, sink) {}

    // XFS has no advanced mode: nothing to anchor.
    size_t findAnchors(int) override { return 0; }
    std::vector<AnchorInfo> anchors() const override { return {}; }

    bool run(ScanMode mode, const AdvancedChoice&, ScanResults& results) override {
        parser_.stopRequested = false;
        parser_.attachVolume(target_.volume, target_.volumeBytes);
        const bool deep = mode == ScanMode::Deep;
        // Deep mode reads on without the primary superblock, from an AG's copy.
        if (!parser_.readSuperblock() && !(deep && parser_.findSuperblockCopy(deepScanBytes()))) {
            sink_.message(notThisFileSystemMessage(FileSystem::Xfs));
            return false;
        }
        // Files on a device the image does not hold would be listed without their data.
        if (const std::string reason = parser_.unreadableReason(); !reason.empty()) {
            sink_.message(reason);
            return false;
        }
        if (deep)
            parser_.scanForInodes();
        else
            parser_.readInodes();
        parser_.readDirectories();
        parser_.linkRecords();
        sink_.status("filling root entries in  tree....");
        results.buildTopLevel();
        results.afterScan();
        sink_.status(kScanDone);
        // Skipped metadata may hide files: saying so beats a listing that looks whole.
        if (parser_.damagedCount() != 0)
            sink_.message(platform::format(
                "%lld XFS metadata blocks or inodes failed their checks; what they hold is not listed.",
                static_cast<long long>(parser_.damagedCount())));
        sink_.message(kScanDone);
        return true;
    }

private:
    // The listed size may be rounded down to whole megabytes: the search for a superblock copy
    // reaches one megabyte further, never past the disk.
    uint64_t deepScanBytes() const {
        if (target_.volumeBytes == 0) return target_.bytesToDiskEnd;
        const uint64_t bytes =
            target_.volumeBytes > UINT64_MAX - (1u << 20) ? UINT64_MAX : target_.volumeBytes + (1u << 20);
        return std::min(bytes, target_.bytesToDiskEnd);
    }
};

std::unique_ptr<Scanner> makeScanner(const ScanTarget& target, platform::UiSink& sink) {
    return std::make_unique<XfsScanner>(target, sink);
}

}  // namespace

const FileSystemType& xfsFileSystem() {
    static const FileSystemType type{FileSystem::Xfs, probe, makeScanner, nullptr};
    return type;
}

}  // namespace vdrec::fs::xfs
