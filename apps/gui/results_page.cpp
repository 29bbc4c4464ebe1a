/*
 * Builds the results window over an app::ResultsPage controller: a tree of what was found, a
 * filterable and sortable check list, a preview pane, run controls and Save. Each handler forwards
 * input to the controller and then calls afterInput, which makes refresh redraw tree and list from
 * the model. refresh redraws them only when the controller is not inert, so while a worker owns
 * the model the widgets are disabled and keep what they showed. List rows carry their model row
 * index under kRowRole, since the filter shows only some model rows. The controller reaches back
 * through the showSaveSummary callback set in the constructor.
 */
#include "results_page.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/pages/results_page.h"
#include "check_header.h"
#include "check_tree_view.h"
#include "dialog_host.h"
#include "platform/text_format.h"
#include "results/file_list.h"
#include "results/results_model.h"
#include "text.h"
#include "wizard.h"

namespace vdrec::gui {

namespace {

// Foreground of rows the model marks deletedStyle; other rows have the role cleared and take the
// palette's colour.
const QColor kDeletedColour(255, 0, 0);
// The list row of the model a widget row shows (the filter hides some).
constexpr int kRowRole = Qt::UserRole + 1;

// A size field in KB as bytes; empty or not a number: no bound.
std::optional<uint64_t> kilobytes(const QString& text) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || value < 0) return std::nullopt;
    return static_cast<uint64_t>(value * 1024.0);
}

// The day becomes text and then a key through results::timeSortKey, so the filter bounds are keys
// of that function. endOfDay picks the day's last minute, so a To date still takes in files
// modified during that day.
int64_t dayKey(const QDate& date, bool endOfDay) {
    const QString text = date.toString("MM/dd/yyyy") + (endOfDay ? "  11:59 PM" : "  00:00 AM");
    return results::timeSortKey(utf8(text));
}

}  // namespace

