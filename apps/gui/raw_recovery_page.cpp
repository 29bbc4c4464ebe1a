/*
 * Builds the raw recovery window over an app::RawRecoveryPage controller and keeps the two in
 * step. Edits and clicks write straight into the controller's fields or call its commands, and
 * nearly every handler then calls refresh. refresh reads the controller's state back into every
 * widget, the category tree and the file list, and hands the controller's worker to watchWorker so
 * a running job keeps reaching the page. Tree check clicks and label clicks are told apart by
 * checkClicked_, which a check change sets and the next press clears.
 */
#include "raw_recovery_page.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/pages/raw_recovery_page.h"
#include "app/pages/signature_editor_page.h"
#include "dialog_host.h"
#include "signature_editor_page.h"
#include "text.h"
#include "wizard.h"

namespace vdrec::gui {

namespace {

const QString kSignatureFileFilters = "Text Files (*.txt);;All Files (*)";

}  // namespace

// Widgets get object names so they can be found by name. The layout stacks the file group, the
// tree and list splitter, the run row, the status line and the Back and Save row.
RawRecoveryPage::RawRecoveryPage(Wizard& wizard, PageWindow* parentPage, app::RawRecoveryPage& controller)
    : PageWindow(wizard, parentPage, "raw-recovery"), controller_(controller) {
    setWindowTitle("Raw Recovery Dialog");
    auto* files = new QGroupBox(
        "Click Parse button to add default file settings or create your own file to process raw recovery.", this);
    path_ = new QLineEdit(files);
    path_->setObjectName("signaturePath");
    browse_ = new QPushButton("...", files);
    browse_->setObjectName("browse");
    loadDefault_ = new QCheckBox("Load Default Items", files);
    loadDefault_->setObjectName("loadDefault");
    listOnly_ = new QCheckBox("List only", files);
    listOnly_->setObjectName("listOnly");
    freeSpaceOnly_ = new QCheckBox("Free space only", files);
    freeSpaceOnly_->setObjectName("freeSpaceOnly");
    parse_ = new QPushButton("Parse", files);
    parse_->setObjectName("parse");
    settings_ = new QPushButton(qt(app::kSignatureEditorTitle), files);
    settings_->setObjectName("settings");
    settings_->setToolTip(settings_->text());
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(path_, 1);
    fileRow->addWidget(browse_);
    auto* optionRow = new QHBoxLayout;
    optionRow->addWidget(loadDefault_);
    optionRow->addWidget(listOnly_);
    optionRow->addWidget(freeSpaceOnly_);
    optionRow->addWidget(parse_);
    optionRow->addStretch();
    optionRow->addWidget(settings_);
    optionRow->addWidget(new QLabel("[Add new signatures in \n new/existing file]", files));
    auto* filesLayout = new QVBoxLayout(files);
    filesLayout->addLayout(fileRow);
    filesLayout->addLayout(optionRow);

    tree_ = new QTreeWidget(this);
    tree_->setObjectName("tree");
    tree_->setHeaderHidden(true);
    tree_->setColumnCount(1);
    tree_->setMinimumWidth(260);
    // treeView_ fills tree_ from the controller's tree and maps widget items to item ids; its
    // syncing flag lets the handlers below ignore the changes it makes itself.
    treeView_.attach(tree_);
    list_ = new QTreeWidget(this);
    list_->setObjectName("list");
    list_->setHeaderLabels({"File(s) List", "Size", "Found as"});
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setAlternatingRowColors(true);
    list_->header()->resizeSection(0, 300);
    auto* splitter = new QSplitter(this);
    splitter->addWidget(tree_);
    splitter->addWidget(list_);
    splitter->setChildrenCollapsible(false);

    const RunControls controls = runControls();
    progressText_ = controls.text;
    pause_ = controls.pause;
    resume_ = controls.resume;
    stop_ = controls.stop;
    QHBoxLayout* run = controls.row;

    back_ = namedButton("Back", "back");
    save_ = namedButton("Save", "save");
    auto* buttons = wizardButtons(back_, save_);

    // One text line of height is reserved so the page does not shift when the status line goes
    // from empty to filled.
    statusLine()->setMinimumHeight(fontMetrics().height() + 4);
    auto* page = new QVBoxLayout(this);
    page->addWidget(files);
    page->addWidget(splitter, 1);
    page->addLayout(run);
    page->addWidget(statusLine());
    page->addLayout(buttons);

    // textEdited fires only for the user's typing, not for setText in refresh, so writing the path
    // back from the controller does not echo into it.
    connect(path_, &QLineEdit::textEdited, this,
            [this](const QString& text) { controller_.signaturePath = utf8(text); });
    connect(browse_, &QPushButton::clicked, this, &RawRecoveryPage::browse);
    // clicked, not toggled: setChecked in refresh emits no clicked, so only the user's clicks
    // reach the controller's flags.
    connect(loadDefault_, &QCheckBox::clicked, this, [this](bool on) { controller_.loadDefaultItems = on; });
    connect(listOnly_, &QCheckBox::clicked, this, [this](bool on) { controller_.listOnly = on; });
    connect(freeSpaceOnly_, &QCheckBox::clicked, this, [this](bool on) { controller_.freeSpaceOnly = on; });
    // Each command is followed by refresh, because it may change which controls are enabled or
    // visible, or start a worker.
    connect(parse_, &QPushButton::clicked, this, [this] { controller_.parse(), refresh(); });
    connect(settings_, &QPushButton::clicked, this, &RawRecoveryPage::openEditor);
    connect(pause_, &QPushButton::clicked, this, [this] { controller_.pause(), refresh(); });
    connect(resume_, &QPushButton::clicked, this, [this] { controller_.resume(), refresh(); });
    connect(stop_, &QPushButton::clicked, this, [this] { controller_.stop(), refresh(); });
    connect(save_, &QPushButton::clicked, this, [this] { controller_.save(), refresh(); });
    connect(back_, &QPushButton::clicked, this, &RawRecoveryPage::back);
    connect(tree_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) { treeCheckChanged(item); });
    // Each press clears the flag, so a check change that no click followed cannot make the next
    // real click be skipped as a label click.
    connect(tree_, &QTreeWidget::itemPressed, this, [this] { checkClicked_ = false; });
    connect(tree_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) { treeClicked(item); });
}

