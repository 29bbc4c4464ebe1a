/*
 * Reads the facts shown about a disk image before recovery: format version, geometry, size and,
 * for dynamic VHDs, the table size. readHeaderFacts decodes the header of raw, dynamic VHD, VDI
 * and VMDK files straight from the file, and hands every other kind to readImageFacts.
 * readImageFacts also opens a reader on a fresh WizardState that carries the request's entered
 * values. It fills in neutral facts for kinds that have no header decode, and lets the reader add
 * its own details through describe. dataHeldText turns the count of bytes that hold data into a
 * line of text.
 */
#include "image/header_facts.h"

#include <algorithm>
#include <vector>

#include "image/image_kind.h"
#include "image/image_reader.h"
#include "image/vdi_reader.h"
#include "image/vhd_format.h"
#include "image/vhd_reader.h"
#include "image/vmdk_reader.h"
#include "platform/byte_reader.h"
#include "platform/text_format.h"

namespace vdrec::image {

namespace {

constexpr uint64_t kMegabyte = 1024 * 1024;

}  // namespace

std::string dataHeldText(const HeaderFacts& facts) {
    // With no count of data bytes, nothing is shown.
    if (!facts.dataBytes) return {};
    // Rounded up, so that a disk holding a few bytes never reads as holding nothing.
    const uint64_t megabytes = *facts.dataBytes / kMegabyte + (*facts.dataBytes % kMegabyte != 0 ? 1 : 0);
    // A disk size of zero gives 0% rather than a division by zero.
    const double share = facts.diskBytes == 0 ? 0.0 : 100.0 * static_cast<double>(*facts.dataBytes) / facts.diskBytes;
    return platform::format("%llu MB (%.1f%% of the disk)", static_cast<unsigned long long>(megabytes), share);
}

HeaderFacts rawFacts(const platform::ByteSource& source) {
    HeaderFacts facts;
    facts.kind = ImageKind::Raw;
    // Linux reports no cylinder/head/sector geometry worth showing for files or devices.
    facts.sectorsPerTrack = facts.heads = facts.cylinders = "N/A";
    // Uses the device size when the source reports one, else the length, in whole megabytes
    // rounded down.
    facts.diskSizeMegabytes = source.deviceSize().value_or(source.length()) / kMegabyte;
    return facts;
}

HeaderFacts vhdFacts(platform::ByteSource& source) {
    // The buffer is sized for the larger dynamic header and is reused for the footer, which fills
    // only its first kVhdFooterBytes.
    uint8_t raw[kVhdDynamicHeaderBytes] = {};
    platform::readFully(source, 0, raw, kVhdFooterBytes);
    const VhdFooter footer = decodeVhdFooter(platform::asBytes(raw, kVhdFooterBytes));
    // Cleared so that a short read of the header leaves zeros rather than footer bytes.
    std::fill(std::begin(raw), std::end(raw), 0);
    // The header where the footer puts it, as the reader finds it.
    platform::readFully(source, vhdDynamicHeaderOffset(source, footer), raw, sizeof raw);
    const VhdDynamicHeader dynamicHeader = decodeVhdDynamicHeader(platform::asBytes(raw, sizeof raw));
    HeaderFacts facts;
    facts.kind = ImageKind::DynamicVhd;
    facts.fileFormatVersion = platform::format("%lu", static_cast<unsigned long>(footer.version));
    facts.cylinders = platform::format("%d", footer.cylinders);
    facts.heads = platform::format("%d", footer.heads);
    facts.sectorsPerTrack = platform::format("%d", footer.sectorsPerTrack);
    facts.diskSizeMegabytes = footer.currentSize / kMegabyte;
    facts.maximumTableEntries = dynamicHeader.maxTableEntries;
    return facts;
}

HeaderFacts vdiFacts(platform::ByteSource& source) {
    // The buffer starts cleared, so a file shorter than 472 bytes leaves the unread part zero.
    uint8_t raw[472] = {};
    platform::readFully(source, 0, raw, sizeof raw);
    const VdiHeader header = decodeVdiHeader(platform::asBytes(raw, sizeof raw));
    HeaderFacts facts;
    facts.kind = ImageKind::Vdi;
    facts.fileFormatVersion = platform::format("%lu", static_cast<unsigned long>(header.version));
    facts.cylinders = platform::format("%u", header.cylinders);
    facts.heads = platform::format("%u", header.heads);
    facts.sectorsPerTrack = platform::format("%u", header.sectors);
    facts.diskSizeMegabytes = header.diskSize / kMegabyte;
    return facts;
}

std::optional<HeaderFacts> vmdkFacts(platform::ByteSource& source) {
    uint8_t raw[512] = {};
    platform::readFully(source, 0, raw, sizeof raw);
    const VmdkHeader header = decodeVmdkHeader(platform::asBytes(raw, sizeof raw));
    // A descriptor kept as a text file of its own is read whole; an embedded one from the header.
    const bool descriptorFile = std::string_view(reinterpret_cast<const char*>(raw), 21) == "# Disk DescriptorFile";
    // Neither a descriptor file nor a header with the expected magic and an embedded descriptor:
    // no facts, and readHeaderFacts asks for a valid file.
    if (!descriptorFile && (header.magic != kVmdkMagic || !hasEmbeddedDescriptor(header))) return std::nullopt;
    const uint64_t offset = descriptorFile ? 0 : header.descriptorOffset * kSectorSize;
    const uint64_t size =
        std::min<uint64_t>(descriptorFile ? source.length() : header.descriptorSize * kSectorSize, 1 << 20);
    std::string text(size, '\0');
    const int64_t got = platform::readFully(source, offset, text.data(), size);
    // A failed read leaves the text empty, and a short one keeps only the bytes read.
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    auto descriptor = parseVmdkDescriptor(text);
    HeaderFacts facts;
    facts.kind = ImageKind::Vmdk;
    // A descriptor that does not parse leaves the version, geometry and size at their defaults,
    // though the kind is still Vmdk.
    if (descriptor) {
        facts.fileFormatVersion = descriptor->version;
        facts.cylinders = descriptor->cylinders;
        facts.heads = descriptor->heads;
        facts.sectorsPerTrack = descriptor->sectors;
        facts.diskSizeMegabytes = descriptor->totalSectors() * kSectorSize / kMegabyte;
    }
    return facts;
}

std::optional<HeaderFacts> readHeaderFacts(const std::string& path, ImageKind kind, platform::UiSink& sink) {
    auto file = platform::ImageFile::open(path);
    switch (kind) {
        case ImageKind::DynamicVhd:
            // A file that does not open breaks out of the switch to the invalid-handle message.
            if (!file) break;
            return vhdFacts(*file);
        case ImageKind::Vdi:
            if (!file) break;
            return vdiFacts(*file);
        case ImageKind::Vmdk: {
            if (!file) break;
            auto facts = vmdkFacts(*file);
            if (!facts) sink.message("Please select valid vmdk file to continue the recovery process.");
            return facts;
        }
        case ImageKind::Raw:
            if (!file) break;
            return rawFacts(*file);
        case ImageKind::Vhdx:
        case ImageKind::Qcow2:
        case ImageKind::Parallels:
        case ImageKind::SplitRaw:
        case ImageKind::Ewf:
        // They go to readImageFacts on a request with only the path and kind set, so no entered
        // size, table count or parent path reaches their reader.
        case ImageKind::Unsupported: {
            // Their facts come from an opened reader.
            WizardState request;
            request.imagePath = path;
            request.imageKind = kind;
            return readImageFacts(request, sink);
        }
    }
    sink.message("invalid handle ...");
    return std::nullopt;
}

std::optional<HeaderFacts> readImageFacts(const WizardState& request, platform::UiSink& sink,
                                          std::string* missingParent) {
    std::optional<HeaderFacts> facts;
    // These are the kinds readHeaderFacts decodes itself; for them, a failed header read ends the
    // call before any reader is made.
    const bool headerOnly = request.imageKind == ImageKind::Raw || request.imageKind == ImageKind::DynamicVhd ||
                            request.imageKind == ImageKind::Vdi || request.imageKind == ImageKind::Vmdk;
    if (headerOnly) {
        facts = readHeaderFacts(request.imagePath, request.imageKind, sink);
        if (!facts) return std::nullopt;
    }
    // The request is const, so a fresh state copies the entered values and parent settings and
    // holds the reader only for this call.
    WizardState opened;
    opened.imagePath = request.imagePath;
    opened.imageKind = request.imageKind;
    opened.enteredDiskSize = request.enteredDiskSize;
    opened.enteredTableEntries = request.enteredTableEntries;
    opened.parentPath = request.parentPath;
    opened.snapshot = request.snapshot;
    opened.reader = makeReader(request.imageKind, opened, sink);
    if (!opened.reader || !opened.reader->open(request.imagePath)) {
        // The missing parent path is passed back even when the header facts are still returned
        // below.
        if (missingParent != nullptr) *missingParent = opened.missingParent;
        // The header facts of today's kinds stay visible so their size and table can be corrected by hand.
        if (headerOnly && opened.reader && opened.reader->parentDisk() == nullptr && !opened.reader->refused())
            return facts;
        return std::nullopt;
    }
    // Kinds without a header decode get geometry "N/A" and a size taken from the sectors the
    // opened reader found.
    if (!facts) {
        facts = HeaderFacts{};
        facts->kind = request.imageKind;
        facts->sectorsPerTrack = facts->heads = facts->cylinders = "N/A";
        facts->diskSizeMegabytes = opened.totalSectors * kSectorSize / kMegabyte;
    }
    // describe runs only on a reader that opened, and adds its own rows to the facts.
    opened.reader->describe(*facts);
    return facts;
}

}  // namespace vdrec::image