ResultsPage::ResultsPage(Wizard& wizard, PageWindow* parentPage, app::ResultsPage& controller)
    : PageWindow(wizard, parentPage, "results"), controller_(controller) {
    volumeData_ = new QLineEdit(this);
    volumeData_->setObjectName("volumeData");
    volumeData_->setReadOnly(true);
    volumeData_->setMaximumWidth(220);
    search_ = new QLineEdit(this);
    search_->setObjectName("search");
    search_->setMinimumWidth(240);
    searchButton_ = new QPushButton("Search", this);
    searchButton_->setObjectName("searchButton");
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel("Volume Data:", this));
    top->addWidget(volumeData_);
    top->addSpacing(24);
    top->addWidget(search_, 1);
    top->addWidget(searchButton_);
    top->addWidget(new QLabel("* Use \"|\" to find multiple file type ", this));

    tree_ = new QTreeWidget(this);
    tree_->setObjectName("tree");
    tree_->setHeaderHidden(true);
    tree_->setColumnCount(1);
    // Double click belongs to the controller (it fills the list or saves the file).
    tree_->setExpandsOnDoubleClick(false);
    tree_->setMinimumWidth(280);
    // treeView_ maps tree items to model ids and reports while it is syncing, which the tree
    // handlers below check first.
    treeView_.attach(tree_);

    list_ = new QTreeWidget(this);
    list_->setObjectName("list");
    // The custom header emits checkClicked and sortClicked, handled below; sorting is done by the
    // controller on the model, not by the widget.
    header_ = new CheckHeader(list_);
    list_->setHeader(header_);
    QStringList columns;
    for (const char* column : results::kListColumns) columns << column;
    list_->setHeaderLabels(columns);
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setAlternatingRowColors(true);
    header_->setStretchLastSection(true);
    header_->resizeSection(0, 240);
    for (int column = 1; column < 4; ++column) header_->resizeSection(column, 150);
    header_->resizeSection(4, 90);

    // The filter bar above the list: what it hides stays in the list (and in its ticks).
    filterState_ = new QComboBox(this);
    filterState_->setObjectName("filterState");
    filterState_->addItems({"All files", "Deleted only", "Live only"});
    filterName_ = new QLineEdit(this);
    filterName_->setObjectName("filterName");
    filterName_->setPlaceholderText("Name contains");
    filterMinSize_ = new QLineEdit(this);
    filterMinSize_->setObjectName("filterMinSize");
    filterMinSize_->setPlaceholderText("Min KB");
    filterMinSize_->setMaximumWidth(80);
    filterMaxSize_ = new QLineEdit(this);
    filterMaxSize_->setObjectName("filterMaxSize");
    filterMaxSize_->setPlaceholderText("Max KB");
    filterMaxSize_->setMaximumWidth(80);
    filterModified_ = new QCheckBox("Modified between", this);
    filterModified_->setObjectName("filterModified");
    modifiedFrom_ = new QDateEdit(QDate(2000, 1, 1), this);
    modifiedFrom_->setObjectName("modifiedFrom");
    // From starts at the first day of 2000 and To at today, so ticking the date box without
    // editing it keeps every file modified in that span.
    modifiedTo_ = new QDateEdit(QDate::currentDate(), this);
    modifiedTo_->setObjectName("modifiedTo");
    for (QDateEdit* date : {modifiedFrom_, modifiedTo_}) {
        date->setCalendarPopup(true);
        date->setDisplayFormat("yyyy-MM-dd");
    }
    filterCount_ = new QLabel(this);
    filterCount_->setObjectName("filterCount");
    auto* filters = new QHBoxLayout;
    filters->addWidget(new QLabel("Show:", this));
    filters->addWidget(filterState_);
    filters->addWidget(filterName_, 1);
    filters->addWidget(new QLabel("Size:", this));
    filters->addWidget(filterMinSize_);
    filters->addWidget(new QLabel("to", this));
    filters->addWidget(filterMaxSize_);
    filters->addWidget(filterModified_);
    filters->addWidget(modifiedFrom_);
    filters->addWidget(new QLabel("and", this));
    filters->addWidget(modifiedTo_);
    filters->addWidget(filterCount_);
    showSystem_ = new QCheckBox("Show system files", this);
    showSystem_->setObjectName("showSystemFiles");
    top->addWidget(showSystem_);
    filterName_->setMinimumWidth(160);
    for (QLineEdit* size : {filterMinSize_, filterMaxSize_}) size->setMinimumWidth(70);

    // The preview of the selected file, read from the image.
    previewName_ = new QLabel(this);
    previewName_->setObjectName("previewName");
    previewName_->setWordWrap(true);
    previewNote_ = new QLabel(this);
    previewNote_->setObjectName("previewNote");
    previewNote_->setWordWrap(true);
    previewNote_->setStyleSheet("color: #a05000");
    previewPicture_ = new QLabel(this);
    previewPicture_->setObjectName("previewPicture");
    previewPicture_->setAlignment(Qt::AlignCenter);
    previewPicture_->setMinimumSize(200, 200);
    previewText_ = new QPlainTextEdit(this);
    previewText_->setObjectName("previewText");
    previewText_->setReadOnly(true);
    previewText_->setLineWrapMode(QPlainTextEdit::NoWrap);
    previewStack_ = new QStackedWidget(this);
    previewStack_->setObjectName("preview");
    previewStack_->addWidget(previewText_);
    previewStack_->addWidget(previewPicture_);
    auto* previewPane = new QWidget(this);
    auto* previewLayout = new QVBoxLayout(previewPane);
    previewLayout->setContentsMargins(0, 0, 0, 0);
    previewLayout->addWidget(previewName_);
    previewLayout->addWidget(previewNote_);
    previewLayout->addWidget(previewStack_, 1);
    // An empty preview puts the prompt to select a file in place before any file is chosen.
    showPreview({});

    auto* splitter = new QSplitter(this);
    splitter->addWidget(tree_);
    splitter->addWidget(list_);
    splitter->addWidget(previewPane);
    splitter->setStretchFactor(0, 2);
    splitter->setStretchFactor(1, 5);
    splitter->setStretchFactor(2, 3);
    splitter->setChildrenCollapsible(false);

    const RunControls controls = runControls();
    pause_ = controls.pause;
    resume_ = controls.resume;
    stop_ = controls.stop;
    QHBoxLayout* run = controls.row;
    progressText_ = controls.text;
    tickedTotals_ = new QLabel(this);
    tickedTotals_->setObjectName("tickedTotals");

    back_ = namedButton("Back", "back");
    save_ = namedButton("Save", "save");
    auto* buttons = wizardButtons(back_, save_);
    buttons->insertWidget(1, tickedTotals_);

    statusLine()->setMinimumHeight(fontMetrics().height() + 4);
    detailLine()->setMinimumHeight(fontMetrics().height() + 4);
    auto* page = new QVBoxLayout(this);
    page->addLayout(top);
    page->addLayout(filters);
    page->addWidget(splitter, 1);
    page->addLayout(run);
    page->addWidget(statusLine());
    page->addWidget(detailLine());
    page->addLayout(buttons);
    // The controller reports a finished save through this callback, which opens the summary dialog
    // below.
    controller_.showSaveSummary = [this](const app::ResultsPage::SaveSummary& summary) { showSaveSummary(summary); };

    connect(search_, &QLineEdit::textEdited, this,
            [this](const QString& text) { controller_.searchText = utf8(text); });
    // Search refills the list in the controller, so afterInput is needed for the redraw.
    connect(searchButton_, &QPushButton::clicked, this, [this] {
        controller_.search();
        afterInput();
    });
    connect(pause_, &QPushButton::clicked, this, [this] { controller_.pause(), refresh(); });
    connect(resume_, &QPushButton::clicked, this, [this] { controller_.resume(), refresh(); });
    connect(stop_, &QPushButton::clicked, this, [this] { controller_.stop(), refresh(); });
    connect(save_, &QPushButton::clicked, this, [this] {
        controller_.save();
        afterInput();
    });
    connect(back_, &QPushButton::clicked, this, &ResultsPage::back);

    connect(tree_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) { treeCheckChanged(item); });
    connect(tree_, &QTreeWidget::itemPressed, this, [this] { checkClicked_ = false; });
    connect(tree_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) { treeClicked(item); });
    connect(tree_, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { treeExpanded(item); });
    connect(tree_, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) { treeCollapsed(item); });
    connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) { treeDoubleClicked(item); });
    connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) { treeCurrentChanged(item); });
    connect(list_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* row) { listCheckChanged(row); });
    connect(header_, &CheckHeader::checkClicked, this, &ResultsPage::headerClicked);
    // The controller reorders the model's rows and records the sort column; afterInput redraws the
    // list and syncList sets the header's indicator from the model.
    connect(header_, &CheckHeader::sortClicked, this, [this](int column) {
        controller_.sortList(static_cast<size_t>(column));
        afterInput();
    });
    connect(list_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* row) {
        // Only a row with a model index shows a preview; a null current item, as after the list is
        // cleared, changes nothing.
        if (const auto index = modelRow(row)) showPreview(controller_.previewRow(*index));
    });
    // Every filter input shares filterChanged, which builds the whole ListFilter from all the
    // widgets each time.
    connect(filterState_, &QComboBox::currentIndexChanged, this, &ResultsPage::filterChanged);
    for (QLineEdit* field : {filterName_, filterMinSize_, filterMaxSize_})
        connect(field, &QLineEdit::textChanged, this, &ResultsPage::filterChanged);
    connect(filterModified_, &QCheckBox::toggled, this, &ResultsPage::filterChanged);
    // The system-files choice goes to the controller, since it changes what the model holds, not
    // only what the list shows.
    connect(showSystem_, &QCheckBox::toggled, this, [this](bool show) {
        controller_.setShowSystemFiles(show);
        afterInput();
    });
    connect(modifiedFrom_, &QDateEdit::dateChanged, this, &ResultsPage::filterChanged);
    connect(modifiedTo_, &QDateEdit::dateChanged, this, &ResultsPage::filterChanged);
    // Right-click menus: the same commands wherever a file is shown.
    tree_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tree_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) { treeMenu(at); });
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) { listMenu(at); });
}

