/*
 * Decodes the big-endian qcow2 structures from byte spans, without reading files.
 * decodeQcow2Header reads the fixed fields, the version 3 feature words and the header length. It
 * then walks the header extensions that follow the header length, collecting the backing format,
 * the data file name, whether a LUKS header is present, and the names of incompatible feature
 * bits. decodeQcow2Snapshots walks the snapshot table one 8-byte-aligned entry at a time. The
 * values are left for callers to check against the file.
 */
#include "image/qcow2_header.h"

#include "platform/byte_reader.h"

namespace vdrec::image {

namespace {

// A type of 0 ends the extension list.
constexpr uint32_t kExtensionEnd = 0;
constexpr uint32_t kExtensionBackingFormat = 0xe2792aca;
constexpr uint32_t kExtensionFeatureNames = 0x6803f857;
constexpr uint32_t kExtensionLuks = 0x0537be77;
constexpr uint32_t kExtensionDataFile = 0x44415441;
// Extensions are few; a first cluster of 2 MiB could hold many thousands of empty ones.
constexpr int kMaxExtensions = 256;

// A name field ends at its first NUL, if any.
std::string nameField(const platform::ByteReader& in, size_t offset, size_t length) {
    // A field that runs past the span reads as an empty name.
    std::string text = in.text(offset, length).value_or("");
    if (const auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    return text;
}

}  // namespace

std::optional<Qcow2Header> decodeQcow2Header(std::span<const std::byte> head) {
    const platform::ByteReader in(head);
    // When the span is too short, be32 yields nullopt, which also compares unequal, so the header
    // is refused.
    if (in.be32(0) != kQcowMagic) return std::nullopt;
    Qcow2Header header;
    header.version = in.be32Or0(4);
    header.backingFileOffset = in.be64Or0(8);
    header.backingFileSize = in.be32Or0(16);
    header.clusterBits = in.be32Or0(20);
    header.size = in.be64Or0(24);
    header.cryptMethod = in.be32Or0(32);
    header.l1Size = in.be32Or0(36);
    header.l1TableOffset = in.be64Or0(40);
    header.snapshotCount = in.be32Or0(60);
    header.snapshotsOffset = in.be64Or0(64);
    // A version 2 header is fixed at 72 bytes; version 3 reads its length from the header.
    header.headerLength = 72;
    if (header.version >= 3) {
        header.incompatibleFeatures = in.be64Or0(72);
        header.compatibleFeatures = in.be64Or0(80);
        header.autoclearFeatures = in.be64Or0(88);
        header.headerLength = in.be32Or0(100);
        // The compression type byte exists only in headers longer than 104 bytes; otherwise it
        // stays 0.
        if (header.headerLength > 104) header.compressionType = in.u8Or0(104);
    }
    // Versions before 2 carry no extensions and are returned for the caller to refuse.
    if (header.version < 2) return header;

    // Each extension is a 4-byte type, a 4-byte length and its data padded to 8 bytes. For
    // example, length 5 at offset 104 moves the next one to 104 + 8 + 8 = 120.
    size_t at = header.headerLength;
    for (int k = 0; k < kMaxExtensions; ++k) {
        const auto type = in.be32(at);
        const auto length = in.be32(at + 4);
        // A zero length, or a type or length past the span, also ends the walk.
        if (!type || !length || *type == kExtensionEnd) break;
        const size_t data = at + 8;
        // Data running past the span ends the walk, keeping whatever was decoded before it.
        if (!in.has(data, *length)) break;
        switch (*type) {
            case kExtensionBackingFormat: header.backingFormat = nameField(in, data, *length); break;
            case kExtensionDataFile: header.dataFile = nameField(in, data, *length); break;
            case kExtensionLuks: header.luksHeader = true; break;
            case kExtensionFeatureNames:
                // 48-byte entries: type (0 incompatible), bit number, name.
                for (size_t entry = data; entry + 48 <= data + *length; entry += 48)
                    if (in.u8Or0(entry) == 0)
                        header.incompatibleFeatureNames.emplace_back(in.u8Or0(entry + 1), nameField(in, entry + 2, 46));
                break;
            default: break;
        }
        // Rounding the length up to 8, so (5 + 7) & ~7 gives 8.
        at = data + ((uint64_t{*length} + 7) & ~uint64_t{7});
    }
    return header;
}

// Each entry has the L1 offset at 0, the L1 size at 8, the id and name lengths at 12 and 14 and
// the extra-data length at 36. The extra data starts at 40, followed by the id and then the name.
// For example, extra 16, id 1 and name 4 from offset 0 put the id at 56 and the next entry at (56
// + 1 + 4 + 7) & ~7 = 64.
std::optional<std::vector<Qcow2Snapshot>> decodeQcow2Snapshots(std::span<const std::byte> table, uint32_t count,
                                                               uint64_t headerSize) {
    const platform::ByteReader in(table);
    std::vector<Qcow2Snapshot> snapshots;
    size_t at = 0;
    for (uint32_t k = 0; k < count; ++k) {
        const auto l1Offset = in.be64(at);
        const auto l1Size = in.be32(at + 8);
        const auto idSize = in.be16(at + 12);
        const auto nameSize = in.be16(at + 14);
        const auto extraSize = in.be32(at + 36);
        if (!l1Offset || !l1Size || !idSize || !nameSize || !extraSize || !in.has(at + 40, *extraSize))
            return std::nullopt;
        Qcow2Snapshot snapshot;
        snapshot.l1TableOffset = *l1Offset;
        snapshot.l1Size = *l1Size;
        // Snapshots taken before the disk could be resized carry no size of their own.
        snapshot.diskSize = *extraSize >= 16 ? in.be64Or0(at + 48) : headerSize;
        const size_t idAt = at + 40 + *extraSize;
        const auto id = in.text(idAt, *idSize);
        const auto name = in.text(idAt + *idSize, *nameSize);
        // A missing id or name means the entry ran past the table, so the whole table is rejected.
        if (!id || !name) return std::nullopt;
        snapshot.id = *id;
        snapshot.name = *name;
        snapshots.push_back(std::move(snapshot));
        at = (idAt + *idSize + *nameSize + 7) & ~size_t{7};
    }
    return snapshots;
}

}  // namespace vdrec::image