// Either the controller's own flag or its worker still running keeps the page watching the worker.
bool RawRecoveryPage::workerActive() const { return controller_.running || controller_.worker().running(); }

size_t RawRecoveryPage::pumpWorker() { return controller_.pumpWorker(); }

bool RawRecoveryPage::confirmClose() { return controller_.close(); }

void RawRecoveryPage::refresh() {
    const auto& c = controller_;
    // Compared first so that rewriting identical text does not move the cursor while the user is
    // typing in the box.
    if (path_->text() != qt(c.signaturePath)) path_->setText(qt(c.signaturePath));
    path_->setEnabled(c.pathEnabled);
    loadDefault_->setChecked(c.loadDefaultItems);
    loadDefault_->setEnabled(c.parseEnabled);
    listOnly_->setChecked(c.listOnly);
    listOnly_->setEnabled(c.parseEnabled);
    freeSpaceOnly_->setChecked(c.freeSpaceOnly);
    // Free space only is hidden, not just disabled, when the controller does not offer it.
    freeSpaceOnly_->setVisible(c.freeSpaceOffered);
    freeSpaceOnly_->setEnabled(c.parseEnabled);
    parse_->setEnabled(c.parseEnabled);
    settings_->setEnabled(c.settingsEnabled);
    browse_->setEnabled(c.pathEnabled);
    progressBar()->setVisible(c.progressVisible);
    for (QPushButton* button : {pause_, resume_, stop_}) button->setVisible(c.runButtonsVisible);
    pause_->setEnabled(c.pauseEnabled());
    resume_->setEnabled(c.resumeEnabled());
    progressText_->setText(qt(c.progressText()));
    back_->setEnabled(c.backEnabled);
    save_->setEnabled(c.saveEnabled);
    // The tree grows on the page's thread as finds arrive, so it can be drawn at any time.
    treeView_.sync(c.tree);
    syncList();
    // The current activity is passed on every refresh, so polling follows the job: it holds while
    // workerActive is true.
    watchWorker(controller_.worker(), workerActive());
}

