/*
 * Builds the scan-mode page and keeps it a pure view of its controller. Each control's handler
 * passes the user's input to a controller setter and then calls refresh, which writes every
 * checked, enabled, visible and text state back from the controller into the widgets. Next asks
 * the controller for the volume page and opens it as a child, and Back leaves only when the
 * controller agrees. Background work is reported through workerActive and pumpWorker and
 * registered with watchWorker at the end of each refresh.
 */
#include "scan_mode_page.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/pages/scan_mode_page.h"
#include "text.h"
#include "volume_page.h"
#include "wizard.h"

namespace vdrec::gui {

// Every widget is parented to the page or to one of its group boxes, so Qt deletes them with the
// page; the object names are what findChild lookups by name use to reach them.
ScanModePage::ScanModePage(Wizard& wizard, PageWindow* parentPage, app::ScanModePage& controller)
    : PageWindow(wizard, parentPage, "mode"), controller_(controller) {
    auto* image = new QGroupBox(this);
    saveImage_ = new QCheckBox("Save Disk Image:", image);
    saveImage_->setObjectName("saveDiskImageCheck");
    outputPath_ = new QLineEdit(image);
    outputPath_->setObjectName("outputPath");
    // Read-only because the path is only ever written by refresh from the controller's outputPath.
    outputPath_->setReadOnly(true);
    saveImageButton_ = new QPushButton("Save Disk Image", image);
    saveImageButton_->setObjectName("saveDiskImage");
    auto* imageRow = new QHBoxLayout(image);
    imageRow->addWidget(saveImage_);
    imageRow->addWidget(outputPath_, 1);
    imageRow->addWidget(saveImageButton_);

    auto* drive = new QHBoxLayout;
    currentDrive_ = new QLineEdit(this);
    currentDrive_->setObjectName("currentDrive");
    currentDrive_->setReadOnly(true);
    currentDrive_->setMinimumWidth(380);
    drive->addWidget(new QLabel("Currently Selected Drive :", this));
    drive->addWidget(currentDrive_, 1);

    auto* mode = new QGroupBox("Select Mode:", this);
    standard_ = new QRadioButton("Standard Scan", mode);
    standard_->setObjectName("standardScan");
    gpt_ = new QCheckBox("GPT format", mode);
    gpt_->setObjectName("gptFormat");
    auto* gptNote = new QLabel("* Check If Partition type is GPT", mode);
    advance_ = new QRadioButton("Advance Scan", mode);
    advance_->setObjectName("advanceScan");
    doNotSkip_ = new QCheckBox("Do not Skip Volume Size While Parsing in Advance  Scan ", mode);
    doNotSkip_->setObjectName("doNotSkip");
    custom_ = new QCheckBox("Custom Setting:", mode);
    custom_->setObjectName("customSetting");
    startingLabel_ = new QLabel("Starting Sector:", mode);
    starting_ = new QLineEdit(mode);
    starting_->setObjectName("startingSector");
    starting_->setMaximumWidth(180);
    endingLabel_ = new QLabel("Ending Sector:", mode);
    ending_ = new QLineEdit(mode);
    ending_->setObjectName("endingSector");
    ending_->setMaximumWidth(180);

    // Options sit indented under the radio they belong to.
    auto* grid = new QGridLayout(mode);
    // Column 0 is left empty but kept 24 pixels wide; options placed from column 1 therefore sit
    // indented under the radio that spans all four columns.
    grid->setColumnMinimumWidth(0, 24);
    grid->addWidget(standard_, 0, 0, 1, 4);
    auto* gptRow = new QHBoxLayout;
    gptRow->addWidget(gpt_);
    gptRow->addSpacing(16);
    gptRow->addWidget(gptNote);
    gptRow->addStretch();
    grid->addLayout(gptRow, 1, 1, 1, 3);
    grid->addWidget(advance_, 2, 0, 1, 4);
    grid->addWidget(doNotSkip_, 3, 1, 1, 3);
    grid->addWidget(custom_, 4, 1, 1, 3);
    // Sector labels sit right-aligned in column 2 next to their fields in column 3, which is the
    // only stretching column.
    grid->addWidget(startingLabel_, 5, 2, Qt::AlignRight);
    grid->addWidget(starting_, 5, 3);
    grid->addWidget(endingLabel_, 6, 2, Qt::AlignRight);
    grid->addWidget(ending_, 6, 3);
    grid->setColumnStretch(3, 1);

    stop_ = new QPushButton("Stop", this);
    stop_->setObjectName("stop");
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
    page->addWidget(image);
    page->addLayout(drive);
    page->addWidget(mode);
    page->addLayout(progressRow);
    page->addWidget(statusLine());
    page->addStretch();
    page->addLayout(buttons);

    // Handlers listen to clicked rather than toggled: clicked comes only from the user, so the
    // setChecked calls in refresh never feed back into the controller.
    connect(saveImage_, &QCheckBox::clicked, this, [this](bool on) {
        controller_.setSaveDiskImage(on);
        refresh();
    });
    connect(saveImageButton_, &QPushButton::clicked, this, [this] {
        controller_.saveDiskImage();
        refresh();
    });
    connect(standard_, &QRadioButton::clicked, this, [this] {
        controller_.selectStandard();
        refresh();
    });
    connect(advance_, &QRadioButton::clicked, this, [this] {
        controller_.selectAdvance();
        refresh();
    });
    connect(gpt_, &QCheckBox::clicked, this, [this](bool on) {
        controller_.setGptFormat(on);
        refresh();
    });
    connect(doNotSkip_, &QCheckBox::clicked, this, [this](bool on) {
        controller_.setDoNotSkip(on);
        refresh();
    });
    connect(custom_, &QCheckBox::clicked, this, [this](bool on) {
        controller_.setCustomSetting(on);
        refresh();
    });
    // textEdited is not emitted by setText, so rewriting the field in refresh does not call the
    // setter again.
    connect(starting_, &QLineEdit::textEdited, this, [this](const QString& text) {
        controller_.setStartingSector(utf8(text));
        refresh();
    });
    connect(ending_, &QLineEdit::textEdited, this, [this](const QString& text) {
        controller_.setEndingSector(utf8(text));
        refresh();
    });
    connect(stop_, &QPushButton::clicked, this, [this] {
        controller_.stop();
        refresh();
    });
    connect(back_, &QPushButton::clicked, this, &ScanModePage::back);
    connect(next_, &QPushButton::clicked, this, &ScanModePage::next);
}

namespace {

// Rewrites a field only when its text differs, so a refresh during typing leaves the text and
// cursor alone; otherwise it keeps the cursor, clamped to the new length (cursor 5 over a new
// two-character text ends at 2).
void showText(QLineEdit* field, const std::string& text) {
    const QString shown = qt(text);
    if (field->text() == shown) return;
    const int cursor = field->cursorPosition();
    field->setText(shown);
    field->setCursorPosition(std::min(cursor, static_cast<int>(shown.size())));
}

}  // namespace

// Copies the controller's whole state into the widgets; it is called after every handler, so it
// must be safe to repeat with nothing changed.
void ScanModePage::refresh() {
    const auto& c = controller_;
    saveImage_->setChecked(c.saveImageChecked);
    saveImage_->setEnabled(c.saveImageCheckEnabled);
    saveImageButton_->setEnabled(c.saveImageButtonEnabled);
    outputPath_->setText(qt(c.outputPath));
    currentDrive_->setText(qt(c.currentDrive));
    standard_->setChecked(c.standardSelected);
    advance_->setChecked(c.advanceSelected);
    gpt_->setChecked(c.gptChecked);
    doNotSkip_->setChecked(c.doNotSkipChecked);
    doNotSkip_->setEnabled(c.doNotSkipEnabled);
    custom_->setChecked(c.customChecked);
    custom_->setEnabled(c.customEnabled);
    // The four sector widgets share one enabled flag; the casts give the initializer list a single
    // element type.
    for (QWidget* w : {static_cast<QWidget*>(startingLabel_), static_cast<QWidget*>(starting_),
                       static_cast<QWidget*>(endingLabel_), static_cast<QWidget*>(ending_)})
        w->setEnabled(c.sectorFieldsEnabled);
    showText(starting_, c.startingSectorText);
    showText(ending_, c.endingSectorText);
    // Hidden bars keep their room, so the page does not jump when an export starts.
    QSizePolicy keep = progressBar()->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    progressBar()->setSizePolicy(keep);
    // The size policy is set again on every refresh, which changes nothing after the first time.
    progressBar()->setVisible(c.progressVisible);
    progressText_->setText(qt(c.progressText()));
    QSizePolicy keepStop = stop_->sizePolicy();
    keepStop.setRetainSizeWhenHidden(true);
    stop_->setSizePolicy(keepStop);
    stop_->setVisible(c.stopVisible);
    next_->setEnabled(c.nextEnabled);
    back_->setEnabled(c.backEnabled);
    // Hands the controller's worker and its busy state to the base page after each refresh, so the
    // worker is watched whenever the controller reports it busy.
    watchWorker(controller_.worker(), workerActive());
}

bool ScanModePage::workerActive() const { return controller_.busy(); }

size_t ScanModePage::pumpWorker() { return controller_.pumpWorker(); }

bool ScanModePage::confirmClose() { return controller_.close(); }

// beginNext returns the state to restore; when the controller returns no volume page the step is
// undone with cancelNext, otherwise the new VolumePage is opened over the controller's page as
// this page's child.
void ScanModePage::next() {
    const auto previous = beginNext();
    app::VolumePage* volumes = controller_.next();
    if (!volumes) {
        cancelNext(previous);
        return;
    }
    openChild(std::make_unique<VolumePage>(wizard(), this, *volumes));
}

void ScanModePage::back() {
    // The page is left only when the controller's back returns true.
    if (controller_.back()) leaveToParent();
}

}  // namespace vdrec::gui
