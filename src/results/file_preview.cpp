/*
 * Decides how the preview pane shows one file and builds that view. previewFile checks the entry
 * step by step through the adapter: it must be valid, be a file, still have data, fit the size
 * cap, be readable and be non-empty. At the first failed check it returns a Message preview with
 * its reason; otherwise it reads the whole file once. Only the first kPreviewHeadBytes are
 * classified: picture signatures first, then decodeText's UTF-16/UTF-8 test, else hex. A picture
 * keeps all of the bytes; text and hex are built from the head alone.
 */
#include "results/file_preview.h"

#include <algorithm>
#include <cstring>

#include "platform/text_format.h"

namespace vdrec::results {

namespace {

// True when `magic` occurs at offset `at`; a buffer too short to hold it gives false instead of
// reading past its end.
bool startsWith(const std::vector<uint8_t>& bytes, std::initializer_list<uint8_t> magic, size_t at = 0) {
    if (bytes.size() < at + magic.size()) return false;
    return std::equal(magic.begin(), magic.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

// Compares the head with fixed leading signatures only; the last test needs one signature at byte
// 0 and another at byte 8, so both must fit in the buffer.
bool isPicture(const std::vector<uint8_t>& bytes) {
    return startsWith(bytes, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}) || startsWith(bytes, {0xFF, 0xD8, 0xFF}) ||
           startsWith(bytes, {'G', 'I', 'F', '8'}) || startsWith(bytes, {'B', 'M'}) ||
           startsWith(bytes, {'I', 'I', 0x2A, 0x00}) || startsWith(bytes, {'M', 'M', 0x00, 0x2A}) ||
           (startsWith(bytes, {'R', 'I', 'F', 'F'}) && startsWith(bytes, {'W', 'E', 'B', 'P'}, 8));
}

// Length of the UTF-8 sequence at `k`, 0 when it is not one (a cut sequence at the end counts).
size_t utf8Length(const std::vector<uint8_t>& bytes, size_t k) {
    const uint8_t lead = bytes[k];
    // The lead byte decides the length: below 0x80 is one byte, and top bits 110, 1110 and 11110
    // give 2, 3 and 4. A continuation byte (10xxxxxx) or any higher lead gives 0.
    const size_t length = lead < 0x80           ? 1
                          : (lead >> 5) == 0x6  ? 2
                          : (lead >> 4) == 0xE  ? 3
                          : (lead >> 3) == 0x1E ? 4
                                                : 0;
    // Only bytes inside the buffer are checked, so E2 82 at the very end still yields 3;
    // decodeText relies on this to accept a head cut mid-character.
    for (size_t j = 1; j < length && k + j < bytes.size(); ++j)
        if ((bytes[k + j] & 0xC0) != 0x80) return 0;
    return length;
}

// Tab, line feed, form feed and carriage return are ordinary in text; every other byte below 0x20
// counts against it.
bool isTextControl(uint8_t c) { return c < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f'; }

std::string fromUtf16(const std::vector<uint8_t>& bytes, size_t start, bool bigEndian) {
    std::vector<uint8_t> little(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end());
    // An odd trailing byte is dropped, so the swap and the unit count see only whole 16-bit units.
    little.resize(little.size() & ~size_t{1});
    if (bigEndian)
        for (size_t k = 0; k + 1 < little.size(); k += 2) std::swap(little[k], little[k + 1]);
    return platform::utf16leToUtf8(little.data(), little.size() / 2);
}

}  // namespace

std::optional<std::string> decodeText(const std::vector<uint8_t>& bytes) {
    // A byte-order mark decides the byte order and is skipped before conversion.
    if (startsWith(bytes, {0xFF, 0xFE})) return fromUtf16(bytes, 2, false);
    if (startsWith(bytes, {0xFE, 0xFF})) return fromUtf16(bytes, 2, true);
    // UTF-16 without a mark: ASCII text has a zero in every other byte.
    if (bytes.size() >= 4) {
        size_t oddZeros = 0, evenZeros = 0;
        for (size_t k = 0; k < bytes.size(); ++k) (k % 2 ? oddZeros : evenZeros) += bytes[k] == 0;
        const size_t half = bytes.size() / 2;
        // half is the byte count at each parity. For 41 00 42 00, half is 2, oddZeros is 2 (20 >=
        // 18) and evenZeros is 0, so it reads as little-endian. One side needs at least 90% zeros
        // and the other under 10%.
        if (oddZeros * 10 >= half * 9 && evenZeros * 10 < half) return fromUtf16(bytes, 0, false);
        if (evenZeros * 10 >= half * 9 && oddZeros * 10 < half) return fromUtf16(bytes, 0, true);
    }
    // Single-byte controls are counted while validating, and the limit after the scan is 1% of the
    // bytes: 10 controls in 1000 bytes pass, 11 fail.
    size_t controls = 0;
    for (size_t k = 0; k < bytes.size();) {
        // A zero byte that the UTF-16 test did not account for, or any invalid lead or
        // continuation byte, marks the bytes as not text.
        if (bytes[k] == 0) return std::nullopt;
        const size_t length = utf8Length(bytes, k);
        if (length == 0) return std::nullopt;
        if (length == 1 && isTextControl(bytes[k])) ++controls;
        k += length;
    }
    // A few stray control characters still read as text; many do not.
    if (controls * 100 > bytes.size()) return std::nullopt;
    size_t end = bytes.size();
    // A multi-byte character cut by the head's end is left out.
    for (size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
        const uint8_t c = bytes[bytes.size() - back];
        // Steps back over up to three continuation bytes to the last lead byte; an ASCII last byte
        // stops at once with nothing cut. For a head ending E2 82, back reaches 2, E2 needs 3
        // bytes but only 2 remain, so end drops both.
        if ((c & 0xC0) == 0x80) continue;
        if (c >= 0xC0 && utf8Length(bytes, bytes.size() - back) > back) end = bytes.size() - back;
        break;
    }
    return std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(end));
}

FilePreview::Kind previewKind(const std::vector<uint8_t>& head) {
    if (isPicture(head)) return FilePreview::Kind::Picture;
    // An empty head is never called text, so it falls through to Hex.
    if (!head.empty() && decodeText(head)) return FilePreview::Kind::Text;
    return FilePreview::Kind::Hex;
}

std::string hexDump(const std::vector<uint8_t>& bytes, size_t limit) {
    const size_t length = std::min(bytes.size(), limit);
    std::string dump;
    dump.reserve(length / 16 * 78 + 78);
    for (size_t line = 0; line < length; line += 16) {
        dump += platform::format("%08zx  ", line);
        std::string ascii;
        // Every line has 16 cells. Past `length` a cell is three spaces, so the ASCII column of a
        // short last line still lines up; an extra space follows the eighth cell.
        for (size_t k = line; k < line + 16; ++k) {
            if (k < length) {
                dump += platform::format("%02x ", bytes[k]);
                // Only printable ASCII 0x20 to 0x7E is shown as itself; every other byte becomes a
                // dot.
                ascii.push_back(bytes[k] >= 0x20 && bytes[k] < 0x7F ? static_cast<char>(bytes[k]) : '.');
            } else {
                dump += "   ";
            }
            if (k == line + 7) dump.push_back(' ');
        }
        dump += " |" + ascii + "|\n";
    }
    return dump;
}

namespace {

// Maps how the adapter recovered a deleted file's data to a sentence for the note; None and any
// unlisted value give an empty string.
std::string guessNote(const fs::EntryNotes& notes) {
    switch (notes.recovery) {
        case fs::DataRecovery::None: break;
        case fs::DataRecovery::Contiguous:
            return "Deleted: its data is a guess, the clusters that follow its first one.";
        case fs::DataRecovery::FreeClusters:
            return "Deleted: its data is a guess, the free clusters from its first one on.";
        case fs::DataRecovery::Chain: return "Deleted: its data is read along the chain the file system left in place.";
        case fs::DataRecovery::Journal: return "Deleted: its data is read from an older copy in the journal.";
        case fs::DataRecovery::Inode: return "Deleted: its data is read from the map its freed inode kept.";
    }
    return {};
}

}  // namespace

FilePreview previewFile(fs::FileSystemAdapter& adapter, fs::EntryRef entry) {
    FilePreview preview;
    if (!adapter.isValid(entry)) {
        preview.text = "Nothing to preview.";
        return preview;
    }
    preview.name = adapter.name(entry);
    if (adapter.saveKind(entry) != fs::SaveKind::File) {
        preview.text = adapter.isFolder(entry) ? "A folder: select one of its files to preview it."
                                               : "This entry holds no file data to preview.";
        return preview;
    }
    const fs::EntryNotes notes = adapter.notes(entry);
    preview.note = guessNote(notes);
    // The overwrite caveat goes after any recovery note, with a separating space only when a note
    // is already there.
    if (notes.partlyOverwritten)
        preview.note += (preview.note.empty() ? "" : " ") + std::string("Part of it was overwritten.");
    // Entries with no surviving data stop here, but keep the note already set.
    if (notes.overwritten || notes.inodeReused) {
        preview.text = "No data survives for " + preview.name;
        return preview;
    }
    preview.size = adapter.dataSize(entry);
    // The size is checked before any read, so files over kPreviewMaxBytes are never read for a
    // preview.
    if (preview.size > kPreviewMaxBytes) {
        preview.text = platform::format(
            "Too large to preview (%s): files of up to %s are shown here. Save it to see it.",
            platform::formatSize(preview.size).c_str(), platform::formatSize(kPreviewMaxBytes).c_str());
        return preview;
    }
    auto data = adapter.readData(entry, static_cast<size_t>(kPreviewMaxBytes));
    if (!data) {
        // Never a guess shown as the file: what cannot be read exactly is not previewed.
        preview.text = "Part of this file cannot be read; it is not previewed. Saving it writes what can be read.";
        return preview;
    }
    if (data->empty()) {
        preview.text = "An empty file.";
        return preview;
    }
    std::vector<uint8_t> head(data->begin(),
                              data->begin() + static_cast<std::ptrdiff_t>(std::min(data->size(), kPreviewHeadBytes)));
    preview.kind = previewKind(head);
    switch (preview.kind) {
        case FilePreview::Kind::Picture: preview.bytes = std::move(*data); break;
        // previewKind returns Text only when decodeText succeeded on this same head, so the
        // optional holds a value.
        case FilePreview::Kind::Text: preview.text = *decodeText(head); break;
        case FilePreview::Kind::Hex: preview.text = hexDump(head, kPreviewHeadBytes); break;
        // previewKind never returns Message; this case only keeps the switch complete.
        case FilePreview::Kind::Message: break;
    }
    return preview;
}

}  // namespace vdrec::results
