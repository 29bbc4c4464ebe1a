// Formats that are a chain of self-sized pieces: OGG pages up to the end-of-stream page, a Matroska or
// WebM EBML header and its segment, Zstandard frames and their blocks, an XZ stream up to its footer, a
// tar archive's headers and data up to its end blocks, and gzip members by inflating them.
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "raw/lengths/measurers.h"

namespace vdrec::raw {

namespace {

// OGG's page CRC: polynomial 0x04C11DB7, not reflected, no inversion.
uint32_t oggCrc(const platform::ByteReader& page, size_t size) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t r = i << 24;
            for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    uint32_t crc = 0;
    for (size_t k = 0; k < size; ++k) {
        const uint8_t byte = (k >= 22 && k < 26) ? 0 : page.u8Or0(k);  // the CRC field counts as zeros
        crc = (crc << 8) ^ table[((crc >> 24) ^ byte) & 0xFF];
    }
    return crc;
}

constexpr uint64_t kMaxOggPage = 27 + 255 + 255 * 255;

// An EBML variable-length number at `at`: its value (the length marker removed) and width; `unknown`
// is set for the all-ones value that means "size not known".
struct Vint {
    uint64_t value;
    size_t width;
    bool unknown;
};

std::optional<Vint> readVint(const platform::ByteReader& in, size_t at) {
    const uint8_t first = in.u8Or0(at);
    if (first == 0 || !in.has(at, 1)) return std::nullopt;
    size_t width = 1;
    while (!(first & (0x80 >> (width - 1)))) ++width;
    if (!in.has(at, width)) return std::nullopt;
    uint64_t value = first & (0xFF >> width);
    bool allOnes = value == (0xFFu >> width);
    for (size_t k = 1; k < width; ++k) {
        value = (value << 8) | in.u8Or0(at + k);
        allOnes = allOnes && in.u8Or0(at + k) == 0xFF;
    }
    return Vint{value, width, allOnes};
}

}  // namespace

std::optional<uint64_t> measureOgg(CandidateBuffer& in) {
    uint64_t position = 0;
    std::optional<uint32_t> serial;
    for (;;) {
        const auto header = in.at(position, 27);
        if (!header || !header->matches(0, "OggS") || header->u8Or0(4) != 0) return std::nullopt;
        const uint8_t flags = header->u8Or0(5);
        const uint32_t pageSerial = header->le32Or0(14);
        const uint8_t segments = header->u8Or0(26);
        if (!serial) {
            if (!(flags & 0x02)) return std::nullopt;  // a stream begins with its first page
            serial = pageSerial;
        }
        const auto table = in.at(position + 27, segments == 0 ? 1 : segments);
        if (!table && segments != 0) return std::nullopt;
        uint64_t body = 0;
        for (size_t k = 0; k < segments; ++k) body += table->u8Or0(k);
        const uint64_t pageSize = 27 + segments + body;
        const auto page = in.at(position, static_cast<size_t>(pageSize));
        if (!page || oggCrc(*page, static_cast<size_t>(pageSize)) != page->le32Or0(22)) return std::nullopt;
        position += pageSize;
        // The first stream's last page ends the file; pages of streams multiplexed with it come first.
        if ((flags & 0x04) && pageSerial == *serial) return position;
        static_assert(kMaxOggPage < CandidateBuffer::kWindow);
    }
}

