// Executables and images with tables of where their parts lie: the file ends after the last part any
// table names. PE: section data, the certificate table (which lies outside every section) and the COFF
// symbol and string tables that GNU linkers leave in unstripped images; ELF:
// segments, sections and the section header table; ICO: its images; PSD: its sections in order; WebP:
// its RIFF chunk.
#include "raw/lengths/measurers.h"

namespace vdrec::raw {

namespace {

constexpr uint16_t kPeDll = 0x2000;
constexpr uint16_t kSubsystemNative = 1;

}  // namespace

std::optional<uint64_t> measurePe(CandidateBuffer& in) {
    const auto dos = in.at(0, 64);
    if (!dos || !dos->matches(0, "MZ")) return std::nullopt;
    const uint32_t peAt = dos->le32Or0(60);
    if (peAt < 64 || peAt > 64 * 1024) return std::nullopt;
    const auto coff = in.at(peAt, 24);
    if (!coff || !coff->matches(0, std::string_view("PE\0\0", 4))) return std::nullopt;
    const uint16_t sections = coff->le16Or0(6);
    const uint64_t symbolsAt = coff->le32Or0(12);
    const uint64_t symbols = coff->le32Or0(16);
    const uint16_t optionalSize = coff->le16Or0(20);
    if (sections == 0 || sections > 96 || optionalSize < 96) return std::nullopt;
    const auto optional = in.at(peAt + 24, optionalSize);
    if (!optional) return std::nullopt;
    const uint16_t magic = optional->le16Or0(0);
    if (magic != 0x10B && magic != 0x20B) return std::nullopt;
    const size_t directories = magic == 0x10B ? 96 : 112;
    uint64_t end = peAt + 24 + optionalSize + uint64_t{sections} * 40;
    // The certificate table's "address" is a file offset.
    if (optional->has(directories + 4 * 8 + 8, 0) && optional->le32Or0(directories - 4) > 4) {
        const uint64_t certificate = optional->le32Or0(directories + 4 * 8);
        const uint64_t certificateSize = optional->le32Or0(directories + 4 * 8 + 4);
        if (certificate != 0) {
            // Its first entry's header: the entry's length within the table, revision 1 or 2, a known type.
            const auto entry = certificateSize >= 8 && certificate < in.limit() ? in.at(certificate, 8) : std::nullopt;
            if (!entry || entry->le32Or0(0) < 8 || entry->le32Or0(0) > certificateSize ||
                (entry->le16Or0(4) != 0x0100 && entry->le16Or0(4) != 0x0200) || entry->le16Or0(6) == 0 ||
                entry->le16Or0(6) > 4)
                return std::nullopt;
            end = std::max(end, certificate + certificateSize);
        }
    }
    const auto table = in.at(peAt + 24 + optionalSize, size_t{sections} * 40);
    if (!table) return std::nullopt;
    for (size_t k = 0; k < sections; ++k) {
        const uint64_t size = table->le32Or0(40 * k + 16);
        const uint64_t offset = table->le32Or0(40 * k + 20);
        if (size != 0) end = std::max(end, offset + size);
    }
    // The symbol table's 18-byte records are followed by the string table, whose first four bytes give
    // its size with themselves. A table that cannot be read leaves the length unknown, never short.
    if (symbolsAt != 0) {
        const uint64_t stringsAt = symbolsAt + symbols * 18;
        const auto strings = stringsAt < in.limit() ? in.at(stringsAt, 4) : std::nullopt;
        if (!strings || strings->le32Or0(0) < 4) return std::nullopt;
        end = std::max(end, stringsAt + strings->le32Or0(0));
    }
    if (end > in.limit()) return std::nullopt;
    return end;
}

std::string_view peKind(CandidateBuffer& in, uint64_t, std::string_view) {
    const auto dos = in.at(0, 64);
    if (!dos) return {};
    const uint32_t peAt = dos->le32Or0(60);
    const auto coff = in.at(peAt, 24 + 70);
    if (!coff) return {};
    if (coff->le16Or0(22) & kPeDll) return "dll";
    if (coff->le16Or0(24 + 68) == kSubsystemNative) return "sys";
    return "exe";
}

std::optional<uint64_t> measureElf(CandidateBuffer& in) {
    const auto header = in.at(0, 64);
    if (!header || !header->matches(0,
                                    "\x7F"
                                    "ELF"))
        return std::nullopt;
    const uint8_t elfClass = header->u8Or0(4);
    const uint8_t data = header->u8Or0(5);
    if ((elfClass != 1 && elfClass != 2) || (data != 1 && data != 2) || header->u8Or0(6) != 1) return std::nullopt;
    const bool wide = elfClass == 2;
    const bool big = data == 2;
    const auto u16 = [&](const platform::ByteReader& r, size_t at) { return big ? r.be16Or0(at) : r.le16Or0(at); };
    const auto u32 = [&](const platform::ByteReader& r, size_t at) { return big ? r.be32Or0(at) : r.le32Or0(at); };
    const auto u64 = [&](const platform::ByteReader& r, size_t at) { return big ? r.be64Or0(at) : r.le64Or0(at); };
    const auto word = [&](const platform::ByteReader& r, size_t at) -> uint64_t {
        return wide ? u64(r, at) : u32(r, at);
    };
    const uint64_t phoff = word(*header, wide ? 32 : 28);
    const uint64_t shoff = word(*header, wide ? 40 : 32);
    const uint16_t phentsize = u16(*header, wide ? 54 : 42), phnum = u16(*header, wide ? 56 : 44);
    const uint16_t shentsize = u16(*header, wide ? 58 : 46), shnum = u16(*header, wide ? 60 : 48);
    if ((phnum != 0 && phentsize < (wide ? 56 : 32)) || (shnum != 0 && shentsize < (wide ? 64 : 40)))
        return std::nullopt;
    uint64_t end = wide ? 64 : 52;
    const auto check = [&](uint64_t offset, uint64_t size) {
        const auto last = platform::checkedAdd(offset, size);
        if (!last) return false;
        end = std::max(end, *last);
        return *last <= in.limit();
    };
    for (size_t k = 0; k < phnum; ++k) {
        const auto entry = in.at(phoff + k * phentsize, phentsize);
        if (!entry) return std::nullopt;
        if (!check(word(*entry, wide ? 8 : 4), word(*entry, wide ? 32 : 16))) return std::nullopt;
    }
    for (size_t k = 0; k < shnum; ++k) {
        const auto entry = in.at(shoff + k * shentsize, shentsize);
        if (!entry) return std::nullopt;
        if (u32(*entry, 4) == 8) continue;  // SHT_NOBITS: no bytes in the file
        if (!check(word(*entry, wide ? 24 : 16), word(*entry, wide ? 32 : 20))) return std::nullopt;
    }
    if (shnum != 0 && !check(shoff, uint64_t{shnum} * shentsize)) return std::nullopt;
    if (phnum == 0 && shnum == 0) return std::nullopt;
    return end;
}

std::optional<uint64_t> measureIco(CandidateBuffer& in) {
    const auto header = in.at(0, 6);
    if (!header || header->le16Or0(0) != 0 || header->le16Or0(2) != 1) return std::nullopt;
    const uint16_t count = header->le16Or0(4);
    if (count == 0 || count > 256) return std::nullopt;
    const auto entries = in.at(6, size_t{count} * 16);
    if (!entries) return std::nullopt;
    std::vector<std::pair<uint64_t, uint64_t>> images;
    uint64_t end = 6 + uint64_t{count} * 16;
    for (size_t k = 0; k < count; ++k) {
        const uint16_t planes = entries->le16Or0(16 * k + 4);
        const uint16_t bits = entries->le16Or0(16 * k + 6);
        const uint64_t size = entries->le32Or0(16 * k + 8);
        const uint64_t offset = entries->le32Or0(16 * k + 12);
        if (entries->u8Or0(16 * k + 3) != 0 || planes > 1 || bits > 32 || size < 40 ||
            offset < 6 + uint64_t{count} * 16)
            return std::nullopt;
        images.emplace_back(offset, size);
        end = std::max(end, offset + size);
    }
    if (end > in.limit()) return std::nullopt;
    // Each image is a PNG or a bitmap header.
    for (const auto& [offset, size] : images) {
        const auto image = in.at(offset, 8);
        if (!image || !(image->matches(0, "\x89PNG") || image->le32Or0(0) == 40)) return std::nullopt;
    }
    return end;
}

std::optional<uint64_t> measurePsd(CandidateBuffer& in) {
    const auto header = in.at(0, 26);
    if (!header || !header->matches(0, "8BPS")) return std::nullopt;
    const uint16_t version = header->be16Or0(4);
    const uint64_t channels = header->be16Or0(12), height = header->be32Or0(14), width = header->be32Or0(18);
    const uint64_t depth = header->be16Or0(22);
    if ((version != 1 && version != 2) || channels == 0 || channels > 56 || height == 0 || width == 0 ||
        (depth != 1 && depth != 8 && depth != 16 && depth != 32))
        return std::nullopt;
    uint64_t position = 26;
    // Color mode data and image resources: 32-bit lengths; layer and mask information: 32 bits (64 in PSB).
    for (int section = 0; section < 3; ++section) {
        const size_t width64 = section == 2 && version == 2 ? 8 : 4;
        const auto length = in.at(position, width64);
        if (!length) return std::nullopt;
        const uint64_t bytes = width64 == 8 ? length->be64Or0(0) : length->be32Or0(0);
        const auto next = platform::checkedAdd(position + width64, bytes);
        if (!next || *next > in.limit()) return std::nullopt;
        position = *next;
    }
    const auto compression = in.at(position, 2);
    if (!compression) return std::nullopt;
    const uint16_t method = compression->be16Or0(0);
    position += 2;
    const auto rows = platform::checkedMul(channels, height);
    if (!rows) return std::nullopt;
    if (method == 0) {
        const auto bytes = platform::checkedMul(*rows, (width * depth + 7) / 8);
        if (!bytes || *bytes > in.limit() - std::min(position, in.limit())) return std::nullopt;
        return position + *bytes;
    }
    if (method != 1) return std::nullopt;
    // RLE: a table of each row's packed length, then the rows.
    const size_t countBytes = version == 2 ? 4 : 2;
    if (*rows * countBytes > in.limit()) return std::nullopt;
    uint64_t total = 0;
    for (uint64_t row = 0; row < *rows;) {
        const size_t batch =
            static_cast<size_t>(std::min<uint64_t>(*rows - row, CandidateBuffer::kWindow / countBytes));
        const auto counts = in.at(position + row * countBytes, batch * countBytes);
        if (!counts) return std::nullopt;
        for (size_t k = 0; k < batch; ++k) total += countBytes == 4 ? counts->be32Or0(4 * k) : counts->be16Or0(2 * k);
        row += batch;
    }
    const uint64_t end = position + *rows * countBytes + total;
    if (end > in.limit()) return std::nullopt;
    // The last row, the file's last bytes, must unpack (PackBits) to exactly a row: in a file cut short
    // other bytes lie there.
    const auto lastCount = in.at(position + (*rows - 1) * countBytes, countBytes);
    if (!lastCount) return std::nullopt;
    const uint64_t packed = countBytes == 4 ? lastCount->be32Or0(0) : lastCount->be16Or0(0);
    const uint64_t rowBytes = (width * depth + 7) / 8;
    if (packed == 0 || packed > CandidateBuffer::kWindow || packed > end) return std::nullopt;
    const auto row = in.at(end - packed, static_cast<size_t>(packed));
    if (!row) return std::nullopt;
    uint64_t unpacked = 0;
    for (size_t k = 0; k < packed;) {
        const uint8_t header = row->u8Or0(k);
        if (header < 128) {
            unpacked += uint64_t{header} + 1;
            k += size_t{header} + 2;
        } else if (header > 128) {
            unpacked += 257 - uint64_t{header};
            k += 2;
        } else {
            k += 1;
        }
        if (k > packed) return std::nullopt;
    }
    if (unpacked != rowBytes) return std::nullopt;
    return end;
}

}  // namespace vdrec::raw

