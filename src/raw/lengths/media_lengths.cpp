// Audio and video streams whose pieces chain: FLAC frames (each header guarded by its CRC-8, each frame
// by its CRC-16) up to the sample count STREAMINFO gives, AAC ADTS frames by their length fields, ASF's
// top-level objects, MPEG transport stream packets (plain and time-stamped) and FLV tags with their back-pointers.
#include <array>
#include <bitset>

#include "raw/lengths/measurers.h"

namespace vdrec::raw {

namespace {

std::array<uint8_t, 256> crc8Table() {
    std::array<uint8_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        uint8_t r = static_cast<uint8_t>(i);
        for (int k = 0; k < 8; ++k) r = static_cast<uint8_t>((r & 0x80) ? (r << 1) ^ 0x07 : r << 1);
        t[i] = r;
    }
    return t;
}

std::array<uint16_t, 256> crc16Table() {
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t r = static_cast<uint16_t>(i << 8);
        for (int k = 0; k < 8; ++k) r = static_cast<uint16_t>((r & 0x8000) ? (r << 1) ^ 0x8005 : r << 1);
        t[i] = r;
    }
    return t;
}

const std::array<uint8_t, 256> kCrc8 = crc8Table();
const std::array<uint16_t, 256> kCrc16 = crc16Table();

// A FLAC frame header: the samples it holds and the frame or sample number it carries.
struct FlacFrame {
    uint64_t blockSamples;
    uint64_t number;
    bool variable;  // numbered by sample, not by frame
};

std::optional<FlacFrame> flacFrameHeader(CandidateBuffer& in, uint64_t at) {
    const auto h = in.at(at, 16);
    if (!h || h->u8Or0(0) != 0xFF || (h->u8Or0(1) & 0xFE) != 0xF8) return std::nullopt;
    const uint8_t sizeCode = h->u8Or0(2) >> 4, rateCode = h->u8Or0(2) & 0x0F;
    const uint8_t channels = h->u8Or0(3) >> 4, depth = (h->u8Or0(3) >> 1) & 7;
    if (sizeCode == 0 || rateCode == 15 || channels > 10 || depth == 3 || (h->u8Or0(3) & 1)) return std::nullopt;
    // The frame or sample number, coded as UTF-8 is (up to 36 bits).
    const uint8_t lead = h->u8Or0(4);
    size_t width = 1;
    uint64_t number = lead;
    if (lead >= 0x80) {
        if ((lead & 0xC0) == 0x80 || lead == 0xFF) return std::nullopt;
        while (lead & (0x80 >> width)) ++width;
        number = lead & (0x7F >> width);
        for (size_t k = 1; k < width; ++k) {
            const uint8_t next = h->u8Or0(4 + k);
            if ((next & 0xC0) != 0x80) return std::nullopt;
            number = (number << 6) | (next & 0x3F);
        }
    }
    size_t at2 = 4 + width;
    uint64_t blockSamples = 0;
    if (sizeCode == 1)
        blockSamples = 192;
    else if (sizeCode <= 5)
        blockSamples = 576u << (sizeCode - 2);
    else if (sizeCode == 6)
        blockSamples = h->u8Or0(at2++) + 1u;
    else if (sizeCode == 7)
        blockSamples = h->be16Or0(at2) + 1u, at2 += 2;
    else
        blockSamples = 256u << (sizeCode - 8);
    if (rateCode == 12)
        at2 += 1;
    else if (rateCode == 13 || rateCode == 14)
        at2 += 2;
    uint8_t crc = 0;
    for (size_t k = 0; k < at2; ++k) crc = kCrc8[crc ^ h->u8Or0(k)];
    if (crc != h->u8Or0(at2)) return std::nullopt;
    return FlacFrame{blockSamples, number, (h->u8Or0(1) & 1) != 0};
}