namespace {

// Elements a segment holds at its top level, by their IDs (the length marker kept).
constexpr uint32_t kMatroskaCluster = 0x1F43B675;
constexpr std::array<uint32_t, 8> kSegmentChildren{0x114D9B74, 0x1549A966, 0x1654AE6B, 0x1C53BB6B,
                                                   0x1043A770, 0x1254C367, 0x1941A469, kMatroskaCluster};
constexpr uint32_t kEbmlVoid = 0xEC;
constexpr uint32_t kEbmlCrc = 0xBF;

struct EbmlElement {
    uint32_t id;
    uint64_t dataAt;
    uint64_t size;
    bool unknown;
};

std::optional<EbmlElement> ebmlElement(CandidateBuffer& in, uint64_t at) {
    std::optional<platform::ByteReader> bytes;
    for (size_t width = 12; width >= 2 && !bytes; --width) bytes = in.at(at, width);
    if (!bytes) return std::nullopt;
    const uint8_t first = bytes->u8Or0(0);
    if (first < 0x10) return std::nullopt;  // IDs are one to four bytes
    size_t idWidth = 1;
    while (!(first & (0x80 >> (idWidth - 1)))) ++idWidth;
    uint32_t id = 0;
    for (size_t k = 0; k < idWidth; ++k) id = (id << 8) | bytes->u8Or0(k);
    const auto size = readVint(*bytes, idWidth);
    if (!size) return std::nullopt;
    return EbmlElement{id, at + idWidth + size->width, size->value, size->unknown};
}

bool isSegmentChild(uint32_t id) {
    return std::find(kSegmentChildren.begin(), kSegmentChildren.end(), id) != kSegmentChildren.end();
}

// Elements a cluster holds: its time code, position and previous size, blocks, padding.
constexpr std::array<uint32_t, 9> kClusterChildren{0xE7, 0xA7, 0xAB, 0xA3, 0xA0, 0xAF, 0x5854, kEbmlVoid, kEbmlCrc};

bool isClusterChild(uint32_t id) {
    return std::find(kClusterChildren.begin(), kClusterChildren.end(), id) != kClusterChildren.end();
}

// Whether the cluster's children, from `at`, fill it to exactly `end`: a cluster whose blocks run into bytes
// of something else (a file cut short) does not.
bool clusterIsWhole(CandidateBuffer& in, uint64_t at, uint64_t end) {
    while (at < end) {
        const std::optional<EbmlElement> child = ebmlElement(in, at);
        if (!child || child->unknown || !isClusterChild(child->id)) return false;
        const auto next = platform::checkedAdd(child->dataAt, child->size);
        if (!next || *next > end) return false;
        at = *next;
    }
    return at == end;
}

// The end of the segment's top-level elements from `at`, each of known size and each cluster whole, up to
// `end` (a segment of known size, which they must fill exactly) or, for a segment whose size was left
// unknown (a live recording, or a muxer writing to a pipe), to the last that is whole. There, padding
// (Void, CRC-32) counts only when a top-level element follows it, so bytes after the file are not taken
// for padding, and a cluster of unknown size, which ends where no block tells, is refused.
std::optional<uint64_t> segmentEnd(CandidateBuffer& in, uint64_t at, std::optional<uint64_t> end) {
    uint64_t whole = at;
    bool sawCluster = false;
    const uint64_t stop = end.value_or(in.limit());
    for (uint64_t position = at; position < stop;) {
        const std::optional<EbmlElement> element = ebmlElement(in, position);
        if (!element) break;
        if (element->unknown) return std::nullopt;
        const bool padding = element->id == kEbmlVoid || element->id == kEbmlCrc;
        // Elements this walk does not know are stepped over by their size where the segment's size is known.
        if (!padding && !isSegmentChild(element->id) && !end) break;
        const auto next = platform::checkedAdd(element->dataAt, element->size);
        if (!next || *next > stop) break;
        if (element->id == kMatroskaCluster && !clusterIsWhole(in, element->dataAt, *next)) break;
        position = *next;
        if (!padding || end) whole = position;
        sawCluster = sawCluster || element->id == kMatroskaCluster;
    }
    if (!sawCluster || (end && whole != *end)) return std::nullopt;
    return whole;
}

}  // namespace

std::optional<uint64_t> measureMatroska(CandidateBuffer& in) {
    const auto header = in.at(0, 16);
    if (!header || !header->matches(0, "\x1A\x45\xDF\xA3")) return std::nullopt;
    const auto headerSize = readVint(*header, 4);
    if (!headerSize || headerSize->unknown || headerSize->value > 4096) return std::nullopt;
    const uint64_t segmentAt = 4 + headerSize->width + headerSize->value;
    const auto segment = in.at(segmentAt, 12);
    if (!segment || !segment->matches(0, "\x18\x53\x80\x67")) return std::nullopt;
    const auto segmentSize = readVint(*segment, 4);
    if (!segmentSize) return std::nullopt;
    const uint64_t dataAt = segmentAt + 4 + segmentSize->width;
    if (segmentSize->unknown) return segmentEnd(in, dataAt, std::nullopt);
    const auto end = platform::checkedAdd(dataAt, segmentSize->value);
    if (!end || *end > in.limit()) return std::nullopt;
    return segmentEnd(in, dataAt, *end);
}

