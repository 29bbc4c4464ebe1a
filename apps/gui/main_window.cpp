/*
 * Builds the wizard's only window: a row of numbered step labels divided by arrows, a sunken line,
 * and a stack holding every page shown so far. showPage adds a page to the stack the first time,
 * brings it forward, takes its title and marks its step. stepOf works out that step from the
 * page's name. Closing the window is handed to the current page.
 */
#include "main_window.h"

#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "dialog_host.h"
#include "page_window.h"

namespace vdrec::gui {

MainWindow::MainWindow() {
    setObjectName("mainWindow");
    setWindowTitle(applicationTitle());
    auto* header = new QWidget(this);
    header->setObjectName("stepHeader");
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(12, 8, 12, 8);
    const QStringList names = steps();
    for (int k = 0; k < names.size(); ++k) {
        if (k > 0) {
            // A greyed arrow goes before every label except the first.
            auto* arrow = new QLabel(QString::fromUtf8("\u203A"), header);
            arrow->setEnabled(false);
            row->addWidget(arrow);
        }
        // Steps are numbered from 1 in both the text and the object name, from "1. Image"/step1 to
        // "5. Results"/step5.
        auto* label = new QLabel(QString("%1. %2").arg(k + 1).arg(names[k]), header);
        label->setObjectName(QString("step%1").arg(k + 1));
        stepLabels_ << label;
        row->addWidget(label);
    }
    row->addStretch();
    pages_ = new QStackedWidget(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(header);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);
    layout->addWidget(pages_, 1);
    resize(1180, 720);
    // The window starts with step 0, Image, marked.
    showStep(0);
}

QStringList MainWindow::steps() { return {"Image", "Scan", "Volume", "Mode", "Results"}; }

// Names not listed, including the first page's "first", give step 0. For example, "anchor-search"
// gives 3, which is Mode.
int MainWindow::stepOf(const QString& pageName) {
    if (pageName == "mode") return 1;
    if (pageName == "volumes") return 2;
    if (pageName == "recovery-mode" || pageName == "anchor-search") return 3;
    if (pageName == "results" || pageName == "raw-recovery") return 4;
    return 0;
}

void MainWindow::showStep(int step) {
    step_ = step;
    for (int k = 0; k < stepLabels_.size(); ++k) {
        QLabel* label = stepLabels_[k];
        QFont font = label->font();
        // Only the current step is bold, and every step up to it stays enabled.
        font.setBold(k == step);
        label->setFont(font);
        // Steps ahead are greyed; the current one stands out.
        label->setEnabled(k <= step);
    }
}

void MainWindow::showPage(PageWindow* page) {
    // A page already in the stack is not added twice; going Back brings the kept parent page
    // forward again.
    if (pages_->indexOf(page) < 0) pages_->addWidget(page);
    pages_->setCurrentWidget(page);
    setWindowTitle(page->windowTitle());
    showStep(stepOf(page->pageName()));
}

// The result is null when the stack is empty or its current widget is not a PageWindow.
PageWindow* MainWindow::currentPage() const { return qobject_cast<PageWindow*>(pages_->currentWidget()); }

void MainWindow::closeEvent(QCloseEvent* event) {
    // The page decides (it asks the user first); it ends the application itself on Yes.
    event->ignore();
    // With no page shown, the close is simply refused.
    if (PageWindow* page = currentPage()) page->requestClose();
}

}  // namespace vdrec::gui
