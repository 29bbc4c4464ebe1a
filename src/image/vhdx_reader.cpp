/*
 * Opens a VHDX image for MappedReader and maps virtual positions to runs in the file. openSource
 * picks the current header and replays a log the header names over the source. It then finds the
 * BAT and metadata regions in the first intact region table; readMetadata sets the sizes and
 * flags, readBat loads and checks the BAT, and a differencing disk opens its parent. locate turns
 * each position into a stored, zero or parent run, reading sector bitmaps through sectorBitmap's
 * small cache for partly present blocks. readBat depends on the sizes readMetadata sets, so the
 * order is fixed.
 */
#include "image/vhdx_reader.h"

#include <algorithm>
#include <bit>
#include <filesystem>

#include "image/disk_chain.h"
#include "image/header_facts.h"
#include "image/vhdx_log.h"
#include "image/wizard_state.h"
#include "platform/byte_reader.h"
#include "platform/text_format.h"

namespace vdrec::image {

namespace {

constexpr uint64_t kMaxVirtualBytes = uint64_t{64} << 40;  // the format's limit, 64 TiB
constexpr uint64_t kMetadataTableBytes = 64 * 1024;
// Upper bound on the parent locator item; every other known item is read up to 16 bytes.
constexpr uint32_t kMaxLocatorBytes = 64 * 1024;
// One bitmap block covers a whole chunk, chunkRatio_ payload blocks.
constexpr uint64_t kSectorBitmapBytes = kVhdxMegabyte;
// Sector bitmap blocks kept in memory (1 MiB each).
constexpr size_t kCachedBitmaps = 16;

// The block state lives in an entry's low 3 bits.
uint8_t stateOf(uint64_t entry) { return static_cast<uint8_t>(entry & 7); }
// The place is in bits 20 and up, in kVhdxMegabyte units: entry 0x00300006 is state 6 at 3 ×
// kVhdxMegabyte.
uint64_t offsetOf(uint64_t entry) { return (entry >> 20) * kVhdxMegabyte; }

// Forward slashes let std::filesystem on any platform split off the file name.
std::string windowsPath(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// First match wins; a missing key and an empty value both give an empty string.
std::string lookup(const std::vector<std::pair<std::string, std::string>>& entries, std::string_view key) {
    for (const auto& [name, value] : entries)
        if (name == key) return value;
    return {};
}

}  // namespace

// A header that cannot be read in full or fails to decode is skipped; on equal sequence numbers
// the header at the first offset stays.
std::optional<VhdxHeader> currentVhdxHeader(platform::ByteSource& source) {
    std::optional<VhdxHeader> current;
    for (const uint64_t offset : kVhdxHeaderOffsets) {
        std::vector<uint8_t> raw(kVhdxHeaderBytes);
        if (platform::readFully(source, offset, raw.data(), raw.size()) != static_cast<int64_t>(raw.size())) continue;
        auto header = decodeVhdxHeader(platform::asBytes(raw.data(), raw.size()));
        if (header && (!current || header->sequenceNumber > current->sequenceNumber)) current = header;
    }
    return current;
}

bool VhdxReader::refuseVhdx(const std::string& why) {
    return refuse(platform::format("%s is a VHDX image that vdrec cannot read: %s.", path_.c_str(), why.c_str()));
}

bool VhdxReader::openSource(const std::string& path, std::unique_ptr<platform::ByteSource> source) {
    if (!source) {
        sink_.message("Invalid handle.");
        return false;
    }
    source_ = std::move(source);
    fileLength = static_cast<int64_t>(source_->length());
    path_ = path;

    const auto header = currentVhdxHeader(*source_);
    if (!header) return refuseVhdx("neither of its two headers is intact");
    header_ = *header;
    if (header_.version != 1)
        return refuseVhdx(platform::format("its header has version %u", unsigned{header_.version}));

    // A log left behind holds metadata writes the host may not have made in place: replayed in memory, the
    // file reads as the host sees it after replay.
    if (!isZeroGuid(header_.logGuid)) {
        // replay takes source_; on failure it is gone with the string, and the open is refused
        // anyway.
        auto replayed = VhdxReplayedFile::replay(std::move(source_), header_);
        if (auto* why = std::get_if<std::string>(&replayed)) return refuseVhdx(*why);
        auto& file = std::get<std::unique_ptr<VhdxReplayedFile>>(replayed);
        replayedLogEntries_ = file->entries();
        // From here every read, the region table, metadata and BAT included, sees the log's
        // writes.
        source_ = std::move(file);
    }

    std::optional<std::vector<VhdxRegion>> regions;
    // The first table that decodes is used; the two are not compared.
    for (const uint64_t offset : kVhdxRegionTableOffsets) {
        std::vector<uint8_t> raw(kVhdxRegionTableBytes);
        if (platform::readFully(*source_, offset, raw.data(), raw.size()) != static_cast<int64_t>(raw.size())) continue;
        if ((regions = decodeVhdxRegionTable(platform::asBytes(raw.data(), raw.size())))) break;
    }
    if (!regions) return refuseVhdx("neither of its two region tables is intact");
    const VhdxRegion* bat = nullptr;
    const VhdxRegion* metadata = nullptr;
    for (const VhdxRegion& region : *regions) {
        if (region.guid == kVhdxBatRegion) {
            bat = &region;
        } else if (region.guid == kVhdxMetadataRegion) {
            metadata = &region;
        } else if (region.required) {
            return refuseVhdx("it requires a region vdrec does not know, " + vhdxGuidText(region.guid));
        }
    }
    if (!bat || !metadata) return refuseVhdx("its region table names no BAT or no metadata region");
    // The offset is checked against the length before the subtraction, so the bound cannot wrap.
    for (const VhdxRegion* region : {bat, metadata})
        if (region->fileOffset > source_->length() || region->length > source_->length() - region->fileOffset)
            return refuseVhdx("a region lies outside the file");

    // Metadata first: readBat needs the block, sector and disk sizes it sets.
    if (!readMetadata(*metadata) || !readBat(*bat)) return false;
    state_.totalSectors = virtualBytes_ / kSectorSize;
    // A nonzero enteredDiskSize replaces the metadata's size only in totalSectors, which diskBytes
    // reports; size and locate keep using virtualBytes_.
    if (state_.enteredDiskSize != 0) state_.totalSectors = state_.enteredDiskSize / kSectorSize;
    if (hasParent_) return openParent();
    return true;
}

bool VhdxReader::readMetadata(const VhdxRegion& region) {
    std::vector<uint8_t> table(std::min<uint64_t>(kMetadataTableBytes, region.length));
    platform::readFully(*source_, region.fileOffset, table.data(), table.size());
    const auto items = decodeVhdxMetadataTable(platform::asBytes(table.data(), table.size()));
    if (!items) return refuseVhdx("its metadata table is damaged");

    // An item is read only if it is at most `most` bytes and lies within the region; the offset is
    // widened so the sum cannot wrap.
    const auto itemBytes = [&](const VhdxMetadataItem& item, uint64_t most) -> std::optional<std::vector<uint8_t>> {
        if (item.length > most || uint64_t{item.offset} + item.length > region.length) return std::nullopt;
        std::vector<uint8_t> bytes(item.length);
        if (platform::readFully(*source_, region.fileOffset + item.offset, bytes.data(), bytes.size()) !=
            static_cast<int64_t>(bytes.size()))
            return std::nullopt;
        return bytes;
    };
    bool haveParameters = false, haveSize = false, haveSectorSize = false;
    for (const VhdxMetadataItem& item : *items) {
        // The disk id and the physical sector size are known, so they are not refused, but they
        // are only bounds-checked and read.
        const bool known = item.itemId == kVhdxFileParameters || item.itemId == kVhdxVirtualDiskSize ||
                           item.itemId == kVhdxLogicalSectorSize || item.itemId == kVhdxParentLocator ||
                           item.itemId == kVhdxVirtualDiskId || item.itemId == kVhdxPhysicalSectorSize;
        if (!known) {
            if (item.required)
                return refuseVhdx("it requires a metadata item vdrec does not know, " + vhdxGuidText(item.itemId));
            continue;
        }
        const auto bytes = itemBytes(item, item.itemId == kVhdxParentLocator ? kMaxLocatorBytes : 16);
        if (!bytes) return refuseVhdx("a metadata item lies outside its region");
        const platform::ByteReader in(platform::asBytes(bytes->data(), bytes->size()));
        // Bit 0 of the flags word sets leaveBlocksAllocated_, bit 1 hasParent_. An item too short
        // to read leaves its have flag unset, so the disk is refused below.
        if (item.itemId == kVhdxFileParameters && in.has(0, 8)) {
            blockBytes_ = in.le32Or0(0);
            leaveBlocksAllocated_ = (in.le32Or0(4) & 1) != 0;
            hasParent_ = (in.le32Or0(4) & 2) != 0;
            haveParameters = true;
        } else if (item.itemId == kVhdxVirtualDiskSize && in.has(0, 8)) {
            virtualBytes_ = in.le64Or0(0);
            haveSize = true;
        } else if (item.itemId == kVhdxLogicalSectorSize && in.has(0, 4)) {
            logicalSectorBytes_ = in.le32Or0(0);
            haveSectorSize = true;
        } else if (item.itemId == kVhdxParentLocator) {
            auto locator = decodeVhdxParentLocator(platform::asBytes(bytes->data(), bytes->size()));
            if (!locator) return refuseVhdx("its parent locator is of a type vdrec does not know");
            parentLocator_ = std::move(*locator);
        }
    }
    if (!haveParameters || !haveSize || !haveSectorSize)
        return refuseVhdx("its metadata lacks the block size, the disk size or the sector size");
    // A power of two from kVhdxMegabyte to 256 times it.
    if (blockBytes_ < kVhdxMegabyte || blockBytes_ > 256 * kVhdxMegabyte || !std::has_single_bit(blockBytes_))
        return refuseVhdx(platform::format("its block size of %llu bytes is not one the format allows",
                                           static_cast<unsigned long long>(blockBytes_)));
    if (logicalSectorBytes_ != 512 && logicalSectorBytes_ != 4096)
        return refuseVhdx(platform::format("its logical sector size is %u bytes", logicalSectorBytes_));
    if (virtualBytes_ == 0 || virtualBytes_ > kMaxVirtualBytes || virtualBytes_ % logicalSectorBytes_ != 0)
        return refuseVhdx(platform::format("its disk size of %llu bytes is not one the format allows",
                                           static_cast<unsigned long long>(virtualBytes_)));
    return true;
}

bool VhdxReader::readBat(const VhdxRegion& region) {
    // One sector bitmap block (2^23 bits) covers this many payload blocks; its BAT entry follows theirs.
    chunkRatio_ = (uint64_t{1} << 23) * logicalSectorBytes_ / blockBytes_;
    dataBlocks_ = (virtualBytes_ + blockBytes_ - 1) / blockBytes_;
    const uint64_t bitmapBlocks = (dataBlocks_ + chunkRatio_ - 1) / chunkRatio_;
    // With a parent every chunk has a bitmap entry; without one the last chunk's is left out. With
    // ratio 128 and 300 blocks: 3 × 129 = 387 entries with a parent, 300 + 299 / 128 = 302
    // without.
    const uint64_t entries =
        hasParent_ ? bitmapBlocks * (chunkRatio_ + 1) : dataBlocks_ + (dataBlocks_ - 1) / chunkRatio_;
    // Dividing the region length rather than multiplying entries keeps the comparison from
    // wrapping.
    if (entries > region.length / 8) return refuseVhdx("its BAT is shorter than its disk size needs");

    std::vector<uint8_t> raw(entries * 8);
    if (platform::readFully(*source_, region.fileOffset, raw.data(), raw.size()) != static_cast<int64_t>(raw.size()))
        return refuseVhdx("its BAT cannot be read");
    const platform::ByteReader in(platform::asBytes(raw.data(), raw.size()));
    bat_.resize(entries);
    for (uint64_t k = 0; k < entries; ++k) bat_[k] = in.le64Or0(k * 8);

    for (uint64_t block = 0; block < dataBlocks_; ++block) {
        // One bitmap entry follows each chunk's payload entries, so with ratio 128 block 130 is
        // entry 131.
        const uint64_t entry = bat_[block + block / chunkRatio_];
        const uint8_t state = stateOf(entry);
        // States 0 to 3 and 6 are allowed on any disk, state 7 only on a differencing one.
        const bool known = state <= 3 || state == 6 || (state == 7 && hasParent_);
        if (!known)
            return refuseVhdx(platform::format("block %llu has the state %u, which this kind of disk cannot hold",
                                               static_cast<unsigned long long>(block), unsigned{state}));
        // The first megabyte holds the headers: a block placed there is damage, not data.
        if ((state == 6 || state == 7) && offsetOf(entry) < kVhdxMegabyte)
            return refuseVhdx(platform::format("block %llu is placed inside the file's headers",
                                               static_cast<unsigned long long>(block)));
    }
    blockMapCount = dataBlocks_;
    return true;
}

bool VhdxReader::openParent() {
    // Names are tried in this order: relative path, absolute Win32 path, volume path, then the
    // bare file name of each not already listed. A relative path of ..\base\p.vhdx gives
    // ../base/p.vhdx, then p.vhdx.
    const auto candidates = [&] {
        std::vector<std::string> paths;
        for (const char* key : {"relative_path", "absolute_win32_path", "volume_path"}) {
            const std::string value = lookup(parentLocator_, key);
            if (!value.empty()) paths.push_back(windowsPath(value));
        }
        // A parent moved along with its child, or named by a path of another machine.
        const size_t named = paths.size();
        for (size_t k = 0; k < named; ++k) {
            const std::string name = std::filesystem::path(paths[k]).filename().string();
            if (!name.empty() && std::find(paths.begin(), paths.end(), name) == paths.end()) paths.push_back(name);
        }
        return paths;
    }();
    const std::string path = findParentPath(state_, candidates);
    // findParentPath returns an empty path when no candidate is found; the message names the first
    // candidate.
    if (path.empty()) {
        const std::string lookedFor = candidates.empty() ? std::string("(no name recorded)") : candidates.front();
        return refuse(parentNotFoundMessage(state_, lookedFor));
    }
    // The child records the parent's DataWriteGuid as it was when the child was made; a parent written to
    // since then no longer holds the data the child was made over.
    auto file = platform::ImageFile::open(path);
    if (!file) return refuse(parentNotFoundMessage(state_, path));
    const auto parentHeader = currentVhdxHeader(*file);
    if (!parentHeader) return refuse(parentMismatchMessage(state_, path, "it is not a VHDX image"));
    const std::string linkage = lookup(parentLocator_, "parent_linkage");
    const std::string linkage2 = lookup(parentLocator_, "parent_linkage2");
    // Either linkage may match the parent's DataWriteGuid; an absent one is skipped rather than
    // compared.
    const bool linked = (!linkage.empty() && vhdxGuid(linkage) == parentHeader->dataWriteGuid) ||
                        (!linkage2.empty() && vhdxGuid(linkage2) == parentHeader->dataWriteGuid);
    if (!linked)
        return refuse(parentMismatchMessage(state_, path,
                                            "its data write GUID " + vhdxGuidText(parentHeader->dataWriteGuid) +
                                                " is not the parent linkage the disk records"));
    parent_ = openParentDisk(state_, path, sink_);
    if (!parent_) return refuse();
    return true;
}

// When 16 bitmaps are held, the cache is cleared before a new one is read, so a pointer from an
// earlier call must not be kept across calls. A failed or short read returns nullptr and caches
// nothing.
const std::vector<uint8_t>* VhdxReader::sectorBitmap(uint64_t chunk) const {
    if (auto found = bitmaps_.find(chunk); found != bitmaps_.end()) return &found->second;
    // Reached only for state 7, which readBat allows only with a parent; that BAT holds every
    // chunk's bitmap entry, so the index is in range.
    const uint64_t entry = bat_[chunk * (chunkRatio_ + 1) + chunkRatio_];
    if (stateOf(entry) != 6 || offsetOf(entry) < kVhdxMegabyte) return nullptr;
    if (bitmaps_.size() >= kCachedBitmaps) bitmaps_.clear();
    std::vector<uint8_t> bitmap(kSectorBitmapBytes, 0);
    if (platform::readFully(*source_, offsetOf(entry), bitmap.data(), bitmap.size()) !=
        static_cast<int64_t>(bitmap.size()))
        return nullptr;
    return &bitmaps_.emplace(chunk, std::move(bitmap)).first->second;
}

// The run starts at position and ends no later than its block's end or the disk's end; an empty
// run past the disk's end.
MappedReader::Run VhdxReader::locate(uint64_t position) const {
    if (position >= virtualBytes_) return {};
    const uint64_t block = position / blockBytes_;
    const uint64_t within = position % blockBytes_;
    const uint64_t length = std::min(blockBytes_ - within, virtualBytes_ - position);
    const uint64_t entry = bat_[block + block / chunkRatio_];
    switch (stateOf(entry)) {
        case 6: return {Run::Kind::Stored, offsetOf(entry) + within, length};
        // An unallocated block of a differencing disk reads from the parent; otherwise it reads as
        // zeros.
        case 0: return {hasParent_ ? Run::Kind::Parent : Run::Kind::Zero, 0, length};
        case 7: break;
        default: return {Run::Kind::Zero, 0, length};  // undefined, zero and unmapped blocks
    }
    // Partially present: the sector bitmap's bit of each logical sector (least significant first) says
    // whether this disk or the parent holds it.
    const uint64_t chunk = block / chunkRatio_;
    const std::vector<uint8_t>* bitmap = sectorBitmap(chunk);
    if (!bitmap) return {};  // a partly present block without its bitmap cannot be read
    const uint64_t chunkStart = chunk * chunkRatio_ * blockBytes_;
    const auto written = [&](uint64_t sector) { return ((*bitmap)[sector / 8] >> (sector % 8)) & 1; };
    // Sector numbers count from the chunk's start, as the bitmap's bits do. With 512-byte sectors,
    // 2 MiB blocks and ratio 2048, position 3 × 2 MiB + 1024 gives first = 12290 and blockEnd =
    // 16384.
    const uint64_t first = (position - chunkStart) / logicalSectorBytes_;
    const uint64_t blockEnd = (position - within + length - chunkStart + logicalSectorBytes_ - 1) / logicalSectorBytes_;
    const auto state = written(first);
    uint64_t end = first + 1;
    while (end < blockEnd && written(end) == state) ++end;
    // Continuing that example, if sectors 12290 to 12299 are set and 12300 is clear, end is 12300
    // and the run is 12300 × 512 − 6292480 = 5120 bytes stored in this file.
    const uint64_t runLength = std::min(end * logicalSectorBytes_ + chunkStart - position, length);
    if (state) return {Run::Kind::Stored, offsetOf(entry) + within, runLength};
    return {Run::Kind::Parent, 0, runLength};
}

void VhdxReader::describe(HeaderFacts& facts) const {
    ImageReader::describe(facts);
    facts.fileFormatVersion = platform::format("%u", unsigned{header_.version});
    // A differencing disk is reported as such whatever its leave-allocated flag says.
    facts.details.emplace_back("Disk type", hasParent_ ? "differencing" : leaveBlocksAllocated_ ? "fixed" : "dynamic");
    facts.details.emplace_back("Logical sector size", platform::format("%u bytes", logicalSectorBytes_));
    facts.details.emplace_back("Block size",
                               platform::format("%llu bytes", static_cast<unsigned long long>(blockBytes_)));
    if (replayedLogEntries_ != 0)
        facts.details.emplace_back("Log", platform::format("%zu entries replayed in memory", replayedLogEntries_));
}

}  // namespace vdrec::image
