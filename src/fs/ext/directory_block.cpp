/*
 * Parses one ext directory block as a chain of records, each header holding an inode, a record
 * length, a name length and, with the file-type feature, a type byte. parseDirectoryBlock steps
 * from record to record by the record length. When the rules allow, it passes the slack after each
 * live name to scanGap, which searches that slack in 4-byte steps for removed entries. The string
 * form copies the views that the span form fills. isWholeDirectoryBlock checks the same chain for
 * exact fit, and nameText turns raw name bytes into UTF-8 with %XX escapes.
 */
#include "fs/ext/directory_block.h"

#include <algorithm>

#include "platform/text_format.h"

namespace vdrec::fs::ext {

namespace {

constexpr size_t kEntryHeader = 8;

// An entry's space rounded up to a multiple of 4: a 5-byte name gives 8 + 5 = 13, which rounds to
// 16.
size_t minimalLength(size_t nameLength) { return (kEntryHeader + nameLength + 3) & ~size_t{3}; }

struct Header {
    uint32_t inode;
    size_t recordLength;
    size_t nameLength;
    uint8_t fileType;
};

// With file types, byte 6 is the name length and byte 7 the type; without them, bytes 6-7 form a
// 16-bit name length.
Header header(const platform::ByteReader& in, size_t at, bool fileType) {
    Header h{in.le32Or0(at), in.le16Or0(at + 4), 0, 0};
    if (fileType) {
        h.nameLength = in.u8Or0(at + 6);
        h.fileType = in.u8Or0(at + 7);
    } else {
        h.nameLength = in.le16Or0(at + 6);
    }
    return h;
}

// An ext name cannot hold a 0 byte or '/', so a candidate that has one is taken as stray bytes.
bool plausibleName(platform::Bytes name) {
    for (std::byte b : name)
        if (b == std::byte{0} || b == std::byte{'/'}) return false;
    return true;
}

// Removed entries in [from, end): each must fit the gap and name an inode; the search steps by 4.
std::string_view text(platform::Bytes bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

void scanGap(const platform::ByteReader& in, platform::Bytes block, size_t from, size_t end,
             const DirectoryBlockRules& rules, std::vector<DirectoryEntryView>& out) {
    size_t at = from;
    while (at + kEntryHeader <= end) {
        // Most of a gap is zeros or the tail of an old name: told by the inode field alone.
        const uint32_t inode = in.le32Or0(at);
        if (inode == 0 || inode > rules.inodesCount) {
            at += 4;
            continue;
        }
        const Header h = header(in, at, rules.fileTypeInEntries);
        const size_t length = minimalLength(h.nameLength);
        // The candidate's padded size must end before `end`, and its own record length must cover
        // that size; with file types, only types 1-7 are accepted.
        const bool fits = h.inode != 0 && h.inode <= rules.inodesCount && h.nameLength != 0 && at + length <= end &&
                          h.recordLength >= length &&
                          (!rules.fileTypeInEntries || (h.fileType >= 1 && h.fileType <= 7));
        const platform::Bytes name = fits ? block.subspan(at + kEntryHeader, h.nameLength) : platform::Bytes{};
        if (fits && plausibleName(name)) {
            out.push_back({h.inode, h.fileType, text(name), true});
            // The search resumes right after this entry's padded name, so a removed entry that
            // follows closely is still found.
            at += length;
        } else {
            at += 4;
        }
    }
}

}  // namespace

std::vector<DirectoryEntry> parseDirectoryBlock(platform::Bytes block, const DirectoryBlockRules& rules) {
    std::vector<DirectoryEntryView> views;
    parseDirectoryBlock(block, rules, views);
    std::vector<DirectoryEntry> out;
    out.reserve(views.size());
    for (const DirectoryEntryView& v : views) out.push_back({v.inode, v.fileType, std::string(v.name), v.removed});
    return out;
}

void parseDirectoryBlock(platform::Bytes block, const DirectoryBlockRules& rules,
                         std::vector<DirectoryEntryView>& out) {
    out.clear();
    const platform::ByteReader in(block);
    size_t at = 0;
    while (at + kEntryHeader <= block.size()) {
        const Header h = header(in, at, rules.fileTypeInEntries);
        // A zero, unaligned or overrunning record length ends the walk, since stepping by it would
        // loop or leave the block.
        if (h.recordLength == 0 || (h.recordLength & 3) != 0 || at + h.recordLength > block.size()) break;
        // A record with name length 0 only covers space: it yields no entry and its gap is not
        // searched.
        if (h.nameLength != 0) {
            const size_t length = minimalLength(h.nameLength);
            if (length > h.recordLength) break;
            const platform::Bytes name = block.subspan(at + kEntryHeader, h.nameLength);
            if (h.inode != 0 && h.inode <= rules.inodesCount) out.push_back({h.inode, h.fileType, text(name), false});
            // The gap runs from the end of the padded name to the end of the record; a record
            // length of 64 on a 16-byte entry leaves 48 bytes to search.
            if (rules.scanGaps) scanGap(in, block, at + length, at + h.recordLength, rules, out);
        }
        at += h.recordLength;
    }
}

bool isWholeDirectoryBlock(platform::Bytes block, const DirectoryBlockRules& rules) {
    const platform::ByteReader in(block);
    size_t at = 0;
    // A record is at least a header long, so the walk ends within the block's size / 8 steps.
    while (at + kEntryHeader <= block.size()) {
        const Header h = header(in, at, rules.fileTypeInEntries);
        // Unlike the parser, this check rejects records shorter than a header, while an inode of 0
        // passes.
        if (h.recordLength < kEntryHeader || (h.recordLength & 3) != 0 || at + h.recordLength > block.size())
            return false;
        if (minimalLength(h.nameLength) > h.recordLength || h.inode > rules.inodesCount) return false;
        at += h.recordLength;
    }
    // A tail of fewer than 8 bytes fails this test, while an empty block passes it.
    return at == block.size();
}

bool isAscii(std::string_view raw) {
    return std::all_of(raw.begin(), raw.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; });
}

std::string nameText(std::string_view raw) {
    // Most names are plain ASCII, which is valid as it stands.
    if (isAscii(raw)) return std::string(raw);
    std::string out;
    out.reserve(raw.size());
    size_t k = 0;
    while (k < raw.size()) {
        const auto lead = static_cast<uint8_t>(raw[k]);
        // The lead byte's high bits give the sequence length; a continuation byte or a byte from
        // 0xF8 up gives 0, which makes it invalid.
        size_t length = lead < 0x80             ? 1
                        : (lead & 0xE0) == 0xC0 ? 2
                        : (lead & 0xF0) == 0xE0 ? 3
                        : (lead & 0xF8) == 0xF0 ? 4
                                                : 0;
        bool valid = length != 0 && k + length <= raw.size();
        uint32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        for (size_t j = 1; valid && j < length; ++j) {
            const auto next = static_cast<uint8_t>(raw[k + j]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if (valid && length > 1) {
            static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
            // For example, C0 80 decodes to 0, below the 2-byte minimum of 0x80, so it is rejected
            // as overlong.
            valid = code >= kSmallest[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        }
        if (valid) {
            out.append(raw.substr(k, length));
            k += length;
        } else {
            // An invalid lead byte such as 0xFF becomes "%FF", and decoding restarts at the next
            // byte, so its continuation bytes are escaped one by one.
            out += platform::format("%%%02X", lead);
            ++k;
        }
    }
    return out;
}

}  // namespace vdrec::fs::ext
