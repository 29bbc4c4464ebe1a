/*
 * Decodes the fixed header of a VDI image and maps disk positions through its block map.
 * openSource reads the header and the whole block map into memory. For a differencing image it
 * then finds and opens the parent whose UUID matches, either from a path the user gave or by
 * scanning the image's folder and the folder above it. locate turns a position into a run covering
 * the rest of its block, read from the parent, given as zeros, or taken from stored bytes at the
 * block's file offset.
 */
#include "image/vdi_reader.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "image/disk_chain.h"
#include "image/header_facts.h"
#include "image/image_messages.h"
#include "image/wizard_state.h"
#include "platform/byte_reader.h"
#include "platform/text_format.h"

namespace vdrec::image {

namespace {

// A folder of snapshots holds a few dozen images; a bound keeps a huge folder from stalling the open.
constexpr size_t kParentCandidateLimit = 4096;

// Copies the UUID's bytes starting at `offset`. Any byte past the end of the input reads as 0.
VdiUuid uuidAt(const platform::ByteReader& in, size_t offset) {
    VdiUuid uuid{};
    for (size_t k = 0; k < uuid.size(); ++k) uuid[k] = in.u8Or0(offset + k);
    return uuid;
}

// The extension is lowercased first, so ".VDI" also counts.
bool hasVdiExtension(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return extension == ".vdi";
}

// The header of the VDI at `path`, when it is one.
std::optional<VdiHeader> readVdiHeader(const std::string& path) {
    // A file that will not open, is shorter than the header, or lacks the signature gives nullopt.
    // This is how parent candidates are screened.
    auto file = platform::ImageFile::open(path);
    if (!file) return std::nullopt;
    uint8_t raw[472] = {};
    if (platform::readFully(*file, 0, raw, sizeof raw) != static_cast<int64_t>(sizeof raw)) return std::nullopt;
    VdiHeader header = decodeVdiHeader(platform::asBytes(raw, sizeof raw));
    if (header.signature != kVdiSignature) return std::nullopt;
    return header;
}

}  // namespace

// The first three groups are printed byte-reversed and the last two in stored order, as lowercase
// hex inside braces.
std::string formatVdiUuid(const VdiUuid& u) {
    return platform::format("{%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x}", u[3], u[2], u[1],
                            u[0], u[5], u[4], u[7], u[6], u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15]);
}

// Each field is read from a fixed offset within the header. A field beyond the input reads as 0,
// so a short buffer yields zeros instead of failing. The signature is decoded but not checked
// here.
VdiHeader decodeVdiHeader(std::span<const std::byte> bytes) {
    const platform::ByteReader in(bytes);
    VdiHeader header;
    header.version = in.le32Or0(68);
    header.headerSize = in.le32Or0(72);
    header.blockMapOffset = in.le32Or0(340);
    header.dataOffset = in.le32Or0(344);
    header.cylinders = in.le32Or0(348);
    header.heads = in.le32Or0(352);
    header.sectors = in.le32Or0(356);
    header.diskSize = in.le64Or0(368);
    header.blockSize = in.le32Or0(376);
    header.blockCount = in.le32Or0(384);
    header.allocatedBlocks = in.le32Or0(388);
    header.signature = in.le32Or0(64);
    header.imageType = in.le32Or0(76);
    header.uuid = uuidAt(in, 392);
    header.parentUuid = uuidAt(in, 424);
    return header;
}

bool VdiReader::openSource(const std::string& path, std::unique_ptr<platform::ByteSource> source) {
    if (!source) {
        sink_.message("Invalid handle.");
        return false;
    }
    source_ = std::move(source);
    fileLength = static_cast<int64_t>(source_->length());
    parent_.reset();

    uint8_t raw[472] = {};
    // raw starts zeroed, so a file shorter than the header leaves fields at 0, and the checks
    // below reject a zero disk, header or block size.
    platform::readFully(*source_, 0, raw, sizeof raw);
    header_ = decodeVdiHeader(platform::asBytes(raw, sizeof raw));
    // A differencing image made by a snapshot holds no blocks until the guest writes.
    const bool differencing = header_.imageType == kVdiDifferencing;
    // A zero blockSize would make locate divide by zero, so it is rejected here. Zero allocated
    // blocks is accepted only for a differencing image. Rejection gives no message and drops the
    // source.
    if (header_.diskSize == 0 || header_.headerSize == 0 || (header_.allocatedBlocks == 0 && !differencing) ||
        header_.blockSize == 0) {
        source_.reset();
        return false;
    }

    // Each entry takes 4 bytes. blockCount is 32-bit, so the product fits in 64 bits, and the map
    // is checked against the file length before anything is allocated.
    const uint64_t mapBytes = uint64_t{header_.blockCount} * 4;
    if (uint64_t{header_.blockMapOffset} + mapBytes > source_->length()) {
        sink_.message(kHeaderTooLargeMessage);
        source_.reset();
        return false;
    }
    std::vector<uint8_t> map(mapBytes);
    platform::readFully(*source_, header_.blockMapOffset, map.data(), map.size());
    const platform::ByteReader entries(platform::asBytes(map.data(), map.size()));
    blockMap.clear();
    blockMap.reserve(header_.blockCount);
    // Entries are little-endian 32-bit values, one per disk block.
    for (uint64_t k = 0; k < header_.blockCount; ++k) blockMap.push_back(entries.le32Or0(k * 4));
    blockMapCount = blockMap.size();

    state_.totalSectors = header_.diskSize / kSectorSize;
    // The parent is opened only after this image's map is complete, so a refused parent leaves the
    // map built but the open failed.
    if (differencing) return openParent(path);
    return true;
}

