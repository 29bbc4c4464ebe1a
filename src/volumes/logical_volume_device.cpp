/*
 * Maps a logical volume's bytes onto its physical volumes, and builds that map from parsed LVM
 * metadata. buildLogicalVolume turns a group's extent-numbered segments into byte-addressed
 * Segments with one Area per stripe, refusing unsupported types, gaps and out-of-range stripes.
 * LogicalVolumeDevice answers read and dataRanges by splitting each request with pieceAt at chunk
 * and segment ends. It then forwards each piece to the DeviceSlice of that physical volume.
 * Segments are kept in order and contiguous from byte 0, which pieceAt's search and size_ both
 * rely on.
 */
#include "volumes/logical_volume_device.h"

#include <algorithm>
#include <cstring>

#include "image/data_ranges.h"
#include "platform/byte_reader.h"

namespace vdrec::volumes {

namespace {

constexpr uint64_t kSectorBytes = 512;

// bytes = sectors * 512 with every product checked: the counts come from the metadata text.
std::optional<uint64_t> sectorsToBytes(uint64_t sectors) { return platform::checkedMul(sectors, kSectorBytes); }

}  // namespace

LogicalVolumeDevice::LogicalVolumeDevice(std::vector<image::DeviceSlice> physicalVolumes, std::vector<Segment> segments)
    : physicalVolumes_(std::move(physicalVolumes)), segments_(std::move(segments)) {
    // Contiguous segments make the last segment's end the volume size; with no segments the size
    // stays 0, so every read fails PastEnd.
    if (!segments_.empty()) size_ = segments_.back().firstByte + segments_.back().bytes;
}

// Callers guarantee position < size_, so the segment found is valid. Example: a segment at byte 0
// with 64 KiB chunks and two areas; position 200 KiB is chunk 3, 8 KiB in. Chunk 3 goes to area 3
// % 2 = 1, at firstByte + (3 / 2) * 64 KiB + 8 KiB, for at most 56 KiB. A linear segment has
// chunkBytes equal to its size, so chunk is always 0.
LogicalVolumeDevice::Piece LogicalVolumeDevice::pieceAt(uint64_t position, uint64_t count) const {
    // Segments are few (one or two for most volumes): a search in order is enough.
    const auto segment = std::upper_bound(segments_.begin(), segments_.end(), position,
                                          [](uint64_t at, const Segment& s) { return at < s.firstByte; }) -
                         1;
    const uint64_t inSegment = position - segment->firstByte;
    const uint64_t chunk = inSegment / segment->chunkBytes;
    const uint64_t inChunk = inSegment % segment->chunkBytes;
    const size_t stripes = segment->areas.size();
    const Area& area = segment->areas[chunk % stripes];
    return {area.physicalVolume, area.firstByte + (chunk / stripes) * segment->chunkBytes + inChunk,
            std::min<uint64_t>({segment->chunkBytes - inChunk, segment->bytes - inSegment, count})};
}

image::ReadResult LogicalVolumeDevice::read(uint64_t offset, void* buffer, size_t count) const {
    auto* out = static_cast<uint8_t*>(buffer);
    image::ReadResult result;
    size_t done = 0;
    // Zero-fills the unread tail of the buffer and reports how many bytes were read before the
    // error.
    auto fail = [&](image::ReadResult::Error error) {
        std::memset(out + done, 0, count - done);
        result.bytes = done;
        result.error = error;
        return result;
    };
    while (done < count) {
        const uint64_t position = offset + done;
        // position < offset catches offset + done wrapping past 2^64.
        if (position < offset || position >= size_) return fail(image::ReadResult::Error::PastEnd);
        const Piece piece = pieceAt(position, count - done);
        const image::DeviceSlice& volume = physicalVolumes_[piece.physicalVolume];
        // A physical volume that was not found makes the read fail rather than return zeros as
        // data.
        if (!volume.attached()) return fail(image::ReadResult::Error::Failed);
        const image::ReadResult got = volume.read(piece.onVolume, out + done, static_cast<size_t>(piece.bytes));
        done += got.bytes;
        // A short read from a physical volume ends the whole read. done already counts the bytes
        // it delivered, so the zero fill starts after them. Other fields of got are kept while
        // fail sets the total and the error.
        if (!got.complete()) {
            result = got;
            return fail(got.error);
        }
    }
    result.bytes = done;
    return result;
}

std::vector<image::ByteRange> LogicalVolumeDevice::dataRanges(uint64_t offset, uint64_t length) const {
    std::vector<image::ByteRange> ranges;
    if (offset >= size_) return ranges;
    // Clamps the request to the device end; length is capped at size_ - offset, so end cannot
    // overflow.
    const uint64_t end = offset + std::min(length, size_ - offset);
    for (uint64_t at = offset; at < end;) {
        const Piece piece = pieceAt(at, end - at);
        const image::DeviceSlice& volume = physicalVolumes_[piece.physicalVolume];
        for (const image::ByteRange& range : volume.dataRanges(piece.onVolume, piece.bytes))
            image::appendRange(ranges, {at + (range.first - piece.onVolume), range.length});
        at += piece.bytes;
    }
    return ranges;
}

// Segments are sorted by startExtent so the gap test can require each one to start where the last
// ended.
LogicalVolumeBuild buildLogicalVolume(const VolumeGroup& group, const LvmLogicalVolume& volume,
                                      const std::vector<image::DeviceSlice>& physicalVolumes) {
    LogicalVolumeBuild build;
    const auto extentBytes = sectorsToBytes(group.extentSectors);
    std::vector<LvmSegment> segments = volume.segments;
    std::sort(segments.begin(), segments.end(),
              [](const LvmSegment& a, const LvmSegment& b) { return a.startExtent < b.startExtent; });
    if (!extentBytes || segments.empty()) {
        build.refusal = "damaged";
        return build;
    }
    std::vector<LogicalVolumeDevice::Segment> mapped;
    uint64_t nextExtent = 0;
    for (const LvmSegment& segment : segments) {
        if (segment.type != "striped") {
            // Any segment that is not striped refuses the whole volume, and its type name becomes
            // the reason, for example "thin".
            build.refusal = segment.type.empty() ? "damaged" : segment.type;
            return build;
        }
        // Example: 10 extents over 3 stripes is refused because 10 % 3 != 0. A 4 MiB extent with a
        // 64 KiB stripe passes because 4 MiB % 64 KiB = 0.
        const size_t stripes = segment.stripes.size();
        const auto bytes = platform::checkedMul(segment.extentCount, *extentBytes);
        // A single stripe gets the whole segment as one chunk, so pieceAt maps all of it to its
        // one area.
        const auto chunkBytes = stripes > 1 ? sectorsToBytes(segment.stripeSectors) : bytes;
        // Segments follow one another with no gap; each stripe holds an equal share of extents.
        if (segment.startExtent != nextExtent || stripes == 0 || !bytes || !chunkBytes || *chunkBytes == 0 ||
            segment.extentCount % stripes != 0 || (stripes > 1 && *extentBytes % *chunkBytes != 0)) {
            build.refusal = "damaged";
            return build;
        }
        LogicalVolumeDevice::Segment out;
        // After sorting and the gap test, nextExtent equals this segment's startExtent.
        out.firstByte = nextExtent * *extentBytes;
        out.bytes = *bytes;
        out.chunkBytes = *chunkBytes;
        const uint64_t extentsPerStripe = segment.extentCount / stripes;
        for (const LvmStripe& stripe : segment.stripes) {
            const LvmPhysicalVolume* pv = group.physicalVolume(stripe.physicalVolume);
            // Each stripe's share of extents must lie within the volume's pe_count. Testing
            // firstExtent first keeps the subtraction from wrapping: peCount 100, firstExtent 90
            // and 20 extents per stripe is refused.
            if (!pv || stripe.firstExtent > pv->peCount || extentsPerStripe > pv->peCount - stripe.firstExtent) {
                build.refusal = "damaged";
                return build;
            }
            // The index is the volume's position in the group's list, which is the order of the
            // caller's physicalVolumes vector.
            const size_t index = static_cast<size_t>(pv - group.physicalVolumes.data());
            const auto offset = platform::checkedMul(stripe.firstExtent, group.extentSectors);
            // The byte start is (pe_start + firstExtent * extentSectors) * 512, with every step
            // checked for overflow.
            const auto start = offset ? platform::checkedAdd(pv->peStartSectors, *offset) : std::nullopt;
            const auto firstByte = start ? sectorsToBytes(*start) : std::nullopt;
            if (!firstByte) {
                build.refusal = "damaged";
                return build;
            }
            // A missing volume is recorded once per UUID, and the build continues so that every
            // missing volume is listed before the refusal.
            if (index >= physicalVolumes.size() || !physicalVolumes[index].attached()) {
                if (std::find(build.missingVolumes.begin(), build.missingVolumes.end(), pv->uuid) ==
                    build.missingVolumes.end())
                    build.missingVolumes.push_back(pv->uuid);
            }
            out.areas.push_back({index, *firstByte});
        }
        nextExtent += segment.extentCount;
        mapped.push_back(std::move(out));
    }
    // mapped is non-empty here, since there is at least one segment and each has at least one
    // stripe. The first location is reported even when the volume is then refused as incomplete.
    build.firstPhysicalVolume = mapped.front().areas.front().physicalVolume;
    build.firstDiskByte = mapped.front().areas.front().firstByte;
    if (!build.missingVolumes.empty()) {
        build.refusal = "incomplete";
        return build;
    }
    // The physical-volume slices are copied into the device, since its constructor takes the
    // vector by value.
    build.device = std::make_shared<LogicalVolumeDevice>(physicalVolumes, std::move(mapped));
    return build;
}

}  // namespace vdrec::volumes