// An inert controller counts as active, so the page keeps pumping its worker until the model is
// given back.
bool ResultsPage::workerActive() const { return controller_.inert() || controller_.worker().running(); }

size_t ResultsPage::pumpWorker() { return controller_.pumpWorker(); }

bool ResultsPage::confirmClose() { return controller_.close(); }

void ResultsPage::enterPressed() {
    // The box's text is copied first, so enter acts on what is shown even if it was not typed.
    controller_.searchText = utf8(search_->text());
    controller_.enter();
    afterInput();
}

void ResultsPage::afterInput() {
    // Input may have changed the model (populated a folder, filled the list, started a job).
    wasInert_ = true;
    refresh();
}

void ResultsPage::refresh() {
    const auto& c = controller_;
    volumeData_->setText(qt(c.volumeData));
    if (search_->text() != qt(c.searchText)) search_->setText(qt(c.searchText));
    progressBar()->setVisible(c.progressVisible);
    pause_->setVisible(c.pauseVisible);
    resume_->setVisible(c.resumeVisible);
    stop_->setVisible(c.stopVisible);
    pause_->setEnabled(c.pauseEnabled());
    resume_->setEnabled(c.resumeEnabled());
    progressText_->setText(qt(c.progressText()));
    back_->setEnabled(c.backEnabled);
    const bool inert = controller_.inert();
    // The tree and list stay as drawn while a worker owns the model.
    tree_->setEnabled(!inert);
    list_->setEnabled(!inert);
    header_->setEnabled(!inert);
    save_->setEnabled(!inert);
    searchButton_->setEnabled(!inert);
    {
        // The blocker keeps setChecked from emitting toggled, which would call setShowSystemFiles
        // again.
        const QSignalBlocker block(showSystem_);
        showSystem_->setChecked(controller_.showSystemFiles());
        showSystem_->setEnabled(!inert);
    }
    // Tree and list are redrawn only when the controller stops being inert or after afterInput; a
    // refresh while idle leaves them as drawn.
    if (!inert && wasInert_) {
        if (results::ResultsModel* model = controller_.model()) {
            treeView_.sync(model->tree);
            syncList(*model);
            const results::SaveTotals ticked = controller_.tickedTotals();
            // The totals line stays empty while nothing is ticked.
            tickedTotals_->setText(ticked.files == 0 ? QString() : "Ticked: " + qt(results::totalsText(ticked)));
        }
    }
    // Remembered so that the first refresh after a worker ends redraws once.
    wasInert_ = inert;
    watchWorker(controller_.worker(), workerActive());
}

