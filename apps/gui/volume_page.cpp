/*
 * Builds the Qt view of the volume step: a table of the volumes the controller lists, a group of
 * custom sector and file-system settings for the selected volume, a progress row, and the wizard's
 * Back and Next buttons. Each user action is forwarded to the app::VolumePage controller and then
 * followed by refresh(), which copies the controller's public state back into the widgets, so the
 * widgets keep no state of their own. fillRows rebuilds the table only when its texts differ. Next
 * opens a raw-recovery or a recovery-mode child page, depending on what the controller returns.
 */
#include "volume_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/pages/raw_recovery_page.h"
#include "app/pages/recovery_mode_page.h"
#include "app/pages/volume_page.h"
#include "raw_recovery_page.h"
#include "recovery_mode_page.h"
#include "text.h"
#include "wizard.h"

namespace vdrec::gui {

namespace {

// Makes a named arrow button with auto-repeat, so holding it down keeps emitting clicked, and each
// repeat steps the sector once more through the controller.
QToolButton* arrow(QWidget* parent, Qt::ArrowType type, const char* name) {
    auto* button = new QToolButton(parent);
    button->setArrowType(type);
    button->setObjectName(name);
    button->setAutoRepeat(true);
    return button;
}

}  // namespace

VolumePage::VolumePage(Wizard& wizard, PageWindow* parentPage, app::VolumePage& controller)
    : PageWindow(wizard, parentPage, "volumes"), controller_(controller) {
    auto* list = new QGroupBox("Volume List:", this);
    // Five columns, matching the five texts per row that fillRows compares and writes in the same
    // order.
    table_ = new QTableWidget(0, 5, list);
    table_->setObjectName("volumes");
    // NAME: what the table calls the volume, "VG/LV" for a logical volume.
    table_->setHorizontalHeaderLabels({"VOLUME", "FILE_SYSTEM", "VOLUME_SIZE", "START_SECTOR", "NAME"});
    // Whole rows, one at a time, and no in-place editing: the controller's selectRow takes a
    // single row index, and the cells only mirror its rows.
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setShowGrid(true);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table_->setMinimumHeight(180);
    filter_ = new QPushButton("Filter Entries", list);
    filter_->setObjectName("filterEntries");
    filter_->setToolTip("Filter volume entries.");
    addCustom_ = new QPushButton("Add Custom Volume", list);
    addCustom_->setObjectName("addCustomVolume");
    addCustom_->setToolTip("Add Custom Volume entry.");
    auto* listButtons = new QHBoxLayout;
    listButtons->addStretch();
    listButtons->addWidget(filter_);
    listButtons->addWidget(addCustom_);
    auto* listLayout = new QVBoxLayout(list);
    listLayout->addWidget(table_);
    listLayout->addLayout(listButtons);

    auto* settings = new QGroupBox(this);
    custom_ = new QCheckBox("Custom Settings For Selected Volume ", settings);
    custom_->setObjectName("customSettings");
    selectedVolume_ = new QLabel(settings);
    selectedVolume_->setObjectName("selectedVolume");
    startSector_ = new QLineEdit(settings);
    startSector_->setObjectName("startSector");
    endSector_ = new QLineEdit(settings);
    endSector_->setObjectName("endSector");
    startUp_ = arrow(settings, Qt::UpArrow, "startUp");
    startDown_ = arrow(settings, Qt::DownArrow, "startDown");
    endUp_ = arrow(settings, Qt::UpArrow, "endUp");
    endDown_ = arrow(settings, Qt::DownArrow, "endDown");
    treatAs_ = new QComboBox(settings);
    treatAs_->setObjectName("treatAs");
    // The combo's entries are app::kTreatAsItems in order, so an index from activated is also an
    // index into that list, as selectTreatAs and treatAsItem use it.
    for (std::string_view item : app::kTreatAsItems) treatAs_->addItem(qt(item));
    treatAs_->setMinimumWidth(120);
    auto* grid = new QGridLayout(settings);
    grid->addWidget(custom_, 0, 0, 1, 4);
    grid->addWidget(new QLabel("Selected Volume :", settings), 1, 0, Qt::AlignRight);
    grid->addWidget(selectedVolume_, 1, 1, 1, 3);
    grid->addWidget(new QLabel("Start Sector:", settings), 2, 0, Qt::AlignRight);
    grid->addWidget(startSector_, 2, 1);
    grid->addWidget(startUp_, 2, 2);
    grid->addWidget(startDown_, 2, 3);
    grid->addWidget(new QLabel("End Sector :", settings), 3, 0, Qt::AlignRight);
    grid->addWidget(endSector_, 3, 1);
    grid->addWidget(endUp_, 3, 2);
    grid->addWidget(endDown_, 3, 3);
    grid->addWidget(new QLabel("Treat file system as:", settings), 4, 0, Qt::AlignRight);
    grid->addWidget(treatAs_, 4, 1);
    grid->setColumnStretch(4, 1);

    stop_ = new QPushButton("Stop", this);
    stop_->setObjectName("stop");
    keepRoomWhenHidden(stop_);
    // refresh shows and hides both the Stop button and the progress bar as the controller's flags
    // change.
    keepRoomWhenHidden(progressBar());
    auto* progressRow = new QHBoxLayout;
    progressRow->addWidget(progressBar(), 1);
    progressText_ = new QLabel(this);
    progressText_->setObjectName("progressText");
    progressRow->addWidget(progressText_);
    progressRow->addWidget(stop_);

    back_ = namedButton("Back", "back");
    next_ = namedButton("Next", "next");
    auto* buttons = wizardButtons(back_, next_);

    auto* page = new QVBoxLayout(this);
    page->addWidget(list, 1);
    page->addWidget(settings);
    page->addLayout(progressRow);
    page->addWidget(statusLine());
    page->addLayout(buttons);

    // A row of -1 means there is no current cell; it is dropped so that it is never cast to a huge
    // size_t index.
    connect(table_, &QTableWidget::currentCellChanged, this, [this](int row) {
        if (row < 0) return;
        controller_.selectRow(static_cast<size_t>(row));
        refresh();
    });
    // A click is passed on even for the row that is already current, where currentCellChanged does
    // not fire.
    connect(table_, &QTableWidget::cellClicked, this, [this](int row) {
        controller_.clickRow(static_cast<size_t>(row));
        refresh();
    });
    connect(filter_, &QPushButton::clicked, this, [this] {
        controller_.filterEntries();
        refresh();
    });
    connect(addCustom_, &QPushButton::clicked, this, [this] {
        controller_.addCustomVolume();
        refresh();
    });
    // clicked, not toggled, is used because setChecked in refresh does not emit clicked, so
    // refreshing never echoes back into setCustomSettings.
    connect(custom_, &QCheckBox::clicked, this, [this](bool on) {
        controller_.setCustomSettings(on);
        refresh();
    });
    // textEdited, unlike textChanged, fires only for the user's edits, so the setText calls in
    // refresh do not loop back into the controller.
    connect(startSector_, &QLineEdit::textEdited, this, [this](const QString& text) {
        controller_.setStartSectorText(utf8(text));
        refresh();
    });
    connect(endSector_, &QLineEdit::textEdited, this, [this](const QString& text) {
        controller_.setEndSectorText(utf8(text));
        refresh();
    });
    // The up arrow adds one, as the controller's spin steps count.
    connect(startUp_, &QToolButton::clicked, this, [this] { controller_.spinStartSector(-1), refresh(); });
    connect(startDown_, &QToolButton::clicked, this, [this] { controller_.spinStartSector(+1), refresh(); });
    connect(endUp_, &QToolButton::clicked, this, [this] { controller_.spinEndSector(-1), refresh(); });
    connect(endDown_, &QToolButton::clicked, this, [this] { controller_.spinEndSector(+1), refresh(); });
    // activated fires only on a user's choice; a negative index becomes nullopt, meaning no item
    // is chosen.
    connect(treatAs_, &QComboBox::activated, this, [this](int index) {
        controller_.selectTreatAs(index < 0 ? std::nullopt : std::optional<size_t>(static_cast<size_t>(index)));
        refresh();
    });
    connect(stop_, &QPushButton::clicked, this, [this] {
        controller_.stop();
        refresh();
    });
    // Back and Next go to this page's own methods, which may leave the page rather than just
    // refresh it.
    connect(back_, &QPushButton::clicked, this, &VolumePage::back);
    connect(next_, &QPushButton::clicked, this, &VolumePage::next);
}

// Mirrors controller_.rows() into the table. Signals stay blocked for the whole method, so neither
// rebuilding nor reselecting calls back into selectRow. A first pass compares the row count and
// every cell's text, and all items are replaced only when something differs, so a refresh that
// changes nothing recreates no items.
void VolumePage::fillRows() {
    const auto& rows = controller_.rows();
    const QSignalBlocker block(table_);
    bool same = table_->rowCount() == static_cast<int>(rows.size());
    for (size_t r = 0; same && r < rows.size(); ++r) {
        const std::string* texts[] = {&rows[r].volume, &rows[r].fileSystem, &rows[r].volumeSize, &rows[r].startSector,
                                      &rows[r].name};
        for (int column = 0; same && column < 5; ++column) {
            const QTableWidgetItem* cell = table_->item(static_cast<int>(r), column);
            // A missing item counts as different, so a matching row count with empty cells still
            // forces a rebuild.
            same = cell && cell->text() == qt(*texts[column]);
        }
    }
    if (!same) {
        // setRowCount adds or trims rows, and setItem then replaces each cell, with the table
        // taking ownership of the new items.
        table_->setRowCount(static_cast<int>(rows.size()));
        for (size_t r = 0; r < rows.size(); ++r) {
            const std::string* texts[] = {&rows[r].volume, &rows[r].fileSystem, &rows[r].volumeSize,
                                          &rows[r].startSector, &rows[r].name};
            for (int column = 0; column < 5; ++column)
                table_->setItem(static_cast<int>(r), column, new QTableWidgetItem(qt(*texts[column])));
        }
    }
    const auto selected = controller_.selectedRow();
    // The controller's selection is applied only when it names an existing row; with 3 rows, a
    // selection of 3, or none at all, clears the table's selection and current cell instead.
    if (selected && *selected < rows.size()) {
        // Skipped when the row is already current, so an unchanged selection is not reapplied on
        // every refresh.
        if (table_->currentRow() != static_cast<int>(*selected)) table_->selectRow(static_cast<int>(*selected));
    } else {
        table_->clearSelection();
        table_->setCurrentCell(-1, -1);
    }
}

// Pulls every displayed value from the controller's public fields; each handler in the constructor
// ends here, so the view is rebuilt from the controller after every action.
void VolumePage::refresh() {
    const auto& c = controller_;
    fillRows();
    filter_->setEnabled(c.filterEnabled);
    addCustom_->setVisible(c.addCustomVisible);
    addCustom_->setEnabled(c.addCustomEnabled);
    custom_->setChecked(c.customChecked);
    custom_->setEnabled(c.customEnabled);
    selectedVolume_->setText(qt(c.selectedVolumeText));
    for (QWidget* w :
         std::initializer_list<QWidget*>{startSector_, endSector_, startUp_, startDown_, endUp_, endDown_, treatAs_})
        w->setEnabled(c.customFieldsEnabled);
    // setText is skipped when the text already matches, because it would otherwise move the cursor
    // to the end while the user is typing.
    if (startSector_->text() != qt(c.startSectorText)) startSector_->setText(qt(c.startSectorText));
    if (endSector_->text() != qt(c.endSectorText)) endSector_->setText(qt(c.endSectorText));
    {
        // Blocked so that setting the index never reaches the combo's signals; -1 shows no item
        // when the controller has none.
        const QSignalBlocker block(treatAs_);
        treatAs_->setCurrentIndex(c.treatAsItem ? static_cast<int>(*c.treatAsItem) : -1);
    }
    progressBar()->setVisible(c.progressVisible);
    progressText_->setText(qt(c.progressText()));
    stop_->setVisible(c.stopVisible);
    next_->setEnabled(c.nextEnabled);
    back_->setEnabled(c.backEnabled);
    // Passes the controller's worker, together with whether it is busy, on every refresh.
    watchWorker(controller_.worker(), workerActive());
}

bool VolumePage::workerActive() const { return controller_.busy(); }

size_t VolumePage::pumpWorker() { return controller_.pumpWorker(); }

bool VolumePage::confirmClose() { return controller_.close(); }

// The value from beginNext is kept so that cancelNext can restore it when the controller names
// neither child page or has no controller for the one it names; openChild takes ownership of the
// new view, which wraps the controller the app layer returned.
void VolumePage::next() {
    const auto previous = beginNext();
    const app::NextPage page = controller_.next();
    if (page == app::NextPage::RawRecovery && controller_.rawRecoveryPage()) {
        openChild(std::make_unique<RawRecoveryPage>(wizard(), this, *controller_.rawRecoveryPage()));
    } else if (page == app::NextPage::RecoveryMode && controller_.recoveryModePage()) {
        openChild(std::make_unique<RecoveryModePage>(wizard(), this, *controller_.recoveryModePage()));
    } else {
        cancelNext(previous);
    }
}

// Returns to the parent page only when the controller's back() agrees to leave.
void VolumePage::back() {
    if (controller_.back()) leaveToParent();
}

}  // namespace vdrec::gui
