/*
 * Finds, checks and opens the parent disks of differencing and snapshot images, and lists the
 * files of a chain. findParentPath picks where a parent lies. openParentDisk refuses a missing
 * file, a loop, too deep a chain or an unknown kind. It then builds a WizardState whose chain is
 * the child's chain plus the parent's canonical path, and whose reader, when it opens, may open
 * the next parent in turn. A parent path that was not found is kept in missingParent and copied up
 * to each child, and chainFiles follows the parentDisk links down from the top.
 */
#include "image/disk_chain.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "image/image_kind.h"
#include "image/image_reader.h"
#include "platform/text_format.h"

namespace vdrec::image {

namespace {

// A path that cannot be resolved is compared as given in the loop check.
std::string canonical(const std::string& path) {
    std::error_code error;
    const auto resolved = std::filesystem::weakly_canonical(path, error);
    return error ? path : resolved.string();
}

// Block devices count as files too, and an error from either check reads as false.
bool isFile(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) || std::filesystem::is_block_file(path, error);
}

}  // namespace

std::string findParentPath(const WizardState& child, const std::vector<std::string>& candidates) {
    // A child whose chain holds at most one entry takes the hand-given path first, when there is
    // one.
    if (child.chain.size() <= 1 && !child.parentPath.empty()) return child.parentPath;
    const std::filesystem::path folder = std::filesystem::path(child.imagePath).parent_path();
    for (const std::string& candidate : candidates) {
        if (candidate.empty()) continue;
        const std::filesystem::path path(candidate);
        // Relative names are joined to the child's folder and normalized: "../base.vhd" beside
        // /a/b/c.vhd gives /a/base.vhd.
        const std::string resolved = path.is_absolute() ? candidate : (folder / path).lexically_normal().string();
        if (isFile(resolved)) return resolved;
    }
    // Deeper in the chain, the hand-given file stands in for a parent that cannot be found.
    return child.parentPath;
}

std::string parentNotFoundMessage(const WizardState& child, const std::string& lookedFor) {
    // Written through a const reference, so missingParent must be mutable in WizardState.
    child.missingParent = lookedFor;
    return platform::format("The parent disk \"%s\" of \"%s\" was not found. Choose the parent disk by hand to read this disk.",
                            lookedFor.c_str(), child.imagePath.c_str());
}

std::string parentMismatchMessage(const WizardState& child, const std::string& parent, const std::string& why) {
    return platform::format("\"%s\" is not the parent disk of \"%s\": %s.", parent.c_str(), child.imagePath.c_str(),
                            why.c_str());
}

std::unique_ptr<WizardState> openParentDisk(const WizardState& child, const std::string& path,
                                            platform::UiSink& sink) {
    if (!isFile(path)) {
        sink.message(parentNotFoundMessage(child, path));
        return nullptr;
    }
    const std::string identity = canonical(path);
    if (std::find(child.chain.begin(), child.chain.end(), identity) != child.chain.end()) {
        sink.message(platform::format("The parent disk \"%s\" of \"%s\" is already in its chain of parents: the chain loops.",
                                      path.c_str(), child.imagePath.c_str()));
        return nullptr;
    }
    // Measured on the child's chain: a child whose chain already holds 64 paths gets no parent.
    if (child.chain.size() >= kMaxChainDepth) {
        sink.message(platform::format("The chain of parent disks beneath \"%s\" is longer than %zu disks.",
                                      child.chain.front().c_str(), kMaxChainDepth));
        return nullptr;
    }
    const auto kind = detectImageKind(path);
    if (!kind) {
        sink.message(platform::format("The parent disk \"%s\" cannot be opened.", path.c_str()));
        return nullptr;
    }
    auto parent = std::make_unique<WizardState>();
    parent->imagePath = path;
    parent->imageKind = *kind;
    parent->parentPath = child.parentPath;
    parent->chain = child.chain;
    parent->chain.push_back(identity);
    // The reader is built on the parent's own state, so a parent it opens in turn sees this chain
    // and the hand-given path.
    parent->reader = makeReader(*kind, *parent, sink);
    if (!parent->reader || !parent->reader->open(path)) {
        // A parent missing deeper down is passed up to the child, so it can be asked for by name.
        if (!parent->missingParent.empty()) child.missingParent = parent->missingParent;
        return nullptr;
    }
    return parent;
}

std::vector<std::string> chainFiles(const WizardState& top) {
    std::vector<std::string> files;
    const WizardState* state = &top;
    // The count ends a chain of parentDisk links that loops, so at most kMaxChainDepth + 1 files
    // are listed.
    while (state != nullptr && files.size() <= kMaxChainDepth) {
        files.push_back(state->imagePath);
        state = state->reader ? state->reader->parentDisk() : nullptr;
    }
    return files;
}

}  // namespace vdrec::image
