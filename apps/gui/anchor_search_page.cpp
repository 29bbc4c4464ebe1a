/*
 * Shows the anchor-search controller's state in Qt widgets and sends each user action back to it.
 * Every combo choice and run button calls the controller and then refresh. refresh copies the
 * controller's texts, lists, selections and visibility flags into the widgets, and tells the base
 * page whether to keep polling the worker. Next detaches the status sink before asking the
 * controller for a results controller, and restores the sink if none comes back. Back leaves for
 * the parent page only when the controller agrees.
 */
#include "anchor_search_page.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "app/pages/anchor_search_page.h"
#include "results_page.h"
#include "text.h"
#include "wizard.h"

namespace vdrec::gui {

namespace {

// Refills a combo from the controller's list only when the texts differ, so an unchanged list is
// left as it is on every refresh. The blocker silences the signals that clear, addItem and
// setCurrentIndex raise for the whole call.
void fillItems(QComboBox* box, const std::vector<std::string>& items, int selection) {
    const QSignalBlocker block(box);
    bool same = box->count() == static_cast<int>(items.size());
    // The comparison stops at the first differing text, or at once when the counts differ, for
    // example 2 items shown against 3 offered.
    for (int k = 0; same && k < box->count(); ++k) same = box->itemText(k) == qt(items[static_cast<size_t>(k)]);
    if (!same) {
        box->clear();
        for (const auto& item : items) box->addItem(qt(item));
    }
    // A selection at or past the end, for example 5 with 3 items, leaves the combo with no current
    // item (-1).
    box->setCurrentIndex(selection < box->count() ? selection : -1);
}

}  // namespace

AnchorSearchPage::AnchorSearchPage(Wizard& wizard, PageWindow* parentPage, app::AnchorSearchPage& controller)
    : PageWindow(wizard, parentPage, "anchor-search"), controller_(controller) {
    heading_ = new QLabel(this);
    QFont bold = heading_->font();
    bold.setBold(true);
    // The heading is 1.2 times the default size, so a 10-point font becomes 12 points.
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    heading_->setFont(bold);

    auto* input = new QGroupBox("Advanced Input:", this);
    anchorLabel_ = new QLabel(input);
    anchors_ = new QComboBox(input);
    anchors_->setObjectName("anchors");
    clusterLabel_ = new QLabel("Sector Per Cluster :", input);
    clusters_ = new QComboBox(input);
    clusters_->setObjectName("clusterSizes");
    heapLabel_ = new QLabel("Heap Offset :", input);
    heap_ = new QComboBox(input);
    heap_->setObjectName("heapOffsets");
    for (QComboBox* box : {anchors_, clusters_, heap_}) box->setMinimumWidth(220);
    auto* form = new QFormLayout(input);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->addRow(anchorLabel_, anchors_);
    form->addRow(clusterLabel_, clusters_);
    form->addRow(heapLabel_, heap_);

    // The shared run row holds the progress bar, its text and the Pause, Resume and Stop buttons.
    // The page keeps the pointers so refresh can show or hide them.
    const RunControls controls = runControls();
    progressText_ = controls.text;
    pause_ = controls.pause;
    resume_ = controls.resume;
    stop_ = controls.stop;
    QHBoxLayout* run = controls.row;

    back_ = namedButton("Back", "back");
    next_ = namedButton("Next", "next");
    auto* buttons = wizardButtons(back_, next_);

    auto* page = new QVBoxLayout(this);
    page->addWidget(heading_);
    page->addWidget(input);
    page->addLayout(run);
    page->addWidget(statusLine());
    page->addStretch();
    page->addLayout(buttons);

    // Each handler first updates the controller and then refreshes, through the comma operator, so
    // the widgets show the controller's answer to the choice.
    connect(anchors_, &QComboBox::activated, this, [this](int index) { controller_.selectAnchor(index), refresh(); });
    connect(clusters_, &QComboBox::activated, this,
            [this](int index) { controller_.selectClusterSize(index), refresh(); });
    connect(heap_, &QComboBox::activated, this, [this](int index) { controller_.selectHeap(index), refresh(); });
    connect(pause_, &QPushButton::clicked, this, [this] { controller_.pause(), refresh(); });
    connect(resume_, &QPushButton::clicked, this, [this] { controller_.resume(), refresh(); });
    connect(stop_, &QPushButton::clicked, this, [this] { controller_.stop(), refresh(); });
    connect(back_, &QPushButton::clicked, this, &AnchorSearchPage::back);
    connect(next_, &QPushButton::clicked, this, &AnchorSearchPage::next);
}

// Every widget is derived from the controller on each call; no state is kept in the widgets
// themselves beyond what is copied here.
void AnchorSearchPage::refresh() {
    const auto& c = controller_;
    heading_->setText(qt(c.title));
    anchorLabel_->setText(qt(c.anchorLabel));
    fillItems(anchors_, c.anchorItems, c.anchorSelection);
    fillItems(clusters_, c.clusterItems, c.clusterSelection);
    fillItems(heap_, c.heapItems, c.heapSelection);
    clusterLabel_->setVisible(c.clusterVisible);
    clusters_->setVisible(c.clusterVisible);
    heapLabel_->setVisible(c.heapVisible);
    heap_->setVisible(c.heapVisible);
    progressBar()->setVisible(c.progressVisible);
    progressText_->setText(qt(c.progressText()));
    pause_->setVisible(c.pauseVisible);
    resume_->setVisible(c.resumeVisible);
    stop_->setVisible(c.stopVisible);
    next_->setEnabled(c.nextEnabled);
    back_->setEnabled(c.backEnabled);
    // This must come last, after the flags are applied. While the page is busy the base page polls
    // the worker; once it is idle, it registers a wake-up callback instead.
    watchWorker(controller_.worker(), workerActive());
}

// The page counts as active while the controller says it is searching or the worker still runs, so
// polling goes on until both are over.
bool AnchorSearchPage::workerActive() const { return controller_.searching || controller_.worker().running(); }

// Applies the worker's pending page calls through the controller; the base page refreshes
// afterwards.
size_t AnchorSearchPage::pumpWorker() { return controller_.pumpWorker(); }

// Closing is the controller's decision; true lets the wizard end the application.
bool AnchorSearchPage::confirmClose() { return controller_.close(); }

// beginNext detaches the status sink and returns the earlier attachment. When the controller
// yields a results controller, the child page presents itself and attaches the sink; otherwise
// cancelNext puts the earlier attachment back and refreshes.
void AnchorSearchPage::next() {
    const auto previous = beginNext();
    if (app::ResultsPage* results = controller_.next()) {
        openChild(std::make_unique<ResultsPage>(wizard(), this, *results));
        return;
    }
    cancelNext(previous);
}

// The controller may refuse Back, for example while it is busy; then the page stays.
void AnchorSearchPage::back() {
    if (controller_.back()) leaveToParent();
}

}  // namespace vdrec::gui
