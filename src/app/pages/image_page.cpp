#include "app/pages/image_page.h"

#include "app/page_texts.h"
#include "app/pages/scan_mode_page.h"
#include "image/header_facts.h"
#include "image/image_kind.h"
#include "image/vhd_reader.h"
#include "platform/folders.h"
#include "platform/number_field.h"
#include "platform/text_format.h"

namespace vdrec::app {

namespace {

// Megabytes that still fit in bytes as uint64_t; the table length fits in 32 bits.
constexpr size_t kDiskSizeDigits = 12;
constexpr size_t kTableEntriesDigits = 10;

}  // namespace

ImagePage::ImagePage(image::WizardState& state, platform::UiSink& sink) : state_(state), sink_(sink) {}

ImagePage::~ImagePage() = default;

void ImagePage::clearFile() {
    path.clear();
    chain.clear();
    snapshots.clear();
    snapshotChoice = 0;
    parentWanted = false;
    missingParent.clear();
    nextEnabled = false;
    factsVisible = tableEntriesVisible = false;
    fileFormatVersion = sectorsPerTrack = heads = cylinders = diskSizeText = tableEntriesText = dataHeldText = "";
}

void ImagePage::selectDynamic() {
    dynamicSelected = true;
    clearFile();
}

void ImagePage::selectFixed() {
    dynamicSelected = false;
    clearFile();
}

std::span<const FileFilter> ImagePage::fileFilters() const {
    if (dynamicSelected) return kDynamicImageFilters;
    return kFixedImageFilters;
}

// The file's content decides the kind, never its name or the radio: a dynamic VHD named
// disk.bin is a dynamic VHD, and a raw disk.img or a fixed VHD (footer at the end) is raw. A
// file named as a VDI or VMDK whose header is not one is a damaged container, not a raw disk,
// so it is refused rather than read as raw.
std::optional<image::ImageKind> ImagePage::kindFor(const std::string& chosen) {
    const auto content = image::detectImageKind(chosen);
    if (!content) {
        sink_.message("invalid handle ...");
        return std::nullopt;
    }
    const auto endsWith = [&](std::string_view extension) {
        return chosen.size() > extension.size() && image::hasExtension(chosen, extension);
    };
    if (*content != image::ImageKind::Raw && *content != image::ImageKind::DynamicVhd) return content;
    if (*content == image::ImageKind::DynamicVhd) {
        dynamicSelected = true;
        return content;
    }
    if (endsWith(".vdi")) {
        sink_.message("Please select valid vdi file to continue the recovery process.");
        return std::nullopt;
    }
    if (endsWith(".vmdk")) {
        sink_.message("Please select valid vmdk file to continue the recovery process.");
        return std::nullopt;
    }
    dynamicSelected = false;
    return image::ImageKind::Raw;
}

void ImagePage::chooseFile(const std::string& chosen) {
    if (chosen.empty()) return;
    if (chosen != pendingPath_) parentPath.clear();
    clearFile();
    const auto kind = kindFor(chosen);
    if (!kind) return;
    image::WizardState request;
    request.imagePath = chosen;
    request.imageKind = *kind;
    request.parentPath = parentPath;
    request.snapshot = state_.snapshot;
    request.snapshot.clear();
    std::string missing;
    const auto facts = image::readImageFacts(request, sink_, &missing);
    // A refused file leaves the page as if none was chosen, so that Next cannot go on with the
    // facts of an earlier one; a missing parent can be chosen by hand.
    if (!facts) {
        parentWanted = !missing.empty();
        missingParent = missing;
        pendingPath_ = parentWanted ? chosen : std::string();
        return;
    }
    state_.snapshot.clear();
    snapshotChoice = 0;
    state_.imagePath = chosen;
    state_.imageKind = *kind;
    state_.parentPath = parentPath;
    path = chosen;
    chain = facts->chain;
    snapshots = facts->snapshots;
    nextEnabled = true;
    fileFormatVersion = facts->fileFormatVersion;
    sectorsPerTrack = facts->sectorsPerTrack;
    heads = facts->heads;
    cylinders = facts->cylinders;
    diskSizeText = platform::format("%llu", static_cast<unsigned long long>(facts->diskSizeMegabytes));
    dataHeldText = image::dataHeldText(*facts);
    factsVisible = true;
    tableEntriesVisible = facts->maximumTableEntries.has_value();
    if (facts->maximumTableEntries) tableEntriesText = platform::format("%u", *facts->maximumTableEntries);
}

void ImagePage::chooseParent(const std::string& chosen) {
    if (chosen.empty() || pendingPath_.empty()) return;
    parentPath = chosen;
    chooseFile(std::string(pendingPath_));
}

void ImagePage::chooseSnapshot(size_t index) {
    if (index > snapshots.size()) return;
    snapshotChoice = index;
    // The id leads the "ID NAME" text, and ids are unique where names need not be.
    state_.snapshot = index == 0 ? std::string() : snapshots[index - 1].substr(0, snapshots[index - 1].find(' '));
}

bool ImagePage::setDiskSize(std::string_view text) {
    if (!platform::isNumberFieldText(text, kDiskSizeDigits)) return false;
    diskSizeText = text;
    return true;
}

bool ImagePage::setTableEntries(std::string_view text) {
    if (!platform::isNumberFieldText(text, kTableEntriesDigits)) return false;
    const auto value = platform::numberFieldValue(text);
    if (value && *value > UINT32_MAX) return false;
    tableEntriesText = text;
    return true;
}

ScanModePage* ImagePage::next() {
    if (path.empty() || !platform::pathExists(path)) {
        sink_.message("Please select valid path to continue the recovery process.");
        return nullptr;
    }
    if (diskSizeText.empty()) {
        sink_.message("Hard disk Size cannot be left blank.");
        return nullptr;
    }
    const bool dynamicVhd = state_.imageKind == image::ImageKind::DynamicVhd;
    if (dynamicVhd && tableEntriesText.empty()) {
        sink_.message("Maximum Table Entries Field cannot be left blank.");
        return nullptr;
    }
    ScanModePage::ImageChoice choice;
    choice.imagePath = path;
    choice.diskSizeMegabytes = platform::numberFieldValue(diskSizeText).value_or(0);
    if (dynamicVhd)
        choice.tableEntries = static_cast<uint32_t>(platform::numberFieldValue(tableEntriesText).value_or(0));
    modePage_.reset();
    modePage_ = std::make_unique<ScanModePage>(state_, sink_, choice, [this] {
        modePage_.reset();
        visible = true;
    });
    visible = false;
    return modePage_.get();
}

bool ImagePage::close() { return sink_.question(kCloseQuestion); }

}  // namespace vdrec::app
