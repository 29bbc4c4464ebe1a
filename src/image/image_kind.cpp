#include "image/image_kind.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <vector>

#include "image/ewf_reader.h"
#include "image/parallels_reader.h"
#include "image/qcow2_reader.h"
#include "image/raw_reader.h"
#include "image/refused_reader.h"
#include "image/split_raw_reader.h"
#include "image/vdi_reader.h"
#include "image/vhd_reader.h"
#include "image/vhdx_reader.h"
#include "image/vmdk_reader.h"
#include "platform/byte_reader.h"

namespace vdrec::image {

namespace {

constexpr std::pair<ImageKind, std::string_view> kKindNames[] = {
    {ImageKind::Raw, "raw"},
    {ImageKind::DynamicVhd, "vhd"},
    {ImageKind::Vdi, "vdi"},
    {ImageKind::Vmdk, "vmdk"},
    {ImageKind::Vhdx, "vhdx"},
    {ImageKind::Qcow2, "qcow2"},
    {ImageKind::Parallels, "parallels"},
    {ImageKind::SplitRaw, "split"},
    {ImageKind::Ewf, "ewf"},
    {ImageKind::Unsupported, "unsupported"},
};

}  // namespace

ImageKind detectImageKind(platform::ByteSource& source) {
    std::vector<uint8_t> head(1024, 0), tail;
    platform::readFully(source, 0, head.data(), head.size());
    const platform::ByteReader in(platform::asBytes(head.data(), head.size()));
    if (in.matches(0, "conectix")) return ImageKind::DynamicVhd;
    if (in.le32Or0(64) == kVdiSignature) return ImageKind::Vdi;
    if (in.le32Or0(0) == kVmdkMagic) return ImageKind::Vmdk;
    // A VMDK descriptor kept in a text file of its own, beside its extents.
    if (in.matches(0, "# Disk DescriptorFile")) return ImageKind::Vmdk;
    if (in.matches(0, "vhdxfile")) return ImageKind::Vhdx;
    if (in.matches(0, "QFI\xfb")) return ImageKind::Qcow2;
    if (in.matches(0, "WithoutFreeSpace") || in.matches(0, "WithouFreSpacExt")) return ImageKind::Parallels;
    if (in.matches(0, "<?xml") &&
        std::string_view(reinterpret_cast<const char*>(head.data()), head.size()).find("<Parallels_disk_image") !=
            std::string_view::npos)
        return ImageKind::Parallels;  // the DiskDescriptor.xml of a plain or expanding disk
    if (in.matches(0, std::string_view("EVF\x09\x0d\x0a\xff\x00", 8)) ||
        in.matches(0, std::string_view("EVF2\x0d\x0a\x81\x00", 8)))
        return ImageKind::Ewf;
    const uint64_t length = source.length();
    if (length >= 1024) {
        tail.resize(512);
        platform::readFully(source, length - 512, tail.data(), tail.size());
    }
    if (unreadableContainerName(platform::asBytes(head.data(), head.size()),
                                platform::asBytes(tail.data(), tail.size())))
        return ImageKind::Unsupported;
    return ImageKind::Raw;
}

std::optional<ImageKind> detectImageKind(const std::string& path) {
    auto file = platform::ImageFile::open(path);
    if (!file) return std::nullopt;
    const ImageKind kind = detectImageKind(*file);
    // A first segment with a gap after it is split raw too, so the gap is refused rather than the
    // first segment read alone as the whole disk.
    if (kind == ImageKind::Raw &&
        (splitSegments(path).size() > 1 || missingSplitSegment(path) || firstSplitSegmentBefore(path)))
        return ImageKind::SplitRaw;
    return kind;
}

namespace {

// A name's segment number: up to 9 digits after its last dot (so the number always fits and a long
// run of digits is no segment number), or two lowercase letters counting from "aa".
struct SegmentNumber {
    std::string stem;  // the name up to and with its last dot
    uint64_t number = 0;
    size_t digits = 0;  // 0 for letters
};

std::optional<SegmentNumber> segmentNumber(const std::string& path) {
    const std::string name = std::filesystem::path(path).filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return std::nullopt;
    const std::string suffix = name.substr(dot + 1);
    SegmentNumber segment{name.substr(0, dot + 1)};
    if (suffix.size() >= 3 && suffix.size() <= 9 &&
        std::all_of(suffix.begin(), suffix.end(), [](unsigned char c) { return std::isdigit(c); })) {
        segment.number = std::stoull(suffix);
        segment.digits = suffix.size();
        return segment;
    }
    if (suffix.size() == 2 &&
        std::all_of(suffix.begin(), suffix.end(), [](unsigned char c) { return c >= 'a' && c <= 'z'; })) {
        segment.number = static_cast<uint64_t>((suffix[0] - 'a') * 26 + (suffix[1] - 'a'));
        return segment;
    }
    return std::nullopt;
}

// The name numbered `number` beside `segment`; nullopt when the numbering cannot hold it.
std::optional<std::string> segmentNamed(const SegmentNumber& segment, uint64_t number) {
    if (segment.digits == 0) {
        if (number >= 26 * 26) return std::nullopt;
        return segment.stem + std::string{static_cast<char>('a' + number / 26), static_cast<char>('a' + number % 26)};
    }
    const std::string digits = std::to_string(number);
    if (digits.size() > segment.digits) return std::nullopt;
    return segment.stem + std::string(segment.digits - digits.size(), '0') + digits;
}

// The name of segment `k` of the split raw disk whose first segment is `path`: the same width of
// digits counting on from the first number, or two letters counting from "aa". nullopt when the
// name carries no first segment number, or the numbering has run out.
std::optional<std::string> splitSegmentName(const std::string& path, uint64_t k) {
    const auto segment = segmentNumber(path);
    if (!segment || segment->number > (segment->digits == 0 ? 0 : 1)) return std::nullopt;
    return segmentNamed(*segment, segment->number + k);
}

// The name before `path`'s in a segment numbering (".000" before ".001", "aa" before "ab"); nullopt
// when the name carries no segment number or is the numbering's first.
std::optional<std::string> previousSegmentName(const std::string& path) {
    const auto segment = segmentNumber(path);
    if (!segment || segment->number == 0) return std::nullopt;
    return segmentNamed(*segment, segment->number - 1);
}

bool segmentExists(const std::filesystem::path& candidate) {
    std::error_code error;
    return std::filesystem::is_regular_file(candidate, error);
}

}  // namespace

std::vector<std::string> splitSegments(const std::string& path) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::vector<std::string> segments;
    for (uint64_t k = 0;; ++k) {
        const auto segment = splitSegmentName(path, k);
        if (!segment || !segmentExists(folder / *segment)) break;
        segments.push_back((folder / *segment).string());
    }
    return segments;
}

