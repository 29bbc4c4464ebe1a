/*
 * Reads a Parallels disk as a list of storages, each mapping one contiguous range of disk sectors
 * to one file. openSource looks at the first 64 bytes of the file. XML goes to openDescriptor,
 * which opens every storage the descriptor lists. Anything else opens as a single expanding image
 * that covers the whole disk. openExpanding decodes a header and loads its allocation table into a
 * Storage. locate then finds the storage holding a byte position and turns its table entry into a
 * stored, zero or out-of-file run, with runSource mapping each storage's source index to a file.
 */
#include "image/parallels_reader.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <filesystem>

#include "image/header_facts.h"
#include "image/image_messages.h"
#include "image/wizard_state.h"
#include "platform/byte_reader.h"
#include "platform/text_format.h"

namespace vdrec::image {

namespace {

// The header is exactly this long, and the allocation table starts right after it at byte 64.
constexpr size_t kHeaderBytes = 64;
// Parallels writes clusters of 63 sectors to 1 MiB; 1 GiB bounds a damaged header.
constexpr uint32_t kClusterSectorsLimit = 1u << 21;
// DiskDescriptor.xml is a few kilobytes.
constexpr uint64_t kDescriptorLimit = 1ull << 20;
// When this bit is set in the header flags, locate reads every cluster of the image as zeros,
// whatever its table says.
constexpr uint32_t kEmptyImageFlag = 0x1;
// describe reports "Closed cleanly: no" when the header's inUse field holds this value.
constexpr uint32_t kInUse = 0x746F6E59;

// The text between <tag> and </tag> in `text` from `from`; `end` is set past the closing tag.
std::optional<std::string_view> element(std::string_view text, std::string_view tag, size_t from = 0,
                                        size_t* end = nullptr) {
    // The first closing tag after the opening one ends the element, so nested elements of the same
    // tag are not paired. For example, element("<b>1</b><b>2</b>", "b", 0, &end) returns "1" with
    // end after the first "</b>", and a second call from end returns "2".
    const std::string open = "<" + std::string(tag) + ">", close = "</" + std::string(tag) + ">";
    const auto start = text.find(open, from);
    if (start == std::string_view::npos) return std::nullopt;
    // The closing tag is searched for after the opening tag, so "<a></a>" yields an empty view
    // rather than failing.
    const auto stop = text.find(close, start + open.size());
    if (stop == std::string_view::npos) return std::nullopt;
    if (end) *end = stop + close.size();
    return text.substr(start + open.size(), stop - start - open.size());
}

// Leading whitespace is skipped and parsing stops at the first non-digit, so " 12 x" gives 12.
// Empty text, a sign, a non-digit start or a value above 64 bits gives nullopt.
std::optional<uint64_t> number(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    const auto first = text->find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return std::nullopt;
    uint64_t value = 0;
    const auto parsed = std::from_chars(text->data() + first, text->data() + text->size(), value);
    if (parsed.ec != std::errc()) return std::nullopt;
    return value;
}

// Text that is all whitespace, or empty, gives an empty string.
std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

}  // namespace

// The 16-byte signature is followed by little-endian fields at fixed offsets. The extended
// signature sets clusterOffsets, which makes locate scale table entries by clusters instead of
// sectors.
std::optional<ParallelsHeader> decodeParallelsHeader(std::span<const std::byte> bytes) {
    const platform::ByteReader in(bytes);
    ParallelsHeader header;
    if (in.matches(0, "WithouFreSpacExt"))
        header.clusterOffsets = true;
    else if (!in.matches(0, "WithoutFreeSpace"))
        return std::nullopt;
    header.version = in.le32Or0(16);
    header.heads = in.le32Or0(20);
    header.cylinders = in.le32Or0(24);
    header.clusterSectors = in.le32Or0(28);
    header.tableEntries = in.le32Or0(32);
    // The older signature keeps the size in the low 4 bytes only.
    header.diskSectors = header.clusterOffsets ? in.le64Or0(36) : in.le32Or0(36);
    header.inUse = in.le32Or0(44);
    header.dataOffset = in.le32Or0(48);
    header.flags = in.le32Or0(52);
    return header;
}

bool ParallelsReader::openSource(const std::string& path, std::unique_ptr<platform::ByteSource> source) {
    // Both lists are cleared first so that a reopen never mixes storages of two disks.
    storages_.clear();
    storageFiles_.clear();
    if (!source) return false;
    source_ = std::move(source);
    fileLength = static_cast<int64_t>(source_->length());
    // Zero-filled, so a file shorter than 64 bytes compares its missing bytes as zeros.
    uint8_t head[kHeaderBytes] = {};
    platform::readFully(*source_, 0, head, sizeof head);
    // Either an XML declaration or the descriptor's root element marks the file as a descriptor.
    if (std::memcmp(head, "<?xml", 5) == 0 || std::memcmp(head, "<Parallels_disk_image", 21) == 0) {
        // The size is checked before the whole file is read into memory.
        if (source_->length() > kDescriptorLimit)
            return refuse(platform::format("\"%s\" is larger than any Parallels disk descriptor.", path.c_str()));
        std::string text(source_->length(), '\0');
        const int64_t got = platform::readFully(*source_, 0, text.data(), text.size());
        // Only the bytes actually read are kept. A failed read leaves empty text, which
        // openDescriptor refuses because it finds no Disk_size.
        text.resize(got > 0 ? static_cast<size_t>(got) : 0);
        return openDescriptor(path, text);
    }
    // A default Storage starts at sector 0 with source 0, so it reads from the opened file itself.
    Storage storage;
    if (!openExpanding(storage, path)) return false;
    // A lone expanding image covers the disk with the sector count from its own header.
    storage.sectors = storage.header->diskSectors;
    state_.totalSectors = storage.sectors;
    storages_.push_back(std::move(storage));
    return true;
}

// Checks that the table can map the whole disk and fits in the file. For example, diskSectors
// 4194304 with clusterSectors 2048 needs 2048 clusters, so tableEntries must be at least 2048 and
// its 8192 bytes must fit after the 64-byte header.
bool ParallelsReader::openExpanding(Storage& storage, const std::string& name) {
    platform::ByteSource& file = *runSource(storage.source);
    const uint64_t length = file.length();
    uint8_t head[kHeaderBytes] = {};
    platform::readFully(file, 0, head, sizeof head);
    auto header = decodeParallelsHeader(platform::asBytes(head, sizeof head));
    if (!header) return refuse(platform::format("\"%s\" is not a Parallels expanding disk.", name.c_str()));
    if (header->version != 2)
        return refuse(platform::format("The Parallels disk \"%s\" has version %u; vdrec reads version 2.", name.c_str(),
                                       header->version));
    // Widened to 64 bits so that four times a table count near 2^32 does not wrap.
    const uint64_t tableBytes = uint64_t{header->tableEntries} * 4;
    // The ternary only keeps the division from running on zero; the zero case is refused just
    // below.
    const uint64_t clusters =
        header->clusterSectors == 0 ? 0 : (header->diskSectors + header->clusterSectors - 1) / header->clusterSectors;
    // Every cluster of the disk needs a table entry, and the table must fit in the file.
    if (header->clusterSectors == 0 || header->clusterSectors > kClusterSectorsLimit ||
        clusters > header->tableEntries || tableBytes > length - std::min<uint64_t>(length, kHeaderBytes)) {
        sink_.message(kHeaderTooLargeMessage);
        source_.reset();
        return false;
    }
    std::vector<uint8_t> raw(tableBytes);
    platform::readFully(file, kHeaderBytes, raw.data(), raw.size());
    const platform::ByteReader in(platform::asBytes(raw.data(), raw.size()));
    storage.table.resize(header->tableEntries);
    // Each entry is a little-endian 32-bit cluster position; 0 means the cluster is unallocated.
    for (uint64_t k = 0; k < storage.table.size(); ++k) storage.table[k] = in.le32Or0(k * 4);
    // The header is set last, after the table loads; locate treats a storage without a header as
    // plain data.
    storage.header = header;
    return true;
}

// The Storage elements must tile the disk from sector 0 in order, each Start equal to the previous
// End (for example 0–2048, then 2048–4096). Relative file names resolve against the descriptor's
// folder. Storages that stop short of Disk_size are refused.
bool ParallelsReader::openDescriptor(const std::string& path, const std::string& text) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    const auto diskSectors = number(element(text, "Disk_size"));
    const auto storageData = element(text, "StorageData");
    if (!diskSectors || !storageData)
        return refuse(platform::format("\"%s\" is not a Parallels disk descriptor: it names no disk size or storage.",
                                       path.c_str()));
    uint64_t nextSector = 0;
    size_t from = 0, end = 0;
    // Each search starts after the previous Storage element; the loop ends when none is left.
    while (auto storageText = element(*storageData, "Storage", from, &end)) {
        from = end;
        const auto start = number(element(*storageText, "Start"));
        const auto stop = number(element(*storageText, "End"));
        size_t imageEnd = 0;
        const auto image = element(*storageText, "Image", 0, &imageEnd);
        // A stop at or before its start rejects empty and reversed ranges, and the start test
        // rejects gaps and overlaps.
        if (!start || !stop || *stop <= *start || *start != nextSector || !image)
            return refuse(platform::format("The Parallels disk descriptor \"%s\" lists its storages out of order.",
                                           path.c_str()));
        // Each snapshot adds an image to every storage; reading one state of the disk would need its chain.
        if (element(*storageText, "Image", imageEnd))
            return refuse(platform::format("The Parallels disk \"%s\" holds snapshots, which vdrec does not read.",
                                           path.c_str()));
        const std::string type = trimmed(element(*image, "Type").value_or(""));
        const std::string name = trimmed(element(*image, "File").value_or(""));
        const std::filesystem::path named(name);
        // lexically_normal folds "." and ".." in the name without touching the filesystem.
        const std::string resolved = named.is_absolute() ? name : (folder / named).lexically_normal().string();
        std::error_code error;
        // The error_code overload makes a missing or inaccessible path return false instead of
        // throwing.
        auto file = !name.empty() && std::filesystem::is_regular_file(resolved, error)
                        ? platform::ImageFile::open(resolved)
                        : nullptr;
        if (!file)
            return refuse(platform::format("The Parallels storage file \"%s\" named by \"%s\" was not found.",
                                           resolved.c_str(), path.c_str()));
        Storage storage;
        storage.firstSector = *start;
        storage.sectors = *stop - *start;
        storageFiles_.push_back(std::move(file));
        // The index is one-based into storageFiles_, because 0 is reserved for the opened
        // descriptor itself; runSource undoes this.
        storage.source = static_cast<uint32_t>(storageFiles_.size());
        // A Compressed storage is an expanding image with its own table. Its sectors still come
        // from the descriptor's range, not from the image header.
        if (type == "Compressed") {
            if (!openExpanding(storage, resolved)) return false;
        } else if (type == "Plain") {
            // Integer division ignores a partial last sector, so the file must hold at least
            // sectors × 512 whole bytes.
            if (runSource(storage.source)->length() / kSectorSize < storage.sectors)
                return refuse(platform::format("The Parallels storage file \"%s\" is shorter than the disk it holds.",
                                               resolved.c_str()));
        } else {
            return refuse(
                platform::format("The Parallels storage \"%s\" is of the type \"%s\", which vdrec does not read.",
                                 resolved.c_str(), type.c_str()));
        }
        // nextSector advances only once the storage has been accepted, so the next Start is
        // checked against it.
        nextSector = *stop;
        storages_.push_back(std::move(storage));
    }
    // Storages may reach past Disk_size, but the disk size reported is Disk_size itself.
    if (storages_.empty() || nextSector < *diskSectors)
        return refuse(
            platform::format("The storages of the Parallels disk \"%s\" do not cover the disk.", path.c_str()));
    state_.totalSectors = *diskSectors;
    return true;
}