void ResultsPage::syncList(results::ResultsModel& model) {
    // Worked: a model of 10 rows with visible rows {2, 5, 7} gives three widget rows holding 2, 5
    // and 7 under kRowRole, and the count reads "3 of 10 files shown".
    const auto& rows = model.list.rows();
    const std::vector<size_t> visible = controller_.visibleRows();
    const QSignalBlocker block(list_);
    // Items are recreated only when the shown count changes; otherwise they are rewritten in
    // place.
    if (list_->topLevelItemCount() != static_cast<int>(visible.size())) {
        list_->clear();
        QList<QTreeWidgetItem*> fresh;
        for (size_t r = 0; r < visible.size(); ++r) fresh << new QTreeWidgetItem;
        list_->addTopLevelItems(fresh);
    }
    for (size_t shown = 0; shown < visible.size(); ++shown) {
        const size_t r = visible[shown];
        QTreeWidgetItem* row = list_->topLevelItem(static_cast<int>(shown));
        row->setData(0, kRowRole, static_cast<qulonglong>(r));
        for (int column = 0; column < 6; ++column) row->setText(column, qt(rows[r].texts[static_cast<size_t>(column)]));
        row->setTextAlignment(4, Qt::AlignRight | Qt::AlignVCenter);
        // Every row is user checkable, so a tick by the user reaches listCheckChanged; the blocker
        // above keeps setCheckState here from doing the same.
        row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        row->setCheckState(0, rows[r].checked ? Qt::Checked : Qt::Unchecked);
        const results::ItemId id = rows[r].treeItem;
        for (int column = 0; column < 6; ++column) {
            // Items are reused, so a row that showed a deleted file before must have its red
            // cleared when it now shows another.
            if (rows[r].deletedStyle)
                row->setForeground(column, kDeletedColour);
            else
                row->setData(column, Qt::ForegroundRole, QVariant());
        }
        // Rows with a tree item take its icon; a search hit has none, so its icon comes from the
        // file name.
        if (model.tree.contains(id))
            row->setIcon(0, treeView_.iconFor(model.tree.item(id)));
        else if (rows[r].entry != fs::kNoEntry)  // a search hit: its path ends in its name
            row->setIcon(0, treeView_.fileIconFor(QFileInfo(qt(rows[r].texts[0])).fileName()));
    }
    header_->setChecked(model.list.headerChecked());
    // The sort indicator is set only once the model has a sort column.
    if (const auto column = model.list.sortColumn()) {
        header_->setSortIndicatorShown(true);
        header_->setSortIndicator(static_cast<int>(*column),
                                  model.list.sortDescending() ? Qt::DescendingOrder : Qt::AscendingOrder);
    }
    // The count is empty when the filter hides nothing.
    const int hidden = static_cast<int>(rows.size() - visible.size());
    filterCount_->setText(hidden > 0 ? QString("%1 of %2 files shown").arg(visible.size()).arg(rows.size())
                                     : QString());
}

