/*
 * Runs the wizard's first page, which mirrors the image-page controller and passes each user
 * action to it. The kind buttons, the browse and parent pickers call the controller and then
 * refresh, which rewrites every text, the snapshot list and the visibility of each fact row. The
 * two size fields send each edit to the controller and roll back any edit it refuses. Next
 * detaches the status sink and asks the controller for the scan-mode controller, then either opens
 * the scan-mode page as a child or restores the sink.
 */
#include "image_page.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/pages/image_page.h"
#include "app/pages/scan_mode_page.h"
#include "dialog_host.h"
#include "scan_mode_page.h"
#include "text.h"
#include "wizard.h"

namespace vdrec::gui {

namespace {

// Builds the file dialog's filter string, one label per filter joined by ";;": labels A and B give
// "A;;B".
QString imageFileFilters(std::span<const app::FileFilter> offered) {
    QStringList filters;
    for (const auto& filter : offered) {
        // The dialog's own syntax: "*" matches every file, as "*.*" does elsewhere.
        filters << qt(filter.label).replace("(*.*)", "(*)");
    }
    return filters.join(";;");
}

// A read-only fact the user can still select and copy.
QLabel* valueLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setMinimumWidth(160);
    return label;
}

}  // namespace

ImagePage::ImagePage(Wizard& wizard, app::ImagePage& controller)
    : PageWindow(wizard, nullptr, "first"), controller_(controller) {
    auto* kind = new QGroupBox(this);
    dynamic_ = new QRadioButton("Dynamic Disk", kind);
    dynamic_->setObjectName("dynamicDisk");
    fixed_ = new QRadioButton("Fixed Disk", kind);
    fixed_->setObjectName("fixedDisk");
    auto* kindRow = new QHBoxLayout(kind);
    kindRow->addWidget(dynamic_);
    kindRow->addWidget(fixed_);
    kindRow->addStretch();

    auto* file = new QGroupBox("File Path:", this);
    path_ = new QLineEdit(file);
    path_->setObjectName("path");
    // The path is set only through the file dialog and the controller, never typed.
    path_->setReadOnly(true);
    path_->setMinimumWidth(420);
    browse_ = new QPushButton("...", file);
    browse_->setObjectName("browse");
    browse_->setFixedWidth(40);
    auto* fileRow = new QHBoxLayout(file);
    fileRow->addWidget(path_, 1);
    fileRow->addWidget(browse_);

    // Shown when a differencing disk's parent was not found where the disk says it is.
    parentRow_ = new QWidget(this);
    auto* parentLayout = new QHBoxLayout(parentRow_);
    parentLayout->setContentsMargins(0, 0, 0, 0);
    missingParent_ = new QLabel(parentRow_);
    missingParent_->setObjectName("missingParent");
    missingParent_->setWordWrap(true);
    auto* chooseParentButton = new QPushButton("Choose Parent Disk...", parentRow_);
    chooseParentButton->setObjectName("chooseParent");
    parentLayout->addWidget(missingParent_, 1);
    parentLayout->addWidget(chooseParentButton);
    connect(chooseParentButton, &QPushButton::clicked, this, &ImagePage::chooseParent);

    auto* info = new QGroupBox("File Information:", this);
    facts_ = new QFormLayout(info);
    facts_->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    version_ = valueLabel(info, "fileFormatVersion");
    sectors_ = valueLabel(info, "sectorsPerTrack");
    heads_ = valueLabel(info, "heads");
    cylinders_ = valueLabel(info, "cylinders");
    diskSize_ = new QLineEdit(info);
    diskSize_->setObjectName("diskSize");
    diskSize_->setMaximumWidth(160);
    diskSizeRow_ = new QWidget(info);
    auto* sizeRow = new QHBoxLayout(diskSizeRow_);
    sizeRow->setContentsMargins(0, 0, 0, 0);
    sizeRow->addWidget(diskSize_);
    sizeRow->addWidget(new QLabel("MB", diskSizeRow_));
    sizeRow->addStretch();
    tableEntries_ = new QLineEdit(info);
    tableEntries_->setObjectName("tableEntries");
    tableEntries_->setMaximumWidth(160);
    // Holds the frame's height while the facts are hidden, so the page does not jump.
    noFile_ = new QLabel(info);
    noFile_->setMinimumHeight(150);
    // The placeholder is row 0, so the loop in refresh that starts at row 1 covers every fact row
    // and leaves the placeholder out.
    facts_->addRow(noFile_);
    facts_->addRow("File Format Version:", version_);
    facts_->addRow("Sector per track:", sectors_);
    facts_->addRow("Head:", heads_);
    facts_->addRow("Cylinder:", cylinders_);
    facts_->addRow("Size of HDD:", diskSizeRow_);
    facts_->addRow("MAXIMUM TABLE ENTRIES:", tableEntries_);
    dataHeld_ = valueLabel(info, "dataHeld");
    facts_->addRow("Data held:", dataHeld_);
    chain_ = valueLabel(info, "chain");
    chain_->setWordWrap(true);
    facts_->addRow("Parent Disks:", chain_);
    snapshot_ = new QComboBox(info);
    snapshot_->setObjectName("snapshot");
    facts_->addRow("Snapshot:", snapshot_);
    connect(snapshot_, &QComboBox::activated, this,
            [this](int index) { controller_.chooseSnapshot(static_cast<size_t>(std::max(index, 0))); });

    next_ = new QPushButton("Next", this);
    next_->setObjectName("next");
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(helpButton());
    buttons->addStretch();
    buttons->addWidget(next_);

    auto* page = new QVBoxLayout(this);
    page->addWidget(kind);
    page->addWidget(file);
    page->addWidget(parentRow_);
    page->addWidget(info);
    page->addStretch();
    page->addLayout(buttons);

    connect(dynamic_, &QRadioButton::clicked, this, [this] {
        controller_.selectDynamic();
        refresh();
    });
    connect(fixed_, &QRadioButton::clicked, this, [this] {
        controller_.selectFixed();
        refresh();
    });
    connect(browse_, &QPushButton::clicked, this, &ImagePage::chooseFile);
    connect(next_, &QPushButton::clicked, this, &ImagePage::next);
    // textEdited fires only for the user's own typing, not for setText. Neither the rollback in
    // edited nor the text set by refresh calls back into the controller.
    connect(diskSize_, &QLineEdit::textEdited, this, [this](const QString& text) {
        edited(diskSize_, controller_.setDiskSize(utf8(text)), controller_.diskSizeText);
    });
    connect(tableEntries_, &QLineEdit::textEdited, this, [this](const QString& text) {
        edited(tableEntries_, controller_.setTableEntries(utf8(text)), controller_.tableEntriesText);
    });
    refresh();
}

