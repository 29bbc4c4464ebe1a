#pragma once
// The image page, the wizard's first: the image file, its kind and header facts, and the size
// overrides. Its view is apps/gui/image_page.h.

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "image/wizard_state.h"
#include "platform/ui_sink.h"

namespace vdrec::app {

class ScanModePage;

// One entry of the file-open dialog's filter.
struct FileFilter {
    std::string_view label;
    std::string_view pattern;
};
// "Dynamic Disk" offers the containers; "Fixed Disk" raw disk images of any usual name.
inline constexpr FileFilter kDynamicImageFilters[] = {
    {"Virtual Disks (*.vhd *.vhdx *.vdi *.vmdk *.qcow2 *.qcow *.hdd *.hds *.e01 *.ex01)",
     "*.vhd *.vhdx *.avhd *.avhdx *.vdi *.vmdk *.qcow2 *.qcow *.img *.hdd *.hds *.E01 *.e01 *.Ex01 *.ex01"},
    {"VHD Files (*.vhd)", "*.vhd"},
    {"VHDX Files (*.vhdx)", "*.vhdx *.avhdx"},
    {"VDI Files (*.vdi)", "*.vdi"},
    {"VMDK Files (*.vmdk)", "*.vmdk"},
    {"QCOW2 Files (*.qcow2)", "*.qcow2 *.qcow"},
    {"Parallels Disks (*.hdd *.hds)", "*.hdd *.hds"},
    {"EnCase Images (*.E01 *.Ex01)", "*.E01 *.e01 *.Ex01 *.ex01"},
    {"All Files (*.*)", "*"}};
inline constexpr FileFilter kFixedImageFilters[] = {
    {"Raw Disk Images (*.img *.raw *.dd *.bin *.iso *.vhd)", "*.img *.raw *.dd *.bin *.iso *.vhd"},
    {"Split Raw Images (*.001 *.000 *.aa)", "*.001 *.000 *.aa"},
    {"All Files (*.*)", "*"}};

class ImagePage {
public:
    ImagePage(image::WizardState& state, platform::UiSink& sink);
    ~ImagePage();
    ImagePage(const ImagePage&) = delete;
    ImagePage& operator=(const ImagePage&) = delete;

    // --- commands ---
    void selectDynamic();
    void selectFixed();
    // The "..." button's file-open dialog answered with `path`; an empty path is a cancel.
    void chooseFile(const std::string& path);
    // The parent disk's file chosen after a refusal named a missing parent; empty is a cancel.
    void chooseParent(const std::string& path);
    // Which disk of a qcow2 to read: 0 the disk as it is now, k the k-th of `snapshots`.
    void chooseSnapshot(size_t index);
    // Digits only, as the number fields take; false leaves the field as it was.
    bool setDiskSize(std::string_view text);
    bool setTableEntries(std::string_view text);
    // Creates the mode page and hides this one; null when a check refused.
    ScanModePage* next();
    // The close box: true when the user confirmed and the application should end.
    bool close();
    // Escape goes Back on every page; the first has nowhere to go, and never quits.
    bool escape() { return false; }
    // Enter never quits; only close does, after its question.
    void enter() {}

    ScanModePage* modePage() { return modePage_.get(); }
    // The "..." dialog's filters for the selected radio.
    std::span<const FileFilter> fileFilters() const;

    // --- what the view shows ---
    bool dynamicSelected = true;  // "Dynamic Disk"; "Fixed Disk" otherwise
    std::string path;             // "File Path:" (read-only)
    bool pathEnabled = false;
    bool nextEnabled = false;
    bool factsVisible = false;  // the labels and fields of "File Information:"
    bool tableEntriesVisible = false;
    std::string fileFormatVersion;       // "File Format Version:"
    std::string sectorsPerTrack;         // "Sector per track:"
    std::string heads;                   // "Head:"
    std::string cylinders;               // "Cylinder:"
    std::string diskSizeText;            // "Size of HDD:", megabytes
    std::string tableEntriesText;        // "MAXIMUM TABLE ENTRIES:"
    std::string dataHeldText;            // "Data held:": how much of the disk holds data; empty when unknown
    std::vector<std::string> chain;      // a differencing disk's files, itself first
    std::vector<std::string> snapshots;  // a qcow2's internal snapshots, "ID NAME" each
    size_t snapshotChoice = 0;           // 0: the disk as it is now; k: snapshots[k - 1]
    // A differencing disk whose parent was not found: the view offers to choose the parent's file.
    bool parentWanted = false;
    std::string missingParent;  // the file the image's record of its parent named
    std::string parentPath;     // the parent disk chosen by hand
    bool visible = true;
    // The kind the chosen file will be read as.
    image::ImageKind imageKind() const { return state_.imageKind; }

private:
    void clearFile();
    std::optional<image::ImageKind> kindFor(const std::string& chosen);

    image::WizardState& state_;
    platform::UiSink& sink_;
    std::string pendingPath_;  // the differencing disk waiting for its parent
    std::unique_ptr<ScanModePage> modePage_;
};

}  // namespace vdrec::app