std::optional<size_t> ResultsPage::modelRow(const QTreeWidgetItem* row) const {
    // A null row, or one without an index under kRowRole so the conversion fails, gives no model
    // row.
    if (!row) return std::nullopt;
    bool ok = false;
    const qulonglong index = row->data(0, kRowRole).toULongLong(&ok);
    if (!ok) return std::nullopt;
    return static_cast<size_t>(index);
}

void ResultsPage::treeCheckChanged(QTreeWidgetItem* item) {
    // Changes made by treeView_.sync while redrawing are ignored, so a redraw is not taken for
    // user clicks.
    if (treeView_.syncing()) return;
    results::ResultsModel* model = controller_.model();
    const results::ItemId id = treeView_.idOf(item);
    if (!model || !model->tree.contains(id)) return;
    // Marks the click so that the itemClicked which follows is not also taken as a label click.
    checkClicked_ = true;
    // The model decides what the click means (it toggles its own flag) and the whole tree and
    // list are redrawn from it: ancestors, descendants and the rows showing them change too.
    controller_.treeCheckClick(id);
    afterInput();
}

void ResultsPage::treeClicked(QTreeWidgetItem* item) {
    if (checkClicked_) {
        checkClicked_ = false;
        return;
    }
    const results::ItemId id = treeView_.idOf(item);
    controller_.labelClick(id);
    // Only a label click on a File item shows a preview; folders leave the preview as it was.
    if (results::ResultsModel* model = controller_.model();
        model && model->tree.contains(id) && model->tree.item(id).icon == results::ItemIcon::File)
        showPreview(controller_.previewItem(id));
    afterInput();
}

void ResultsPage::filterChanged() {
    results::ListFilter& filter = controller_.listFilter;
    // The combo index is cast straight to ListFilter::State, so the combo's item order must match
    // that enum. An index of -1 becomes 0.
    filter.state = static_cast<results::ListFilter::State>(std::max(0, filterState_->currentIndex()));
    filter.nameContains = utf8(filterName_->text());
    filter.minBytes = kilobytes(filterMinSize_->text());
    filter.maxBytes = kilobytes(filterMaxSize_->text());
    // Both dates are cleared first, so unticking the box drops both bounds.
    filter.modifiedFrom = filter.modifiedTo = std::nullopt;
    if (filterModified_->isChecked()) {
        filter.modifiedFrom = dayKey(modifiedFrom_->date(), false);
        filter.modifiedTo = dayKey(modifiedTo_->date(), true);
    }
    // A filter change redraws only the list, without afterInput, so the tree is not redrawn.
    if (results::ResultsModel* model = controller_.model()) syncList(*model);
}

