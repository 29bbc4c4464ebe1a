#pragma once
// Exact lengths of carved files of the kinds whose layout says where they end. Signature rules alone
// (an end pattern, a size field, an approximate size) cut most files short or long; the carving engine
// asks here first when a start signature is of one of these kinds.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vdrec::raw {

// Reads `size` bytes at `offset` from the start of the candidate file; returns the bytes actually read (fewer at
// the area's end).
using CandidateRead = std::function<size_t(uint64_t offset, uint8_t* into, size_t size)>;
// The bytes of the candidate from `offset` on that are already in memory (any number; none when they
// are not), valid until the measure returns: the measurers then read them where they lie rather than
// copying them.
using CandidateView = std::function<std::span<const uint8_t>(uint64_t offset)>;

// The exact length of a file of a known kind that starts at the candidate's offset 0, or nullopt when the kind is
// not known or the bytes do not form a valid file of it. `limit` caps the length (and every read).
//
// Known extensions (lower case): jpg, png, gif, bmp, pdf, zip (and the Office and OpenDocument formats built on
// it), rar, 7z, mp3, mp4, mov, avi, wav, doc, xls, sqlite, and the kinds measuredExtensions lists.
std::optional<uint64_t> measureFileLength(std::string_view extension, const CandidateRead& read, uint64_t limit);

// What the end-marker searches of one scan found, in the area's offsets. A start whose end marker is
// nowhere ahead would otherwise send every later start of its kind through the rest of the area again,
// and a large disk holds many such starts (files cut short, overwritten or split). The bytes searched
// never change during a scan, so an earlier answer stands for any search it covers.
class SearchMemo {
public:
    struct Search {
        std::string pattern;
        uint64_t from = 0;  // no whole pattern lies in [from, hit or end)
        uint64_t end = 0;
        std::optional<uint64_t> hit;  // the first one at or after `from`
    };
    // A search recorded for `pattern` that began at or before `position` and answers for it (its hit
    // is at or after it, or it found none and reached it), or nullptr.
    Search* find(std::string_view pattern, uint64_t position);
    // A new record for `pattern`. A few are kept for each: a measure that looks past a marker it
    // rejects (a PDF's marker that is another file's) must not lose the search before it.
    Search& record(std::string_view pattern);

private:
    static constexpr size_t kPerPattern = 4;
    std::vector<Search> searches_;  // a few patterns, a few searches each
};

// A measured file: its length, and the extension its structure shows (a DOCX or an EPUB inside a ZIP, a
// HEIC by its ISO media brand, a camera raw inside a TIFF), which is the signature's own when the
// structure says no more.
struct MeasuredFile {
    uint64_t length = 0;
    std::string extension;
    // How far before the signature the file starts: a fixed VHD is found by its footer, an ISO image by
    // its first volume descriptor.
    uint64_t startsBefore = 0;
    // A disk image holds files stored as they are: the scan goes on inside it.
    bool holdsFiles = false;
};
// `memo`, when given, serves and records the searches of a scan; `origin` is the candidate's offset in
// that scan's area.
std::optional<MeasuredFile> measureFile(std::string_view extension, const CandidateRead& read, uint64_t limit,
                                        const CandidateView& view = {}, SearchMemo* memo = nullptr,
                                        uint64_t origin = 0);
// The same for a signature at `position` of an area that `read` reads from its start and that ends at
// `areaEnd`: a kind found by a signature inside it may start before `position`, never before the area.
std::optional<MeasuredFile> measureFileAt(std::string_view extension, const CandidateRead& read, uint64_t areaEnd,
                                          uint64_t position, const CandidateView& view = {},
                                          SearchMemo* memo = nullptr);

// Whether measureFileLength knows the kind of this extension.
bool hasFileLengthMeasure(std::string_view extension);
// Every extension measureFile knows.
std::vector<std::string_view> measuredExtensions();
// The extensions a find of this signature extension may be told apart as (itself first).
std::vector<std::string_view> refinedExtensions(std::string_view extension);

}  // namespace vdrec::raw