// The ADTS fields every frame of one stream repeats: MPEG version, profile, sampling rate, channels.
uint32_t adtsStreamFields(const platform::ByteReader& h) {
    return (uint32_t{h.u8Or0(1)} & 0x08) << 16 | (uint32_t{h.u8Or0(2)} & 0xFC) << 8 |
           ((uint32_t{h.u8Or0(2)} & 1) << 2 | h.u8Or0(3) >> 6);
}

// ASF objects by their GUIDs, as stored.
constexpr std::string_view kAsfHeader{"\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16};
constexpr std::string_view kAsfData{"\x36\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16};
constexpr std::string_view kAsfSimpleIndex{"\x90\x08\x00\x33\xB1\xE5\xCF\x11\x89\xF4\x00\xA0\xC9\x03\x49\xCB", 16};
constexpr std::string_view kAsfIndex{"\xD3\x29\xE2\xD6\xDA\x35\xD1\x11\x90\x34\x00\xA0\xC9\x03\x49\xBE", 16};
constexpr std::string_view kAsfMediaIndex{"\xF8\x03\xB1\xFE\xAD\x12\x64\x4C\x84\x0F\x2A\x1D\x2F\x7A\xD4\x8C", 16};
constexpr std::string_view kAsfTimecodeIndex{"\xD0\x3F\xB7\x3C\x4A\x0C\x03\x48\x95\x3D\xED\xF7\xB6\x22\x8F\x0C", 16};
constexpr std::string_view kAsfFileProperties{"\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65", 16};
constexpr std::string_view kAsfStreamProperties{"\x91\x07\xDC\xB7\xB7\xA9\xCF\x11\x8E\xE6\x00\xC0\x0C\x20\x53\x65", 16};
constexpr std::string_view kAsfVideoStream{"\xC0\xEF\x19\xBC\x4D\x5B\xCF\x11\xA8\xFD\x00\x80\x5F\x5C\x44\x2B", 16};

constexpr uint64_t kAsfObjectHeader = 24;
constexpr uint32_t kMaxAsfHeaderObjects = 1024;

constexpr size_t kTsPacket = 188;
constexpr uint64_t kTsOpenPackets = 64;  // new streams appear within these; later a new PID is other data

}  // namespace

std::optional<uint64_t> measureFlac(CandidateBuffer& in) {
    const auto magic = in.at(0, 4);
    if (!magic || !magic->matches(0, "fLaC")) return std::nullopt;
    uint64_t at = 4;
    uint64_t totalSamples = 0, minFrame = 0, maxFrame = 0;
    for (int blocks = 0;; ++blocks) {
        const auto block = in.at(at, 4);
        if (!block || blocks > 4096) return std::nullopt;
        const uint8_t type = block->u8Or0(0) & 0x7F;
        const uint64_t size = (uint64_t{block->u8Or0(1)} << 16) | block->be16Or0(2);
        if (type == 127 || (blocks == 0) != (type == 0)) return std::nullopt;
        if (type == 0) {
            const auto info = in.at(at + 4, 34);
            if (size != 34 || !info) return std::nullopt;
            minFrame = (uint64_t{info->u8Or0(4)} << 16) | info->be16Or0(5);
            maxFrame = (uint64_t{info->u8Or0(7)} << 16) | info->be16Or0(8);
            totalSamples = (uint64_t{info->u8Or0(13)} & 0x0F) << 32 | info->be32Or0(14);
        }
        at += 4 + size;
        if (at > in.limit()) return std::nullopt;
        if (block->u8Or0(0) & 0x80) break;
    }
    // Where the stream's length is not recorded its last frame cannot be told from what follows.
    if (totalSamples == 0) return std::nullopt;
    const uint64_t largest = maxFrame != 0 ? maxFrame : uint64_t{16} << 20;
    uint64_t samples = 0;
    for (uint64_t frameIndex = 0;; ++frameIndex) {
        const auto frame = flacFrameHeader(in, at);
        if (!frame || frame->number != (frame->variable ? samples : frameIndex)) return std::nullopt;
        samples += frame->blockSamples;
        const bool last = samples >= totalSamples;
        // The frame ends where the CRC-16 over it, its own CRC included, comes to zero and the next
        // frame's header follows with the next number (the last frame: at the first such point).
        uint16_t crc = 0;
        uint64_t position = at;
        for (;;) {
            const platform::Bytes bytes = in.from(position);
            if (bytes.empty() || position - at > largest) return std::nullopt;
            // No further than the largest frame, however many bytes the window holds: the frame found
            // must not depend on where the windows fall.
            const auto span = static_cast<size_t>(std::min<uint64_t>(bytes.size(), largest - (position - at) + 1));
            size_t k = 0;
            bool candidate = false;
            while (k < span && !candidate) {
                crc = static_cast<uint16_t>((crc << 8) ^ kCrc16[(crc >> 8) ^ static_cast<uint8_t>(bytes[k])]);
                ++k;
                candidate = crc == 0 && position + k - at >= std::max<uint64_t>(minFrame, 8);
            }
            position += k;
            if (!candidate) continue;
            if (last) return position;
            const auto next = flacFrameHeader(in, position);
            if (next && next->number == (next->variable ? samples : frameIndex + 1)) break;
        }
        at = position;
    }
}

std::optional<uint64_t> measureAdts(CandidateBuffer& in) {
    uint64_t at = 0;
    uint32_t stream = 0;
    uint64_t frames = 0;
    for (;;) {
        const auto h = in.at(at, 7);
        const bool sync = h && h->u8Or0(0) == 0xFF && (h->u8Or0(1) & 0xF6) == 0xF0;
        if (!sync || (frames > 0 && adtsStreamFields(*h) != stream)) break;
        const uint32_t rate = (h->u8Or0(2) >> 2) & 0x0F;
        const uint64_t length = (uint64_t{h->u8Or0(3)} & 3) << 11 | uint64_t{h->u8Or0(4)} << 3 | h->u8Or0(5) >> 5;
        const uint64_t header = (h->u8Or0(1) & 1) ? 7 : 9;
        if (rate > 12 || length <= header || at + length > in.limit()) break;
        if (frames == 0) stream = adtsStreamFields(*h);
        at += length;
        ++frames;
    }
    // A lone frame header is too likely in other data to be believed.
    if (frames < 3) return std::nullopt;
    return at;
}

namespace {

constexpr uint64_t kAsfDataHeader = 50;
constexpr uint32_t kAsfBroadcast = 1;
// ffmpeg's ASF writer closes what it writes to a pipe with a stream's end chunk: "$E", its size 8.
constexpr std::string_view kAsfEndChunk{"\x24\x45\x08\x00", 4};
constexpr uint64_t kAsfEndChunkSize = 12;

// Packets of `packetSize` bytes from `at` while each opens as the first does (its error correction
// and property flags): a broadcast's data object leaves their count open.
uint64_t asfPacketsEnd(CandidateBuffer& in, uint64_t at, uint64_t packetSize) {
    const auto first = in.at(at, 5);
    if (!first || !in.at(at, static_cast<size_t>(packetSize))) return at;
    const uint8_t correction = first->u8Or0(0);
    // With error correction data (2 bytes after its flags), the property flags lie past it.
    const size_t flagsAt = (correction & 0x80) ? 1 + (correction & 0x0F) + 1 : 1;
    const auto opening = in.at(at, flagsAt + 1);
    if (!opening) return at;
    const uint8_t properties = opening->u8Or0(flagsAt);
    uint64_t end = at;
    while (end <= in.limit() - packetSize) {
        const auto packet = in.at(end, flagsAt + 1);
        if (!packet || packet->u8Or0(0) != correction || packet->u8Or0(flagsAt) != properties) break;
        if ((correction & 0x80) && (packet->u8Or0(1) != 0 || packet->u8Or0(2) != 0)) break;
        end += packetSize;
    }
    return end;
}

}  // namespace

std::optional<uint64_t> measureAsf(CandidateBuffer& in) {
    const auto header = in.at(0, 30);
    if (!header || !header->matches(0, kAsfHeader)) return std::nullopt;
    const uint64_t headerSize = header->le64Or0(16);
    if (headerSize < 30 || headerSize > in.limit()) return std::nullopt;
    // The file's size as the header's file properties record it, when the writer could seek back.
    uint64_t recorded = 0;
    bool broadcast = false;
    uint64_t packetSize = 0;  // fixed: the smallest and largest packet sizes agree
    const uint32_t objects = std::min(header->le32Or0(24), kMaxAsfHeaderObjects);
    for (uint64_t at = 30, k = 0; k < objects && at + kAsfObjectHeader <= headerSize; ++k) {
        const auto object = in.at(at, 104);
        if (!object) return std::nullopt;
        const uint64_t size = object->le64Or0(16);
        if (size < kAsfObjectHeader || size > headerSize - at) return std::nullopt;
        if (object->matches(0, kAsfFileProperties) && size >= 104) {
            recorded = object->le64Or0(40);
            broadcast = object->le32Or0(88) & kAsfBroadcast;
            if (object->le32Or0(92) == object->le32Or0(96)) packetSize = object->le32Or0(92);
        }
        at += size;
    }
    uint64_t at = headerSize;
    bool sawData = false;
    for (int k = 0; k < 64; ++k) {
        const auto object = in.at(at, kAsfObjectHeader);
        if (!object) break;
        const bool known = object->matches(0, kAsfData) || object->matches(0, kAsfSimpleIndex) ||
                           object->matches(0, kAsfIndex) || object->matches(0, kAsfMediaIndex) ||
                           object->matches(0, kAsfTimecodeIndex);
        const uint64_t size = object->le64Or0(16);
        if (!known || size < kAsfObjectHeader || size > in.limit() - at) break;
        if (object->matches(0, kAsfData)) {
            sawData = true;
            // A broadcast written where the writer could not seek back leaves the data object's size
            // without its packets: they follow until a packet no longer opens as the first.
            const auto data = size == kAsfDataHeader ? in.at(at, kAsfDataHeader) : std::nullopt;
            if (broadcast && data && data->le64Or0(40) == 0) {
                if (packetSize < 64 || packetSize > 64 * 1024) return std::nullopt;
                at = asfPacketsEnd(in, at + kAsfDataHeader, packetSize);
                continue;
            }
        }
        at += size;
        if (at == recorded) break;
    }
    if (!sawData || (recorded != 0 && recorded != at)) return std::nullopt;
    if (recorded == 0) {
        const auto chunk = in.at(at, kAsfEndChunkSize);
        if (chunk && chunk->matches(0, kAsfEndChunk) && chunk->le16Or0(10) == 8) at += kAsfEndChunkSize;
    }
    return at;
}

std::string_view asfKind(CandidateBuffer& in, uint64_t, std::string_view) {
    const auto header = in.at(0, 30);
    if (!header) return {};
    const uint64_t headerSize = header->le64Or0(16);
    const uint32_t objects = std::min(header->le32Or0(24), kMaxAsfHeaderObjects);
    for (uint64_t at = 30, k = 0; k < objects && at + 40 <= headerSize; ++k) {
        const auto object = in.at(at, 40);
        if (!object) break;
        if (object->matches(0, kAsfStreamProperties) && object->matches(24, kAsfVideoStream)) return "wmv";
        const uint64_t size = object->le64Or0(16);
        if (size < kAsfObjectHeader) break;
        at += size;
    }
    return "wma";
}

namespace {

constexpr uint16_t kTsNullPid = 0x1FFF;
constexpr uint64_t kSectorSize = 512;
constexpr uint16_t kTsServicePid = 0x11;

// Transport stream packets of `packetSize` bytes with the sync byte at `syncAt` (188 and 0; Blu-ray
// and AVCHD put a 4-byte time stamp before each packet: 192 and 4).
std::optional<uint64_t> transportStreamLength(CandidateBuffer& in, uint64_t packetSize, uint64_t syncAt) {
    std::bitset<8192> seen;
    uint64_t packets = 0;
    bool sawTable = false;
    // The continuity counters of the last program association (PID 0) and service description (PID 0x11)
    // tables: a stream opens with one of them.
    std::array<int, 2> tableCounter{-1, -1};
    for (uint64_t at = 0;; at += packetSize, ++packets) {
        const auto packet = in.at(at + syncAt, 4);
        const bool sync = packet && packet->u8Or0(0) == 0x47;
        const uint16_t pid = sync ? packet->be16Or0(1) & 0x1FFF : 0;
        const bool error = sync && (packet->u8Or0(1) & 0x80);
        const bool control = sync && (packet->u8Or0(3) & 0x30) != 0;
        // A sync byte in the data after the stream rarely comes with a stream the stream knows.
        // Null packets pad a stream to its rate, and an M2TS to whole aligned units of 32 packets.
        const bool belongs = sync && !error && control && (seen[pid] || pid == kTsNullPid || packets < kTsOpenPackets);
        if (!belongs || !in.at(at, static_cast<size_t>(packetSize))) {
            if (packets < 4 || !sawTable) return std::nullopt;
            return at;
        }
        // A stream that starts again on a sector boundary (its opening table's counter back at 0 where
        // the next was due) is the next file: an M2TS always ends on one, in whole aligned units of 6 KiB.
        if (pid == 0 || pid == kTsServicePid) {
            int& last = tableCounter[pid == 0 ? 0 : 1];
            const int counter = packet->u8Or0(3) & 0x0F;
            if (counter == 0 && last >= 0 && last != 15 && at % kSectorSize == 0) return at;
            last = counter;
        }
        seen[pid] = true;
        sawTable = sawTable || pid == 0;
    }
}

}  // namespace

std::optional<uint64_t> measureTransportStream(CandidateBuffer& in) { return transportStreamLength(in, kTsPacket, 0); }

std::optional<uint64_t> measureTimedTransportStream(CandidateBuffer& in) {
    return transportStreamLength(in, kTsPacket + 4, 4);
}

std::optional<uint64_t> measureFlv(CandidateBuffer& in) {
    const auto header = in.at(0, 13);
    if (!header || !header->matches(0, "FLV\x01") || (header->u8Or0(4) & 0xFA) != 0) return std::nullopt;
    const uint32_t headerSize = header->be32Or0(5);
    if (headerSize < 9 || headerSize > 1024) return std::nullopt;
    const auto first = in.at(headerSize, 4);
    if (!first || first->be32Or0(0) != 0) return std::nullopt;
    uint64_t at = headerSize + 4;
    uint64_t tags = 0;
    for (;;) {
        const auto tag = in.at(at, 11);
        if (!tag) break;
        const uint8_t type = tag->u8Or0(0) & 0x1F;
        const uint64_t size = (uint64_t{tag->u8Or0(1)} << 16) | tag->be16Or0(2);
        const bool streamZero = tag->u8Or0(8) == 0 && tag->u8Or0(9) == 0 && tag->u8Or0(10) == 0;
        if ((type != 8 && type != 9 && type != 18) || (tag->u8Or0(0) & 0xC0) || !streamZero) break;
        // Each tag is followed by its own size, which ties the tag to its data.
        const auto back = in.at(at + 11 + size, 4);
        if (!back || back->be32Or0(0) != 11 + size) break;
        at += 11 + size + 4;
        ++tags;
    }
    if (tags == 0) return std::nullopt;
    return at;
}

}  // namespace vdrec::raw
