#include "image/vhd_reader.h"

#include <algorithm>
#include <bit>
#include <cctype>

#include "image/disk_chain.h"
#include "image/image_messages.h"
#include "image/wizard_state.h"
#include "platform/byte_reader.h"

namespace vdrec::image {

namespace {

// Block sizes a writer can have chosen: a power of two from one sector to 256 MiB.
bool plausibleBlockSize(uint64_t bytes) {
    return bytes >= kSectorSize && bytes <= (uint64_t{256} << 20) && std::has_single_bit(bytes);
}

// Bitmaps of this many blocks stay cached (512 bytes each for 2 MiB blocks).
constexpr size_t kCachedBitmaps = 16384;

}  // namespace

bool hasExtension(const std::string& path, std::string_view extension) {
    if (path.size() < extension.size()) return false;
    const std::string_view tail = std::string_view(path).substr(path.size() - extension.size());
    return std::equal(tail.begin(), tail.end(), extension.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

bool VhdReader::openSource(const std::string& /*path*/, std::unique_ptr<platform::ByteSource> source) {
    if (!source) {
        sink_.message("Invalid handle.");
        return false;
    }
    source_ = std::move(source);
    fileLength = static_cast<int64_t>(source_->length());
    const uint64_t length = source_->length();

    uint8_t raw[kVhdDynamicHeaderBytes] = {};
    platform::readFully(*source_, 0, raw, kVhdFooterBytes);
    footer_ = decodeVhdFooter(platform::asBytes(raw, kVhdFooterBytes));
    std::fill(std::begin(raw), std::end(raw), 0);
    platform::readFully(*source_, vhdDynamicHeaderOffset(*source_, footer_), raw, sizeof raw);
    header_ = decodeVhdDynamicHeader(platform::asBytes(raw, sizeof raw));

    state_.totalSectors = footer_.currentSize / kSectorSize;
    if (state_.enteredDiskSize != 0) state_.totalSectors = state_.enteredDiskSize / kSectorSize;

    // A header without its cookie is damaged: its offsets and sizes are not trusted, and the layout of a
    // fresh disk is assumed.
    blockBytes_ = header_.cookie && plausibleBlockSize(header_.blockSize) ? header_.blockSize : kVhdBlockBytes;
    // One bit per sector, padded to whole sectors.
    bitmapBytes_ = (blockBytes_ / kSectorSize / 8 + kSectorSize - 1) / kSectorSize * kSectorSize;
    tableOffset_ = header_.cookie && header_.tableOffset >= kVhdFooterBytes && header_.tableOffset < length
                       ? header_.tableOffset
                       : kVhdTableOffset;

    const uint64_t entries = state_.enteredTableEntries != 0 ? state_.enteredTableEntries : header_.maxTableEntries;
    const uint64_t tableBytes = entries * 4;
    if (tableBytes != 0 && tableOffset_ + tableBytes > length) {
        sink_.message(kHeaderTooLargeMessage);
        source_.reset();
        return false;
    }
    std::vector<uint8_t> table(tableBytes);
    if (platform::readFully(*source_, tableOffset_, table.data(), table.size()) != static_cast<int64_t>(tableBytes)) {
        sink_.message(kHeaderTooLargeMessage);
        source_.reset();
        return false;
    }
    const platform::ByteReader entriesReader(platform::asBytes(table.data(), table.size()));
    blockMap.clear();
    blockMap.reserve(entries);
    for (uint64_t k = 0; k < entries; ++k) blockMap.push_back(entriesReader.be32Or0(k * 4));
    blockMapCount = blockMap.size();

    differencing_ = footer_.diskType == kVhdDiskTypeDifferencing;
    if (differencing_) return openParent();
    return true;
}

bool VhdReader::openParent() {
    const auto candidates = vhdParentCandidates(*source_, header_);
    const std::string path = findParentPath(state_, candidates);
    if (path.empty()) {
        const std::string lookedFor = candidates.empty() ? std::string("(no name recorded)") : candidates.front();
        return refuse(parentNotFoundMessage(state_, lookedFor));
    }
    // The parent's identity is its footer's unique id, which the child recorded when it was made.
    auto file = platform::ImageFile::open(path);
    if (!file) return refuse(parentNotFoundMessage(state_, path));
    const auto parentFooter = readVhdFooter(*file);
    if (!parentFooter) return refuse(parentMismatchMessage(state_, path, "it is not a VHD"));
    if (parentFooter->uniqueId != header_.parentUniqueId)
        return refuse(parentMismatchMessage(state_, path, "its unique id differs from the one the disk records"));
    parent_ = openParentDisk(state_, path, sink_);
    if (!parent_) return refuse();
    return true;
}

const std::vector<uint8_t>& VhdReader::sectorBitmap(uint64_t block) const {
    if (auto found = bitmaps_.find(block); found != bitmaps_.end()) return found->second;
    if (bitmaps_.size() >= kCachedBitmaps) bitmaps_.clear();
    // Bytes the file no longer holds count as written: their data reads as zeros like any block cut off by
    // truncation, rather than as the parent's older contents.
    std::vector<uint8_t> bitmap(bitmapBytes_, 0xFF);
    platform::readFully(*source_, uint64_t{blockMap[block]} * kSectorSize, bitmap.data(), bitmap.size());
    return bitmaps_.emplace(block, std::move(bitmap)).first->second;
}

MappedReader::Run VhdReader::locate(uint64_t position) const {
    const uint64_t block = position / blockBytes_;
    if (block >= blockMap.size()) return {};
    const uint64_t within = position % blockBytes_;
    const uint64_t length = blockBytes_ - within;
    const uint32_t entry = blockMap[block];
    if (entry == kVhdUnallocated) return {differencing_ ? Run::Kind::Parent : Run::Kind::Zero, 0, length};
    // Past the block's sector bitmap to the sector's data.
    const uint64_t stored = uint64_t{entry} * kSectorSize + bitmapBytes_ + within;
    if (!differencing_) return {Run::Kind::Stored, stored, length};

    // The bitmap's bit of a sector (most significant bit first) says whether the child wrote it.
    const std::vector<uint8_t>& bitmap = sectorBitmap(block);
    const auto written = [&](uint64_t sector) { return (bitmap[sector / 8] >> (7 - sector % 8)) & 1; };
    const uint64_t first = within / kSectorSize, sectors = blockBytes_ / kSectorSize;
    const auto state = written(first);
    uint64_t end = first + 1;
    while (end < sectors && written(end) == state) ++end;
    const uint64_t runLength = end * kSectorSize - within;
    if (state) return {Run::Kind::Stored, stored, runLength};
    return {Run::Kind::Parent, 0, runLength};
}

uint64_t VhdReader::diskBytes() const { return state_.totalSectors * kSectorSize; }

}  // namespace vdrec::image