std::string_view matroskaKind(CandidateBuffer& in, uint64_t, std::string_view) {
    const auto header = in.at(0, 64);
    if (!header) return {};
    for (size_t k = 4; k + 4 <= header->size(); ++k)
        if (header->matches(k, "webm")) return "webm";
    return "mkv";
}

namespace {

// Whether the frames in [0, length) decode, their content checksums holding where they carry one: block
// sizes alone let a frame cut short run on through whatever follows it. A frame whose window is larger
// than a measure may hold in memory is left to its structure.
bool zstdDecodes(CandidateBuffer& in, uint64_t length) {
    constexpr int kWindowLogMax = 25;
    const std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> context(ZSTD_createDCtx(), ZSTD_freeDCtx);
    if (!context || ZSTD_isError(ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, kWindowLogMax)))
        return false;
    std::vector<uint8_t> sink(ZSTD_DStreamOutSize());
    size_t owed = 1;  // what the decoder still wants: 0 once the last frame has ended and been given out
    for (uint64_t at = 0; at < length;) {
        const platform::Bytes bytes = in.from(at);
        if (bytes.empty()) return false;
        const size_t size = static_cast<size_t>(std::min<uint64_t>(bytes.size(), length - at));
        ZSTD_inBuffer input{bytes.data(), size, 0};
        while (input.pos < input.size) {
            ZSTD_outBuffer output{sink.data(), sink.size(), 0};
            owed = ZSTD_decompressStream(context.get(), &output, &input);
            if (ZSTD_isError(owed)) {
                const ZSTD_ErrorCode code = ZSTD_getErrorCode(owed);
                return code == ZSTD_error_frameParameter_windowTooLarge;
            }
        }
        at += size;
    }
    // The decoded bytes it still holds, given out until every frame has ended; a frame short of its end
    // gives nothing more.
    while (owed != 0) {
        ZSTD_outBuffer output{sink.data(), sink.size(), 0};
        ZSTD_inBuffer none{nullptr, 0, 0};
        owed = ZSTD_decompressStream(context.get(), &output, &none);
        if (ZSTD_isError(owed) || (owed != 0 && output.pos == 0)) return false;
    }
    return true;
}

}  // namespace

std::optional<uint64_t> measureZstd(CandidateBuffer& in) {
    uint64_t position = 0;
    bool sawFrame = false;
    bool needsDictionary = false;
    for (;;) {
        const auto magic = in.at(position, 4);
        if (!magic) break;
        const uint32_t value = magic->le32Or0(0);
        // A skippable frame: pzstd opens each frame with one holding the frame's size, so one may come
        // first; the file still needs a frame.
        if ((value & 0xFFFFFFF0u) == 0x184D2A50u) {
            const auto size = in.at(position + 4, 4);
            if (!size || 8 + uint64_t{size->le32Or0(0)} > in.limit() - position) break;
            position += 8 + uint64_t{size->le32Or0(0)};
            continue;
        }
        if (value != 0xFD2FB528u) break;
        const auto descriptor = in.at(position + 4, 1);
        if (!descriptor) return std::nullopt;
        const uint8_t d = descriptor->u8Or0(0);
        if (d & 0x08) return std::nullopt;  // the reserved bit
        const bool singleSegment = d & 0x20;
        const size_t dictionaryBytes = std::array<size_t, 4>{0, 1, 2, 4}[d & 3];
        // A frame made with a dictionary decodes only with it: its structure alone tells.
        needsDictionary = needsDictionary || dictionaryBytes != 0;
        const size_t contentBytes = std::array<size_t, 4>{singleSegment ? 1u : 0u, 2, 4, 8}[d >> 6];
        uint64_t at = position + 5 + (singleSegment ? 0 : 1) + dictionaryBytes + contentBytes;
        for (;;) {
            const auto block = in.at(at, 3);
            if (!block) return std::nullopt;
            const uint32_t header = block->u8Or0(0) | (block->u8Or0(1) << 8) | (block->u8Or0(2) << 16);
            const uint32_t type = (header >> 1) & 3;
            const uint32_t size = header >> 3;
            if (type == 3 || size > (128u << 10)) return std::nullopt;
            at += 3 + (type == 1 ? 1 : size);  // an RLE block holds one byte
            if (at > in.limit()) return std::nullopt;
            if (header & 1) break;
        }
        if (d & 0x04) at += 4;  // the content checksum
        if (at > in.limit()) return std::nullopt;
        position = at;
        sawFrame = true;
    }
    if (!sawFrame || (!needsDictionary && !zstdDecodes(in, position))) return std::nullopt;
    return position;
}

