// Programs, documents, archives and Windows records with tables or fields that say where they end:
// Mach-O load commands (and the slices of a universal binary), RTF's balanced groups, bzip2 streams by
// decoding them, a cabinet's size field, an event log's chunks and a shell link's sections.
#include <bzlib.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "raw/lengths/measurers.h"

namespace vdrec::raw {

namespace {

constexpr uint32_t kMachO32 = 0xFEEDFACE;
constexpr uint32_t kMachO64 = 0xFEEDFACF;
constexpr uint32_t kMachOFat = 0xCAFEBABE;
constexpr uint32_t kMaxLoadCommands = 4096;
constexpr uint32_t kMaxFatSlices = 32;

constexpr uint32_t kLcSegment = 0x1;
constexpr uint32_t kLcSymtab = 0x2;
constexpr uint32_t kLcDysymtab = 0xB;
constexpr uint32_t kLcSegment64 = 0x19;
constexpr uint32_t kLcDyldInfo = 0x22;
constexpr uint32_t kLcDyldInfoOnly = 0x80000022;

// Load commands that name one piece of the file by offset and size (linkedit data and the like).
bool namesLinkeditData(uint32_t command) {
    switch (command) {
        case 0x1D:        // code signature
        case 0x1E:        // segment split info
        case 0x26:        // function starts
        case 0x29:        // data in code
        case 0x2B:        // dylib code sign drs
        case 0x2E:        // linker optimization hint
        case 0x80000033:  // chained fixups
        case 0x80000034:  // exports trie
            return true;
        default: return false;
    }
}

// A thin Mach-O file at `base`: its length, from the furthest piece any load command names.
std::optional<uint64_t> machOLength(CandidateBuffer& in, uint64_t base) {
    const auto header = in.at(base, 32);
    if (!header) return std::nullopt;
    const uint32_t magicLe = header->le32Or0(0), magicBe = header->be32Or0(0);
    const bool big = magicBe == kMachO32 || magicBe == kMachO64;
    const uint32_t magic = big ? magicBe : magicLe;
    if (magic != kMachO32 && magic != kMachO64) return std::nullopt;
    const bool wide = magic == kMachO64;
    const auto u32 = [&](const platform::ByteReader& r, size_t at) { return big ? r.be32Or0(at) : r.le32Or0(at); };
    const auto u64 = [&](const platform::ByteReader& r, size_t at) { return big ? r.be64Or0(at) : r.le64Or0(at); };
    const uint32_t commands = u32(*header, 16), commandBytes = u32(*header, 20);
    const uint32_t fileType = u32(*header, 12);
    if (commands == 0 || commands > kMaxLoadCommands || fileType == 0 || fileType > 12 || commandBytes > (1u << 24))
        return std::nullopt;
    const uint64_t headerSize = wide ? 32 : 28;
    uint64_t end = headerSize + commandBytes;
    bool overflow = false;
    const auto grow = [&](uint64_t offset, uint64_t size) {
        if (size == 0) return;
        const auto pieceEnd = platform::checkedAdd(offset, size);
        overflow = overflow || !pieceEnd;
        if (pieceEnd) end = std::max(end, *pieceEnd);
    };
    uint64_t at = headerSize;
    for (uint32_t k = 0; k < commands; ++k) {
        const auto command = in.at(base + at, 8);
        if (!command) return std::nullopt;
        const uint32_t type = u32(*command, 0), size = u32(*command, 4);
        if (size < 8 || size % 4 != 0 || at + size > headerSize + commandBytes) return std::nullopt;
        const auto body = in.at(base + at, std::min<size_t>(size, CandidateBuffer::kWindow));
        if (!body) return std::nullopt;
        if (type == kLcSegment || type == kLcSegment64) {
            const size_t fields = type == kLcSegment64 ? 72 : 56;
            const size_t sectionSize = type == kLcSegment64 ? 80 : 68;
            if (size < fields) return std::nullopt;
            if (type == kLcSegment64)
                grow(u64(*body, 40), u64(*body, 48));
            else
                grow(u32(*body, 32), u32(*body, 36));
            const uint32_t sections = u32(*body, type == kLcSegment64 ? 64 : 48);
            if (fields + uint64_t{sections} * sectionSize > size) return std::nullopt;
            for (uint32_t s = 0; s < sections; ++s) {
                const size_t section = fields + s * sectionSize;
                const size_t offsetAt = section + (wide ? 48 : 40);
                const uint64_t sectionBytes = wide ? u64(*body, section + 40) : u32(*body, section + 36);
                const uint32_t sectionType = u32(*body, offsetAt + 16) & 0xFF;
                // Zero-fill sections take no room in the file.
                if (sectionType != 1 && sectionType != 12 && u32(*body, offsetAt) != 0)
                    grow(u32(*body, offsetAt), sectionBytes);
                grow(u32(*body, offsetAt + 8), uint64_t{u32(*body, offsetAt + 12)} * 8);  // relocations
            }
        } else if (type == kLcSymtab && size >= 24) {
            grow(u32(*body, 8), uint64_t{u32(*body, 12)} * (wide ? 16 : 12));
            grow(u32(*body, 16), u32(*body, 20));
        } else if (type == kLcDysymtab && size >= 80) {
            grow(u32(*body, 32), uint64_t{u32(*body, 36)} * 4);  // table of contents
            grow(u32(*body, 40), uint64_t{u32(*body, 44)} * (wide ? 56 : 52));
            grow(u32(*body, 48), uint64_t{u32(*body, 52)} * 8);
            grow(u32(*body, 56), uint64_t{u32(*body, 60)} * 4);  // indirect symbols
            grow(u32(*body, 64), uint64_t{u32(*body, 68)} * 8);  // external relocations
            grow(u32(*body, 72), uint64_t{u32(*body, 76)} * 8);  // local relocations
        } else if ((type == kLcDyldInfo || type == kLcDyldInfoOnly) && size >= 48) {
            for (size_t f = 8; f + 8 <= 48; f += 8) grow(u32(*body, f), u32(*body, f + 4));
        } else if (namesLinkeditData(type) && size >= 16) {
            grow(u32(*body, 8), u32(*body, 12));
        }
        at += size;
    }
    if (overflow) return std::nullopt;
    return end;
}

constexpr uint64_t kEvtxHeader = 4096;
constexpr uint64_t kEvtxChunk = 65536;

constexpr size_t kLnkHeader = 0x4C;
constexpr std::string_view kLnkClass{"\x01\x14\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46", 16};
constexpr uint32_t kMaxLnkExtraBlocks = 64;

}  // namespace

std::optional<uint64_t> measureMachO(CandidateBuffer& in) {
    const auto header = in.at(0, 8);
    if (!header) return std::nullopt;
    if (header->be32Or0(0) != kMachOFat) return machOLength(in, 0);
    // A universal binary: a table of slices, each a whole Mach-O file at an aligned offset. Java class
    // files share the magic; their slices do not parse.
    const uint32_t slices = header->be32Or0(4);
    if (slices == 0 || slices > kMaxFatSlices) return std::nullopt;
    const auto table = in.at(8, size_t{slices} * 20);
    if (!table) return std::nullopt;
    uint64_t end = 8 + uint64_t{slices} * 20;
    for (uint32_t k = 0; k < slices; ++k) {
        const uint64_t offset = table->be32Or0(20 * k + 8), size = table->be32Or0(20 * k + 12);
        const uint32_t align = table->be32Or0(20 * k + 16);
        if (align > 16 || offset < end || offset % (uint64_t{1} << align) != 0) return std::nullopt;
        const auto thin = machOLength(in, offset);
        if (!thin || *thin > size || offset + size > in.limit()) return std::nullopt;
        end = std::max(end, offset + size);
    }
    return end;
}

std::optional<uint64_t> measureRtf(CandidateBuffer& in) {
    const auto header = in.at(0, 6);
    if (!header || !header->matches(0, "{\\rtf")) return std::nullopt;
    uint64_t depth = 0;
    bool escaped = false;
    // "\binN" carries N raw bytes: the digits are gathered after a control word "bin".
    std::string word;
    bool inWord = false;
    uint64_t binary = 0;
    for (uint64_t at = 0;;) {
        const platform::Bytes bytes = in.from(at);
        if (bytes.empty()) return std::nullopt;
        size_t k = 0;
        for (; k < bytes.size(); ++k) {
            if (binary > 0) {
                const uint64_t skip = std::min<uint64_t>(binary, bytes.size() - k);
                binary -= skip;
                k += skip - 1;
                continue;
            }
            const auto c = static_cast<uint8_t>(bytes[k]);
            if (c == 0 || (c < 0x20 && c != '\t' && c != '\r' && c != '\n')) return std::nullopt;
            if (inWord) {
                if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c == '-' && word.size() == 3)) {
                    if (word.size() < 32) word.push_back(static_cast<char>(c));
                    continue;
                }
                inWord = false;
                if (word.starts_with("bin") && word.size() > 3 &&
                    word.find_first_not_of("0123456789", 3) == std::string::npos) {
                    binary = std::stoull(word.substr(3, 12));
                    if (c == ' ') continue;  // the delimiting space is no data
                }
            }
            if (escaped) {
                escaped = false;
                if (c >= 'a' && c <= 'z') inWord = true, word.assign(1, static_cast<char>(c));
                continue;
            }
            if (c == '\\') {
                escaped = true;
            } else if (c == '{') {
                ++depth;
            } else if (c == '}') {
                if (depth == 0) return std::nullopt;
                if (--depth == 0) {
                    // Writers end the file with the closing brace and often one line break.
                    uint64_t end = at + k + 1;
                    if (const auto tail = in.at(end, 1); tail && tail->u8Or0(0) == '\n')
                        end += 1;
                    else if (const auto crlf = in.at(end, 2); crlf && crlf->matches(0, "\r\n"))
                        end += 2;
                    return end;
                }
            }
        }
        at += k;
    }
}

