// Telling apart the kinds that share one container: the Office, OpenDocument, EPUB and Java formats are
// ZIP archives told apart by the members they hold; DOC, XLS, PPT, MSG and MSI are compound files told
// apart by their streams' names.
#include <array>
#include <string>

#include "raw/lengths/measurers.h"

namespace vdrec::raw {

namespace {

constexpr std::array<std::string_view, 9> kZipNames{"docx", "xlsx", "pptx", "odt", "ods", "odp", "epub", "jar", "apk"};
constexpr std::array<std::string_view, 4> kCompoundNames{"doc", "xls", "ppt", "msg"};

// Members looked at, at most: the telling ones come first in every writer's order.
constexpr uint32_t kMaxMembers = 4096;
constexpr uint32_t kEndRecordSize = 22;
constexpr uint32_t kCentralHeaderSize = 46;

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The kind an OpenDocument or EPUB "mimetype" member names, stored first and uncompressed.
std::string_view mimetypeKind(CandidateBuffer& in) {
    const auto header = in.at(0, 30 + 8 + 64);
    if (!header || !header->matches(26, std::string_view("\x08\x00", 2)) || !header->matches(30, "mimetype")) return {};
    if (header->le16Or0(8) != 0) return {};  // compressed: not the layout the formats require
    const size_t data = 30 + 8 + header->le16Or0(28);
    if (!header->has(data, 40)) return {};
    if (header->matches(data, "application/epub+zip")) return "epub";
    if (header->matches(data, "application/vnd.oasis.opendocument.text")) return "odt";
    if (header->matches(data, "application/vnd.oasis.opendocument.spreadsheet")) return "ods";
    if (header->matches(data, "application/vnd.oasis.opendocument.presentation")) return "odp";
    return {};
}

std::string_view refineZip(CandidateBuffer& in, uint64_t length, std::string_view) {
    if (std::string_view kind = mimetypeKind(in); !kind.empty()) return kind;
    // The central directory, from the end record the measurer ended the file with (no comment, or a
    // short one: searched back over at most 64 KiB).
    if (length < kEndRecordSize) return {};
    const uint64_t from = length > 0x10000 + kEndRecordSize ? length - 0x10000 - kEndRecordSize : 0;
    std::optional<uint64_t> record;
    for (uint64_t at = from;;) {
        const std::optional<uint64_t> hit = in.find(at, length, "PK\x05\x06");
        if (!hit) break;
        record = hit;
        at = *hit + 1;
    }
    if (!record) return {};
    const auto end = in.at(*record, kEndRecordSize);
    if (!end) return {};
    uint64_t position = end->le32Or0(16);
    const uint32_t members = std::min<uint32_t>(end->le16Or0(10), kMaxMembers);
    bool word = false, excel = false, powerPoint = false, manifest = false, android = false;
    for (uint32_t k = 0; k < members && position < *record; ++k) {
        const auto header = in.at(position, kCentralHeaderSize);
        if (!header || !header->matches(0, "PK\x01\x02")) break;
        const uint16_t nameLength = header->le16Or0(28);
        const uint64_t next = position + kCentralHeaderSize + nameLength + header->le16Or0(30) + header->le16Or0(32);
        const auto name =
            nameLength > 0 ? in.at(position + kCentralHeaderSize, std::min<uint16_t>(nameLength, 64)) : std::nullopt;
        if (name) {
            const std::string text = name->text(0, name->size()).value_or("");
            word = word || startsWith(text, "word/");
            excel = excel || startsWith(text, "xl/");
            powerPoint = powerPoint || startsWith(text, "ppt/");
            manifest = manifest || text == "META-INF/MANIFEST.MF";
            android = android || text == "AndroidManifest.xml" || text == "classes.dex";
        }
        position = next;
    }
    if (word) return "docx";
    if (excel) return "xlsx";
    if (powerPoint) return "pptx";
    if (android) return "apk";
    if (manifest) return "jar";
    return "zip";
}

// A compound file's directory: the entries of its first directory sector and those right after it
// (writers lay the directory out in one run), by their UTF-16 names.
std::string_view refineCompoundFile(CandidateBuffer& in, uint64_t length, std::string_view) {
    const auto header = in.at(0, 512);
    if (!header) return {};
    const uint64_t sectorSize = uint64_t{1} << (header->le16Or0(0x1E) == 12 ? 12 : 9);
    const uint64_t directory = (uint64_t{header->le32Or0(0x30)} + 1) * sectorSize;
    constexpr uint64_t kDirectoryBytes = 16 * 1024;
    const std::array<std::pair<std::u16string_view, std::string_view>, 5> kStreams{{
        {u"WordDocument", "doc"},
        {u"Workbook", "xls"},
        {u"Book", "xls"},
        {u"PowerPoint Document", "ppt"},
        {u"__properties_version1.0", "msg"},
    }};
    for (uint64_t entry = directory; entry + 128 <= std::min(length, directory + kDirectoryBytes); entry += 128) {
        const auto bytes = in.at(entry, 128);
        if (!bytes) break;
        const uint16_t nameBytes = bytes->le16Or0(64);
        if (nameBytes < 2 || nameBytes > 64) continue;
        std::u16string name;
        for (size_t k = 0; k + 2 < nameBytes; k += 2) name.push_back(static_cast<char16_t>(bytes->le16Or0(k)));
        for (const auto& [stream, kind] : kStreams)
            if (name == stream) return kind;
        if (name.starts_with(u"__substg1.0_")) return "msg";
    }
    return {};
}

}  // namespace

const KindRefiner kZipKinds{refineZip, kZipNames};
const KindRefiner kCompoundFileKinds{refineCompoundFile, kCompoundNames};

namespace {
constexpr std::array<std::string_view, 2> kMatroskaNames{"mkv", "webm"};
constexpr std::array<std::string_view, 3> kPeNames{"exe", "dll", "sys"};
constexpr std::array<std::string_view, 2> kAsfNames{"wma", "wmv"};
constexpr std::array<std::string_view, 7> kTiffNames{"tif", "cr2", "nef", "arw", "dng", "orf", "rw2"};
}  // namespace

const KindRefiner kMatroskaKinds{matroskaKind, kMatroskaNames};
const KindRefiner kPeKinds{peKind, kPeNames};
const KindRefiner kTiffKinds{tiffKind, kTiffNames};
const KindRefiner kAsfKinds{asfKind, kAsfNames};

}  // namespace vdrec::raw
