// PDF: the file ends at its last "%%EOF" marker and the line end after it, whose "startxref" offset names
// a cross-reference section of this file. Linearized files and files saved
// with incremental updates hold several markers; after each one the file goes on only when what follows is
// more PDF body (an object, a cross-reference section, a trailer, the end of the stream or object an attached
// PDF is stored in), so the search stops at the first marker
// followed by anything else: padding, free space, or the next file, including a PDF placed right behind.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <string_view>

#include "raw/lengths/measurers.h"

namespace vdrec::raw {

namespace {

constexpr std::string_view kEndMarker = "%%EOF";

// Offset just past the line end (CR, LF or CR LF) at `position`, or `position` when there is none.
uint64_t skipLineEnd(CandidateBuffer& in, uint64_t position) {
    const auto bytes = in.at(position, 1);
    if (!bytes) return position;
    if (bytes->u8Or0(0) == '\n') return position + 1;
    if (bytes->u8Or0(0) != '\r') return position;
    const auto next = in.at(position + 1, 1);
    return next && next->u8Or0(0) == '\n' ? position + 2 : position + 1;
}

// PDF white space without NUL: a run of zeros after a marker is free space, not more body.
bool isBlank(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

bool startsWith(const platform::ByteReader& text, size_t at, std::string_view word) { return text.matches(at, word); }

// Whether the bytes at `position` continue the PDF body: "N G obj", "xref", "trailer" or "startxref",
// after blanks and whole comment lines (ExifTool marks its updates with one). A comment alone does not:
// a "%" is as likely a byte of whatever follows the file.
bool continuesBody(CandidateBuffer& in, uint64_t position) {
    std::optional<platform::ByteReader> text;
    for (size_t length = 256; length > 0 && !text; length /= 2) text = in.at(position, length);
    if (!text) return false;
    size_t k = 0;
    for (;;) {
        while (k < text->size() && isBlank(text->u8Or0(k))) ++k;
        if (k == text->size()) return false;
        if (text->u8Or0(k) != '%') break;
        if (startsWith(*text, k, "%PDF-") || startsWith(*text, k, "%!PS")) return false;
        while (k < text->size() && text->u8Or0(k) != '\n' && text->u8Or0(k) != '\r') ++k;
    }
    if (startsWith(*text, k, "xref") || startsWith(*text, k, "trailer") || startsWith(*text, k, "startxref"))
        return true;
    // A whole PDF stored unfiltered in a stream (an attached file) ends inside that stream's object.
    if (startsWith(*text, k, "endstream") || startsWith(*text, k, "endobj")) return true;
    // An object: digits, blanks, digits, blanks, "obj".
    size_t digits = 0;
    while (k < text->size() && std::isdigit(text->u8Or0(k))) ++k, ++digits;
    if (digits == 0 || digits > 10) return false;
    size_t blanks = 0;
    while (k < text->size() && isBlank(text->u8Or0(k))) ++k, ++blanks;
    digits = 0;
    while (k < text->size() && std::isdigit(text->u8Or0(k))) ++k, ++digits;
    if (blanks == 0 || digits == 0 || digits > 5) return false;
    while (k < text->size() && text->u8Or0(k) == ' ') ++k;
    return startsWith(*text, k, "obj");
}

// Whether a cross-reference table ("xref") or stream (an object, "N G obj") starts at `offset`, before
// `before`.
bool namesSection(CandidateBuffer& in, uint64_t offset, uint64_t before) {
    std::array<uint8_t, 32> copy{};
    const size_t size = static_cast<size_t>(std::min<uint64_t>(copy.size(), before - offset));
    if (!in.peek(offset, std::span(copy.data(), size))) return false;
    const std::optional<platform::ByteReader> text(platform::asBytes(copy.data(), size));
    size_t k = 0;
    while (k < text->size() && isBlank(text->u8Or0(k))) ++k;
    if (startsWith(*text, k, "xref")) return true;
    size_t digits = 0;
    while (k < text->size() && std::isdigit(text->u8Or0(k))) ++k, ++digits;
    if (digits == 0 || k == text->size() || !isBlank(text->u8Or0(k))) return false;
    while (k < text->size() && isBlank(text->u8Or0(k))) ++k;
    digits = 0;
    while (k < text->size() && std::isdigit(text->u8Or0(k))) ++k, ++digits;
    if (digits == 0 || k == text->size() || !isBlank(text->u8Or0(k))) return false;
    while (k < text->size() && isBlank(text->u8Or0(k))) ++k;
    return startsWith(*text, k, "obj");
}

// Whether the cross-reference table closed by the trailer before `keyword` (when there is one) has a last
// entry in use that names an object of this file. A linearized file's last "startxref" points back to its
// first page's table, which a file cut short still holds: the table at the end tells whose it is.
bool lastEntryNamesObject(CandidateBuffer& in, uint64_t keyword) {
    std::array<uint8_t, 4096> copy{};
    const size_t size = static_cast<size_t>(std::min<uint64_t>(copy.size(), keyword));
    if (size == 0 || !in.peek(keyword - size, std::span(copy.data(), size))) return false;
    const std::string_view text(reinterpret_cast<const char*>(copy.data()), size);
    size_t end = text.rfind("trailer");
    if (end == std::string_view::npos) return true;  // a cross-reference stream, named by the offset alone
    while (end > 0 && isBlank(static_cast<uint8_t>(text[end - 1]))) --end;
    // An entry: ten digits of offset, five of generation, "n" in use or "f" free.
    constexpr size_t kEntry = 18;
    if (end < kEntry) return true;
    const std::string_view entry = text.substr(end - kEntry, kEntry);
    const auto digits = [&](size_t from, size_t count) {
        return std::all_of(entry.begin() + from, entry.begin() + from + count, [](char c) { return std::isdigit(c); });
    };
    if (!digits(0, 10) || entry[10] != ' ' || !digits(11, 5) || entry[16] != ' ' || entry[17] != 'n') return true;
    uint64_t object = 0;
    for (size_t k = 0; k < 10; ++k) object = object * 10 + static_cast<uint64_t>(entry[k] - '0');
    return object < keyword && namesSection(in, object, keyword);
}

// Whether the section at `section` names, by its "/Prev" entry, an earlier section of this file when it
// names one. A linearized file's last "startxref" names its first page's section, whose "/Prev" names the
// main one at the file's end: a file cut short still holds the first, not the second.
bool previousNamesSection(CandidateBuffer& in, uint64_t section, uint64_t keyword) {
    std::array<uint8_t, 4096> copy{};
    const size_t size = static_cast<size_t>(std::min<uint64_t>(copy.size(), keyword - section));
    if (!in.peek(section, std::span(copy.data(), size))) return false;
    const std::string_view text(reinterpret_cast<const char*>(copy.data()), size);
    // The entry belongs to the section's own trailer or stream dictionary: before its data or the next one.
    const size_t stop = std::min(text.find("stream"), text.find("startxref"));
    const size_t at = text.find("/Prev");
    if (at == std::string_view::npos || at > stop) return true;
    size_t k = at + 5;
    while (k < text.size() && isBlank(static_cast<uint8_t>(text[k]))) ++k;
    uint64_t previous = 0;
    size_t digits = 0;
    for (; k < text.size() && std::isdigit(static_cast<uint8_t>(text[k])) && digits < 12; ++k, ++digits)
        previous = previous * 10 + static_cast<uint64_t>(text[k] - '0');
    return digits > 0 && previous < keyword && namesSection(in, previous, keyword);
}

// A revision ends with "startxref", the cross-reference offset and the marker; a marker without it is
// content (an embedded file, a comment) and ends nothing. The offset counts from this file's start: it
// names a cross-reference table or stream ("xref", "N G obj"), or the header where a linearized file's
// first revision points. A marker whose offset names neither is another file's (a PDF stored inside this
// one, or the next PDF on the disk after this one was cut short).
bool endsRevision(CandidateBuffer& in, uint64_t marker) {
    constexpr uint64_t kLookBack = 64;
    const uint64_t from = marker > kLookBack ? marker - kLookBack : 0;
    const std::optional<uint64_t> keyword = in.find(from, marker, "startxref");
    if (!keyword) return false;
    const auto text = in.at(*keyword + 9, static_cast<size_t>(marker - *keyword - 9));
    if (!text) return false;
    size_t k = 0;
    while (k < text->size() && isBlank(text->u8Or0(k))) ++k;
    uint64_t offset = 0;
    size_t digits = 0;
    for (; k < text->size() && std::isdigit(text->u8Or0(k)) && digits < 12; ++k, ++digits)
        offset = offset * 10 + (text->u8Or0(k) - '0');
    if (digits == 0 || offset >= *keyword) return false;
    if (offset == 0) {
        std::array<uint8_t, 5> start{};
        if (!in.peek(0, start) || std::memcmp(start.data(), "%PDF-", start.size()) != 0) return false;
    } else if (!namesSection(in, offset, *keyword) || !previousNamesSection(in, offset, *keyword)) {
        return false;
    }
    return lastEntryNamesObject(in, *keyword);
}

}  // namespace

std::optional<uint64_t> measurePdf(CandidateBuffer& in) {
    const auto header = in.at(0, 8);
    if (!header || !header->matches(0, "%PDF-")) return std::nullopt;
    uint64_t position = 5;
    for (;;) {
        const std::optional<uint64_t> marker = in.find(position, in.limit(), kEndMarker);
        if (!marker) return std::nullopt;
        const uint64_t end = skipLineEnd(in, *marker + kEndMarker.size());
        if (endsRevision(in, *marker) && !continuesBody(in, end)) return end;
        position = end;
    }
}

}  // namespace vdrec::raw
