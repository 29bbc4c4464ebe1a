/*
 * Parses the plain-text VMDK descriptor into a VmdkDescriptor. Each line is trimmed, and blank and
 * '#' lines are skipped. Extent lines (access word, sector count, type, then an optional quoted
 * name and offset) become VmdkExtent entries. key=value lines fill the known settings. A parse
 * succeeds only when a quoted createType is seen.
 */
#include "image/vmdk_descriptor.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace vdrec::image {

namespace {

// For "  RW " first is 2 and last is 3, giving "RW"; text of only whitespace gives an empty view.
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::string unquoted(std::string_view value) {
    value = trim(value);
    // Only one matching pair of outer quotes is stripped; a lone quote stays in the value.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return std::string(value);
}

bool isAccessWord(std::string_view word) { return word == "RW" || word == "RDONLY" || word == "NOACCESS"; }

// `RW 131072 SPARSE "name.vmdk"`, `RW 131072 FLAT "name-flat.vmdk" 0`, `RW 131072 ZERO`.
std::optional<VmdkExtent> parseExtentLine(std::string_view line) {
    VmdkExtent extent;
    const auto firstBlank = line.find_first_of(" \t");
    // A line with no blank, or not led by an access word, is not an extent and falls through to
    // key=value parsing.
    if (firstBlank == std::string_view::npos || !isAccessWord(line.substr(0, firstBlank))) return std::nullopt;
    extent.access = std::string(line.substr(0, firstBlank));
    std::string_view rest = trim(line.substr(firstBlank));
    const auto numberEnd = std::min(rest.find_first_of(" \t"), rest.size());
    const auto parsed = std::from_chars(rest.data(), rest.data() + numberEnd, extent.sectors);
    // The count must fill the whole token: "131072x" or an overflowing number rejects the line.
    if (parsed.ec != std::errc() || parsed.ptr != rest.data() + numberEnd) return std::nullopt;
    rest = trim(rest.substr(numberEnd));
    const auto typeEnd = std::min(rest.find_first_of(" \t"), rest.size());
    extent.type = std::string(rest.substr(0, typeEnd));
    if (extent.type.empty()) return std::nullopt;
    rest = trim(rest.substr(typeEnd));
    if (!rest.empty() && rest.front() == '"') {
        const auto close = rest.find('"', 1);
        if (close == std::string_view::npos) return std::nullopt;
        // For "\"a.vmdk\" 0" close is 7, so fileName is "\"a.vmdk" with its opening quote, which
        // path() drops.
        extent.fileName = std::string(rest.substr(0, close));
        rest = trim(rest.substr(close + 1));
        if (!rest.empty()) {
            const auto offsetEnd = std::min(rest.find_first_of(" \t"), rest.size());
            // When no digits follow, from_chars leaves offset at 0.
            std::from_chars(rest.data(), rest.data() + offsetEnd, extent.offset);
        }
    }
    return extent;
}

}  // namespace

uint64_t VmdkDescriptor::totalSectors() const {
    uint64_t total = 0;
    for (const auto& extent : extents) total += extent.sectors;
    return total;
}

bool VmdkDescriptor::hasParent() const {
    std::string lower = parentCid;
    // Lowercasing lets "FFFFFFFF" also mean no parent; an empty parentCID means none too.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return !lower.empty() && lower != "ffffffff";
}

std::optional<VmdkDescriptor> parseVmdkDescriptor(std::string_view text) {
    VmdkDescriptor descriptor;
    bool hasCreateType = false;
    // One setting or extent per line; each value ends with its line, so no value carries the next.
    while (!text.empty()) {
        const auto lineEnd = std::min(text.find('\n'), text.size());
        const std::string_view line = trim(text.substr(0, lineEnd));
        // The min keeps the last line, which has no '\n', from stepping past the end of the text.
        text.remove_prefix(std::min(lineEnd + 1, text.size()));
        if (line.empty() || line.front() == '#') continue;
        if (auto extent = parseExtentLine(line)) {
            // Each extent overwrites extentType, so it ends as the type of the last extent line.
            descriptor.extentType = extent->type;
            descriptor.extents.push_back(std::move(*extent));
            continue;
        }
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = trim(line.substr(0, equals));
        const std::string_view value = line.substr(equals + 1);
        if (key == "version")
            descriptor.version = unquoted(value);
        else if (key == "CID")
            descriptor.cid = unquoted(value);
        else if (key == "parentCID")
            descriptor.parentCid = unquoted(value);
        else if (key == "parentFileNameHint")
            descriptor.parentFileNameHint = unquoted(value);
        else if (key == "ddb.geometry.cylinders")
            descriptor.cylinders = unquoted(value);
        else if (key == "ddb.geometry.heads")
            descriptor.heads = unquoted(value);
        else if (key == "ddb.geometry.sectors")
            descriptor.sectors = unquoted(value);
        else if (const std::string_view quoted = trim(value);
                 key == "createType" && quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"') {
            // createType only counts when quoted; an unquoted createType line is ignored.
            descriptor.createType = unquoted(value);
            hasCreateType = true;
        }
    }
    // A text with no quoted createType is not taken as a descriptor, whatever extents it lists.
    if (!hasCreateType) return std::nullopt;
    return descriptor;
}

}  // namespace vdrec::image
