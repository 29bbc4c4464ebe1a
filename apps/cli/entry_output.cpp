/*
 * Writes the entries of a scanned volume as JSON object lines or padded text lines, and finds an
 * entry from a slash-joined path. The JSON is built by hand into a caller's string:
 * appendEntryJsonLine asks the adapter for the entry's texts, quotes every text through
 * appendJsonString, and ends with the optional keys from appendNotes. resolvePath walks child
 * chains from the top item, kNoEntry, one name at a time.
 */
#include "entry_output.h"

#include <charconv>

#include "fs/entry_walk.h"
#include "platform/text_format.h"

namespace vdrec::cli {

namespace {

// Bytes from 0x80 up count as plain, so UTF-8 names pass through as they are.
bool needsEscape(std::string_view text) {
    // Branch-free over the whole text, so the compiler can test many bytes at once.
    bool found = false;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        found |= (byte < 0x20) | (byte == '"') | (byte == '\\');
    }
    return found;
}

void appendJsonString(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    // Most names need no escaping, so the whole text is appended in one step.
    if (!needsEscape(text)) {
        out.append(text);
        out.push_back('"');
        return;
    }
    // Plain runs are appended whole; only quotes, backslashes and control bytes are escaped.
    size_t plain = 0;
    for (size_t k = 0; k < text.size(); ++k) {
        const char c = text[k];
        const auto byte = static_cast<unsigned char>(c);
        if (c != '"' && c != '\\' && byte >= 0x20) continue;
        out.append(text.data() + plain, k - plain);
        plain = k + 1;
        // A quote or backslash only needs a backslash in front of it.
        if (byte >= 0x20) {
            out.push_back('\\');
            out.push_back(c);
        } else {
            out += "\\u00";
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 15]);
        }
    }
    // Flushes the run after the last escaped byte, or all of it when that byte was the last.
    out.append(text.data() + plain, text.size() - plain);
    out.push_back('"');
}

// Only what an entry has is written: most entries carry none of these.
void appendNotes(std::string& out, const fs::EntryNotes& notes) {
    switch (notes.recovery) {
        case fs::DataRecovery::None: break;
        case fs::DataRecovery::Contiguous: out += ",\"recovery\":\"contiguous\""; break;
        case fs::DataRecovery::FreeClusters: out += ",\"recovery\":\"free clusters\""; break;
        case fs::DataRecovery::Chain: out += ",\"recovery\":\"chain\""; break;
        // With partlyOverwritten set, Journal and Inode give the same text, so the line no longer
        // tells the two apart.
        case fs::DataRecovery::Journal:
            out += notes.partlyOverwritten ? ",\"recovery\":\"partly overwritten\"" : ",\"recovery\":\"journal\"";
            break;
        case fs::DataRecovery::Inode:
            out += notes.partlyOverwritten ? ",\"recovery\":\"partly overwritten\"" : ",\"recovery\":\"inode\"";
            break;
    }
    if (notes.overwritten) out += ",\"overwritten\":true";
    if (notes.inodeReused) out += ",\"inodeReused\":true";
    if (notes.createdIsChangeTime) out += ",\"createdIsChangeTime\":true";
}

}  // namespace

void appendEntryJsonLine(std::string& out, fs::FileSystemAdapter& adapter, fs::EntryRef entry, const std::string& path) {
    fs::ListTexts texts;
    // A fresh ListTexts is made on each call; the other overload lets a caller reuse one between
    // lines.
    appendEntryJsonLine(out, adapter, entry, path, adapter.name(entry), texts);
}

void appendEntryJsonLine(std::string& out, fs::FileSystemAdapter& adapter, fs::EntryRef entry, std::string_view path,
                         std::string_view name, fs::ListTexts& texts) {
    adapter.fillListTexts(entry, texts, false);
    out += "{\"path\":";
    appendJsonString(out, path);
    out += ",\"name\":";
    appendJsonString(out, name);
    out += adapter.isFolder(entry) ? ",\"type\":\"dir\"" : ",\"type\":\"file\"";
    if (const std::string stream = adapter.streamName(entry); !stream.empty()) {
        out += ",\"stream\":";
        appendJsonString(out, stream);
    }
    out += adapter.isDeleted(entry, false) ? ",\"deleted\":true" : ",\"deleted\":false";
    out += ",\"size\":";
    // The 20 decimal digits of the largest 64-bit unsigned value fit in this buffer.
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, adapter.dataSize(entry));
    out.append(digits, written.ptr);
    out += ",\"created\":";
    appendJsonString(out, texts.created);
    out += ",\"accessed\":";
    appendJsonString(out, texts.accessed);
    out += ",\"modified\":";
    appendJsonString(out, texts.modified);
    out += ",\"attributes\":";
    appendJsonString(out, texts.attributes);
    appendNotes(out, adapter.notes(entry));
    out += "}\n";
}

std::string entryLine(fs::FileSystemAdapter& adapter, fs::EntryRef entry, const std::string& path) {
    const fs::ListTexts texts = adapter.listTexts(entry);
    // A folder gets an empty size column, so the columns stay aligned.
    return platform::format("%s %s %12s  %-20s  %s", adapter.isFolder(entry) ? "dir " : "file",
                            adapter.isDeleted(entry, false) ? "deleted" : "       ",
                            adapter.isFolder(entry) ? "" : texts.size.c_str(), texts.modified.c_str(), path.c_str());
}

std::optional<fs::EntryRef> resolvePath(fs::FileSystemAdapter& adapter, const std::string& path) {
    // Starting at the top item means an empty path, or one of slashes only, returns kNoEntry.
    fs::EntryRef current = fs::kNoEntry;
    size_t from = 0;
    while (from < path.size()) {
        size_t slash = path.find('/', from);
        if (slash == std::string::npos) slash = path.size();
        const std::string part = path.substr(from, slash - from);
        from = slash + 1;
        // Leading, doubled and trailing slashes give empty parts, which are skipped, so "/a//b/"
        // resolves as "a/b".
        if (part.empty()) continue;
        // A name below an entry that is not a folder cannot resolve.
        if (current != fs::kNoEntry && !adapter.isFolder(current)) return std::nullopt;
        std::optional<fs::EntryRef> next;
        // The first child whose name equals the part byte for byte is taken; a later child of the
        // same name is never reached.
        for (fs::EntryRef child : fs::childChain(adapter, current))
            if (adapter.name(child) == part) {
                next = child;
                break;
            }
        if (!next) return std::nullopt;
        current = *next;
    }
    return current;
}

}  // namespace vdrec::cli
