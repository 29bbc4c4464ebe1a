#include "image/vmdk_reader.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <filesystem>

#include "image/disk_chain.h"
#include "image/header_facts.h"
#include "image/image_messages.h"
#include "image/wizard_state.h"
#include "platform/byte_reader.h"
#include "platform/text_format.h"

namespace vdrec::image {

namespace {

constexpr uint64_t kTableCacheBytes = 64ull << 20;
// Descriptors are a few hundred bytes (a line per extent); anything larger is not a descriptor.
constexpr uint64_t kDescriptorLimit = 1ull << 20;
// Grains are 64 KiB in practice; a grain of more than 2^32 sectors is a damaged header.
constexpr uint64_t kGrainSizeLimit = 1ull << 32;
// A compressed grain is decoded whole into memory, so its size is bounded far lower.
constexpr uint64_t kCompressedGrainLimit = 16ull << 20;
// A compressed grain starts with its marker: the grain's first sector (8 bytes) and the length of
// the deflate stream that follows (4 bytes).
constexpr uint64_t kGrainMarkerBytes = 12;
// Grains one question about the disk looks ahead in a table for ones like it, so that a table of
// millions of entries costs no more than that per question.
constexpr uint64_t kMostJoinedGrains = 4096;
// streamOptimized ends with a footer marker, the footer (a copy of the header with the real
// directory offset) and an end-of-stream marker, a sector each.
constexpr uint64_t kFooterFromEnd = 2 * kSectorSize;

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

std::optional<uint32_t> hexId(std::string_view text) {
    uint32_t value = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

// Inflates one grain (zlib stream, or raw deflate as some writers store it) into `out`; the bytes
// written, nullopt when the stream is damaged.
std::optional<uint64_t> inflateGrain(const uint8_t* in, uint64_t inBytes, DecodedBytes& out) {
    // libdeflate inflates whole buffers about twice as fast as zlib; gzip wrappers and streams it
    // refuses go on to zlib.
    thread_local const std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> fast(
        libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
    size_t consumed = 0;
    size_t produced = 0;
    if (fast && libdeflate_zlib_decompress_ex(fast.get(), in, inBytes, out.data(), out.size(), &consumed, &produced) ==
                    LIBDEFLATE_SUCCESS)
        return produced;
    for (const int windowBits : {15 + 32, -15}) {
        z_stream stream{};
        if (inflateInit2(&stream, windowBits) != Z_OK) return std::nullopt;
        stream.next_in = const_cast<Bytef*>(in);
        stream.avail_in = static_cast<uInt>(inBytes);
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        const int status = inflate(&stream, Z_FINISH);
        const uint64_t produced = stream.total_out;
        inflateEnd(&stream);
        if (status == Z_STREAM_END) return produced;
    }
    return std::nullopt;
}

}  // namespace

VmdkHeader decodeVmdkHeader(std::span<const std::byte> bytes) {
    const platform::ByteReader in(bytes);
    VmdkHeader header;
    header.magic = in.le32Or0(0);
    header.version = in.le32Or0(4);
    header.flags = in.le32Or0(8);
    header.capacity = in.le64Or0(12);
    header.grainSize = in.le64Or0(20);
    header.descriptorOffset = in.le64Or0(28);
    header.descriptorSize = in.le64Or0(36);
    header.grainTableEntries = in.le32Or0(44);
    header.redundantDirectoryOffset = in.le64Or0(48);
    header.directoryOffset = in.le64Or0(56);
    header.compressAlgorithm = in.le16Or0(77);
    return header;
}

bool hasEmbeddedDescriptor(const VmdkHeader& header) {
    return header.descriptorOffset > 0 && header.descriptorOffset < header.capacity && header.descriptorSize > 0 &&
           header.descriptorSize < header.capacity;
}

bool VmdkReader::openSource(const std::string& path, std::unique_ptr<platform::ByteSource> source) {
    // A reader opened again starts afresh: nothing cached from the file it read before.
    stopDecodingAhead();
    descriptor_ = {};
    extents_.clear();
    extentFiles_.clear();
    tables_.clear();
    cachedBytes_ = 0;
    parent_.reset();
    setEncodedUnitBytes(0);
    if (!source) return false;
    source_ = std::move(source);
    fileLength = static_cast<int64_t>(source_->length());
    const uint64_t length = source_->length();

    uint8_t raw[512] = {};
    platform::readFully(*source_, 0, raw, sizeof raw);
    header_ = decodeVmdkHeader(platform::asBytes(raw, sizeof raw));
    const bool descriptorFile = std::memcmp(raw, "# Disk DescriptorFile", 21) == 0;
    if (header_.magic != kVmdkMagic && !descriptorFile) {
        // Neither a sparse extent nor a descriptor: one empty extent, nothing mappable.
        descriptor_.extents.push_back({});
        return true;
    }

    std::string descriptorText;
    if (descriptorFile) {
        if (length > kDescriptorLimit)
            return refuse(platform::format("\"%s\" is larger than any VMDK descriptor.", path.c_str()));
        descriptorText.resize(length);
    } else if (hasEmbeddedDescriptor(header_)) {
        const uint64_t offset = header_.descriptorOffset * kSectorSize;
        descriptorText.resize(
            std::min({header_.descriptorSize * kSectorSize, kDescriptorLimit, offset < length ? length - offset : 0}));
    }
    const uint64_t textOffset = descriptorFile ? 0 : header_.descriptorOffset * kSectorSize;
    const int64_t got = platform::readFully(*source_, textOffset, descriptorText.data(), descriptorText.size());
    descriptorText.resize(got > 0 ? static_cast<size_t>(got) : 0);
    // The embedded descriptor is padded with zeros to its sectors.
    descriptorText.resize(std::min(descriptorText.size(), descriptorText.find('\0')));

    if (descriptorText.empty())
        return refuse(platform::format(
            "\"%s\" is a VMDK extent without a descriptor: open the descriptor file that names it.", path.c_str()));
    auto parsed = parseVmdkDescriptor(descriptorText);
    if (!parsed) {
        source_.reset();
        return false;
    }
    descriptor_ = std::move(*parsed);
    return openExtents(path, !descriptorFile);
}

bool VmdkReader::openExtents(const std::string& path, bool embedded) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    uint64_t firstSector = 0;
    for (size_t k = 0; k < descriptor_.extents.size(); ++k) {
        const VmdkExtent& described = descriptor_.extents[k];
        const std::string type = upper(described.type);
        const std::string name = described.path();
        Extent extent;
        extent.firstSector = firstSector;
        extent.sectors = described.sectors;
        if (type == "ZERO") {
            extent.kind = Extent::Kind::Zero;
        } else if (type == "SPARSE" || type == "FLAT" || type == "VMFS") {
            extent.kind = type == "SPARSE" ? Extent::Kind::Sparse : Extent::Kind::Flat;
            // A descriptor embedded in a sparse extent describes that file, whatever name it gives.
            if (!(embedded && k == 0)) {
                if (name.empty())
                    return refuse(platform::format("The VMDK descriptor \"%s\" names no file for extent %zu.",
                                                   path.c_str(), k + 1));
                const std::filesystem::path named(name);
                const std::string resolved = named.is_absolute() ? name : (folder / named).lexically_normal().string();
                std::error_code error;
                auto file =
                    std::filesystem::is_regular_file(resolved, error) || std::filesystem::is_block_file(resolved, error)
                        ? platform::ImageFile::open(resolved)
                        : nullptr;
                if (!file)
                    return refuse(platform::format("The VMDK extent file \"%s\" named by \"%s\" was not found.",
                                                   resolved.c_str(), path.c_str()));
                extentFiles_.push_back(std::move(file));
                extent.source = static_cast<uint32_t>(extentFiles_.size());
            }
            if (extent.kind == Extent::Kind::Sparse) {
                if (!loadSparse(extent, name.empty() ? path : name)) return false;
            } else {
                const auto offset = platform::checkedMul(described.offset, kSectorSize);
                const auto bytes = platform::checkedMul(described.sectors, kSectorSize);
                const auto end = offset && bytes ? platform::checkedAdd(*offset, *bytes) : std::nullopt;
                if (!end || *end > runSource(extent.source)->length())
                    return refuse(platform::format(
                        "The VMDK extent \"%s\" is shorter than the %llu sectors its descriptor gives it.",
                        name.c_str(), static_cast<unsigned long long>(described.sectors)));
                extent.flatOffset = *offset;
            }
        } else {
            return refuse(platform::format("The VMDK extent \"%s\" is of the kind %s, which vdrec does not read.",
                                           name.c_str(), described.type.c_str()));
        }
        const auto next = platform::checkedAdd(firstSector, described.sectors);
        if (!next || *next > UINT64_MAX / kSectorSize) {
            sink_.message(kHeaderTooLargeMessage);
            source_.reset();
            return false;
        }
        firstSector = *next;
        if (extent.sectors > 0) extents_.push_back(std::move(extent));
    }
    state_.totalSectors = firstSector;
    if (descriptor_.hasParent()) return openParent();
    return true;
}

bool VmdkReader::loadSparse(Extent& extent, const std::string& name) {
    platform::ByteSource& file = *runSource(extent.source);
    const uint64_t length = file.length();
    uint8_t raw[512] = {};
    platform::readFully(file, 0, raw, sizeof raw);
    VmdkHeader header = decodeVmdkHeader(platform::asBytes(raw, sizeof raw));
    if (header.magic != kVmdkMagic)
        return refuse(platform::format("The VMDK extent \"%s\" is not a sparse extent: its header lacks \"KDMV\".",
                                       name.c_str()));
    if (header.directoryOffset == kVmdkDirectoryAtEnd) {
        if (length < kFooterFromEnd + kSectorSize)
            return refuse(platform::format("The VMDK extent \"%s\" ends before its footer.", name.c_str()));
        platform::readFully(file, length - kFooterFromEnd, raw, sizeof raw);
        header = decodeVmdkHeader(platform::asBytes(raw, sizeof raw));
        if (header.magic != kVmdkMagic || header.directoryOffset == kVmdkDirectoryAtEnd)
            return refuse(platform::format(
                "The VMDK extent \"%s\" keeps its grain directory in a footer that is missing or damaged.",
                name.c_str()));
    }
    if (header.compressedGrains() && header.compressAlgorithm != 1)
        return refuse(
            platform::format("The VMDK extent \"%s\" is compressed with algorithm %u, which vdrec does not read.",
                             name.c_str(), header.compressAlgorithm));

    // Derived geometry; a table or directory larger than the file is refused, not allocated.
    const auto perTable = platform::checkedMul(header.grainSize, header.grainTableEntries);
    const bool grainTooLarge = header.compressedGrains() && header.grainSize * kSectorSize > kCompressedGrainLimit;
    if (header.grainSize == 0 || header.grainSize > kGrainSizeLimit || grainTooLarge || header.grainTableEntries == 0 ||
        !perTable || uint64_t{header.grainTableEntries} * 4 > length) {
        sink_.message(kHeaderTooLargeMessage);
        source_.reset();
        return false;
    }
    const uint64_t entries = extent.sectors / *perTable + (extent.sectors % *perTable != 0);
    // The redundant directory is the one the header marks as kept; streamOptimized has only the
    // primary.
    const uint64_t directorySector = header.usesRedundantTables() && header.redundantDirectoryOffset != 0
                                         ? header.redundantDirectoryOffset
                                         : header.directoryOffset;
    const auto directoryOffset = platform::checkedMul(directorySector, kSectorSize);
    if (entries > length / 4 || !directoryOffset || *directoryOffset > length - entries * 4) {
        sink_.message(kHeaderTooLargeMessage);
        source_.reset();
        return false;
    }
    std::vector<uint8_t> directory(entries * 4);
    platform::readFully(file, *directoryOffset, directory.data(), directory.size());
    const platform::ByteReader in(platform::asBytes(directory.data(), directory.size()));
    extent.directory.resize(entries);
    for (uint64_t d = 0; d < entries; ++d) extent.directory[d] = in.le32Or0(d * 4);
    extent.header = header;
    extent.sectorsPerTable = *perTable;
    if (header.compressedGrains()) setEncodedUnitBytes(std::max(encodedUnitBytes(), header.grainSize * kSectorSize));
    return true;
}

bool VmdkReader::openParent() {
    const std::string& hint = descriptor_.parentFileNameHint;
    // VMware may record the parent by a Windows path; its name alone is then looked for beside the
    // child.
    std::string baseName = hint;
    if (const auto slash = baseName.find_last_of("/\\"); slash != std::string::npos)
        baseName = baseName.substr(slash + 1);
    const std::string path = findParentPath(state_, {hint, baseName});
    if (path.empty())
        return refuse(parentNotFoundMessage(
            state_, hint.empty() ? platform::format("with CID %s", descriptor_.parentCid.c_str()) : hint));
    parent_ = openParentDisk(state_, path, sink_);
    if (!parent_) return refuse();
    if (const auto* parent = dynamic_cast<const VmdkReader*>(parent_->reader.get())) {
        const auto parentCid = hexId(parent->descriptor().cid), recorded = hexId(descriptor_.parentCid);
        if (!parentCid || !recorded || *parentCid != *recorded) {
            // The message reads the parent's descriptor, so it is made before the parent goes.
            const std::string message = parentMismatchMessage(
                state_, path,
                platform::format("its CID is %s and the child records parentCID %s", parent->descriptor().cid.c_str(),
                                 descriptor_.parentCid.c_str()));
            parent_.reset();
            return refuse(message);
        }
    }
    return true;
}

platform::ByteSource* VmdkReader::runSource(uint32_t source) const {
    if (source == 0) return source_.get();
    return source <= extentFiles_.size() ? extentFiles_[source - 1].get() : nullptr;
}

const std::vector<uint32_t>* VmdkReader::grainTable(uint32_t extentIndex, uint64_t directoryIndex) const {
    const Extent& extent = extents_[extentIndex];
    // Directory indices stay below the file's length / 4, so 40 bits keep them apart.
    const uint64_t key = uint64_t{extentIndex} << 40 | directoryIndex;
    if (auto found = tables_.find(key); found != tables_.end()) return &found->second;
    platform::ByteSource& file = *runSource(extent.source);
    const uint64_t tableBytes = uint64_t{extent.header.grainTableEntries} * 4;
    const uint64_t tableOffset = uint64_t{extent.directory[directoryIndex]} * kSectorSize;
    if (tableOffset > file.length() || file.length() - tableOffset < tableBytes) return nullptr;
    std::vector<uint8_t> raw(tableBytes);
    platform::readFully(file, tableOffset, raw.data(), raw.size());
    const platform::ByteReader in(platform::asBytes(raw.data(), raw.size()));
    std::vector<uint32_t> table(extent.header.grainTableEntries);
    for (uint64_t k = 0; k < table.size(); ++k) table[k] = in.le32Or0(k * 4);
    if (cachedBytes_ + tableBytes > kTableCacheBytes) {
        tables_.clear();
        cachedBytes_ = 0;
    }
    cachedBytes_ += tableBytes;
    return &tables_.emplace(key, std::move(table)).first->second;
}

MappedReader::Run VmdkReader::locate(uint64_t position) const {
    const uint64_t sector = position / kSectorSize;
    if (sector >= state_.totalSectors || extents_.empty()) return {};
    const auto after = std::upper_bound(extents_.begin(), extents_.end(), sector,
                                        [](uint64_t s, const Extent& extent) { return s < extent.firstSector; });
    if (after == extents_.begin()) return {};
    const auto extentIndex = static_cast<uint32_t>(after - extents_.begin() - 1);
    const Extent& extent = extents_[extentIndex];
    const uint64_t within = sector - extent.firstSector;
    if (within >= extent.sectors) return {};
    const uint64_t toEnd = (extent.firstSector + extent.sectors) * kSectorSize - position;
    const uint64_t positionInExtent = position - extent.firstSector * kSectorSize;

    switch (extent.kind) {
        case Extent::Kind::Zero: return {Run::Kind::Zero, 0, toEnd};
        case Extent::Kind::Flat:
            return {Run::Kind::Stored, extent.flatOffset + positionInExtent, toEnd, 0, 0, extent.source};
        case Extent::Kind::Sparse: break;
    }
    const VmdkHeader& header = extent.header;
    const uint64_t directoryIndex = within / extent.sectorsPerTable;
    const uint64_t sectorInGrain = within % header.grainSize;
    const uint64_t length = std::min(toEnd, (header.grainSize - sectorInGrain) * kSectorSize - position % kSectorSize);
    // What this disk never wrote: its parent's, or zeros without one.
    const Run::Kind unwritten = parent_ ? Run::Kind::Parent : Run::Kind::Zero;
    if (directoryIndex >= extent.directory.size() || extent.directory[directoryIndex] == 0) {
        // No grain table: every grain it would map is unwritten, so the run reaches its end.
        const uint64_t tableEnd =
            (extent.sectorsPerTable - within % extent.sectorsPerTable) * kSectorSize - position % kSectorSize;
        return {unwritten, 0, std::min(toEnd, tableEnd)};
    }

    const std::vector<uint32_t>* table = grainTable(extentIndex, directoryIndex);
    // A grain table outside its file: its grains are lost, and reading them fails.
    if (!table) return {Run::Kind::Outside, 0, length};
    const uint64_t entry = (within % extent.sectorsPerTable) / header.grainSize;
    const uint32_t grain = (*table)[entry];
    const uint64_t grainBytes = header.grainSize * kSectorSize;
    // The grains after this one in its table join its run while they are alike: qemu-img writes every
    // table of a thin disk, mostly of unwritten grains, and stores written ones in disk order.
    const auto joined = [&](auto alike) {
        const uint64_t last = std::min<uint64_t>(table->size(), entry + kMostJoinedGrains);
        uint64_t next = entry + 1;
        while (next < last && alike((*table)[next], next - entry)) ++next;
        return std::min(toEnd, length + (next - entry - 1) * grainBytes);
    };
    // 0: never written; 1: a grain marked as zeros.
    if (grain == 0 || grain == 1)
        return {grain == 0 ? unwritten : Run::Kind::Zero, 0,
                joined([&](uint32_t other, uint64_t) { return other == grain; })};
    if (header.compressedGrains())
        return {Run::Kind::Encoded,
                uint64_t{grain} * kSectorSize,
                length,
                0,
                sectorInGrain * kSectorSize + position % kSectorSize,
                extent.source};
    const uint64_t offset = (uint64_t{grain} + sectorInGrain) * kSectorSize + position % kSectorSize;
    // A grain past the end of its file lost its data: reading it fails rather than giving zeros.
    const uint64_t fileBytes = runSource(extent.source)->length();
    if (offset >= fileBytes) return {Run::Kind::Outside, 0, length};
    // Grains stored one after another in the file, each inside it, are read as one run.
    return {Run::Kind::Stored,
            offset,
            joined([&](uint32_t other, uint64_t step) {
                return uint64_t{other} == uint64_t{grain} + step * header.grainSize &&
                       (uint64_t{other} + header.grainSize) * kSectorSize <= fileBytes;
            }),
            0,
            0,
            extent.source};
}

bool VmdkReader::decodeUnit(const Run& run, DecodedBytes& out) const {
    const auto extent = std::find_if(extents_.begin(), extents_.end(), [&](const Extent& e) {
        return e.kind == Extent::Kind::Sparse && e.source == run.source;
    });
    platform::ByteSource* file = runSource(run.source);
    if (extent == extents_.end() || !file) return false;
    const uint64_t grainBytes = extent->header.grainSize * kSectorSize;
    uint8_t marker[kGrainMarkerBytes] = {};
    if (platform::readFully(*file, run.fileOffset, marker, sizeof marker) != static_cast<int64_t>(sizeof marker))
        return false;
    const uint32_t encodedBytes = platform::ByteReader(platform::asBytes(marker, sizeof marker)).le32Or0(8);
    // Deflate never grows data by more than a few bytes per 16 KiB block.
    if (encodedBytes == 0 || encodedBytes > grainBytes + grainBytes / 8 + 1024) return false;
    std::vector<uint8_t> encoded(encodedBytes);
    if (platform::readFully(*file, run.fileOffset + kGrainMarkerBytes, encoded.data(), encodedBytes) !=
        static_cast<int64_t>(encodedBytes))
        return false;
    out.resize(grainBytes);
    const auto produced = inflateGrain(encoded.data(), encodedBytes, out);
    if (!produced) return false;
    out.resize(*produced);
    return true;
}

void VmdkReader::describe(HeaderFacts& facts) const {
    MappedReader::describe(facts);
    if (!descriptor_.createType.empty()) facts.details.emplace_back("Create type", descriptor_.createType);
    if (extents_.size() > 1) facts.details.emplace_back("Extents", std::to_string(extents_.size()));
}

}  // namespace vdrec::image