namespace {

constexpr std::string_view kXzMagic(
    "\xFD"
    "7zXZ\0",
    6);
constexpr uint64_t kXzHeader = 12;

// An XZ multibyte number at `at`: its value and width, or nullopt past nine bytes or the limit.
std::optional<std::pair<uint64_t, size_t>> xzNumber(CandidateBuffer& in, uint64_t at) {
    uint64_t value = 0;
    for (size_t k = 0; k < 9; ++k) {
        const auto byte = in.at(at + k, 1);
        if (!byte) return std::nullopt;
        value |= uint64_t{byte->u8Or0(0) & 0x7Fu} << (7 * k);
        if (!(byte->u8Or0(0) & 0x80)) return std::make_pair(value, k + 1);
    }
    return std::nullopt;
}

// Whether the index at `index` (its size `size` from the footer) is this stream's: its records' blocks,
// laid end to end from the stream header, reach exactly to it, and its CRC holds. A footer inside a block
// (an XZ file stored uncompressed inside another) belongs to an index whose blocks start elsewhere.
bool indexCloses(CandidateBuffer& in, uint64_t streamAt, uint64_t index, uint64_t size) {
    const auto indicator = in.at(index, 1);
    if (!indicator || indicator->u8Or0(0) != 0 || size < 8) return false;
    const auto count = xzNumber(in, index + 1);
    if (!count) return false;
    uint64_t at = index + 1 + count->second;
    uint64_t blocks = streamAt + kXzHeader;
    for (uint64_t k = 0; k < count->first; ++k) {
        const auto unpadded = xzNumber(in, at);
        if (!unpadded || unpadded->first == 0) return false;
        const auto uncompressed = xzNumber(in, at + unpadded->second);
        if (!uncompressed) return false;
        at += unpadded->second + uncompressed->second;
        const auto next = platform::checkedAdd(blocks, (unpadded->first + 3) / 4 * 4);
        if (!next || *next > index || at > index + size) return false;
        blocks = *next;
    }
    if (blocks != index || (at - index + 3) / 4 * 4 + 4 != size) return false;
    uint32_t crc = 0;
    for (uint64_t done = 0; done < size - 4;) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(size - 4 - done, CandidateBuffer::kWindow));
        const auto bytes = in.at(index + done, piece);
        if (!bytes) return false;
        crc = crc32(*bytes->sub(0, piece), crc);
        done += piece;
    }
    const auto stored = in.at(index + size - 4, 4);
    return stored && stored->le32Or0(0) == crc;
}

// The end of the XZ stream whose header is at `streamAt`: its footer's CRC, backward size, the header's
// flags and "YZ", the CRC guarding the six bytes before the magic, and the index the backward size names.
std::optional<uint64_t> xzStreamEnd(CandidateBuffer& in, uint64_t streamAt) {
    const auto header = in.at(streamAt, kXzHeader);
    if (!header || !header->matches(0, kXzMagic) || header->u8Or0(6) != 0) return std::nullopt;
    const auto flags = header->sub(6, 2);
    if (!flags || crc32(*flags) != header->le32Or0(8)) return std::nullopt;
    const uint8_t checkType = header->u8Or0(7);
    for (uint64_t from = streamAt + kXzHeader;;) {
        const auto magic = in.find(from, in.limit(), "YZ");
        if (!magic) return std::nullopt;
        from = *magic + 1;
        if (*magic < streamAt + kXzHeader + 10 || (*magic + 2 - streamAt) % 4 != 0) continue;
        const auto footer = in.at(*magic - 10, 12);
        if (!footer || footer->u8Or0(8) != 0 || footer->u8Or0(9) != checkType) continue;
        const auto guarded = footer->sub(4, 6);
        if (!guarded || crc32(*guarded) != footer->le32Or0(0)) continue;
        const uint64_t indexSize = (uint64_t{footer->le32Or0(4)} + 1) * 4;
        const uint64_t footerAt = *magic - 10;
        if (indexSize > footerAt - streamAt - kXzHeader) continue;
        if (indexCloses(in, streamAt, footerAt - indexSize, indexSize)) return *magic + 2;
    }
}

}  // namespace

