// JPEG: segments from SOI follow each other by their lengths up to a start of scan; the entropy-coded data
// after it runs to the next marker that is neither a stuffed FF 00 nor a restart marker. Progressive and
// multi-scan files carry more tables and scans after that marker; EOI ends the file. An EXIF thumbnail is
// a whole JPEG inside an APP1 segment, so walking segments by length steps over its EOI. A multi-picture
// (MPF) file, as phones write, holds further JPEGs behind the first one's EOI, listed in its APP2 segment.
#include <algorithm>
#include <cstring>
#include <vector>

#include "raw/lengths/measurers.h"

namespace vdrec::raw {

namespace {

constexpr uint8_t kSoi = 0xD8;
constexpr uint8_t kEoi = 0xD9;
constexpr uint8_t kSos = 0xDA;
constexpr uint8_t kApp2 = 0xE2;

bool isRestart(uint8_t marker) { return marker >= 0xD0 && marker <= 0xD7; }

// Markers that carry a length: every one from C0 to FE except the restart markers, SOI and EOI.
bool hasSegment(uint8_t marker) {
    return marker >= 0xC0 && marker <= 0xFE && !isRestart(marker) && marker != kSoi && marker != kEoi;
}

// Offset of the marker byte (after the FF) that ends the entropy data starting at `position`, or nullopt.
std::optional<uint64_t> endOfEntropyData(CandidateBuffer& in, uint64_t position) {
    bool afterFf = false;
    for (;;) {
        const platform::Bytes bytes = in.from(position);
        if (bytes.empty()) return std::nullopt;
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
        size_t k = 0;
        if (!afterFf) {
            const void* ff = memchr(data, 0xFF, bytes.size());
            if (ff == nullptr) {
                position += bytes.size();
                continue;
            }
            k = static_cast<size_t>(static_cast<const uint8_t*>(ff) - data) + 1;
            afterFf = true;
            if (k == bytes.size()) {
                position += k;
                continue;
            }
        }
        const uint8_t next = data[k];
        afterFf = false;
        if (next != 0x00 && !isRestart(next) && next != 0xFF) return position + k;
        // FF FF is fill before a marker: the second FF may start it.
        if (next == 0xFF) afterFf = true;
        position += k + 1;
    }
}

// An image a multi-picture (MPF) APP2 segment lists after the primary one: phones store a second image (a
// gain map, a depth map, a preview) behind the first one's end, at an offset from the segment's TIFF header.
struct Picture {
    uint64_t at;
    uint64_t size;
};

std::vector<Picture> multiPictures(CandidateBuffer& in, uint64_t segment, uint64_t segmentEnd) {
    constexpr uint16_t kMpEntry = 0xB002;
    constexpr uint64_t kMaxPictures = 64;
    const uint64_t tiff = segment + 8;  // after FF E2, the length and "MPF\0"
    const auto header = tiff + 8 <= segmentEnd ? in.at(tiff, 8) : std::nullopt;
    if (!header) return {};
    const bool big = header->matches(0, "MM");
    if (!big && !header->matches(0, "II")) return {};
    const auto u16 = [&](const platform::ByteReader& r, size_t at) { return big ? r.be16Or0(at) : r.le16Or0(at); };
    const auto u32 = [&](const platform::ByteReader& r, size_t at) { return big ? r.be32Or0(at) : r.le32Or0(at); };
    if (u16(*header, 2) != 42) return {};
    const uint64_t directory = tiff + u32(*header, 4);
    const auto count = directory + 2 <= segmentEnd ? in.at(directory, 2) : std::nullopt;
    if (!count) return {};
    const uint16_t entries = u16(*count, 0);
    if (entries == 0 || directory + 2 + uint64_t{entries} * 12 > segmentEnd) return {};
    uint64_t listAt = 0, listBytes = 0;
    for (uint16_t k = 0; k < entries; ++k) {
        const auto entry = in.at(directory + 2 + uint64_t{k} * 12, 12);
        if (entry && u16(*entry, 0) == kMpEntry) listBytes = u32(*entry, 4), listAt = tiff + u32(*entry, 8);
    }
    if (listBytes == 0 || listBytes % 16 != 0 || listBytes / 16 > kMaxPictures || listAt + listBytes > segmentEnd)
        return {};
    std::vector<Picture> pictures;
    for (uint64_t k = 0; k < listBytes / 16; ++k) {
        const auto entry = in.at(listAt + k * 16, 16);
        if (!entry) return {};
        const uint64_t size = u32(*entry, 4), offset = u32(*entry, 8);
        // The primary image is listed at offset 0.
        if (offset != 0 && size != 0) pictures.push_back({tiff + offset, size});
    }
    return pictures;
}

struct Walk {
    uint64_t end;
    std::vector<Picture> pictures;  // listed by an MPF segment of this image
};

// The JPEG from its SOI at `start`: its end just past EOI, and the pictures it lists.
std::optional<Walk> walkJpeg(CandidateBuffer& in, uint64_t start) {
    const auto soi = in.at(start, 3);
    if (!soi || soi->u8Or0(0) != 0xFF || soi->u8Or0(1) != kSoi || soi->u8Or0(2) != 0xFF) return std::nullopt;
    Walk walk{0, {}};
    uint64_t position = start + 2;  // at an FF that starts a marker
    bool sawScan = false;
    bool sawFrame = false;
    for (;;) {
        // Fill bytes: any number of FF before the marker code.
        const auto code = in.at(position + 1, 1);
        if (!code) return std::nullopt;
        const uint8_t marker = code->u8Or0(0);
        if (marker == 0xFF) {
            ++position;
            continue;
        }
        if (marker == kEoi) {
            if (!sawScan || !sawFrame) return std::nullopt;
            walk.end = position + 2;
            return walk;
        }
        if (!hasSegment(marker)) return std::nullopt;
        const auto length = in.at(position + 2, 2);
        if (!length || length->be16Or0(0) < 2) return std::nullopt;
        // Start of frame: C0 to CF except DHT (C4), JPG (C8) and DAC (CC).
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) sawFrame = true;
        const uint64_t segmentEnd = position + 2 + length->be16Or0(0);
        if (marker == kApp2 && walk.pictures.empty()) {
            const auto name = in.at(position + 4, 4);
            if (name && name->matches(0, std::string_view("MPF\0", 4)))
                walk.pictures = multiPictures(in, position, segmentEnd);
        }
        if (marker != kSos) {
            const auto next = in.at(segmentEnd, 1);
            if (!next || next->u8Or0(0) != 0xFF) return std::nullopt;
            position = segmentEnd;
            continue;
        }
        if (!sawFrame) return std::nullopt;
        sawScan = true;
        const std::optional<uint64_t> markerAt = endOfEntropyData(in, segmentEnd);
        if (!markerAt) return std::nullopt;
        position = *markerAt - 1;
    }
}

}  // namespace

std::optional<uint64_t> measureJpeg(CandidateBuffer& in) {
    const std::optional<Walk> primary = walkJpeg(in, 0);
    if (!primary) return std::nullopt;
    // The pictures an MPF segment lists belong to the file when each is a whole JPEG of its listed size
    // behind the primary one; otherwise (cut short, or overwritten) the primary image is the file.
    uint64_t end = primary->end;
    for (const Picture& picture : primary->pictures) {
        if (picture.at < primary->end) return primary->end;
        const std::optional<Walk> image = walkJpeg(in, picture.at);
        if (!image || image->end != picture.at + picture.size) return primary->end;
        end = std::max(end, image->end);
    }
    return end;
}

}  // namespace vdrec::raw
