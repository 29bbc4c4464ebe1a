// Gathering a file's unnamed $DATA, or one named stream (such as the "Zone.Identifier"
// browsers add): the attribute itself, or with an attribute list every extent of it, base
// record included, in starting-VCN order.

#include <algorithm>

#include "fs/file_copier.h"
#include "fs/ntfs/ntfs_volume.h"
#include "platform/text_format.h"

namespace vdrec::fs::ntfs {

namespace {

// NTFS keeps attribute lists below 256 KiB; more is damage.
constexpr uint64_t kMaxAttributeListBytes = 256u * 1024;

// One non-resident piece of a stream: the attribute header gives its first VCN, its VCN count and,
// for the piece at VCN 0, the stream's sizes; `runs` are its decoded mapping pairs.
struct Extent {
    AttributeHeader header;
    std::vector<DataRun> runs;
};

// The $DATA attribute of the stream named `streamName` (UTF-8; empty: the unnamed one).
bool isStreamData(const MftRecord& record, const AttributeHeader& attribute, std::string_view streamName) {
    if (attribute.type != kAttrData) return false;
    // A stream matches only when both names are empty or both are present, so an unnamed request
    // never takes a named stream, and a named request never takes the unnamed one.
    if (streamName.empty() || attribute.nameLength == 0) return streamName.empty() && attribute.nameLength == 0;
    const platform::Bytes raw = record.attributeName(attribute);
    // The stored name is UTF-16LE; its byte size halved gives the code-unit count, and the
    // comparison is made in UTF-8.
    return platform::utf16leToUtf8(reinterpret_cast<const uint8_t*>(raw.data()), raw.size() / 2) == streamName;
}

}  // namespace

VolumeGeometry NtfsVolume::geometry() const {
    VolumeGeometry volume;
    // An unusable cluster size falls back to the assumed one, and the count drops a partial last
    // cluster: 10,000 volume bytes with 4,096-byte clusters gives 2.
    volume.clusterBytes = usableClusterSize(clusterBytes) ? clusterBytes : kAssumedClusterBytes;
    volume.clusterCount = volumeBytes / volume.clusterBytes;
    return volume;
}

// A resident list is returned as its bytes; a non-resident one is read through its runs, no
// further than 256 KiB or the volume's size.
std::vector<uint8_t> NtfsVolume::readAttributeListContent(const MftRecord& record, const AttributeHeader& attribute) {
    if (!attribute.nonResident) {
        const platform::Bytes content = record.content(attribute);
        const auto* data = reinterpret_cast<const uint8_t*>(content.data());
        return std::vector<uint8_t>(data, data + content.size());
    }
    DataStream list;
    list.present = true;
    list.runs = fs::ntfs::decodeDataRuns(record.mappingPairs(attribute), attribute.vcnCount());
    list.realSize = std::min({attribute.realSize, kMaxAttributeListBytes, volumeBytes});
    // Initialized bytes never exceed the capped real size.
    list.initializedSize = std::min(attribute.initializedSize, list.realSize);
    return readAvailableData(volume_, mapDataStream(volume_, geometry(), list), kMaxAttributeListBytes);
}

// A resident $DATA in the base record is the whole stream and is returned at once. Otherwise the
// base record's non-resident pieces are gathered, the attribute list adds the pieces held in
// extension records, and all of them are laid out in VCN order with placeholder runs where
// clusters are missing. `complete` is cleared for every piece that could not be found.
DataStream NtfsVolume::dataStreamOf(const MftRecord& base, bool forMft, std::string_view streamName) {
    DataStream stream;
    std::vector<Extent> extents;
    const AttributeHeader* attributeList = nullptr;
    for (const AttributeHeader& attribute : base) {
        // Only the first attribute list is used.
        if (attribute.type == kAttrAttributeList && !attributeList) attributeList = &attribute;
        if (!isStreamData(base, attribute, streamName)) continue;
        if (!attribute.nonResident) {
            const platform::Bytes content = base.content(attribute);
            const auto* data = reinterpret_cast<const uint8_t*>(content.data());
            stream.present = stream.resident = true;
            stream.residentBytes.assign(data, data + content.size());
            stream.realSize = stream.allocatedSize = stream.initializedSize = content.size();
            stream.flags = attribute.flags;
            return stream;
        }
        extents.push_back({attribute, fs::ntfs::decodeDataRuns(base.mappingPairs(attribute), attribute.vcnCount())});
    }

    if (attributeList) {
        const std::vector<uint8_t> listBytes = readAttributeListContent(base, *attributeList);
        std::vector<AttributeListEntry> listed = decodeAttributeList(platform::asBytes(listBytes.data(), listBytes.size()));
        // Only $DATA entries of the requested stream are kept: named-ness must agree, and a named
        // request must match the name as well.
        std::erase_if(listed, [&](const AttributeListEntry& e) {
            if (e.type != kAttrData || (e.nameLength == 0) != streamName.empty()) return true;
            return !streamName.empty() &&
                   platform::utf16leToUtf8(reinterpret_cast<const uint8_t*>(e.name.data()), e.name.size() / 2) != streamName;
        });
        std::stable_sort(listed.begin(), listed.end(),
                         [](const AttributeListEntry& a, const AttributeListEntry& b) { return a.startingVcn < b.startingVcn; });
        // One record buffer is reused for every extension read.
        auto extension = std::make_unique<MftRecord>();
        // A base record whose update sequence starts at 0x30 or later holds its own record number,
        // and only then can an extension's base reference be checked against it.
        const bool baseHasNumber = base.header.updateSequenceOffset >= 0x30;
        for (const AttributeListEntry& item : listed) {
            // A piece with the same first VCN was already taken, usually from the base record
            // itself, which the list names too.
            const bool known = std::any_of(extents.begin(), extents.end(),
                                           [&](const Extent& e) { return e.header.firstVcn == item.startingVcn; });
            if (known) continue;
            // The MFT's own extension records are found through the runs gathered so far.
            std::optional<uint64_t> offset;
            // The MFT's extension records can be located only through the MFT runs known so far.
            // These are the pieces that follow one another without a gap from VCN 0; past the
            // first gap, offsets cannot be mapped.
            if (forMft) {
                std::vector<DataRun> sofar;
                std::sort(extents.begin(), extents.end(),
                          [](const Extent& a, const Extent& b) { return a.header.firstVcn < b.header.firstVcn; });
                uint64_t vcn = 0;
                for (const Extent& e : extents) {
                    if (e.header.firstVcn != vcn) break;
                    sofar.insert(sofar.end(), e.runs.begin(), e.runs.end());
                    vcn += totalClusters(e.runs);
                }
                // A record number whose byte offset overflows leaves `offset` empty, so the piece
                // counts as missing.
                if (auto byte = platform::checkedMul(item.recordNumber, kMftRecordSize)) offset = mapMftOffset(sofar, *byte);
            } else {
                offset = recordOffsetOf(item.recordNumber);
            }
            // An unreadable extension, or one that is not a FILE record, leaves its piece missing.
            // The stream is still built from the rest.
            if (!offset || !readRecord(*offset, *extension) || !extension->header.isFile()) {
                stream.complete = false;
                continue;
            }
            // A reused extension record belongs to another file now.
            if (baseHasNumber && (extension->header.baseRecordReference & 0xFFFFFFFFFFFFull) != base.header.recordNumber) {
                stream.complete = false;
                continue;
            }
            bool taken = false;
            for (const AttributeHeader& attribute : *extension) {
                if (!isStreamData(*extension, attribute, streamName)) continue;
                // A small stream moved out of a full base record stays resident there.
                if (!attribute.nonResident && item.startingVcn == 0 && extents.empty()) {
                    const platform::Bytes content = extension->content(attribute);
                    const auto* data = reinterpret_cast<const uint8_t*>(content.data());
                    stream.present = stream.resident = true;
                    stream.residentBytes.assign(data, data + content.size());
                    stream.realSize = stream.allocatedSize = stream.initializedSize = content.size();
                    stream.flags = attribute.flags;
                    return stream;
                }
                // Only the first non-resident attribute that starts at the listed VCN is taken.
                if (!attribute.nonResident || attribute.firstVcn != item.startingVcn) continue;
                extents.push_back({attribute, fs::ntfs::decodeDataRuns(extension->mappingPairs(attribute), attribute.vcnCount())});
                taken = true;
                break;
            }
            if (!taken) stream.complete = false;
        }
    }
    // With nothing non-resident found, the stream is returned with no runs.
    if (extents.empty()) return stream;

    // The stable sort keeps the gathering order among equal first VCNs, and the loop below takes
    // the first of them.
    std::stable_sort(extents.begin(), extents.end(),
                     [](const Extent& a, const Extent& b) { return a.header.firstVcn < b.header.firstVcn; });
    stream.present = true;
    const AttributeHeader& first = extents.front().header;
    if (first.firstVcn == 0) {
        stream.realSize = first.realSize;
        stream.allocatedSize = first.allocatedSize;
        stream.initializedSize = std::min(first.initializedSize, first.realSize);
        stream.flags = first.flags;
    } else {
        stream.complete = false;  // the sizes live in the first extent
    }
    // `vcn` is the next cluster not yet placed. Overlapping pieces are skipped, and gaps become
    // placeholder runs (-1): with `vcn` at 10 and a piece starting at 16, a run of 6 clusters is
    // inserted.
    uint64_t vcn = 0;
    for (const Extent& extent : extents) {
        if (extent.header.firstVcn < vcn) continue;  // overlaps what is placed already
        if (extent.header.firstVcn > vcn) {
            stream.runs.push_back({-1, extent.header.firstVcn - vcn, false});
            stream.complete = false;
        }
        stream.runs.insert(stream.runs.end(), extent.runs.begin(), extent.runs.end());
        const uint64_t covered = totalClusters(extent.runs);
        const uint64_t wanted = extent.header.vcnCount();
        // Runs that cover fewer clusters than the header's VCN count are padded up to that count.
        if (covered < wanted) {
            stream.runs.push_back({-1, wanted - covered, false});
            stream.complete = false;
        }
        vcn = extent.header.firstVcn + std::max(covered, wanted);
    }
    // Without the VCN 0 piece no size is known, so all sizes are 0 and no tail is added below.
    if (first.firstVcn != 0) {
        stream.realSize = stream.allocatedSize = stream.initializedSize = 0;
    }
    // A missing last extent still leaves a file of its real size (zeros where the data is lost),
    // no larger than the volume could have held.
    const uint64_t cluster = geometry().clusterBytes;
    const uint64_t wantedBytes = volumeBytes == 0 ? stream.realSize : std::min(stream.realSize, volumeBytes);
    // The size is rounded up to whole clusters: 10,000 bytes with 4,096-byte clusters is 3
    // clusters. If `vcn` stopped at 2, one placeholder cluster is appended.
    const uint64_t wantedClusters = wantedBytes / cluster + (wantedBytes % cluster != 0);
    if (!stream.complete && wantedClusters > vcn) stream.runs.push_back({-1, wantedClusters - vcn, false});
    return stream;
}

// The runs of the $MFT's own data, taken from the record at `recordOffset`. An unreadable record
// or resident data gives no runs.
std::vector<DataRun> NtfsVolume::mftRunsFrom(uint64_t recordOffset) {
    auto record = std::make_unique<MftRecord>();
    if (!readRecord(recordOffset, *record)) return {};
    DataStream stream = dataStreamOf(*record, true);
    if (stream.resident) return {};
    return stream.runs;
}

// $DATA is gathered through the attribute list; any other type uses only the first non-resident
// attribute of that type in the base record.
std::vector<DataRun> NtfsVolume::decodeDataRuns(uint64_t recordOffset, uint32_t attributeType) {
    auto record = std::make_unique<MftRecord>();
    if (!readRecord(recordOffset, *record)) return {};
    if (attributeType == kAttrData) return dataStreamOf(*record, false).runs;
    for (const AttributeHeader& attribute : *record)
        if (attribute.type == attributeType && attribute.nonResident)
            return fs::ntfs::decodeDataRuns(record->mappingPairs(attribute), attribute.vcnCount());
    return {};
}

DataStream NtfsVolume::readDataStream(int64_t index, bool* recordIsFile, std::string_view streamName) {
    // `recordIsFile` stays false for every early return.
    if (recordIsFile) *recordIsFile = false;
    if (index < 0 || static_cast<uint64_t>(index) >= entries_.size()) return {};
    auto record = std::make_unique<MftRecord>();
    if (!readRecord(entries_[index].recordOffset, *record) && entries_[index].recordOffset == kNoRecordOffset) return {};
    if (recordIsFile) *recordIsFile = record->header.isFile();
    return dataStreamOf(*record, false, streamName);
}

}  // namespace vdrec::fs::ntfs
