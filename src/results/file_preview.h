#pragma once
// What the preview pane shows of one file: a picture, text or a hex dump of its first bytes,
// read through the file system's one path for file data (never from a saved copy), with a note
// when the data of a deleted file is a guess.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fs/file_system_adapter.h"

namespace vdrec::results {

struct FilePreview {
    enum class Kind {
        Message,  // nothing to show: `text` says why
        Picture,  // `bytes` is the whole file, in a format pictures are stored in
        Text,     // `text` is the start of the file as UTF-8
        Hex,      // `text` is a dump of the start of the file
    };
    Kind kind = Kind::Message;
    std::string name;
    uint64_t size = 0;
    std::vector<uint8_t> bytes;
    std::string text;
    // Where the data of a deleted file is a guess, or other caveats; empty otherwise.
    std::string note;
};

// Text and hex show this much of the start of a file.
inline constexpr size_t kPreviewHeadBytes = 64 * 1024;
// Files are read whole for a preview only up to this size.
inline constexpr uint64_t kPreviewMaxBytes = 32ull << 20;

FilePreview previewFile(fs::FileSystemAdapter& adapter, fs::EntryRef entry);

// The classification alone, for bytes already read.
FilePreview::Kind previewKind(const std::vector<uint8_t>& head);
// "00000000  41 42 ...  |AB..|", 16 bytes a line.
std::string hexDump(const std::vector<uint8_t>& bytes, size_t limit);
// UTF-8 as it is, UTF-16 (by its byte-order mark or its zero bytes) converted; nullopt for bytes
// that are not text.
std::optional<std::string> decodeText(const std::vector<uint8_t>& bytes);

}  // namespace vdrec::results