// On refusal, the field gets the controller's text back, with the cursor one place left of where
// the refused keystroke put it. Typing at position 3 leaves the cursor at 4, which goes back to 3;
// the result never goes below 0.
void ImagePage::edited(QLineEdit* field, bool accepted, const std::string& current) {
    if (accepted) return;
    const int cursor = std::max(0, field->cursorPosition() - 1);
    field->setText(qt(current));
    field->setCursorPosition(cursor);
}

void ImagePage::refresh() {
    dynamic_->setChecked(controller_.dynamicSelected);
    fixed_->setChecked(!controller_.dynamicSelected);
    path_->setText(qt(controller_.path));
    path_->setEnabled(controller_.pathEnabled || !controller_.path.empty());
    next_->setEnabled(controller_.nextEnabled);
    version_->setText(qt(controller_.fileFormatVersion));
    sectors_->setText(qt(controller_.sectorsPerTrack));
    heads_->setText(qt(controller_.heads));
    cylinders_->setText(qt(controller_.cylinders));
    // The text is set only when it differs, so the field being typed into keeps its cursor on each
    // refresh.
    if (diskSize_->text() != qt(controller_.diskSizeText)) diskSize_->setText(qt(controller_.diskSizeText));
    if (tableEntries_->text() != qt(controller_.tableEntriesText))
        tableEntries_->setText(qt(controller_.tableEntriesText));
    // Every fact row follows factsVisible first; the calls below then narrow single rows, so they
    // must come after this loop.
    for (int row = 1; row < facts_->rowCount(); ++row) facts_->setRowVisible(row, controller_.factsVisible);
    facts_->setRowVisible(tableEntries_, controller_.factsVisible && controller_.tableEntriesVisible);
    dataHeld_->setText(qt(controller_.dataHeldText));
    facts_->setRowVisible(dataHeld_, controller_.factsVisible && !controller_.dataHeldText.empty());
    // The placeholder shows exactly when the facts are hidden, keeping the frame's height.
    facts_->setRowVisible(noFile_, !controller_.factsVisible);

    QStringList parents;
    // The chain's entries from the second on are listed one per line; with one entry or none, the
    // row is hidden.
    for (size_t k = 1; k < controller_.chain.size(); ++k) parents << qt(controller_.chain[k]);
    chain_->setText(parents.join("\n"));
    facts_->setRowVisible(chain_, controller_.factsVisible && !parents.isEmpty());
    // The combo is rebuilt on each refresh with a fixed first entry. A controller snapshot k is
    // combo index k + 1, and snapshotChoice indexes the combo directly, as chooseSnapshot receives
    // it.
    snapshot_->clear();
    snapshot_->addItem("The disk as it is now");
    for (const auto& name : controller_.snapshots) snapshot_->addItem(qt(name));
    snapshot_->setCurrentIndex(static_cast<int>(controller_.snapshotChoice));
    facts_->setRowVisible(snapshot_, controller_.factsVisible && !controller_.snapshots.empty());
    missingParent_->setText(qt("Parent disk not found: " + controller_.missingParent));
    // The parent row, with its message and button, shows only while the controller wants a parent
    // disk.
    parentRow_->setVisible(controller_.parentWanted);
}

void ImagePage::chooseParent() {
    // The parent picker always offers the dynamic-image filters, whichever kind is selected.
    const auto chosen = wizard().dialogs().pickFileToOpen(this, imageFileFilters(app::kDynamicImageFilters));
    // A cancelled dialog leaves the controller unchanged, but the page still refreshes.
    if (chosen) controller_.chooseParent(utf8(*chosen));
    refresh();
}

void ImagePage::chooseFile() {
    const auto chosen = wizard().dialogs().pickFileToOpen(this, imageFileFilters(controller_.fileFilters()));
    if (chosen) controller_.chooseFile(utf8(*chosen));
    refresh();
}

void ImagePage::next() {
    // The sink is detached before the controller works, so any status it writes meanwhile goes to
    // no page until the child attaches or cancelNext restores it.
    const auto previous = beginNext();
    app::ScanModePage* modes = controller_.next();
    if (!modes) {
        cancelNext(previous);
        return;
    }
    openChild(std::make_unique<ScanModePage>(wizard(), this, *modes));
}

// The controller decides whether the application may close.
bool ImagePage::confirmClose() { return controller_.close(); }

}  // namespace vdrec::gui
