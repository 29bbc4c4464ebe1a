// MP4 and QuickTime: the file is a run of top-level boxes (atoms), each starting with its 32-bit size and
// four-letter type; size 1 means a 64-bit size follows the type. The walk stops at the first box whose type
// is not a top-level one, which is where the next file or free space starts. A file is whole once it holds
// its movie box, or, for the still-image brands (HEIF, AVIF), its meta box. The major brand in "ftyp" tells
// the kind: QuickTime, HEIC, AVIF, M4A, 3GP or MP4.
#include <array>
#include <string>

#include "raw/lengths/measurers.h"

namespace vdrec::raw {

namespace {

// Top-level boxes of ISO base media files and QuickTime movies.
constexpr std::array kTopLevel{
    std::string_view("ftyp"), std::string_view("moov"), std::string_view("mdat"), std::string_view("free"),
    std::string_view("skip"), std::string_view("wide"), std::string_view("uuid"), std::string_view("meta"),
    std::string_view("moof"), std::string_view("mfra"), std::string_view("sidx"), std::string_view("styp"),
    std::string_view("pdin"), std::string_view("udta"), std::string_view("junk"), std::string_view("pnot"),
    std::string_view("PICT"), std::string_view("emsg"), std::string_view("prft"), std::string_view("ssix"),
};

bool isTopLevel(const platform::ByteReader& box) {
    for (std::string_view type : kTopLevel)
        if (box.matches(4, type)) return true;
    return false;
}

// The kind the file type box's major brand names, "" when it names none of those told apart here.
std::string_view brandKind(CandidateBuffer& in) {
    const auto box = in.at(0, 16);
    if (!box || !box->matches(4, "ftyp")) return {};
    const std::string brand = box->text(8, 4).value_or("");
    if (brand == "qt  ") return "mov";
    if (brand == "heic" || brand == "heix" || brand == "heim" || brand == "heis" || brand == "hevc" || brand == "hevx")
        return "heic";
    if (brand == "avif" || brand == "avis") return "avif";
    if (brand == "M4A " || brand == "M4B ") return "m4a";
    if (brand == "M4V ") return "m4v";
    if (brand.starts_with("3gp") || brand.starts_with("3g2")) return "3gp";
    if (brand == "mif1" || brand == "msf1") {
        // A generic image brand: the compatible brands say which coding.
        const uint32_t size = box->be32Or0(0);
        for (uint32_t at = 16; at + 4 <= std::min<uint32_t>(size, 64); at += 4) {
            const auto compatible = in.at(at, 4);
            if (!compatible) break;
            if (compatible->matches(0, "avif")) return "avif";
            if (compatible->matches(0, "heic")) return "heic";
        }
        return "heic";
    }
    return "mp4";
}

std::string_view refineIsoMedia(CandidateBuffer& in, uint64_t, std::string_view) { return brandKind(in); }

constexpr std::array<std::string_view, 7> kIsoMediaNames{"mp4", "mov", "m4a", "m4v", "3gp", "heic", "avif"};

}  // namespace

const KindRefiner kIsoMediaKinds{refineIsoMedia, kIsoMediaNames};

std::optional<uint64_t> measureIsoMedia(CandidateBuffer& in) {
    const std::string_view kind = brandKind(in);
    const bool stillImage = kind == "heic" || kind == "avif";
    uint64_t position = 0;
    bool sawMovie = false;
    bool first = true;
    for (;;) {
        const auto box = in.at(position, 8);
        if (!box || !isTopLevel(*box)) break;
        // A second "ftyp" starts another file placed right behind.
        if (!first && box->matches(4, "ftyp")) break;
        uint64_t size = box->be32Or0(0);
        // Before the next read reuses the box's bytes.
        if (box->matches(4, "moov") || (stillImage && box->matches(4, "meta"))) sawMovie = true;
        if (size == 1) {
            const auto large = in.at(position + 8, 8);
            if (!large) return std::nullopt;
            size = large->be64Or0(0);
            if (size < 16) return std::nullopt;
        } else if (size == 0) {
            // "To the end of the file": unknowable here.
            return std::nullopt;
        } else if (size < 8) {
            break;
        }
        if (size > in.limit() - position) return std::nullopt;
        position += size;
        first = false;
    }
    if (first || !sawMovie) return std::nullopt;
    return position;
}

}  // namespace vdrec::raw
