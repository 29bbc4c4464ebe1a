// Scans of the whole volume for FILE records: the anchor search (copies of the MFT's own
// record) and the deep scan (every named record).

#include <algorithm>
#include <cstring>

#include "fs/ntfs/ntfs_volume.h"
#include "image/data_ranges.h"
#include "platform/text_format.h"

namespace vdrec::fs::ntfs {

namespace {

constexpr uint64_t kDeepReportEvery = 64;

// The scans of damaged volumes want a plausible header, not just the signature.
bool isCandidate(const std::byte* sector, bool strict) {
    if (std::memcmp(sector, "FILE", 4) != 0) return false;
    if (!strict) return true;
    const platform::ByteReader in(platform::Bytes(sector, 512));
    return in.le16Or0(4) < 512 && in.le16Or0(6) < 512 && in.le16Or0(20) < 512;
}

}  // namespace

int64_t NtfsVolume::scanVolume(uint64_t limit, bool strictCandidates, int progressEvery,
                               const std::function<bool()>& beforeChunk, const RecordVisitor& visitor) {
    if (!volume_.attached()) return 0;
    // A boot sector may claim far more than the device holds: only what exists is scanned.
    limit = std::min(limit, volume_.size());
    // Only the volume's data is read: what no container block or file extent holds is zeros, and
    // zeros hold no record. Progress counts the chunks of data, the reading really done.
    const uint64_t dataChunks = (image::dataBytes(volume_, 0, limit) + kScanChunkBytes - 1) / kScanChunkBytes;
    sink_.progressRange(0, static_cast<int64_t>(dataChunks));
    std::vector<std::byte> chunk(kScanChunkBytes);
    std::array<std::byte, kMftRecordSize> straddling{};
    image::DataRangeWalk walk(volume_, 0, limit);
    uint64_t n = 0, read = 0;
    for (uint64_t offset = 0; offset < limit; ++n) {
        const auto data = walk.from(offset);
        if (!data) break;
        offset = std::max(offset, data->first / 512 * 512);
        if (beforeChunk && !beforeChunk()) break;
        if (stopRequested) break;
        if (n % static_cast<uint64_t>(progressEvery) == 0)
            sink_.progressPosition(static_cast<int64_t>(std::min(read / kScanChunkBytes, dataChunks)));
        // Never past the volume: what follows it belongs to another one; nor past the data.
        const uint64_t wanted = std::min<uint64_t>({kScanChunkBytes, limit - offset, data->end() - offset});
        const uint64_t bytes = (wanted + 511) / 512 * 512;
        std::fill(chunk.begin(), chunk.end(), std::byte{0});
        volume_.readAt(static_cast<int64_t>(offset), chunk.data(), static_cast<uint32_t>(bytes));
        read += bytes;
        uint64_t s = 0;
        while (s + 512 <= bytes && !stopRequested) {
            if (!isCandidate(chunk.data() + s, strictCandidates)) {
                s += 512;
                continue;
            }
            platform::Bytes record(chunk.data() + s, kMftRecordSize);
            if (s + kMftRecordSize > bytes) {
                // The record runs into the next chunk: read it whole on its own.
                volume_.readAt(static_cast<int64_t>(offset + s), straddling.data(), straddling.size());
                record = platform::Bytes(straddling.data(), straddling.size());
            }
            if (!visitor(offset + s, record)) return static_cast<int64_t>(dataChunks);
            s += kMftRecordSize;  // a record spans two sectors
        }
        offset += std::max<uint64_t>(s, bytes);
    }
    return static_cast<int64_t>(dataChunks);
}

int NtfsVolume::findMftAnchors(int maxCount) {
    if (maxCount < 1) maxCount = 3;
    clusterBytes = boot_ ? bootClusterBytes() : kAssumedClusterBytes;
    mftLocated = false;
    anchors_.clear();
    volumeBytes = listedBytes_;
    if (volumeBytes == 0 || !volume_.attached()) return 0;
    linking_ = false;
    const uint64_t limit = volumeBytes > kMftRecordSize ? volumeBytes - kMftRecordSize : 0;
    const int64_t progressEnd = scanVolume(
        limit, true, 1, [&] { return anchors_.empty() || anchors_.size() < static_cast<size_t>(maxCount); },
        [this](uint64_t offset, platform::Bytes bytes) {
            const int64_t index = appendEntry(magicOf(bytes), offset);
            parseRecordBytes(bytes, index);
            // Records 0 ($MFT) to 7 ($Boot) start every MFT back to back; the mirror holds only 0 to 3.
            if (!name(index).starts_with("$Boot") || index < 7) return true;
            const std::string_view first = name(index - 7);
            if (!first.starts_with("$MFT") || (first.size() > 4 && first[4] == 'M')) return true;
            const uint64_t recordOffset = entries_[index - 7].recordOffset;
            anchors_.push_back({platform::format("MFT_ENTRY:%zu", anchors_.size()), recordOffset / 512, recordOffset});
            status(platform::format("MFT ENTRY %zu Found.Parsing it ...", entries_.size()));
            return true;
        });
    linking_ = true;
    // A stop ends only the search; the parse that follows must still run.
    stopRequested = false;
    sink_.progressPosition(progressEnd);
    return static_cast<int>(anchors_.size());
}

void NtfsVolume::resetForAnchor() {
    stopRequested = false;
    clearEntries();
}

bool NtfsVolume::selectMftAnchor(size_t index) {
    mftLocated = false;
    if (index >= anchors_.size()) return false;
    mftRecordOffset_ = anchors_[index].recordOffset;
    if (clusterBytes == 0) clusterBytes = kAssumedClusterBytes;
    mftRuns = mftRunsFrom(anchors_[index].recordOffset);
    if (mftRuns.empty()) return false;
    mftLocated = true;
    needMftRuns = false;
    return true;
}

void NtfsVolume::deepScanMft() {
    clusterBytes = bootClusterBytes();
    mftLocated = false;
    if (!volume_.attached()) return;
    clearEntries();
    // Index 0 is "no entry" in the child links: a blank there keeps the first found record visible.
    appendEntry({}, kNoRecordOffset);
    linking_ = false;
    everyName_ = true;
    deferListedNames_ = true;
    uint64_t found = 0;
    mftLayout_ = MftLayout();
    std::array<std::byte, kMftRecordSize> gathered{};
    const int64_t progressEnd = scanVolume(volumeBytes, true, 1, nullptr, [&](uint64_t offset, platform::Bytes bytes) {
        // Once the MFT's own record told where its runs lie, a record that a run cuts in two is
        // read whole: the sector after its first half belongs to something else.
        if (mftLayout_.splitRecordAt(offset)) {
            mftLayout_.read(volume_, offset, gathered.data());
            bytes = platform::Bytes(gathered.data(), gathered.size());
        }
        const int64_t index = appendEntry(magicOf(bytes), offset);
        const size_t deferred = deferredNames_.size();
        parseRecordBytes(bytes, index);
        FoundRecord record{0, offset, index, record_->header.sequenceNumber};
        const auto number = ownRecordNumber(*record_, index);
        if (number == 0 && mftLayout_.empty()) learnMftLayout(*record_, offset);
        if (!entries_[index].hasName && deferredNames_.size() == deferred) {
            // Nothing named: no further entry was added after it. Extension records end here
            // too, but stay findable by number for the names of their base records.
            entries_.pop_back();
            record.index = -1;
        } else if (found++ % kDeepReportEvery == 0) {
            status(platform::format("MFT ENTRY %zu Found.Parsing it ..", entries_.size() - 1));
        }
        if (number) {
            record.number = *number;
            foundRecords_.push_back(record);
        }
        return true;
    });
    deferListedNames_ = false;
    resolveDeferredNames();
    everyName_ = false;
    linking_ = true;
    sink_.progressPosition(progressEnd);
}

void NtfsVolume::learnMftLayout(const MftRecord& record, uint64_t offset) {
    if (!record.header.isFile() || (record.header.flags & 1) == 0 || record.header.baseRecordReference != 0) return;
    for (const AttributeHeader& attribute : record) {
        if (attribute.type != kAttrData || attribute.nameLength != 0 || !attribute.nonResident ||
            attribute.firstVcn != 0)
            continue;
        const std::vector<DataRun> runs =
            fs::ntfs::decodeDataRuns(record.mappingPairs(attribute), attribute.vcnCount());
        if (runs.empty() || runs[0].sparse || runs[0].lcn < 0) return;
        // The boot sector may be gone: the cluster size is the one that puts the MFT's first run
        // where its own record was found, and then the files' runs are read with it too rather
        // than with an assumed 4096 bytes.
        const bool bootKnown = boot_ && boot_->oemIsNtfs && usableClusterSize(boot_->clusterBytes());
        std::vector<uint64_t> sizes{clusterBytes};
        for (uint64_t size = 512; size <= 64 * 1024; size *= 2) sizes.push_back(size);
        for (const uint64_t size : sizes) {
            const auto firstByte = platform::checkedMul(static_cast<uint64_t>(runs[0].lcn), size);
            if (!usableClusterSize(size) || firstByte != offset) continue;
            mftLayout_ = MftLayout(runs, size, volumeBytes);
            if (!bootKnown) clusterBytes = size;
            return;
        }
        return;
    }
}

// Names of deep-scan records that live in extension records, now that every record found is
// known by its number. Several copies may carry a number: the one that is an extension of this
// very record is read.
void NtfsVolume::resolveDeferredNames() {
    if (deferredNames_.empty()) return;
    std::vector<FoundRecord> byNumber = foundRecords_;
    std::stable_sort(byNumber.begin(), byNumber.end(),
                     [](const FoundRecord& a, const FoundRecord& b) { return a.number < b.number; });
    const std::vector<int64_t> deferred = std::move(deferredNames_);
    deferredNames_.clear();
    for (const int64_t index : deferred) {
        if (stopRequested) break;
        if (!readRecord(entries_[index].recordOffset, *record_)) continue;
        const auto own = ownRecordNumber(*record_, index);
        names_.clear();
        collectNames(*record_, nullptr, names_);
        if (own) {
            const uint64_t baseReference = (uint64_t{record_->header.sequenceNumber} << 48) | *own;
            collectListedNames(*record_, *own, [&](uint64_t number) -> std::optional<uint64_t> {
                auto it = std::lower_bound(byNumber.begin(), byNumber.end(), number,
                                           [](const FoundRecord& found, uint64_t n) { return found.number < n; });
                for (; it != byNumber.end() && it->number == number; ++it) {
                    if (!readRecord(it->offset, *extension_)) continue;
                    const uint64_t base = extension_->header.baseRecordReference;
                    if (base == baseReference ||
                        (record_->header.sequenceNumber == 0 && (base & 0xFFFFFFFFFFFFull) == *own))
                        return it->offset;
                }
                return std::nullopt;
            });
        }
        assignNames(*record_, index);
    }
}

}  // namespace vdrec::fs::ntfs