std::optional<uint64_t> measureBzip2(CandidateBuffer& in) {
    uint64_t position = 0;
    bool sawStream = false;
    std::vector<char> out(64 * 1024);
    for (;;) {
        const auto magic = in.at(position, 4);
        if (!magic || !magic->matches(0, "BZh") || magic->u8Or0(3) < '1' || magic->u8Or0(3) > '9') break;
        bz_stream stream{};
        if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) return std::nullopt;
        uint64_t at = position;
        int status = BZ_OK;
        while (status == BZ_OK) {
            const platform::Bytes bytes = in.from(at);
            if (bytes.empty()) break;
            stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
            stream.avail_in = static_cast<unsigned>(bytes.size());
            do {
                stream.next_out = out.data();
                stream.avail_out = static_cast<unsigned>(out.size());
                status = BZ2_bzDecompress(&stream);
            } while (status == BZ_OK && stream.avail_in > 0);
            at += bytes.size() - stream.avail_in;
        }
        BZ2_bzDecompressEnd(&stream);
        if (status != BZ_STREAM_END) {
            if (sawStream) break;
            return std::nullopt;
        }
        position = at;
        sawStream = true;
    }
    if (!sawStream) return std::nullopt;
    return position;
}

namespace {

// A cabinet data block's checksum: its bytes XORed as little-endian 32-bit words, the last one to three
// bytes taken first-byte-highest, continuing from `seed`.
uint32_t cabinetChecksum(const platform::ByteReader& bytes, uint32_t seed) {
    uint32_t sum = seed;
    const size_t words = bytes.size() / 4;
    for (size_t k = 0; k < words; ++k) sum ^= bytes.le32Or0(4 * k);
    uint32_t tail = 0;
    for (size_t k = 4 * words; k < bytes.size(); ++k) tail = (tail << 8) | bytes.u8Or0(k);
    return sum ^ tail;
}

}  // namespace

