/*
 * Detects files that start with the signature of a container format that cannot be read as a disk,
 * or that end with a disk-image trailer, and turns opening them into a refusal that names the
 * format. openSource reads the first 1024 bytes, plus the last 512 when the file is long enough,
 * and hands both to unreadableContainerName. That function tries the fixed signature table in
 * order, then the bzip2 pattern, then the trailer. read never yields data.
 */
#include "image/refused_reader.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "platform/byte_reader.h"
#include "platform/text_format.h"

namespace vdrec::image {

namespace {

// One table entry: `bytes` must appear at `offset` within the head, and `format` is the noun
// phrase that goes into the refusal message.
struct Signature {
    size_t offset;
    std::string_view bytes;
    const char* format;
};

// Containers, archives and encrypted volumes that a disk never begins with by chance.
constexpr Signature kHeadSignatures[] = {
    {0, std::string_view("AFF10\r\n\0", 8), "an AFF forensic image"},
    {0, std::string_view("LVF\x09\x0d\x0a\xff\x00", 8), "an EnCase logical evidence file (L01), which holds files, not a disk"},
    {0, std::string_view("LEF2\x0d\x0a\x81\x00", 8), "an EnCase logical evidence file (Lx01), which holds files, not a disk"},
    {0, std::string_view("COWD", 4), "a VMware ESX sparse disk (COWD)"},
    {0, std::string_view("QED\0", 4), "a QEMU enhanced disk (QED)"},
    {0, std::string_view("Bochs Virtual HD Image", 22), "a Bochs disk image"},
    {0, std::string_view("LUKS\xba\xbe", 6), "a LUKS encrypted volume (its key is needed to read it)"},
    {0, std::string_view("\xfd" "7zXZ\0", 6), "an xz-compressed file (decompress it first)"},
    {0, std::string_view("\x1f\x8b\x08", 3), "a gzip-compressed file (decompress it first)"},
    {0, std::string_view("\x28\xb5\x2f\xfd", 4), "a zstd-compressed file (decompress it first)"},
    {0, std::string_view("7z\xbc\xaf\x27\x1c", 6), "a 7-Zip archive (extract the disk image first)"},
    {0, std::string_view("PK\x03\x04", 4), "a ZIP archive (extract the disk image first)"},
    {0, std::string_view("Rar!\x1a\x07", 6), "a RAR archive (extract the disk image first)"},
    {257, std::string_view("ustar", 5), "a tar archive such as an OVA (extract the disk image first)"},
};

// The bounds test is written as a subtraction so that offset plus length never overflows. A head
// too short to hold the bytes at that offset never matches: a 200-byte head cannot match the entry
// at 257.
bool matches(std::span<const std::byte> bytes, size_t offset, std::string_view expected) {
    if (offset > bytes.size() || bytes.size() - offset < expected.size()) return false;
    return std::memcmp(bytes.data() + offset, expected.data(), expected.size()) == 0;
}

}  // namespace

std::optional<std::string> unreadableContainerName(std::span<const std::byte> head, std::span<const std::byte> tail) {
    // Entries are tried in table order, and the first match wins.
    for (const Signature& signature : kHeadSignatures)
        if (matches(head, signature.offset, signature.bytes)) return std::string(signature.format);
    // bzip2: "BZh" and the block size digit.
    if (matches(head, 0, "BZh") && head.size() > 3 && std::to_integer<char>(head[3]) >= '1' &&
        std::to_integer<char>(head[3]) <= '9')
        return std::string("a bzip2-compressed file (decompress it first)");
    // An Apple disk image keeps its "koly" trailer in the last 512 bytes.
    if (tail.size() == 512 && matches(tail, 0, "koly")) return std::string("an Apple disk image (DMG)");
    // Returned when no signature matches. openSource still refuses the file, with a generic
    // description.
    return std::nullopt;
}

// Both strings are inserted as given. `format` must read as a noun phrase after "is", like the
// table's descriptions.
std::string unreadableContainerMessage(const std::string& path, const std::string& format) {
    return platform::format("%s is %s; vdrec cannot read this format, so it is not read as a raw disk.", path.c_str(),
                            format.c_str());
}

bool RefusedReader::openSource(const std::string& path, std::unique_ptr<platform::ByteSource> source) {
    if (!source) return refuse("Invalid handle.");
    // Both buffers start zeroed, so bytes that a short read does not fill stay zero, and only
    // bytes actually present can match a signature.
    std::vector<uint8_t> head(1024), tail(512);
    platform::readFully(*source, 0, head.data(), head.size());
    const uint64_t length = source->length();
    // Files shorter than 1024 bytes get an empty tail. The trailer check needs exactly 512 bytes,
    // so it is skipped for them.
    const bool hasTail = length >= 1024;
    if (hasTail) platform::readFully(*source, length - 512, tail.data(), tail.size());
    const auto format = unreadableContainerName(platform::asBytes(head.data(), head.size()),
                                                platform::asBytes(tail.data(), hasTail ? tail.size() : 0));
    // Every path through openSource ends in a refusal, whether or not a format was recognised.
    return refuse(unreadableContainerMessage(path, format.value_or("a container of a kind vdrec does not read")));
}

ReadResult RefusedReader::read(uint64_t, void* buffer, size_t count) const {
    // The buffer is cleared so that a caller ignoring the error never sees stale bytes. The result
    // reports 0 bytes and Failed.
    std::memset(buffer, 0, count);
    return {0, ReadResult::Error::Failed, 0};
}

}  // namespace vdrec::image