bool VdiReader::openParent(const std::string& path) {
    const std::string wanted = formatVdiUuid(header_.parentUuid);
    std::string parentPath;
    // A parent path the user entered applies only when this image is the first in the chain.
    // Deeper images are always matched by searching for the UUID.
    if (state_.chain.size() <= 1 && !state_.parentPath.empty()) {
        parentPath = state_.parentPath;
    } else {
        // VirtualBox keeps a snapshot's image in Snapshots/ below the folder of the disk it grew from.
        std::error_code error;
        // `self` is resolved so the search never picks the image itself as its own parent.
        const auto self = std::filesystem::weakly_canonical(path, error);
        const std::filesystem::path folder = std::filesystem::absolute(path, error).parent_path();
        // `looked` is shared by both folders, so at most kParentCandidateLimit entries are
        // examined in total.
        size_t looked = 0;
        for (const auto& where : {folder, folder.parent_path()}) {
            // The scan stops at the first filesystem error, at the end of the folder, or once a
            // parent is found. The error is cleared before the next folder is scanned.
            for (std::filesystem::directory_iterator it(where, error), end; !error && it != end && parentPath.empty();
                 it.increment(error)) {
                if (++looked > kParentCandidateLimit) break;
                if (!hasVdiExtension(it->path()) || !it->is_regular_file(error)) continue;
                if (std::filesystem::weakly_canonical(it->path(), error) == self) continue;
                const auto candidate = readVdiHeader(it->path().string());
                // A candidate matches when its own UUID equals this image's parent UUID. The first
                // match in directory order wins.
                if (candidate && candidate->uuid == header_.parentUuid) parentPath = it->path().string();
            }
            error.clear();
            if (!parentPath.empty()) break;
        }
    }
    // When no path is found, the refusal names the UUID being sought.
    if (parentPath.empty()) return refuse(parentNotFoundMessage(state_, wanted));
    parent_ = openParentDisk(state_, parentPath, sink_);
    if (!parent_) return refuse();
    // The opened parent must be a VDI whose UUID matches exactly. Otherwise it is dropped and the
    // reason goes into the refusal.
    const auto* parent = dynamic_cast<const VdiReader*>(parent_->reader.get());
    if (!parent || parent->header().uuid != header_.parentUuid) {
        const std::string why = parent ? platform::format("its UUID is %s and the child's parent UUID is %s",
                                                          formatVdiUuid(parent->header().uuid).c_str(), wanted.c_str())
                                       : std::string("it is not a VDI image");
        parent_.reset();
        return refuse(parentMismatchMessage(state_, parentPath, why));
    }
    return true;
}

void VdiReader::describe(HeaderFacts& facts) const {
    MappedReader::describe(facts);
    // Only differencing images add a detail line; other types keep the base facts alone.
    if (header_.imageType == kVdiDifferencing) facts.details.emplace_back("Image type", "differencing");
}

MappedReader::Run VdiReader::locate(uint64_t position) const {
    // blockSize is nonzero once openSource has succeeded. With a blockSize of 1048576, position
    // 3145828 gives block 3, within 100, and a run length of 1048476.
    const uint64_t block = position / header_.blockSize;
    // A position beyond the block map gives a default-constructed Run.
    if (block >= blockMap.size()) return {};
    const uint64_t within = position % header_.blockSize;
    const uint64_t length = header_.blockSize - within;
    const uint32_t entry = blockMap[block];
    // Free blocks and blocks marked all-zero hold no data in the file.
    // A differencing image reads the blocks it never wrote from its parent; a zero block is zeros.
    if (entry == kVdiUnallocated && parent_) return {Run::Kind::Parent, 0, length};
    if (entry == kVdiUnallocated || entry == kVdiZeroBlock) return {Run::Kind::Zero, 0, length};
    // The file offset is entry * blockSize + within + dataOffset: entry 2, blockSize 1048576,
    // within 100 and dataOffset 4096 give 2101348.
    return {Run::Kind::Stored, uint64_t{entry} * header_.blockSize + within + header_.dataOffset, length};
}

}  // namespace vdrec::image
