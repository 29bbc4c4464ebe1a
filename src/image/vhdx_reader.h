#pragma once
// VHDX (Hyper-V): the current of two checksummed headers, a region table naming the BAT and the metadata
// region, metadata giving the block size, the logical sector size, the disk size and a differencing disk's
// parent locator, and a BAT whose entries give each block's state and place. A log that was not replayed is
// replayed in memory first. A differencing disk reads the sectors its sector bitmaps leave clear from its
// parent.

#include <unordered_map>

#include "image/mapped_reader.h"
#include "image/vhdx_format.h"

namespace vdrec::image {

class VhdxReader final : public MappedReader {
public:
    using MappedReader::MappedReader;

    bool openSource(const std::string& path, std::unique_ptr<platform::ByteSource> source) override;
    void describe(HeaderFacts& facts) const override;

    uint64_t blockBytes() const { return blockBytes_; }
    uint32_t logicalSectorBytes() const { return logicalSectorBytes_; }
    bool differencing() const { return hasParent_; }
    // Log entries replayed in memory when the image was opened.
    size_t replayedLogEntries() const { return replayedLogEntries_; }

private:
    Run locate(uint64_t position) const override;
    uint64_t size() const override { return virtualBytes_; }
    uint64_t diskBytes() const override { return state_.totalSectors * kSectorSize; }

    // "PATH is a VHDX image that vdrec cannot read: WHY."
    bool refuseVhdx(const std::string& why);
    bool readMetadata(const VhdxRegion& region);
    bool readBat(const VhdxRegion& region);
    bool openParent();
    // The 1 MiB sector bitmap block of chunk `chunk`, read once and kept (called under the locate lock);
    // nullptr when the BAT does not place it.
    const std::vector<uint8_t>* sectorBitmap(uint64_t chunk) const;

    std::string path_;
    VhdxHeader header_;
    uint64_t blockBytes_ = 0;
    uint32_t logicalSectorBytes_ = 0;
    uint64_t virtualBytes_ = 0;
    bool hasParent_ = false;
    bool leaveBlocksAllocated_ = false;
    std::vector<std::pair<std::string, std::string>> parentLocator_;
    uint64_t chunkRatio_ = 0;
    uint64_t dataBlocks_ = 0;
    std::vector<uint64_t> bat_;
    size_t replayedLogEntries_ = 0;
    mutable std::unordered_map<uint64_t, std::vector<uint8_t>> bitmaps_;
};

// The current header of the VHDX file `source`: of the two intact ones, the one with the higher sequence
// number. nullopt when neither is intact.
std::optional<VhdxHeader> currentVhdxHeader(platform::ByteSource& source);

}  // namespace vdrec::image