std::optional<uint64_t> measureCabinet(CandidateBuffer& in) {
    const auto header = in.at(0, 36);
    if (!header || !header->matches(0, "MSCF") || header->le32Or0(4) != 0 || header->le32Or0(12) != 0 ||
        header->le32Or0(20) != 0)
        return std::nullopt;
    const uint64_t size = header->le32Or0(8);
    const uint64_t files = header->le32Or0(16);
    const uint16_t folders = header->le16Or0(26), fileCount = header->le16Or0(28);
    const uint16_t flags = header->le16Or0(30);
    if (header->u8Or0(25) != 1 || header->u8Or0(24) > 3 || folders == 0 || fileCount == 0 || flags > 7)
        return std::nullopt;
    if (size < 36 || files >= size || size > in.limit()) return std::nullopt;
    // The folders' data must start inside the cabinet, after its header.
    const size_t reserve = (flags & 4) ? 4 : 0;
    const auto reserveSizes = in.at(36, 4);
    const uint64_t headerReserve = reserve && reserveSizes ? reserveSizes->le16Or0(0) : 0;
    const uint8_t folderReserve = reserve && reserveSizes ? reserveSizes->u8Or0(2) : 0;
    const uint64_t folderAt = 36 + reserve + headerReserve;
    // With a previous or next cabinet named, their names come before the folders: the size is taken as is.
    if (flags & 3) return size;
    const auto folder = in.at(folderAt, 8 + folderReserve);
    if (!folder) return std::nullopt;
    const uint64_t dataStart = folder->le32Or0(0);
    if (dataStart < files || dataStart >= size) return std::nullopt;
    // Each folder's data blocks follow each other by their sizes, the last folder's last one ending the
    // cabinet: in a cabinet cut short the walk meets other bytes.
    const uint64_t dataReserve = reserve && reserveSizes ? reserveSizes->u8Or0(3) : 0;
    constexpr uint64_t kMaxBlock = 32768 + 6144;  // a block's packed data, at most
    uint64_t end = 0;
    for (uint16_t k = 0; k < folders; ++k) {
        const auto entry = in.at(folderAt + uint64_t{k} * (8 + folderReserve), 8);
        if (!entry) return std::nullopt;
        uint64_t at = entry->le32Or0(0);
        const uint16_t blocks = entry->le16Or0(4);
        for (uint16_t b = 0; b < blocks; ++b) {
            const auto block = at + 8 <= size ? in.at(at, 8) : std::nullopt;
            if (!block || block->le16Or0(4) == 0 || block->le16Or0(4) > kMaxBlock || block->le16Or0(6) > 32768)
                return std::nullopt;
            const uint32_t stored = block->le32Or0(0);
            const uint32_t sizes = block->le32Or0(4);
            const uint16_t packed = block->le16Or0(4);
            at += 8 + dataReserve;
            // The block's checksum, where its writer kept one (and no reserved bytes muddle what it covers).
            if (stored != 0 && dataReserve == 0) {
                const auto data = at + packed <= size ? in.at(at, packed) : std::nullopt;
                if (!data) return std::nullopt;
                const std::array<uint8_t, 4> sizeBytes{static_cast<uint8_t>(sizes), static_cast<uint8_t>(sizes >> 8),
                                                       static_cast<uint8_t>(sizes >> 16),
                                                       static_cast<uint8_t>(sizes >> 24)};
                const uint32_t sum =
                    cabinetChecksum(platform::ByteReader(platform::asBytes(sizeBytes.data(), sizeBytes.size())),
                                    cabinetChecksum(*data, 0));
                if (sum != stored) return std::nullopt;
            }
            at += packed;
            if (at > size) return std::nullopt;
        }
        end = std::max(end, at);
    }
    if (end != size) return std::nullopt;
    return size;
}

