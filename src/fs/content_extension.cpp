/*
 * Guesses a file extension from a file's first bytes. It tries a table of fixed signatures, each
 * at its own offset, in table order, and the first match wins. Next it checks RIFF containers by
 * their type tag at offset 8. Last it falls back to a text check on at most the first 512 bytes.
 * An empty view means no guess.
 */
#include "fs/content_extension.h"

#include <algorithm>
#include <cstring>

namespace vdrec::fs {

namespace {

struct Magic {
    size_t offset;
    std::string_view bytes;
    std::string_view extension;
};

using namespace std::string_view_literals;

// Order matters, because the first match ends the search. Entries at offset 4 or 257 need at least
// that many bytes plus the signature.
constexpr Magic kMagics[] = {
    {0, "\xFF\xD8\xFF"sv, ".jpg"},
    {0, "\x89PNG\r\n\x1A\n"sv, ".png"},
    {0, "GIF8"sv, ".gif"},
    {0, "%PDF-"sv, ".pdf"},
    {0, "PK\x03\x04"sv, ".zip"},
    {0, "7z\xBC\xAF\x27\x1C"sv, ".7z"},
    {0, "Rar!\x1A\x07"sv, ".rar"},
    {0, "\x1F\x8B"sv, ".gz"},
    {0, "BZh"sv, ".bz2"},
    {0,
     "\xFD"
     "7zXZ\x00"sv,
     ".xz"},
    {0, "\x28\xB5\x2F\xFD"sv, ".zst"},
    {0,
     "\x7F"
     "ELF"sv,
     ".elf"},
    {0, "SQLite format 3\x00"sv, ".sqlite"},
    {0, "ID3"sv, ".mp3"},
    {0, "OggS"sv, ".ogg"},
    {0, "fLaC"sv, ".flac"},
    {0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv, ".doc"},
    {0, "{\\rtf"sv, ".rtf"},
    {0, "<?xml"sv, ".xml"},
    {0, "#!"sv, ".sh"},
    {4, "ftyp"sv, ".mp4"},
    {257, "ustar"sv, ".tar"},
};

bool startsWith(platform::Bytes bytes, size_t offset, std::string_view magic) {
    // The size check comes first, so a short buffer never matches and memcmp never reads past its
    // end.
    return bytes.size() >= offset + magic.size() && std::memcmp(bytes.data() + offset, magic.data(), magic.size()) == 0;
}

// Printable ASCII or UTF-8 with line breaks and tabs, and no NUL.
bool looksLikeText(platform::Bytes bytes) {
    // Empty input is not text, so extensionFromContent returns an empty view for it.
    if (bytes.empty()) return false;
    for (std::byte b : bytes) {
        const auto c = std::to_integer<uint8_t>(b);
        // Bytes from 0x80 up all pass, so UTF-8 sequences are accepted without being checked as
        // valid UTF-8.
        if (c < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f') return false;
        if (c == 0x7F) return false;
    }
    return true;
}

}  // namespace

std::string_view extensionFromContent(platform::Bytes firstBytes) {
    for (const Magic& magic : kMagics)
        if (startsWith(firstBytes, magic.offset, magic.bytes)) return magic.extension;
    if (startsWith(firstBytes, 0, "RIFF"sv) && firstBytes.size() >= 12) {
        if (startsWith(firstBytes, 8, "WAVE"sv)) return ".wav";
        if (startsWith(firstBytes, 8, "AVI "sv)) return ".avi";
        if (startsWith(firstBytes, 8, "WEBP"sv)) return ".webp";
    }
    if (looksLikeText(firstBytes.first(std::min<size_t>(firstBytes.size(), 512)))) return ".txt";
    return {};
}

}  // namespace vdrec::fs
