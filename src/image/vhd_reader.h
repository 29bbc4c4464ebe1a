#pragma once
// Dynamic and differencing VHD: a footer copy at offset 0, the dynamic header where the footer says (512 in
// practice), the block allocation table where the header says (1536 from qemu, 0x2000 from Windows), and
// blocks of the header's size each preceded by a sector bitmap. The reader is meant for damaged images too: a
// header without its cookie falls back to that fresh layout, and the user may override the disk size and the
// table length. A differencing disk reads the sectors its bitmaps leave clear from its parent, found through
// the parent locators.

#include <unordered_map>

#include "image/mapped_reader.h"
#include "image/vhd_format.h"

namespace vdrec::image {

inline constexpr uint64_t kVhdTableOffset = 1536;
inline constexpr uint64_t kVhdBlockBytes = 2 * 1024 * 1024;
inline constexpr uint32_t kVhdUnallocated = 0xFFFFFFFF;

class VhdReader final : public MappedReader {
public:
    using MappedReader::MappedReader;

    bool openSource(const std::string& path, std::unique_ptr<platform::ByteSource> source) override;

    uint64_t blockBytes() const { return blockBytes_; }
    uint64_t tableOffset() const { return tableOffset_; }
    bool differencing() const { return differencing_; }

private:
    Run locate(uint64_t position) const override;
    // What reads can reach: every block the table lists.
    uint64_t size() const override { return blockMap.size() * blockBytes_; }
    uint64_t diskBytes() const override;
    bool openParent();
    // The sector bitmap of an allocated block, read once and kept (called under the locate lock).
    const std::vector<uint8_t>& sectorBitmap(uint64_t block) const;

    VhdFooter footer_;
    VhdDynamicHeader header_;
    uint64_t blockBytes_ = kVhdBlockBytes;
    uint64_t bitmapBytes_ = kSectorSize;
    uint64_t tableOffset_ = kVhdTableOffset;
    bool differencing_ = false;
    mutable std::unordered_map<uint64_t, std::vector<uint8_t>> bitmaps_;
};

// True when `path` ends in `extension`, without regard to case.
bool hasExtension(const std::string& path, std::string_view extension);

}  // namespace vdrec::image
