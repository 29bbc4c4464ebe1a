/*
 * Reads a qcow2 image as runs of virtual-disk bytes. openSource checks the header, reads the
 * snapshot table and chooses the L1 table of the current disk or of the snapshot asked for. It
 * then loads that L1 table and opens the external data file and the backing parent when the header
 * names them. locate asks locateUnit for the run at a position; locateUnit follows L1 to a cached
 * L2 table entry, and locate joins neighbouring runs of the same kind. Compressed clusters come
 * back as encoded runs that decodeUnit inflates with deflate or zstd. The L2 cache is changed from
 * const lookups and is emptied whole once it would pass its budget.
 */
#include "image/qcow2_reader.h"

#include <libdeflate.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "image/disk_chain.h"
#include "image/header_facts.h"
#include "image/image_messages.h"
#include "image/refused_reader.h"
#include "platform/byte_reader.h"
#include "platform/text_format.h"

namespace vdrec::image {

namespace {

constexpr uint64_t kOffsetMask = 0x00fffffffffffe00ull;  // bits 9 to 55 of L1 and L2 entries
// Used here only to tell an allocated cluster at offset 0 of an external data file.
constexpr uint64_t kCopied = 1ull << 63;
constexpr uint64_t kCompressed = 1ull << 62;
// Only version 3 images give this bit a meaning in standard L2 entries.
constexpr uint64_t kZeroCluster = 1ull << 0;
// Clusters range from 512 bytes to 2 MiB.
constexpr uint32_t kMinClusterBits = 9, kMaxClusterBits = 21;
// Extended L2 entries split each cluster into this many subclusters.
constexpr uint32_t kSubclusters = 32;
// qemu's own limits: a longer backing name or more snapshots is not an image it wrote.
constexpr uint32_t kMaxBackingName = 1023;
constexpr uint32_t kMaxSnapshots = 65536;
// A table longer than this is not read past it, so entries beyond it fail to decode.
constexpr uint64_t kMaxSnapshotTableBytes = 64ull << 20;
// L2 tables kept at once; reading a disk front to back needs one at a time.
constexpr uint64_t kL2CacheBudget = 64ull << 20;
// Runs of like clusters are joined up to this length, so a large read is one positional read.
constexpr uint64_t kMaxJoinedRun = 1ull << 20;

// For example, bits 0b100001 give "bit 0, bit 5", with the feature name added in parentheses when
// the header names that bit.
std::string featureList(const Qcow2Header& header, uint64_t bits) {
    std::string list;
    for (uint32_t bit = 0; bit < 64; ++bit) {
        if ((bits & (1ull << bit)) == 0) continue;
        if (!list.empty()) list += ", ";
        list += "bit " + std::to_string(bit);
        for (const auto& [named, name] : header.incompatibleFeatureNames)
            if (named == bit && !name.empty()) list += " (" + name + ")";
    }
    return list;
}

bool inflateCluster(const uint8_t* in, size_t inBytes, uint8_t* out, size_t outBytes) {
    // libdeflate inflates whole buffers about twice as fast as zlib. The stored length is rounded up
    // to whole sectors, so input may go on past the stream's end.
    thread_local const std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> fast(
        libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
    size_t consumed = 0;
    // With a null output count, libdeflate succeeds only if the stream fills the cluster exactly.
    // Reporting the input consumed lets it stop at the stream's end with padding left over.
    if (fast && libdeflate_deflate_decompress_ex(fast.get(), in, inBytes, out, outBytes, &consumed, nullptr) ==
                    LIBDEFLATE_SUCCESS)
        return true;
    // A stream that fills the cluster without ending: zlib reads it as qemu does.
    z_stream stream{};
    // Raw deflate, no zlib header; the largest window reads every stream a smaller one wrote.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return false;
    // zlib's next_in is not const, but inflate only reads through it.
    stream.next_in = const_cast<Bytef*>(in);
    // A cluster is at most 2 MiB, so these lengths fit zlib's 32-bit counts.
    stream.avail_in = static_cast<uInt>(inBytes);
    stream.next_out = out;
    stream.avail_out = static_cast<uInt>(outBytes);
    const int status = inflate(&stream, Z_FINISH);
    // Success means the whole cluster was written. Z_BUF_ERROR and Z_OK accept a stream that fills
    // the output without ending.
    const bool full = stream.avail_out == 0 && (status == Z_STREAM_END || status == Z_BUF_ERROR || status == Z_OK);
    inflateEnd(&stream);
    return full;
}

bool zstdCluster(const uint8_t* in, size_t inBytes, uint8_t* out, size_t outBytes) {
    // A fresh context is made and freed for every cluster.
    ZSTD_DCtx* context = ZSTD_createDCtx();
    if (context == nullptr) return false;
    ZSTD_inBuffer input{in, inBytes, 0};
    ZSTD_outBuffer output{out, outBytes, 0};
    // The stored length is rounded up to whole sectors, so input may go on past the frame.
    while (output.pos < output.size && input.pos < input.size) {
        const size_t before = output.pos + input.pos;
        const size_t status = ZSTD_decompressStream(context, &output, &input);
        // Stops on an error, or when a frame ended short with no input left.
        if (ZSTD_isError(status) || (status == 0 && output.pos < output.size && input.pos == input.size)) break;
        // No progress on either buffer would otherwise loop forever, for example on padding after
        // the frame.
        if (output.pos + input.pos == before) break;
    }
    ZSTD_freeDCtx(context);
    // As with deflate, only a completely filled cluster counts as decoded.
    return output.pos == output.size;
}

}  // namespace

bool Qcow2Reader::openSource(const std::string& path, std::unique_ptr<platform::ByteSource> source) {
    stopDecodingAhead();
    if (!source) {
        sink_.message("Invalid handle.");
        return false;
    }
    source_ = std::move(source);
    fileLength = static_cast<int64_t>(source_->length());
    const uint64_t fileBytes = source_->length();

    // The first 4096 bytes are enough for the magic and the fixed fields, and a shorter file reads
    // what it holds.
    std::vector<uint8_t> head(std::min<uint64_t>(fileBytes, 4096));
    platform::readFully(*source_, 0, head.data(), head.size());
    auto header = decodeQcow2Header(platform::asBytes(head.data(), head.size()));
    if (!header) return refuse(platform::format("%s is not a qcow2 image.", path.c_str()));
    if (header->version == 1)
        return refuse(unreadableContainerMessage(path, "a qcow image of version 1, the format before qcow2"));
    if (header->version != 2 && header->version != 3)
        return refuse(unreadableContainerMessage(path, "a qcow2 image of version " + std::to_string(header->version)));
    // The cluster size is checked before clusterBytes sizes the second read, so the shift and the
    // allocation stay bounded.
    if (header->clusterBits < kMinClusterBits || header->clusterBits > kMaxClusterBits) {
        sink_.message(platform::format("The qcow2 header of %s is damaged: it gives a cluster size of 2^%u bytes.",
                                       path.c_str(), header->clusterBits));
        source_.reset();
        return false;
    }
    // The header extensions fill the rest of the first cluster.
    head.resize(std::min<uint64_t>(fileBytes, header->clusterBytes()));
    platform::readFully(*source_, 0, head.data(), head.size());
    // The dereference relies on the longer read starting with the same bytes whose magic already
    // matched.
    header_ = *decodeQcow2Header(platform::asBytes(head.data(), head.size()));

    if (header_.cryptMethod == 1) return refuse(unreadableContainerMessage(path, "a qcow2 image encrypted with AES"));
    if (header_.cryptMethod == 2 || header_.luksHeader)
        return refuse(unreadableContainerMessage(path, "a qcow2 image encrypted with LUKS"));
    if (header_.cryptMethod != 0)
        return refuse(unreadableContainerMessage(
            path, "a qcow2 image encrypted by an unknown method (" + std::to_string(header_.cryptMethod) + ")"));
    if (!checkFeatures(path)) return false;

    // For example, 64 KiB clusters hold 8192 standard entries of 8 bytes, or 4096 extended entries
    // of 16 bytes.
    l2Entries_ = header_.clusterBytes() / (header_.extendedL2() ? 16 : 8);
    l2Cache_.clear();
    l2CacheBytes_ = 0;
    // Any cluster may be compressed (the header does not say), so every large read is split.
    setEncodedUnitBytes(header_.clusterBytes());
    // storedLength_ bounds the offsets of stored clusters: the image length here, or the data
    // file's length once openDataFile runs.
    storedLength_ = fileBytes;
    if ((header_.incompatibleFeatures & kQcow2ExternalData) != 0 && !openDataFile(path)) return false;
    if (!readSnapshots()) return false;

    uint64_t l1Offset = header_.l1TableOffset;
    uint64_t l1Size = header_.l1Size;
    diskBytes_ = header_.size;
    // Two loops let any id match win over a name match. Among several id matches, the last one is
    // kept.
    if (!state_.snapshot.empty()) {
        // An id is matched before a name, as qemu looks snapshots up.
        for (const auto& snapshot : snapshots_)
            if (snapshot.id == state_.snapshot) snapshot_ = &snapshot;
        for (const auto& snapshot : snapshots_)
            if (snapshot_ == nullptr && snapshot.name == state_.snapshot) snapshot_ = &snapshot;
        if (snapshot_ == nullptr)
            return refuse(platform::format("%s holds no snapshot with the name or id \"%s\".", path.c_str(),
                                           state_.snapshot.c_str()));
        l1Offset = snapshot_->l1TableOffset;
        l1Size = snapshot_->l1Size;
        diskBytes_ = snapshot_->diskSize;
    }

    // The L1 table must reach the end of the disk and lie inside the file.
    const uint64_t bytesPerL1Entry = header_.clusterBytes() * l2Entries_;
    const uint64_t needed = diskBytes_ / bytesPerL1Entry + (diskBytes_ % bytesPerL1Entry != 0);
    // The test on l1Offset comes first so that fileBytes - l1Offset cannot wrap.
    if (needed > l1Size || l1Offset > fileBytes || needed * 8 > fileBytes - l1Offset) {
        sink_.message(kHeaderTooLargeMessage);
        source_.reset();
        return false;
    }
    std::vector<uint8_t> l1Bytes(needed * 8);
    platform::readFully(*source_, l1Offset, l1Bytes.data(), l1Bytes.size());
    const platform::ByteReader l1(platform::asBytes(l1Bytes.data(), l1Bytes.size()));
    l1_.resize(needed);
    // The mask strips the flag bits, leaving an L2 table offset; 0 means no table.
    for (uint64_t k = 0; k < needed; ++k) l1_[k] = l1.be64Or0(k * 8) & kOffsetMask;

    // A backing file is opened only when both its name offset and its size are nonzero.
    if (header_.backingFileOffset != 0 && header_.backingFileSize != 0 && !openBackingFile()) return false;
    // A disk size that is not a multiple of 512 loses its last partial sector here.
    state_.totalSectors = diskBytes_ / kSectorSize;
    return true;
}

// Also refuses a compression type other than 0 (deflate) and 1 (zstd).
bool Qcow2Reader::checkFeatures(const std::string& path) {
    const uint64_t unknown = header_.incompatibleFeatures & ~kQcow2KnownIncompatible;
    if (unknown != 0)
        return refuse(unreadableContainerMessage(
            path, "a qcow2 image with incompatible features vdrec does not know: " + featureList(header_, unknown)));
    if (header_.compressionType > 1)
        return refuse(unreadableContainerMessage(
            path, "a qcow2 image compressed by an unknown method (" + std::to_string(header_.compressionType) + ")"));
    // Subclusters of fewer than 512 bytes cannot be; qemu refuses such images too.
    if (header_.extendedL2() && header_.clusterBits < 14) {
        sink_.message(platform::format(
            "The qcow2 header of %s is damaged: extended L2 entries need clusters of 16 KiB or more.", path.c_str()));
        source_.reset();
        return false;
    }
    return true;
}

// A relative name resolves against the folder of the image.
bool Qcow2Reader::openDataFile(const std::string& path) {
    if (header_.dataFile.empty())
        return refuse(platform::format("%s keeps its data in a file of its own but does not name it.", path.c_str()));
    const std::filesystem::path named(header_.dataFile);
    const std::string resolved = named.is_absolute()
                                     ? header_.dataFile
                                     : (std::filesystem::path(path).parent_path() / named).lexically_normal().string();
    std::error_code error;
    // The data file is opened inside the condition, so dataFile_ is set only for a regular file
    // that opens.
    if (!std::filesystem::is_regular_file(resolved, error) || !(dataFile_ = platform::ImageFile::open(resolved)))
        return refuse(
            platform::format("The data file \"%s\" of \"%s\" was not found.", resolved.c_str(), path.c_str()));
    storedLength_ = dataFile_->length();
    return true;
}

bool Qcow2Reader::readSnapshots() {
    if (header_.snapshotCount == 0) return true;
    const uint64_t fileBytes = source_->length();
    const bool wanted = !state_.snapshot.empty();
    // Clears the list, and returns true when no snapshot was asked for, so opening goes on with no
    // snapshots listed.
    const auto damaged = [&] {
        snapshots_.clear();
        // Without a table the current disk still reads; only a snapshot asked for is lost.
        return !wanted || refuse(platform::format("The snapshot table of %s is damaged.", state_.imagePath.c_str()));
    };
    if (header_.snapshotCount > kMaxSnapshots || header_.snapshotsOffset >= fileBytes) return damaged();
    // The read is bounded by both the rest of the file and kMaxSnapshotTableBytes.
    std::vector<uint8_t> table(std::min(fileBytes - header_.snapshotsOffset, kMaxSnapshotTableBytes));
    platform::readFully(*source_, header_.snapshotsOffset, table.data(), table.size());
    auto snapshots =
        decodeQcow2Snapshots(platform::asBytes(table.data(), table.size()), header_.snapshotCount, header_.size);
    if (!snapshots) return damaged();
    snapshots_ = std::move(*snapshots);
    return true;
}

bool Qcow2Reader::openBackingFile() {
    // The order of the tests keeps length - offset from wrapping. The name bytes are then taken as
    // they stand, with no NUL trimming.
    if (header_.backingFileSize > kMaxBackingName || header_.backingFileOffset > source_->length() ||
        header_.backingFileSize > source_->length() - header_.backingFileOffset) {
        sink_.message(kHeaderTooLargeMessage);
        source_.reset();
        return false;
    }
    std::string name(header_.backingFileSize, '\0');
    platform::readFully(*source_, header_.backingFileOffset, name.data(), name.size());
    header_.backingFile = name;
    const std::string parentPath = findParentPath(state_, {name});
    if (parentPath.empty()) return refuse(parentNotFoundMessage(state_, name));
    parent_ = openParentDisk(state_, parentPath, sink_);
    if (!parent_) return refuse();
    return true;
}

// Tables are cached by file offset. A later miss may clear the cache, so the returned pointer is
// used at once by locateUnit.
const std::vector<uint64_t>* Qcow2Reader::l2Table(uint64_t offset) const {
    if (const auto found = l2Cache_.find(offset); found != l2Cache_.end()) return &found->second;
    const uint64_t bytes = header_.clusterBytes();
    // An L2 table must lie wholly inside the image file, even when the data lives in an external
    // data file.
    if (offset > source_->length() || bytes > source_->length() - offset) return nullptr;
    std::vector<uint8_t> raw(bytes);
    if (platform::readFully(*source_, offset, raw.data(), raw.size()) != static_cast<int64_t>(bytes)) return nullptr;
    // The whole cache is dropped at the budget. With 64 KiB tables that happens after 1024 of
    // them.
    if (l2CacheBytes_ + bytes > kL2CacheBudget) {
        l2Cache_.clear();
        l2CacheBytes_ = 0;
    }
    const platform::ByteReader in(platform::asBytes(raw.data(), raw.size()));
    std::vector<uint64_t> entries(bytes / 8);
    for (size_t k = 0; k < entries.size(); ++k) entries[k] = in.be64Or0(k * 8);
    l2CacheBytes_ += bytes;
    return &(l2Cache_[offset] = std::move(entries));
}

// An encoded run with no encoded bytes, which decodeUnit refuses, so these bytes fail to read.
MappedReader::Run Qcow2Reader::unreadable(uint64_t length) { return {Run::Kind::Encoded, 0, length, 0, 0}; }

MappedReader::Run Qcow2Reader::locateUnit(uint64_t position) const {
    if (position >= diskBytes_) return {};
    const uint64_t clusterBytes = header_.clusterBytes();
    const uint64_t cluster = position >> header_.clusterBits;
    const uint64_t within = position & (clusterBytes - 1);
    const uint64_t l1Index = cluster / l2Entries_, l2Index = cluster % l2Entries_;
    // Unwritten clusters read from the backing parent when there is one, and as zeros otherwise.
    const Run::Kind unwritten = parent_ ? Run::Kind::Parent : Run::Kind::Zero;
    // Every run is cut at the end of the disk.
    const auto clipped = [&](Run run) {
        run.length = std::min(run.length, diskBytes_ - position);
        return run;
    };
    if (l1Index >= l1_.size()) return {};
    if (l1_[l1Index] == 0) {
        // No L2 table: every cluster it would map is unwritten.
        const uint64_t tableBytes = l2Entries_ * clusterBytes;
        // The run covers the rest of this L1 entry's span. With 512 MiB spans, position 100 MiB
        // gives a run of 412 MiB before clipping.
        return clipped({unwritten, 0, tableBytes - position % tableBytes});
    }
    const std::vector<uint64_t>* table = l2Table(l1_[l1Index]);
    if (table == nullptr) return clipped(unreadable(clusterBytes - within));

    const bool extended = header_.extendedL2();
    // Extended entries take two words: the mapping, then the subcluster bitmap.
    const uint64_t entry = (*table)[extended ? l2Index * 2 : l2Index];
    if ((entry & kCompressed) != 0) {
        // The host offset takes the low bits; above it, the count of further 512-byte sectors used.
        const uint32_t offsetBits = 62 - (header_.clusterBits - 8);
        const uint64_t hostOffset = entry & ((1ull << offsetBits) - 1);
        const uint64_t sectors = (entry & ~(kCopied | kCompressed)) >> offsetBits;
        const uint64_t encodedBytes = (sectors + 1) * 512 - (hostOffset & 511);
        if (hostOffset >= source_->length()) return clipped(unreadable(clusterBytes - within));
        // The run covers the rest of the cluster and carries within, so the decoded cluster can be
        // read from the right place.
        return clipped({Run::Kind::Encoded, hostOffset, clusterBytes - within, encodedBytes, within});
    }
    const uint64_t hostOffset = entry & kOffsetMask;
    // An external data file may hold a cluster at its offset 0; the copied bit then says it is allocated.
    const bool allocated = hostOffset != 0 || (dataFile_ && (entry & kCopied) != 0);
    const auto stored = [&](uint64_t length) {
        // An unallocated entry, or one past the stored file, becomes an unreadable run.
        if (!allocated || hostOffset >= storedLength_) return clipped(unreadable(length));
        return clipped({Run::Kind::Stored, hostOffset + within, length});
    };
    if (!extended) {
        const uint64_t length = clusterBytes - within;
        if (header_.version >= 3 && (entry & kZeroCluster) != 0) return clipped({Run::Kind::Zero, 0, length});
        return allocated ? stored(length) : clipped({unwritten, 0, length});
    }
    // Extended entries: per subcluster, an allocation bit (low half) and a reads-as-zero bit (high half).
    const uint64_t bitmap = (*table)[l2Index * 2 + 1];
    // For example, 64 KiB clusters give 2 KiB subclusters.
    const uint64_t subclusterBytes = clusterBytes / kSubclusters;
    const uint64_t subcluster = within / subclusterBytes;
    // The subcluster's state, and how many after it in the cluster share it.
    const auto state = [&](uint64_t k) { return ((bitmap >> (kSubclusters + k)) & 1) << 1 | ((bitmap >> k) & 1); };
    uint64_t last = subcluster;
    while (last + 1 < kSubclusters && state(last + 1) == state(subcluster)) ++last;
    const uint64_t length = (last + 1) * subclusterBytes - within;
    // The zero bit wins over the allocation bit.
    if ((bitmap >> (kSubclusters + subcluster)) & 1) return clipped({Run::Kind::Zero, 0, length});
    if ((bitmap >> subcluster) & 1) return stored(length);
    return clipped({unwritten, 0, length});
}

MappedReader::Run Qcow2Reader::locate(uint64_t position) const {
    Run run = locateUnit(position);
    // Encoded runs stay one cluster long, because each one decodes separately.
    if (run.kind == Run::Kind::Outside || run.kind == Run::Kind::Encoded) return run;
    // The length is tested before a unit is added, so the last unit may take the run past
    // kMaxJoinedRun.
    while (run.length < kMaxJoinedRun && position + run.length < diskBytes_) {
        const Run next = locateUnit(position + run.length);
        // Stored runs are joined only when they also continue without a gap in the file.
        if (next.kind != run.kind || (run.kind == Run::Kind::Stored && next.fileOffset != run.fileOffset + run.length))
            break;
        run.length += next.length;
    }
    return run;
}

bool Qcow2Reader::decodeUnit(const Run& run, DecodedBytes& out) const {
    // Compressed clusters always lie in the image file itself, never in a data file.
    const uint64_t fileBytes = source_->length();
    if (run.encodedBytes == 0 || run.fileOffset >= fileBytes) return false;
    // The encoded length is cut at the end of the file, since the last compressed cluster may be
    // shorter than its rounded length.
    std::vector<uint8_t> encoded(std::min(run.encodedBytes, fileBytes - run.fileOffset));
    const int64_t got = platform::readFully(*source_, run.fileOffset, encoded.data(), encoded.size());
    if (got <= 0) return false;
    // The output is always a full cluster; the decoders fail unless they fill it.
    out.resize(header_.clusterBytes());
    return header_.compressionType == 1
               ? zstdCluster(encoded.data(), static_cast<size_t>(got), out.data(), out.size())
               : inflateCluster(encoded.data(), static_cast<size_t>(got), out.data(), out.size());
}

void Qcow2Reader::describe(HeaderFacts& facts) const {
    ImageReader::describe(facts);
    facts.fileFormatVersion = std::to_string(header_.version);
    // Each snapshot is listed as its id, a space and its name.
    for (const auto& snapshot : snapshots_) facts.snapshots.push_back(snapshot.id + " " + snapshot.name);
    facts.details.emplace_back("Cluster size", std::to_string(header_.clusterBytes()) + " bytes");
    if (header_.compressionType == 1) facts.details.emplace_back("Compression", "zstd");
    if (header_.extendedL2()) facts.details.emplace_back("Extended L2 entries", "yes");
    if (!header_.backingFile.empty()) facts.details.emplace_back("Backing file", header_.backingFile);
    if (!header_.dataFile.empty()) facts.details.emplace_back("Data file", header_.dataFile);
    if (snapshot_ != nullptr) facts.details.emplace_back("Snapshot read", snapshot_->id + " " + snapshot_->name);
    if ((header_.incompatibleFeatures & kQcow2Dirty) != 0)
        facts.details.emplace_back(
            "Dirty", "yes: the image was not closed cleanly; its refcounts may be stale, its data is read as mapped");
    if ((header_.incompatibleFeatures & kQcow2Corrupt) != 0)
        facts.details.emplace_back("Corrupt", "yes: qemu found its tables inconsistent; they are read as they stand");
}

}  // namespace vdrec::image