// Picks the text page or the picture page of the stack and sets the stack's kind property to
// picture, hex, text or message, naming what is shown.
void ResultsPage::showPreview(const results::FilePreview& preview) {
    previewName_->setText(preview.name.empty()
                              ? QString("Select a file to preview it.")
                              : qt(preview.name) + "  (" + qt(platform::formatSize(preview.size)) + ")");
    previewNote_->setText(qt(preview.note));
    previewNote_->setVisible(!preview.note.empty());
    // The page's font is set again each time, since an earlier hex preview left the fixed-width
    // font in place.
    previewText_->setFont(font());
    if (preview.kind == results::FilePreview::Kind::Picture) {
        QImage image;
        // A picture whose bytes do not decode falls through to a hex dump of its first
        // kPreviewHeadBytes bytes.
        if (image.loadFromData(preview.bytes.data(), static_cast<qsizetype>(preview.bytes.size()))) {
            previewPicture_->setPixmap(
                QPixmap::fromImage(image).scaled(480, 480, Qt::KeepAspectRatio, Qt::SmoothTransformation));
            previewStack_->setCurrentWidget(previewPicture_);
            previewKind_ = "picture";
            previewStack_->setProperty("kind", previewKind_);
            return;
        }
        // Its first bytes say picture, yet it does not decode: its bytes are shown as they are.
        previewNote_->setText(previewNote_->text() + (preview.note.empty() ? "" : " ") +
                              "It starts like a picture but cannot be shown as one.");
        previewNote_->setVisible(true);
        previewText_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        previewText_->setPlainText(qt(results::hexDump(preview.bytes, results::kPreviewHeadBytes)));
        previewKind_ = "hex";
    } else {
        if (preview.kind == results::FilePreview::Kind::Hex)
            previewText_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        previewText_->setPlainText(qt(preview.text));
        previewKind_ = preview.kind == results::FilePreview::Kind::Text  ? "text"
                       : preview.kind == results::FilePreview::Kind::Hex ? "hex"
                                                                         : "message";
    }
    previewStack_->setCurrentWidget(previewText_);
    previewStack_->setProperty("kind", previewKind_);
}

void ResultsPage::treeMenu(const QPoint& at) {
    QTreeWidgetItem* item = tree_->itemAt(at);
    results::ResultsModel* model = controller_.model();
    const results::ItemId id = treeView_.idOf(item);
    // A right click on empty space gives no item, whose id is not in the tree, so no menu opens.
    if (!model || !model->tree.contains(id)) return;
    QMenu menu(this);
    menu.addAction("Save to...", this, [this, id] {
        controller_.saveItem(id);
        afterInput();
    });
    if (model->tree.item(id).icon == results::ItemIcon::File)
        menu.addAction("Preview", this, [this, id] { showPreview(controller_.previewItem(id)); });
    menu.addAction("Copy path", this,
                   [this, id] { QGuiApplication::clipboard()->setText(qt(controller_.itemPath(id))); });
    // exec runs the menu modally; a chosen action runs before this returns.
    menu.exec(tree_->viewport()->mapToGlobal(at));
}

void ResultsPage::listMenu(const QPoint& at) {
    const auto row = modelRow(list_->itemAt(at));
    if (!row || !controller_.model()) return;
    const results::ListRow& shown = controller_.model()->list.rows()[*row];
    // A search hit has a file system entry but no tree item; only such rows offer Show in tree.
    const bool hit = shown.entry != fs::kNoEntry && shown.treeItem == results::kNoItem;
    QMenu menu(this);
    menu.addAction("Save to...", this, [this, row = *row] {
        controller_.saveRow(row);
        afterInput();
    });
    menu.addAction("Preview", this, [this, row = *row] { showPreview(controller_.previewRow(row)); });
    if (hit)
        menu.addAction("Show in tree", this, [this, row = *row] {
            controller_.showInTree(row);
            afterInput();
        });
    menu.addAction("Copy path", this,
                   [this, row = *row] { QGuiApplication::clipboard()->setText(qt(controller_.rowPath(row))); });
    menu.exec(list_->viewport()->mapToGlobal(at));
}

void ResultsPage::treeExpanded(QTreeWidgetItem* item) {
    // Expansions made by treeView_.sync while redrawing are ignored.
    if (treeView_.syncing()) return;
    // Populates the folder behind its placeholder before the new children are drawn.
    controller_.expand(treeView_.idOf(item));
    afterInput();
}

void ResultsPage::treeCollapsed(QTreeWidgetItem* item) {
    if (treeView_.syncing()) return;
    // A collapse is only recorded in the model; the widget has already collapsed, so no redraw is
    // needed.
    if (results::ResultsModel* model = controller_.model()) model->tree.setExpanded(treeView_.idOf(item), false);
}

void ResultsPage::treeDoubleClicked(QTreeWidgetItem* item) {
    // The controller decides what a double click does; afterInput then redraws whatever it
    // changed.
    controller_.doubleClick(treeView_.idOf(item));
    afterInput();
}

