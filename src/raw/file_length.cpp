/*
 * Maps a find's extension to a measurer that reads its length from the format's own structure, and
 * runs that measurer on a candidate's bytes. Each Kind pairs an extension either with a forward
 * measurer run from the signature or with a look-back and back measurer for formats whose
 * signature lies inside the file. A refiner may then rename the find by what its contents show.
 * measureFileAt shifts reads to the find's position, or to the start the look-back gives, before
 * measuring. SearchMemo keeps recent pattern searches, so a later start inside a search's span can
 * reuse its result.
 */
#include "raw/file_length.h"

#include <algorithm>
#include <utility>

#include <array>

#include "raw/lengths/measurers.h"

namespace vdrec::raw {

namespace {

using Measurer = std::optional<uint64_t> (*)(CandidateBuffer&);

using LookBack = std::optional<uint64_t> (*)(CandidateBuffer& atSignature);
using BackMeasurer = std::optional<uint64_t> (*)(CandidateBuffer& fromStart, uint64_t signatureAt);

// A kind has either `measure` or the `lookBack` and `measureBack` pair; when `measure` is set, the
// pair is not used. `holdsFiles` is copied into the MeasuredFile.
struct Kind {
    std::string_view extension;
    Measurer measure;
    const KindRefiner* refiner = nullptr;
    LookBack lookBack = nullptr;  // with measureBack, for kinds whose signature lies inside them
    BackMeasurer measureBack = nullptr;
    bool holdsFiles = false;
};

// Order matters: measuredExtensions lists kinds in this order, and kindOf returns the first entry
// that matches.
constexpr std::array kKinds{
    Kind{"jpg", measureJpeg},
    Kind{"png", measurePng},
    Kind{"gif", measureGif},
    Kind{"bmp", measureBmp},
    Kind{"pdf", measurePdf},
    Kind{"zip", measureZip, &kZipKinds},
    Kind{"docx", measureZip},
    Kind{"xlsx", measureZip},
    Kind{"pptx", measureZip},
    Kind{"odt", measureZip},
    Kind{"rar", measureRar},
    Kind{"7z", measureSevenZip},
    Kind{"mp3", measureMp3},
    Kind{"mp4", measureIsoMedia, &kIsoMediaKinds},
    Kind{"mov", measureIsoMedia, &kIsoMediaKinds},
    Kind{"avi", measureAvi},
    Kind{"wav", measureWav},
    Kind{"doc", measureCompoundFile, &kCompoundFileKinds},
    Kind{"xls", measureCompoundFile, &kCompoundFileKinds},
    Kind{"sqlite", measureSqlite},
    Kind{"webp", measureWebp},
    Kind{"ogg", measureOgg},
    Kind{"mkv", measureMatroska, &kMatroskaKinds},
    Kind{"webm", measureMatroska, &kMatroskaKinds},
    Kind{"zst", measureZstd},
    Kind{"xz", measureXz},
    Kind{"tar", measureTar},
    Kind{"gz", measureGzip},
    Kind{"exe", measurePe, &kPeKinds},
    Kind{"elf", measureElf},
    Kind{"ico", measureIco},
    Kind{"psd", measurePsd},
    Kind{"tif", measureTiff, &kTiffKinds},
    Kind{"hive", measureRegistryHive},
    Kind{"wal", measureSqliteWal},
    Kind{"m4a", measureIsoMedia, &kIsoMediaKinds},
    Kind{"heic", measureIsoMedia, &kIsoMediaKinds},
    Kind{"flac", measureFlac},
    Kind{"aac", measureAdts},
    Kind{"wma", measureAsf, &kAsfKinds},
    Kind{"wmv", measureAsf, &kAsfKinds},
    Kind{"ts", measureTransportStream},
    Kind{"m2ts", measureTimedTransportStream},
    Kind{"flv", measureFlv},
    Kind{"macho", measureMachO},
    Kind{"rtf", measureRtf},
    Kind{"bz2", measureBzip2},
    Kind{"cab", measureCabinet},
    Kind{"evtx", measureEventLog},
    Kind{"lnk", measureShellLink},
    Kind{"eml", measureMessage},
    Kind{"mbox", measureMailbox},
    Kind{"pst", measurePst},
    Kind{"vhd", nullptr, nullptr, vhdLookBack, measureVhd, true},
    Kind{"vmdk", measureVmdk, nullptr, nullptr, nullptr, true},
    Kind{"qcow2", measureQcow2, nullptr, nullptr, nullptr, true},
    Kind{"iso", nullptr, nullptr, isoLookBack, measureIso, true},
};

// A linear search by exact extension; nullptr for any extension not in the table.
const Kind* kindOf(std::string_view extension) {
    for (const Kind& kind : kKinds)
        if (kind.extension == extension) return &kind;
    return nullptr;
}

}  // namespace

bool hasFileLengthMeasure(std::string_view extension) { return kindOf(extension) != nullptr; }

std::vector<std::string_view> measuredExtensions() {
    std::vector<std::string_view> out;
    for (const Kind& kind : kKinds) out.push_back(kind.extension);
    return out;
}

// The extension itself always comes first, followed by its refiner's other names without repeating
// it.
std::vector<std::string_view> refinedExtensions(std::string_view extension) {
    std::vector<std::string_view> out{extension};
    const Kind* kind = kindOf(extension);
    if (kind && kind->refiner)
        for (std::string_view name : kind->refiner->names)
            if (name != extension) out.push_back(name);
    return out;
}

// A search can answer for `position` when it began at or before it and either hit at or past it
// or, with no hit, scanned through it. For example, a search from 1000 that hit at 5000 answers
// for 3000 but not for 6000.
SearchMemo::Search* SearchMemo::find(std::string_view pattern, uint64_t position) {
    for (Search& search : searches_)
        if (search.pattern == pattern && search.from <= position &&
            (search.hit ? *search.hit >= position : position <= search.end))
            return &search;
    return nullptr;
}

SearchMemo::Search& SearchMemo::record(std::string_view pattern) {
    size_t kept = 0;
    for (const Search& search : searches_) kept += search.pattern == pattern ? 1 : 0;
    // At most kPerPattern searches are kept per pattern. Searches are appended in order, so the
    // first one found for the pattern is the oldest.
    if (kept >= kPerPattern) {
        // The oldest of this pattern makes room.
        searches_.erase(std::find_if(searches_.begin(), searches_.end(),
                                     [&](const Search& search) { return search.pattern == pattern; }));
    }
    // Only the pattern is set here; the caller fills in the span and the hit.
    Search search;
    search.pattern = std::string(pattern);
    return searches_.emplace_back(std::move(search));
}

std::optional<MeasuredFile> measureFile(std::string_view extension, const CandidateRead& read, uint64_t limit,
                                        const CandidateView& view, SearchMemo* memo, uint64_t origin) {
    const Kind* kind = kindOf(extension);
    // An unknown extension, an empty reader or a zero limit gives no measure.
    if (kind == nullptr || !read || limit == 0) return std::nullopt;
    CandidateBuffer in(read, limit, &view, memo, origin);
    std::optional<uint64_t> length;
    // Without a forward measurer, only a signature at offset 0 can be measured here, since the
    // look-back must place the file's start at the data's start. measureFileAt handles other
    // offsets.
    if (kind->measure)
        length = kind->measure(in);
    else if (const auto back = kind->lookBack(in); back && *back == 0)
        length = kind->measureBack(in, 0);
    // A zero length, or one that runs past `limit`, counts as no measure.
    if (!length || *length == 0 || *length > limit) return std::nullopt;
    MeasuredFile file{*length, std::string(extension), 0, kind->holdsFiles};
    // The refiner gets the measured length. An empty answer keeps the extension the find was made
    // under.
    if (kind->refiner) {
        const std::string_view refined = kind->refiner->refine(in, *length, extension);
        if (!refined.empty()) file.extension = refined;
    }
    return file;
}

std::optional<MeasuredFile> measureFileAt(std::string_view extension, const CandidateRead& read, uint64_t areaEnd,
                                          uint64_t position, const CandidateView& view, SearchMemo* memo) {
    const Kind* kind = kindOf(extension);
    // The position must lie inside the area, and the limit is the bytes left from it.
    if (kind == nullptr || !read || position >= areaEnd) return std::nullopt;
    // Each shifted reader adds `origin`, so measurers see offset 0 at the file's start.
    const auto shifted = [&](uint64_t origin) {
        return CandidateRead([&read, origin](uint64_t offset, uint8_t* into, size_t size) -> size_t {
            return read(origin + offset, into, size);
        });
    };
    const auto shiftedView = [&](uint64_t origin) {
        if (!view) return CandidateView();
        return CandidateView([&view, origin](uint64_t offset) { return view(origin + offset); });
    };
    if (!kind->lookBack)
        return measureFile(extension, shifted(position), areaEnd - position, shiftedView(position), memo, position);
    const CandidateRead atSignature = shifted(position);
    CandidateBuffer signature(atSignature, areaEnd - position);
    const std::optional<uint64_t> back = kind->lookBack(signature);
    // The look-back gives how far before the signature the file starts. For example, position
    // 10240 with a back of 512 gives start 9728, and the file may be at most areaEnd − 9728 bytes
    // long.
    if (!back || *back > position) return std::nullopt;
    const uint64_t start = position - *back;
    const CandidateRead fromStart = shifted(start);
    // This buffer is made without a view, so the back measurer reads only through `read`.
    CandidateBuffer in(fromStart, areaEnd - start, nullptr, memo, start);
    const std::optional<uint64_t> length = kind->measureBack(in, *back);
    // The file holds the signature it was found by.
    if (!length || *length <= *back || *length > areaEnd - start) return std::nullopt;
    // The third field records how far into the file the signature lies.
    return MeasuredFile{*length, std::string(extension), *back, kind->holdsFiles};
}

// A plain length query, made with no view and no search memo.
std::optional<uint64_t> measureFileLength(std::string_view extension, const CandidateRead& read, uint64_t limit) {
    const std::optional<MeasuredFile> file = measureFile(extension, read, limit);
    if (!file) return std::nullopt;
    return file->length;
}

}  // namespace vdrec::raw
