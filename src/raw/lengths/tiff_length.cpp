// TIFF, BigTIFF and the camera raws built on it (CR2, NEF, ARW, DNG, ORF, RW2): the file ends after the last byte
// any of its directories names: out-of-line values, strips and tiles, and the directories reached from
// them (next directory, SubIFDs, EXIF). The maker of a raw is told by its header or its Make tag.
#include <array>
#include <set>
#include <string>
#include <vector>

#include "raw/lengths/measurers.h"

namespace vdrec::raw {

namespace {

constexpr size_t kMaxDirectories = 64;
constexpr uint16_t kMaxEntries = 1024;

struct Tiff {
    bool big = false;   // "MM"
    bool wide = false;  // BigTIFF: 64-bit offsets and counts, 20-byte entries
    uint64_t end = 0;
    std::string make;
    bool dng = false;
    bool oddStart = false;  // some block starts on an odd offset: the writer keeps no word alignment
};

uint64_t typeBytes(uint16_t type) {
    switch (type) {
        case 1:
        case 2:
        case 6:
        case 7: return 1;
        case 3:
        case 8: return 2;
        case 4:
        case 9:
        case 11:
        case 13: return 4;
        case 5:
        case 10:
        case 12:
        case 16:
        case 17:
        case 18: return 8;
        default: return 0;
    }
}

std::optional<Tiff> walkTiff(CandidateBuffer& in) {
    const auto header = in.at(0, 8);
    if (!header) return std::nullopt;
    Tiff tiff;
    if (header->matches(0, "II"))
        tiff.big = false;
    else if (header->matches(0, "MM"))
        tiff.big = true;
    else
        return std::nullopt;
    const auto u16 = [&](const platform::ByteReader& r, size_t at) { return tiff.big ? r.be16Or0(at) : r.le16Or0(at); };
    const auto u32 = [&](const platform::ByteReader& r, size_t at) { return tiff.big ? r.be32Or0(at) : r.le32Or0(at); };
    const auto u64 = [&](const platform::ByteReader& r, size_t at) { return tiff.big ? r.be64Or0(at) : r.le64Or0(at); };
    const uint16_t magic = u16(*header, 2);
    // 42: TIFF; ORF writes "RO" or "SR", RW2 0x55; 43: BigTIFF, whose offsets are 8 bytes wide.
    if (magic != 42 && magic != 43 && magic != 0x4F52 && magic != 0x5352 && magic != 0x55) return std::nullopt;
    tiff.wide = magic == 43;
    const auto bigHeader = tiff.wide ? in.at(0, 16) : std::nullopt;
    if (tiff.wide && (!bigHeader || u16(*bigHeader, 4) != 8 || u16(*bigHeader, 6) != 0)) return std::nullopt;
    // Offsets, counts and in-entry values are 4 bytes wide in TIFF, 8 in BigTIFF.
    const size_t word = tiff.wide ? 8 : 4;
    const auto offset = [&](const platform::ByteReader& r, size_t at) -> uint64_t {
        return tiff.wide ? u64(r, at) : u32(r, at);
    };
    std::vector<uint64_t> pending{tiff.wide ? offset(*bigHeader, 8) : offset(*header, 4)};
    std::set<uint64_t> seen;
    tiff.end = 8;
    const auto reach = [&](uint64_t offset, uint64_t bytes) {
        if (offset + bytes > in.limit() || offset + bytes < offset) return false;
        tiff.end = std::max(tiff.end, offset + bytes);
        tiff.oddStart = tiff.oddStart || (bytes != 0 && offset % 2 != 0);
        return true;
    };
    while (!pending.empty()) {
        const uint64_t directory = pending.back();
        pending.pop_back();
        if (directory == 0 || seen.count(directory)) continue;
        if (seen.size() >= kMaxDirectories || directory < 8) return std::nullopt;
        seen.insert(directory);
        const size_t countBytes = tiff.wide ? 8 : 2, entryBytes = tiff.wide ? 20 : 12;
        const auto countField = in.at(directory, countBytes);
        if (!countField) return std::nullopt;
        const uint64_t count = tiff.wide ? u64(*countField, 0) : u16(*countField, 0);
        if (count == 0 || count > kMaxEntries) return std::nullopt;
        const uint64_t tableBytes = countBytes + count * entryBytes + word;
        if (!reach(directory, tableBytes)) return std::nullopt;
        std::vector<std::array<uint64_t, 4>> entries;  // tag, type, count, value or offset
        {
            const auto table = in.at(directory, static_cast<size_t>(tableBytes));
            if (!table) return std::nullopt;
            for (size_t k = 0; k < count; ++k) {
                const size_t at = countBytes + entryBytes * k;
                entries.push_back(
                    {u16(*table, at), u16(*table, at + 2), offset(*table, at + 4), offset(*table, at + 4 + word)});
            }
            pending.push_back(offset(*table, countBytes + entryBytes * count));
        }
        std::vector<uint64_t> offsets, counts;
        bool sawStrips = false;
        for (const auto& [tag, type, number, value] : entries) {
            const uint64_t unit = typeBytes(static_cast<uint16_t>(type));
            if (unit == 0) continue;
            const uint64_t bytes = unit * number;
            if (number > (uint64_t{1} << 20)) return std::nullopt;
            if (bytes > word && !reach(value, bytes)) return std::nullopt;
            // The values themselves, where needed: in the entry when they fit, else at `value`.
            std::vector<uint64_t> values;
            if (tag == 273 || tag == 279 || tag == 324 || tag == 325 || tag == 330 || tag == 34665 || tag == 513 ||
                tag == 514) {
                if (bytes <= word) {
                    // In the entry itself, the first value in the part read first: SHORTs and LONGs share it.
                    for (uint64_t j = 0; j < number; ++j) {
                        const uint64_t shift = 8 * unit * (tiff.big ? word / unit - 1 - j : j);
                        values.push_back(unit == 8 ? value : (value >> shift) & ((uint64_t{1} << (8 * unit)) - 1));
                    }
                } else {
                    const uint64_t perRead = CandidateBuffer::kWindow / unit;
                    for (uint64_t k = 0; k < number; k += perRead) {
                        const uint64_t batch = std::min(number - k, perRead);
                        const auto data = in.at(value + k * unit, static_cast<size_t>(batch * unit));
                        if (!data) return std::nullopt;
                        for (uint64_t j = 0; j < batch; ++j)
                            values.push_back(unit == 2   ? u16(*data, j * 2)
                                             : unit == 4 ? u32(*data, j * 4)
                                                         : u64(*data, j * 8));
                    }
                }
            }
            if (tag == 271 && type == 2) {
                const auto text =
                    bytes > word ? in.at(value, static_cast<size_t>(std::min<uint64_t>(bytes, 32))) : std::nullopt;
                if (text) tiff.make = text->text(0, text->size()).value_or("");
            }
            if (tag == 50706) tiff.dng = true;
            if (tag == 273 || tag == 324 || tag == 513)
                offsets.insert(offsets.end(), values.begin(), values.end()), sawStrips = true;
            if (tag == 279 || tag == 325 || tag == 514) counts.insert(counts.end(), values.begin(), values.end());
            if (tag == 330 || tag == 34665) pending.insert(pending.end(), values.begin(), values.end());
        }
        if (sawStrips && offsets.size() != counts.size()) return std::nullopt;
        for (size_t k = 0; k < offsets.size() && k < counts.size(); ++k)
            if (!reach(offsets[k], counts[k])) return std::nullopt;
    }
    return tiff;
}

}  // namespace

std::optional<uint64_t> measureTiff(CandidateBuffer& in) {
    const std::optional<Tiff> tiff = walkTiff(in);
    if (!tiff) return std::nullopt;
    // Writers that keep every block on a word boundary (ExifTool among them) pad an odd last block with a
    // zero byte; one that starts a block on an odd offset keeps no such rule (ffmpeg), and its file ends
    // with its last block.
    if (tiff->end % 2 != 0 && !tiff->oddStart) {
        const auto pad = in.at(tiff->end, 1);
        if (pad && pad->u8Or0(0) == 0) return tiff->end + 1;
    }
    return tiff->end;
}

std::string_view tiffKind(CandidateBuffer& in, uint64_t, std::string_view) {
    const auto header = in.at(0, 12);
    if (!header) return {};
    if (header->matches(0, "IIRO") || header->matches(0, "IIRS") || header->matches(0, "MMOR")) return "orf";
    if (header->matches(0, std::string_view("IIU\0", 4))) return "rw2";
    if (header->matches(8, "CR")) return "cr2";
    const std::optional<Tiff> tiff = walkTiff(in);
    if (!tiff) return {};
    if (tiff->dng) return "dng";
    if (tiff->make.starts_with("NIKON")) return "nef";
    if (tiff->make.starts_with("SONY")) return "arw";
    return "tif";
}

}  // namespace vdrec::raw
