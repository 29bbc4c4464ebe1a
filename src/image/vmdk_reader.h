#pragma once
// VMDK: a text descriptor (embedded after a sparse extent's header, or a file of its own) lists the
// extents that make up the disk: hosted sparse extents ("KDMV" header, grain directory and grain
// tables, grains plain or deflate-compressed as streamOptimized disks store them), flat extents
// (raw data at an offset in a file) and zero extents. A delta link reads the grains it never wrote
// from its parent, named by parentFileNameHint and checked by its CID.

#include <span>
#include <unordered_map>

#include "image/mapped_reader.h"
#include "image/vmdk_descriptor.h"

namespace vdrec::image {

inline constexpr uint32_t kVmdkMagic = 0x564D444B;  // "KDMV" read little-endian
// The header's grain-directory offset when the directory follows the grains (streamOptimized): the
// header that counts is the footer near the end of the file.
inline constexpr uint64_t kVmdkDirectoryAtEnd = 0xFFFFFFFFFFFFFFFFull;

struct VmdkHeader {
    uint32_t magic = 0;
    uint32_t version = 0;
    uint32_t flags = 0;
    uint64_t capacity = 0;          // sectors
    uint64_t grainSize = 0;         // sectors
    uint64_t descriptorOffset = 0;  // sectors
    uint64_t descriptorSize = 0;    // sectors
    uint32_t grainTableEntries = 0;
    uint64_t redundantDirectoryOffset = 0;  // sectors
    uint64_t directoryOffset = 0;           // sectors
    uint16_t compressAlgorithm = 0;         // 0 none, 1 deflate

    bool usesRedundantTables() const { return (flags & 0x2) != 0; }
    bool compressedGrains() const { return (flags & 0x10000) != 0; }
};

VmdkHeader decodeVmdkHeader(std::span<const std::byte> bytes);

// The header's descriptor lies inside the disk: offset and size above 0 and below the capacity.
bool hasEmbeddedDescriptor(const VmdkHeader& header);

class VmdkReader final : public MappedReader {
public:
    using MappedReader::MappedReader;
    ~VmdkReader() override { stopDecodingAhead(); }

    bool openSource(const std::string& path, std::unique_ptr<platform::ByteSource> source) override;
    const VmdkHeader& header() const { return header_; }
    const VmdkDescriptor& descriptor() const { return descriptor_; }
    void describe(HeaderFacts& facts) const override;

private:
    struct Extent {
        enum class Kind { Sparse, Flat, Zero } kind = Kind::Zero;
        uint64_t firstSector = 0;  // in the disk
        uint64_t sectors = 0;
        uint32_t source = 0;      // index into files(): 0 is the opened file
        uint64_t flatOffset = 0;  // Flat: bytes into the file
        // Sparse: the extent's own header (the footer's, for a directory at the end) and directory.
        VmdkHeader header;
        uint64_t sectorsPerTable = 0;
        std::vector<uint32_t> directory;
    };

    Run locate(uint64_t position) const override;
    uint64_t diskBytes() const override { return state_.totalSectors * kSectorSize; }
    uint64_t size() const override { return extents_.empty() ? 0 : diskBytes(); }
    bool decodeUnit(const Run& run, DecodedBytes& out) const override;
    platform::ByteSource* runSource(uint32_t source) const override;

    bool openExtents(const std::string& path, bool embedded);
    bool loadSparse(Extent& extent, const std::string& name);
    bool openParent();
    // The grain table `directoryIndex` of extent `extentIndex`; nullptr when it lies outside its
    // file.
    const std::vector<uint32_t>* grainTable(uint32_t extentIndex, uint64_t directoryIndex) const;

    VmdkHeader header_;
    VmdkDescriptor descriptor_;
    std::vector<Extent> extents_;
    // Extent files beyond the opened one; files()[k] is extentFiles_[k - 1].
    std::vector<std::unique_ptr<platform::ByteSource>> extentFiles_;
    // Grain tables already read, by extent and directory index; bounded by kTableCacheBytes.
    mutable std::unordered_map<uint64_t, std::vector<uint32_t>> tables_;
    mutable uint64_t cachedBytes_ = 0;
};

}  // namespace vdrec::image