std::optional<uint64_t> measureEventLog(CandidateBuffer& in) {
    const auto header = in.at(0, 128);
    if (!header || !header->matches(0, std::string_view("ElfFile\0", 8))) return std::nullopt;
    const auto guarded = header->sub(0, 120);
    if (!guarded || crc32(*guarded) != header->le32Or0(124)) return std::nullopt;
    if (header->le32Or0(32) != 128 || header->le16Or0(38) != 3 || header->le16Or0(40) != kEvtxHeader)
        return std::nullopt;
    const uint16_t chunks = header->le16Or0(42);
    if (chunks == 0) return std::nullopt;
    // Each chunk starts with its magic; the log holds as many as its header counts.
    for (uint64_t k = 0; k < chunks; ++k) {
        const auto chunk = in.at(kEvtxHeader + k * kEvtxChunk, 8);
        if (!chunk || !chunk->matches(0, std::string_view("ElfChnk\0", 8))) return std::nullopt;
    }
    const uint64_t end = kEvtxHeader + uint64_t{chunks} * kEvtxChunk;
    if (!in.at(end - 1, 1)) return std::nullopt;
    return end;
}

std::optional<uint64_t> measureShellLink(CandidateBuffer& in) {
    const auto header = in.at(0, kLnkHeader);
    if (!header || header->le32Or0(0) != kLnkHeader || !header->matches(4, kLnkClass)) return std::nullopt;
    const uint32_t flags = header->le32Or0(0x14);
    uint64_t at = kLnkHeader;
    if (flags & 0x01) {  // the target's item ID list
        const auto size = in.at(at, 2);
        if (!size) return std::nullopt;
        at += 2 + size->le16Or0(0);
    }
    if (flags & 0x02) {  // link info, its size counting itself
        const auto size = in.at(at, 4);
        if (!size || size->le32Or0(0) < 0x1C) return std::nullopt;
        at += size->le32Or0(0);
    }
    const uint64_t charSize = (flags & 0x80) ? 2 : 1;
    for (uint32_t bit = 0x04; bit <= 0x40; bit <<= 1) {  // name, path, folder, arguments, icon
        if (!(flags & bit)) continue;
        const auto count = in.at(at, 2);
        if (!count) return std::nullopt;
        at += 2 + count->le16Or0(0) * charSize;
    }
    // Extra data blocks, each sized, up to the terminal block of fewer than four bytes.
    for (uint32_t k = 0; k <= kMaxLnkExtraBlocks; ++k) {
        const auto block = in.at(at, 4);
        if (!block) return std::nullopt;
        const uint32_t size = block->le32Or0(0);
        if (size < 4) return at + 4;
        const auto signature = in.at(at + 4, 4);
        if (size < 8 || !signature || (signature->le32Or0(0) & 0xFFFFFF00u) != 0xA0000000u) return std::nullopt;
        at += size;
    }
    return std::nullopt;
}

}  // namespace vdrec::raw