void ResultsPage::treeCurrentChanged(QTreeWidgetItem* item) {
    if (treeView_.syncing()) return;
    results::ResultsModel* model = controller_.model();
    const results::ItemId id = treeView_.idOf(item);
    // The selection is stored in the model only, without a redraw.
    if (model && model->tree.contains(id)) model->tree.selected = id;
}

void ResultsPage::listCheckChanged(QTreeWidgetItem* row) {
    const auto index = modelRow(row);
    // Rows without a model index are ignored; while syncList sets ticks its signals are blocked,
    // so only the user's ticks reach here.
    if (!index) return;
    controller_.listCheckClick(*index);
    afterInput();
}

void ResultsPage::headerClicked() {
    controller_.listHeaderClick();
    afterInput();
}

void ResultsPage::showSaveSummary(const app::ResultsPage::SaveSummary& summary) {
    // Not modal: the user may look at the tree while it is open.
    auto* dialog = new QDialog(this);
    dialog->setObjectName("saveSummary");
    // Each summary dialog deletes itself when closed, so several can be open at once without being
    // kept.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(applicationTitle());
    dialog->setMinimumWidth(480);
    const results::SaveReport& report = summary.report;
    auto* layout = new QVBoxLayout(dialog);
    auto* headline = new QLabel(qt(summary.headline), dialog);
    headline->setObjectName("headline");
    QFont bold = headline->font();
    bold.setBold(true);
    headline->setFont(bold);
    layout->addWidget(headline);
    // Worked: 10 files of which 2 were not written read as "8 of 10 files written whole".
    const uint64_t written = report.files - report.notWritten;
    auto* counts = new QLabel(QString("%1 of %2 files written whole, %3, into %4")
                                  .arg(written)
                                  .arg(report.files)
                                  .arg(qt(platform::formatSize(report.bytes)))
                                  .arg(qt(summary.folder)),
                              dialog);
    counts->setObjectName("counts");
    counts->setWordWrap(true);
    layout->addWidget(counts);
    // The message takes the singular or the plural wording by the count.
    if (report.noData != 0)
        layout->addWidget(new QLabel(
            qt(platform::format(report.noData == 1 ? "No data survives for %llu removed file; it was not written."
                                                   : "No data survives for %llu removed files; they were not written.",
                                static_cast<unsigned long long>(report.noData))),
            dialog));
    if (!report.shortFiles.empty()) {
        layout->addWidget(new QLabel("These files could not be written completely:", dialog));
        auto* names = new QListWidget(dialog);
        names->setObjectName("shortFiles");
        // At most kShortFilesNamed names are listed; any further ones are counted in a last "and N
        // more." line.
        const size_t shown = std::min(report.shortFiles.size(), results::kShortFilesNamed);
        for (size_t k = 0; k < shown; ++k) names->addItem(qt(report.shortFiles[k]));
        if (report.shortFiles.size() > shown)
            names->addItem(QString("and %1 more.").arg(report.shortFiles.size() - shown));
        layout->addWidget(names);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    if (!report.shortFiles.empty()) {
        // The list above names only the first few; this copies them all, one path a line.
        QPushButton* copy = buttons->addButton("Copy names of short files", QDialogButtonBox::ActionRole);
        copy->setObjectName("copyShortFiles");
        connect(copy, &QPushButton::clicked, dialog,
                [this] { QGuiApplication::clipboard()->setText(qt(controller_.shortFilesText())); });
    }
    QPushButton* open = buttons->addButton("Open folder", QDialogButtonBox::ActionRole);
    open->setObjectName("openFolder");
    const QUrl folder = QUrl::fromLocalFile(qt(summary.folder));
    // The folder URL is made once from the summary and captured by value, so the button still
    // works after the summary is gone.
    connect(open, &QPushButton::clicked, dialog, [this, folder] { wizard().dialogs().openUrl(folder); });
    // The Close button closes the dialog, which then deletes itself.
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
    layout->addWidget(buttons);
    dialog->show();
}

void ResultsPage::back() {
    // The page leaves only when the controller agreed to go back; on refusal it stays as it is.
    if (controller_.back()) leaveToParent();
}

}  // namespace vdrec::gui