// XZ: one stream or more, each ended by its footer; xz writes concatenated streams back to back. Stream
// padding (zeros in fours) is not followed: zeros after a file are as likely the disk's, and a stream
// behind them as likely the next file.
std::optional<uint64_t> measureXz(CandidateBuffer& in) {
    std::optional<uint64_t> end = xzStreamEnd(in, 0);
    if (!end) return std::nullopt;
    for (;;) {
        const auto magic = in.at(*end, kXzMagic.size());
        if (!magic || !magic->matches(0, kXzMagic)) return end;
        const std::optional<uint64_t> following = xzStreamEnd(in, *end);
        if (!following) return end;
        end = following;
    }
}

std::optional<uint64_t> measureTar(CandidateBuffer& in) {
    constexpr uint64_t kBlock = 512;
    uint64_t position = 0;
    size_t members = 0;
    for (;;) {
        const auto block = in.at(position, kBlock);
        if (!block) return std::nullopt;
        bool zero = true;
        for (size_t k = 0; k < kBlock && zero; ++k) zero = block->u8Or0(k) == 0;
        if (zero) {
            if (members == 0) return std::nullopt;
            // Two zero blocks end the archive; tar pads it with more to a whole record of 10 KiB.
            uint64_t end = position + kBlock;
            const auto second = in.at(end, kBlock);
            if (second) end += kBlock;
            for (uint64_t record = (end + 10239) / 10240 * 10240; end < record;) {
                const auto pad = in.at(end, kBlock);
                bool padZero = pad.has_value();
                for (size_t k = 0; k < kBlock && padZero; ++k) padZero = pad->u8Or0(k) == 0;
                if (!padZero) break;
                end += kBlock;
            }
            return end;
        }
        // The header's checksum: its bytes summed with the checksum field taken as spaces.
        uint64_t sum = 0;
        for (size_t k = 0; k < kBlock; ++k) sum += (k >= 148 && k < 156) ? ' ' : block->u8Or0(k);
        uint64_t stored = 0, size = 0;
        bool digits = false;
        for (size_t k = 148; k < 156; ++k) {
            const uint8_t c = block->u8Or0(k);
            if (c >= '0' && c <= '7')
                stored = stored * 8 + (c - '0'), digits = true;
            else if (c != ' ' && c != 0)
                return std::nullopt;
        }
        if (!digits || stored != sum) return std::nullopt;
        for (size_t k = 124; k < 136; ++k) {
            const uint8_t c = block->u8Or0(k);
            if (c >= '0' && c <= '7')
                size = size * 8 + (c - '0');
            else if (c != ' ' && c != 0)
                return std::nullopt;
        }
        const uint8_t type = block->u8Or0(156);
        // Links, folders and devices carry no data whatever the size field says.
        if (type == '1' || type == '2' || type == '3' || type == '4' || type == '5' || type == '6') size = 0;
        const auto next = platform::checkedAdd(position + kBlock, (size + kBlock - 1) / kBlock * kBlock);
        if (!next || *next > in.limit()) return std::nullopt;
        position = *next;
        ++members;
    }
}

std::optional<uint64_t> measureGzip(CandidateBuffer& in) {
    uint64_t position = 0;
    bool sawMember = false;
    for (;;) {
        const auto magic = in.at(position, 3);
        if (!magic || !magic->matches(0, "\x1F\x8B\x08")) break;
        z_stream stream{};
        if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
        std::vector<uint8_t> out(64 * 1024);
        uint64_t at = position;
        int status = Z_OK;
        while (status == Z_OK) {
            const platform::Bytes bytes = in.from(at);
            if (bytes.empty()) break;
            stream.next_in = const_cast<Bytef*>(reinterpret_cast<const Bytef*>(bytes.data()));
            stream.avail_in = static_cast<uInt>(bytes.size());
            do {
                stream.next_out = out.data();
                stream.avail_out = static_cast<uInt>(out.size());
                status = inflate(&stream, Z_NO_FLUSH);
            } while (status == Z_OK && stream.avail_in > 0);
            at += bytes.size() - stream.avail_in;
        }
        inflateEnd(&stream);
        if (status != Z_STREAM_END) {
            if (sawMember) break;
            return std::nullopt;
        }
        position = at;
        sawMember = true;
    }
    if (!sawMember) return std::nullopt;
    return position;
}

}  // namespace vdrec::raw