std::optional<std::string> firstSplitSegmentBefore(const std::string& path) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::optional<std::string> first;
    std::string at = path;
    // Each step lowers the number by one: a million names at most.
    for (int k = 0; k < 1000000; ++k) {
        const auto previous = previousSegmentName(at);
        if (!previous || !segmentExists(folder / *previous)) break;
        at = (folder / *previous).string();
        first = at;
    }
    return first;
}

std::optional<std::string> missingSplitSegment(const std::string& path) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::optional<std::string> missing;
    // Every later name of the numbering is looked at: 999 at most for three digits, 676 for
    // letters, and a bound for wider numbers, so the walk always ends.
    for (uint64_t k = 0; k < 100000; ++k) {
        const auto segment = splitSegmentName(path, k);
        if (!segment) break;
        const bool exists = segmentExists(folder / *segment);
        if (!exists && !missing) missing = (folder / *segment).string();
        if (exists && missing) return missing;
    }
    return std::nullopt;
}

std::string_view kindName(ImageKind kind) {
    for (const auto& [known, name] : kKindNames)
        if (known == kind) return name;
    return "raw";
}

std::optional<ImageKind> parseKindName(std::string_view name) {
    for (const auto& [kind, known] : kKindNames)
        if (known == name && kind != ImageKind::Unsupported) return kind;
    return std::nullopt;
}

std::unique_ptr<ImageReader> makeReader(ImageKind kind, WizardState& state, platform::UiSink& sink) {
    switch (kind) {
        case ImageKind::DynamicVhd: return std::make_unique<VhdReader>(state, sink);
        case ImageKind::Vdi: return std::make_unique<VdiReader>(state, sink);
        case ImageKind::Vmdk: return std::make_unique<VmdkReader>(state, sink);
        case ImageKind::Raw: return std::make_unique<RawReader>(state, sink);
        case ImageKind::Vhdx: return std::make_unique<VhdxReader>(state, sink);
        case ImageKind::Parallels: return std::make_unique<ParallelsReader>(state, sink);
        case ImageKind::Qcow2: return std::make_unique<Qcow2Reader>(state, sink);
        case ImageKind::SplitRaw: return std::make_unique<SplitRawReader>(state, sink);
        case ImageKind::Ewf: return std::make_unique<EwfReader>(state, sink);
        case ImageKind::Unsupported: break;
    }
    return std::make_unique<RefusedReader>(state, sink);
}

}  // namespace vdrec::image