namespace vdrec::raw {

// A Windows registry hive: its 4 KiB base block, whose XOR checksum guards it, then the hive bins' data.
std::optional<uint64_t> measureRegistryHive(CandidateBuffer& in) {
    const auto base = in.at(0, 512);
    if (!base || !base->matches(0, "regf")) return std::nullopt;
    uint32_t sum = 0;
    for (size_t k = 0; k < 508; k += 4) sum ^= base->le32Or0(k);
    if (sum == 0xFFFFFFFFu) sum = 0xFFFFFFFEu;
    if (sum == 0) sum = 1;
    if (sum != base->le32Or0(508)) return std::nullopt;
    const uint32_t bins = base->le32Or0(0x28);
    if (bins == 0 || bins % 4096 != 0) return std::nullopt;
    const uint64_t end = 4096 + uint64_t{bins};
    const auto first = in.at(4096, 4);
    if (end > in.limit() || !first || !first->matches(0, "hbin")) return std::nullopt;
    return end;
}

// A SQLite write-ahead log: its header, then frames of a header and a page for as long as their salts are
// the header's (older frames left behind carry older salts) and their checksums hold.
std::optional<uint64_t> measureSqliteWal(CandidateBuffer& in) {
    const auto header = in.at(0, 32);
    if (!header) return std::nullopt;
    const uint32_t magic = header->be32Or0(0);
    if ((magic & 0xFFFFFFFEu) != 0x377F0682u || header->be32Or0(4) != 3007000) return std::nullopt;
    const bool bigEndianSums = magic & 1;
    uint32_t s0 = 0, s1 = 0;
    for (size_t k = 0; k < 24; k += 8) {
        const uint32_t a = bigEndianSums ? header->be32Or0(k) : header->le32Or0(k);
        const uint32_t b = bigEndianSums ? header->be32Or0(k + 4) : header->le32Or0(k + 4);
        s0 += a + s1;
        s1 += b + s0;
    }
    if (s0 != header->be32Or0(24) || s1 != header->be32Or0(28)) return std::nullopt;
    const uint32_t pageSize = header->be32Or0(8) == 1 ? 65536 : header->be32Or0(8);
    if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0) return std::nullopt;
    const uint32_t salt1 = header->be32Or0(16), salt2 = header->be32Or0(20);
    // Each frame's checksum goes on from the one before over its header's first eight bytes and its page:
    // a frame cut short, or left from an older log, does not hold it.
    const auto sum = [&](const platform::ByteReader& words, size_t size) {
        for (size_t k = 0; k + 8 <= size; k += 8) {
            s0 += (bigEndianSums ? words.be32Or0(k) : words.le32Or0(k)) + s1;
            s1 += (bigEndianSums ? words.be32Or0(k + 4) : words.le32Or0(k + 4)) + s0;
        }
    };
    uint64_t position = 32;
    while (position + 24 + pageSize <= in.limit()) {
        uint32_t stored0 = 0, stored1 = 0;
        {
            const auto frame = in.at(position, 24);
            if (!frame || frame->be32Or0(8) != salt1 || frame->be32Or0(12) != salt2 || frame->be32Or0(0) == 0) break;
            stored0 = frame->be32Or0(16), stored1 = frame->be32Or0(20);
            sum(*frame, 8);
        }
        const auto page = in.at(position + 24, pageSize);
        if (!page) break;
        sum(*page, pageSize);
        if (s0 != stored0 || s1 != stored1) break;
        position += 24 + pageSize;
    }
    return position;
}

}  // namespace vdrec::raw