// An index past storageFiles_ returns nullptr.
platform::ByteSource* ParallelsReader::runSource(uint32_t source) const {
    if (source == 0) return source_.get();
    return source <= storageFiles_.size() ? storageFiles_[source - 1].get() : nullptr;
}

// For example, with storages at sectors 0 and 2048, each 2048 sectors long, position 2048×512+100
// lands in sector 2048. upper_bound finds no storage starting after it, so the second storage is
// chosen with inStorage 100.
MappedReader::Run ParallelsReader::locate(uint64_t position) const {
    const uint64_t sector = position / kSectorSize;
    if (sector >= state_.totalSectors) return {};
    // upper_bound needs storages_ sorted by firstSector, which the in-order check of
    // openDescriptor ensures.
    const auto after = std::upper_bound(storages_.begin(), storages_.end(), sector,
                                        [](uint64_t s, const Storage& storage) { return s < storage.firstSector; });
    if (after == storages_.begin()) return {};
    const Storage& storage = *(after - 1);
    // A sector past the storage's own range maps to nothing.
    if (sector - storage.firstSector >= storage.sectors) return {};
    const uint64_t inStorage = position - storage.firstSector * kSectorSize;
    const uint64_t toEnd =
        std::min(storage.sectors * kSectorSize, diskBytes() - storage.firstSector * kSectorSize) - inStorage;
    // In a plain storage the file offset is simply the offset within the storage.
    if (!storage.header) return {Run::Kind::Stored, inStorage, toEnd, 0, 0, storage.source};

    const ParallelsHeader& header = *storage.header;
    // For example, clusterSectors 2048 gives 1048576-byte clusters. inStorage 3000000 then falls
    // in cluster 2 at 902848 bytes in, and the run is at most 145728 bytes long.
    const uint64_t clusterBytes = uint64_t{header.clusterSectors} * kSectorSize;
    const uint64_t cluster = inStorage / clusterBytes;
    const uint64_t within = inStorage % clusterBytes;
    const uint64_t length = std::min(toEnd, clusterBytes - within);
    if (cluster >= storage.table.size()) return {};
    const uint32_t entry = storage.table[cluster];
    // Unallocated clusters, and every cluster of an image marked empty, hold zeros.
    if (entry == 0 || (header.flags & kEmptyImageFlag) != 0) return {Run::Kind::Zero, 0, length};
    // The extended signature counts in clusters and the older one in sectors. For example, entry
    // 10 under the older signature gives byte 5120 plus within.
    const uint64_t offset = uint64_t{entry} * (header.clusterOffsets ? clusterBytes : kSectorSize) + within;
    // A cluster past the end of its file lost its data: reading it fails.
    if (offset >= runSource(storage.source)->length()) return {Run::Kind::Outside, 0, length};
    return {Run::Kind::Stored, offset, length, 0, 0, storage.source};
}

// Only the first storage's header is reported, and a plain first storage reports nothing beyond
// its type.
void ParallelsReader::describe(HeaderFacts& facts) const {
    MappedReader::describe(facts);
    if (storages_.empty()) return;
    const auto& header = storages_.front().header;
    facts.details.emplace_back("Disk type", header ? "expanding" : "plain");
    if (!header) return;
    facts.fileFormatVersion = std::to_string(header->version);
    facts.heads = std::to_string(header->heads);
    facts.cylinders = std::to_string(header->cylinders);
    facts.details.emplace_back("Cluster size", std::to_string(uint64_t{header->clusterSectors} * kSectorSize));
    if (header->inUse == kInUse) facts.details.emplace_back("Closed cleanly", "no");
}

}  // namespace vdrec::image
