#pragma once
// Parallels disks. An expanding disk (.hdd/.hds) is a header ("WithoutFreeSpace" or
// "WithouFreSpacExt"), a block allocation table and clusters of data; a plain disk is raw data in
// .hds files that a DiskDescriptor.xml lists. Either file opens the disk: the XML reads the
// storages it lists in order, a .hds alone reads as what it holds.

#include <optional>
#include <span>

#include "image/mapped_reader.h"

namespace vdrec::image {

struct ParallelsHeader {
    bool clusterOffsets = false;  // "WithouFreSpacExt": table entries count clusters, else sectors
    uint32_t version = 0;
    uint32_t heads = 0;
    uint32_t cylinders = 0;
    uint32_t clusterSectors = 0;  // "tracks"
    uint32_t tableEntries = 0;
    uint64_t diskSectors = 0;
    uint32_t inUse = 0;
    uint32_t dataOffset = 0;  // sectors
    uint32_t flags = 0;
};

// nullopt when the bytes do not start with either signature.
std::optional<ParallelsHeader> decodeParallelsHeader(std::span<const std::byte> bytes);

class ParallelsReader final : public MappedReader {
public:
    using MappedReader::MappedReader;

    bool openSource(const std::string& path, std::unique_ptr<platform::ByteSource> source) override;
    void describe(HeaderFacts& facts) const override;

private:
    // One file of the disk: an expanding image with its table, or plain data.
    struct Storage {
        uint64_t firstSector = 0;  // in the disk
        uint64_t sectors = 0;
        uint32_t source = 0;  // 0: the opened file; k: storageFiles_[k - 1]
        std::optional<ParallelsHeader> header;
        std::vector<uint32_t> table;
    };

    Run locate(uint64_t position) const override;
    uint64_t diskBytes() const override { return state_.totalSectors * kSectorSize; }
    uint64_t size() const override { return storages_.empty() ? 0 : diskBytes(); }
    platform::ByteSource* runSource(uint32_t source) const override;

    bool openExpanding(Storage& storage, const std::string& name);
    bool openDescriptor(const std::string& path, const std::string& text);

    std::vector<Storage> storages_;
    std::vector<std::unique_ptr<platform::ByteSource>> storageFiles_;
};

}  // namespace vdrec::image