void RawRecoveryPage::syncList() {
    // Signals are blocked so the texts and icons set here do not reach any handler of the list's
    // signals.
    const QSignalBlocker block(list_);
    const auto& rows = controller_.listRows;
    // Items are recreated only when the row count changes; otherwise the existing items are
    // rewritten in place. For example, 120 rows growing to 121 clears the list and creates all 121
    // items again.
    if (list_->topLevelItemCount() != static_cast<int>(rows.size())) {
        list_->clear();
        QList<QTreeWidgetItem*> fresh;
        for (size_t r = 0; r < rows.size(); ++r) fresh << new QTreeWidgetItem;
        list_->addTopLevelItems(fresh);
    }
    for (size_t r = 0; r < rows.size(); ++r) {
        QTreeWidgetItem* row = list_->topLevelItem(static_cast<int>(r));
        row->setText(0, qt(rows[r].text));
        row->setToolTip(0, qt(rows[r].text));
        // How the length is known: sized by the file's own structure, joined, or guessed by rules.
        row->setText(1, QString::number(static_cast<qulonglong>(rows[r].length)));
        row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        row->setText(2, qt(rows[r].state));
        // A row gets an icon from the tree only while its item is still in the controller's tree.
        if (controller_.tree.contains(rows[r].item))
            row->setIcon(0, treeView_.iconFor(controller_.tree.item(rows[r].item)));
    }
}

void RawRecoveryPage::browse() {
    // When the controller refuses, no dialog opens; a cancelled dialog leaves the path as it was,
    // but the page is still refreshed.
    if (!controller_.browse()) return;
    if (const auto chosen = wizard().dialogs().pickFileToOpen(this, kSignatureFileFilters))
        controller_.signatureFileChosen(utf8(*chosen));
    refresh();
}

void RawRecoveryPage::openEditor() {
    // A null editor means the controller did not open one. Otherwise the modal dialog runs over
    // the editor controller, which this function owns and destroys once exec returns and the
    // dialog is gone.
    std::unique_ptr<app::SignatureEditorPage> editor = controller_.openSignatureEditor();
    if (editor) {
        SignatureEditorPage dialog(wizard().dialogs(), this, *editor);
        dialog.exec();
    }
    refresh();
}

void RawRecoveryPage::treeCheckChanged(QTreeWidgetItem* item) {
    // Changes that treeView_.sync makes while redrawing are ignored, so a redraw is never taken
    // for user clicks.
    if (treeView_.syncing()) return;
    const results::ItemId id = treeView_.idOf(item);
    if (!controller_.tree.contains(id)) return;
    checkClicked_ = true;
    // The tree decides what the click means; ancestors and descendants change with it.
    controller_.setChecked(id, !controller_.tree.item(id).checked);
    controller_.tree.selected = id;
    refresh();
}

void RawRecoveryPage::treeClicked(QTreeWidgetItem* item) {
    if (checkClicked_) {
        checkClicked_ = false;
        return;
    }
    // A click on an item's label, not its box, goes to the controller as a label click.
    controller_.labelClick(treeView_.idOf(item));
    refresh();
}

void RawRecoveryPage::back() {
    // The page leaves only when the controller agreed to go back; on refusal it stays as it is.
    if (controller_.back()) leaveToParent();
}

}  // namespace vdrec::gui
