/*
 * Maps MFT record numbers and volume offsets to the volume byte ranges that hold each 1024-byte
 * record. The constructor flattens the run list into extents kept in MFT order, plus an index of
 * the placed extents sorted by volume offset. place and splitRecordAt both lead to placeAt, which
 * walks consecutive extents and gathers up to four pieces. read uses splitRecordAt to decide
 * whether the record at a volume offset must be gathered from several runs or read in one stretch.
 */
#include "fs/ntfs/mft_layout.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_reader.h"

namespace vdrec::fs::ntfs {

MftLayout::MftLayout(const std::vector<DataRun>& runs, uint64_t clusterBytes, uint64_t volumeBytes) {
    // With zero-byte clusters no extent is built, so the layout stays empty and recordCount is 0.
    if (clusterBytes == 0) return;
    uint64_t mftByte = 0;
    for (const DataRun& run : runs) {
        const auto length = platform::checkedMul(run.length, clusterBytes);
        // A run whose byte length overflows, or that would push the running MFT position past
        // 2^64, ends the list, because every later run's MFT position would then be unknown.
        if (!length || *length > UINT64_MAX - mftByte) break;
        // Zero-length runs add no bytes and are skipped, so no extent shares its MFT start with
        // the next one.
        if (*length == 0) continue;
        // An extent starts out unplaced. Sparse runs, negative LCNs and out-of-volume runs keep
        // placed false but still take their MFT range, so the record numbers of later runs stay
        // right.
        Extent extent{mftByte, 0, *length, false};
        if (!run.sparse && run.lcn >= 0) {
            const auto offset = platform::checkedMul(static_cast<uint64_t>(run.lcn), clusterBytes);
            // Example: clusterBytes 4096, lcn 10 and 2 clusters give offset 40960 and length 8192.
            // The extent is placed only if 8192 <= volumeBytes - 40960; testing by subtraction
            // cannot overflow.
            extent.placed = offset && *offset <= volumeBytes && *length <= volumeBytes - *offset;
            if (extent.placed) extent.volumeOffset = *offset;
        }
        extents_.push_back(extent);
        mftByte += *length;
    }
    totalBytes_ = mftByte;
    // byVolume_ holds indices into extents_, so splitRecordAt can search by volume offset while
    // extents_ keeps MFT order.
    for (size_t k = 0; k < extents_.size(); ++k)
        if (extents_[k].placed) byVolume_.push_back(k);
    std::sort(byVolume_.begin(), byVolume_.end(),
              [&](size_t a, size_t b) { return extents_[a].volumeOffset < extents_[b].volumeOffset; });
}

std::optional<RecordPlace> MftLayout::place(uint64_t number) const {
    // number * 1024 cannot overflow here, since recordCount is totalBytes_ / 1024.
    if (number >= recordCount()) return std::nullopt;
    return placeAt(number * kMftRecordSize);
}

std::optional<RecordPlace> MftLayout::placeAt(uint64_t mftByte) const {
    // The extent holding the record's first byte, then each one after it until the record is whole.
    auto it = std::upper_bound(extents_.begin(), extents_.end(), mftByte,
                               [](uint64_t byte, const Extent& extent) { return byte < extent.mftByte; });
    // Only possible when the layout is empty, because the first extent starts at MFT byte 0.
    if (it == extents_.begin()) return std::nullopt;
    --it;
    RecordPlace place;
    uint64_t wanted = kMftRecordSize;
    for (; it != extents_.end() && wanted > 0; ++it) {
        // An unplaced extent under the record, or a fifth piece, makes the whole record
        // unplaceable.
        if (!it->placed || place.count == place.pieces.size()) return std::nullopt;
        // skip is the record's offset into the first extent and 0 in each later one, because
        // mftByte advances by exactly the bytes taken, which reach that extent's end.
        const uint64_t skip = mftByte - it->mftByte;
        if (skip >= it->length) return std::nullopt;
        // Example with 512-byte clusters: record 1 starts at MFT byte 1024 in a 512-byte extent,
        // so skip is 0 and 512 bytes are taken; the other 512 come from the next extent.
        const uint64_t length = std::min(wanted, it->length - skip);
        place.pieces[place.count++] = {it->volumeOffset + skip, static_cast<uint32_t>(length)};
        wanted -= length;
        mftByte += length;
    }
    // The record runs past the last extent.
    if (wanted > 0) return std::nullopt;
    return place;
}

std::optional<RecordPlace> MftLayout::splitRecordAt(uint64_t offset) const {
    // upper_bound, then one step back, picks the placed extent with the greatest volume offset not
    // above `offset`.
    auto it = std::upper_bound(byVolume_.begin(), byVolume_.end(), offset,
                               [&](uint64_t at, size_t k) { return at < extents_[k].volumeOffset; });
    if (it == byVolume_.begin()) return std::nullopt;
    const Extent& extent = extents_[*(it - 1)];
    const uint64_t within = offset - extent.volumeOffset;
    // Only a record start near the extent's end can run past it.
    if (within >= extent.length || extent.length - within >= kMftRecordSize) return std::nullopt;
    const uint64_t mftByte = extent.mftByte + within;
    // The offset must also be a record start in MFT terms: within 1024 of an extent at MFT byte 0
    // passes, within 1000 does not.
    if (mftByte % kMftRecordSize != 0) return std::nullopt;
    auto place = placeAt(mftByte);
    // Records that lie whole in one run are refused here; read takes them with one contiguous
    // read.
    if (!place || !place->split()) return std::nullopt;
    return place;
}

bool MftLayout::read(const image::BlockDevice& volume, uint64_t offset, std::byte* out) const {
    // out must hold kMftRecordSize bytes, and it is cleared before any read.
    std::memset(out, 0, kMftRecordSize);
    if (const auto place = splitRecordAt(offset)) {
        bool complete = true;
        size_t at = 0;
        for (size_t k = 0; k < place->count; ++k) {
            // Every piece is attempted even after a failure, because the read comes before && in
            // the expression. Pieces land back to back in out.
            complete = volume.readNearby(place->pieces[k].offset, out + at, place->pieces[k].length) && complete;
            at += place->pieces[k].length;
        }
        return complete;
    }
    // Not the start of a split record: one 1024-byte read from the offset itself.
    return volume.readNearby(offset, out, kMftRecordSize);
}

}  // namespace vdrec::fs::ntfs
