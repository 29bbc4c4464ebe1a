/*
 * Decodes the big-endian VHD footer and dynamic header from raw bytes, finds them within a byte
 * source, and turns a differencing disk's recorded parent names into file paths to try.
 * readVhdFooter yields the footer, vhdDynamicHeaderOffset says where the dynamic header lies,
 * decodeVhdDynamicHeader gives its locators and parent name, and vhdParentCandidates reads each
 * locator's data back from the same source. Every decoder reads through ByteReader's "Or0"
 * accessors, so a short buffer gives zero fields instead of failing.
 */
#include "image/vhd_format.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>

#include "platform/byte_reader.h"
#include "platform/text_format.h"

namespace vdrec::image {

namespace {

constexpr uint32_t kW2ru = 0x57327275;  // Windows path relative to the child, UTF-16LE
constexpr uint32_t kW2ku = 0x57326B75;  // absolute Windows path, UTF-16LE
constexpr uint32_t kMacX = 0x4D616358;  // file URL, UTF-8
// A locator names one path; a longer one is damaged.
constexpr uint32_t kMaxLocatorBytes = 64 * 1024;

// Backslashes become forward slashes so std::filesystem::path can split the name on any platform:
// "..\base\parent.vhd" becomes "../base/parent.vhd".
std::string windowsPath(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// "file://localhost/Users/me/parent.vhd" -> "/Users/me/parent.vhd", percent escapes decoded.
std::string fileUrlPath(const std::string& url) {
    std::string_view rest(url);
    // Text without the scheme, or without a slash after the host, gives an empty path, which
    // vhdParentCandidates drops.
    if (rest.substr(0, 7) != "file://") return {};
    rest.remove_prefix(7);
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return {};
    // The host part, such as "localhost", is dropped but its following slash is kept, so the
    // result stays absolute.
    rest.remove_prefix(slash);
    std::string path;
    for (size_t k = 0; k < rest.size(); ++k) {
        // An escape needs two hex digits after the '%', so "a%20b" becomes "a b", while "%zz" or a
        // "%2" at the very end is copied as it stands.
        if (rest[k] == '%' && k + 2 < rest.size() && std::isxdigit(static_cast<unsigned char>(rest[k + 1])) &&
            std::isxdigit(static_cast<unsigned char>(rest[k + 2]))) {
            path.push_back(static_cast<char>(std::stoi(std::string(rest.substr(k + 1, 2)), nullptr, 16)));
            k += 2;
        } else {
            path.push_back(rest[k]);
        }
    }
    return path;
}

VhdUniqueId uniqueIdAt(const platform::ByteReader& in, size_t offset) {
    VhdUniqueId id{};
    // Bytes past the end of the buffer read as 0.
    for (size_t k = 0; k < id.size(); ++k) id[k] = in.u8Or0(offset + k);
    return id;
}

}  // namespace

VhdFooter decodeVhdFooter(std::span<const std::byte> bytes) {
    const platform::ByteReader in(bytes);
    VhdFooter footer;
    // The cookie only records whether the signature matched; the other fields are decoded anyway,
    // and the caller decides what a missing cookie means.
    footer.cookie = in.matches(0, "conectix");
    footer.version = in.be32Or0(12);
    footer.dataOffset = in.be64Or0(16);
    footer.currentSize = in.be64Or0(48);
    footer.cylinders = in.be16Or0(56);
    footer.heads = in.u8Or0(58);
    footer.sectorsPerTrack = in.u8Or0(59);
    footer.diskType = in.be32Or0(60);
    footer.uniqueId = uniqueIdAt(in, 68);
    return footer;
}

VhdDynamicHeader decodeVhdDynamicHeader(std::span<const std::byte> bytes) {
    const platform::ByteReader in(bytes);
    VhdDynamicHeader header;
    header.cookie = in.matches(0, "cxsparse");
    header.tableOffset = in.be64Or0(16);
    header.maxTableEntries = in.be32Or0(28);
    header.blockSize = in.be32Or0(32);
    header.parentUniqueId = uniqueIdAt(in, 40);
    // The parent's name is UTF-16 big-endian, unlike the locators' Windows paths.
    uint8_t name[512] = {};
    // Swapping each byte pair turns the 512 bytes of UTF-16BE at offset 64 into UTF-16LE, the form
    // the shared converter takes, giving 256 code units.
    for (size_t k = 0; k + 1 < sizeof name; k += 2) {
        name[k] = in.u8Or0(64 + k + 1);
        name[k + 1] = in.u8Or0(64 + k);
    }
    header.parentName = platform::utf16leToUtf8(name, sizeof name / 2);
    for (size_t k = 0; k < header.locators.size(); ++k) {
        // Eight 24-byte entries begin at 576, so the last ends at 768, within the 1024-byte
        // header.
        const size_t at = 576 + k * 24;
        header.locators[k] = {in.be32Or0(at), in.be32Or0(at + 8), in.be64Or0(at + 16)};
    }
    return header;
}

uint64_t vhdDynamicHeaderOffset(platform::ByteSource& source, const VhdFooter& footer) {
    constexpr uint64_t kUsual = kVhdFooterBytes;
    // When dataOffset already equals 512 the probe is skipped, since the fallback gives the same
    // answer.
    if (footer.dataOffset != kUsual && footer.dataOffset < source.length()) {
        char cookie[8] = {};
        if (platform::readFully(source, footer.dataOffset, cookie, sizeof cookie) == sizeof cookie &&
            std::string_view(cookie, sizeof cookie) == "cxsparse")
            return footer.dataOffset;
    }
    return kUsual;
}

std::optional<VhdFooter> readVhdFooter(platform::ByteSource& source) {
    uint8_t raw[kVhdFooterBytes] = {};
    const uint64_t length = source.length();
    // A read shorter than 512 bytes counts as a miss, so a file under 512 bytes can only match
    // through the copy at offset 0, and even that read fails there.
    if (length >= kVhdFooterBytes &&
        platform::readFully(source, length - kVhdFooterBytes, raw, sizeof raw) == sizeof raw) {
        const VhdFooter footer = decodeVhdFooter(platform::asBytes(raw, sizeof raw));
        if (footer.cookie) return footer;
    }
    if (platform::readFully(source, 0, raw, sizeof raw) == sizeof raw) {
        const VhdFooter footer = decodeVhdFooter(platform::asBytes(raw, sizeof raw));
        if (footer.cookie) return footer;
    }
    return std::nullopt;
}

std::vector<std::string> vhdParentCandidates(platform::ByteSource& source, const VhdDynamicHeader& header) {
    std::vector<std::string> paths;
    // Looping over the codes on the outside puts every relative Windows path before the absolute
    // ones and the URLs, whatever slots the locators occupy.
    for (const uint32_t code : {kW2ru, kW2ku, kMacX}) {
        for (const VhdParentLocator& locator : header.locators) {
            // The length cap bounds the buffer allocated below at 64 KiB for a damaged entry.
            if (locator.platformCode != code || locator.dataLength == 0 || locator.dataLength > kMaxLocatorBytes ||
                locator.dataOffset >= source.length())
                continue;
            std::vector<uint8_t> data(locator.dataLength);
            const int64_t got = platform::readFully(source, locator.dataOffset, data.data(), data.size());
            // A short read keeps the bytes that did arrive.
            if (got <= 0) continue;
            data.resize(static_cast<size_t>(got));
            const std::string path =
                code == kMacX ? fileUrlPath(std::string(data.begin(), std::find(data.begin(), data.end(), 0)))
                              : windowsPath(platform::utf16leToUtf8(data.data(), data.size() / 2));
            if (!path.empty()) paths.push_back(path);
        }
    }
    if (!header.parentName.empty()) paths.push_back(windowsPath(header.parentName));
    // The count is fixed before bare names are appended, so the loop never revisits its own
    // additions; "../base/parent.vhd" adds "parent.vhd" unless that name is already listed.
    const size_t named = paths.size();
    for (size_t k = 0; k < named; ++k) {
        const std::string name = std::filesystem::path(paths[k]).filename().string();
        if (!name.empty() && std::find(paths.begin(), paths.end(), name) == paths.end()) paths.push_back(name);
    }
    return paths;
}

}  // namespace vdrec::image
