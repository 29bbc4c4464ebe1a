/*
 * Runs the wizard through its pages without a user and saves numbered PNG grabs of each page into
 * the given folder. Named widgets are clicked through findChild, each step waits in settle until
 * the page's worker is done, and TourDialogs answers every dialog the pages raise. The result is 0
 * on success, 2 when the folder cannot be made, 3 when the wizard does not start, and 4 to 12 for
 * the step that failed.
 */
#include "screenshot_tour.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <cstdio>

#include "dialog_host.h"
#include "image_page.h"
#include "main_window.h"
#include "page_window.h"
#include "wizard.h"

namespace vdrec::gui {

namespace {

// Every dialog answered without a user: messages are logged, questions get Yes, pickers the
// tour's image or nothing.
class TourDialogs final : public DialogHost {
public:
    // The folder picker returns the tour's temporary save folder, the open picker returns the
    // tour's image, and the save picker always cancels.
    TourDialogs(QString image, QString folder) : image_(std::move(image)), folder_(std::move(folder)) {}
    void message(QWidget*, const QString& text) override { std::fprintf(stderr, "message: %s\n", qPrintable(text)); }
    bool question(QWidget*, const QString& text) override {
        std::fprintf(stderr, "question (Yes): %s\n", qPrintable(text));
        return true;
    }
    std::optional<QString> pickFolder(QWidget*, const QString&) override { return folder_; }
    std::optional<QString> pickFileToOpen(QWidget*, const QString&) override { return image_; }
    std::optional<QString> pickFileToSave(QWidget*, const QString&) override { return std::nullopt; }
    void about(QWidget*, const QString&) override {}
    void openUrl(const QUrl&) override {}
    void showPage(QWidget*, const QUrl&) override {}

private:
    QString image_;
    QString folder_;
};

// Waits at most 120 seconds while the page's worker runs, processing events in 20 ms slices, then
// runs ten short passes so that queued events and repaints reach the window; a null page skips the
// wait.
void settle(PageWindow* page) {
    const QDeadlineTimer deadline(120000);
    while (page && page->workerActive() && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    for (int k = 0; k < 10; ++k) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

template <typename T>
bool click(PageWindow* page, const char* name) {
    auto* widget = page ? page->findChild<T*>(name) : nullptr;
    if (!widget) {
        std::fprintf(stderr, "tour: no %s on page %s\n", name, page ? qPrintable(page->pageName()) : "(none)");
        return false;
    }
    widget->click();
    return true;
}

}  // namespace

int runScreenshotTour(const QString& folder, const QString& image) {
    // The tour's save goes to a folder of its own, removed at the end.
    QTemporaryDir saved;
    TourDialogs dialogs(image, saved.path());
    Wizard wizard(dialogs, {});
    if (!QDir().mkpath(folder)) return 2;
    // The lock file lives in the system temporary folder; a failed start ends the tour with 3.
    if (!wizard.start(QDir::temp().filePath("vdrec-screenshot-tour.lock").toStdString())) return 3;

    int shot = 0;
    // Each grab settles first; the counter prefix keeps files in tour order, e.g. the first shot
    // of a page is "1-<pageName>.png".
    const auto grab = [&]() -> bool {
        PageWindow* page = wizard.currentWindow();
        settle(page);
        if (!page) return false;
        const QString file = QDir(folder).filePath(QString("%1-%2.png").arg(++shot).arg(page->pageName()));
        std::fprintf(stderr, "tour: %s\n", qPrintable(file));
        // The whole window: the step header belongs in the picture.
        return wizard.mainWindow().grab().save(file);
    };
    // The current window is read again at each use because clicks replace it.
    const auto current = [&] { return wizard.currentWindow(); };

    if (!click<QPushButton>(current(), "browse") || !grab()) return 4;
    if (!click<QPushButton>(current(), "next") || !grab()) return 5;
    if (!click<QPushButton>(current(), "next")) return 6;
    settle(current());
    // The first row of the volumes table becomes current only when the table exists and has rows.
    if (auto* volumes = current()->findChild<QTableWidget*>("volumes"); volumes && volumes->rowCount() > 0)
        volumes->setCurrentCell(0, 0);
    if (!grab()) return 6;
    if (!click<QPushButton>(current(), "next") || !grab()) return 7;
    // The anchor search, then back to a standard scan for the results.
    if (!click<QRadioButton>(current(), "advanced") || !click<QPushButton>(current(), "next") || !grab()) return 8;
    if (!click<QPushButton>(current(), "back")) return 9;
    settle(current());
    if (!click<QRadioButton>(current(), "standard") || !click<QPushButton>(current(), "next")) return 9;
    settle(current());
    if (auto* tree = current()->findChild<QTreeWidget*>("tree"); tree && tree->topLevelItemCount() > 0) {
        QTreeWidgetItem* root = tree->topLevelItem(0);
        // The first folder with something in it, a user folder before the volume's own.
        int chosen = -1;
        // Trace with non-empty children "$Extend" then "Users": k=0 sets chosen to 0 but does not
        // stop, k=1 sets chosen to 1 and stops. With only '$' folders the first non-empty one
        // stays chosen; with no non-empty child chosen stays -1.
        for (int k = 0; k < root->childCount(); ++k) {
            if (root->child(k)->childCount() == 0) continue;
            if (chosen < 0 || !root->child(k)->text(0).startsWith('$')) chosen = k;
            if (!root->child(k)->text(0).startsWith('$')) break;
        }
        // The body runs at most once, since k becomes -1 after it, and not at all when chosen is
        // -1.
        for (int k = chosen; k >= 0; k = -1) {
            // A folder: expanded, and its files listed, as a user would look into it.
            QTreeWidgetItem* folderItem = root->child(k);
            folderItem->setExpanded(true);
            settle(current());
            // The tree, root and item pointers are fetched again after settling, as the page may
            // have replaced them while it ran.
            tree = current()->findChild<QTreeWidget*>("tree");
            root = tree->topLevelItem(0);
            folderItem = root->child(k);
            // Emitting itemClicked runs the page's click handler as a mouse click on the folder
            // would.
            emit tree->itemClicked(folderItem, 0);
        }
    }
    if (!grab()) return 10;

    // A picture in the preview pane, and the same folder ticked and saved: the summary.
    PageWindow* results = current();
    auto* tree = results->findChild<QTreeWidget*>("tree");
    QTreeWidgetItem* pictures = nullptr;
    // Looks for a top-level child named "Pictures"; without one the tour ends with 11.
    for (int k = 0; tree && tree->topLevelItemCount() > 0 && k < tree->topLevelItem(0)->childCount(); ++k)
        if (tree->topLevelItem(0)->child(k)->text(0) == "Pictures") pictures = tree->topLevelItem(0)->child(k);
    if (!pictures) return 11;
    emit tree->itemClicked(pictures, 0);
    settle(results);
    auto* list = results->findChild<QTreeWidget*>("list");
    for (int r = 0; list && r < list->topLevelItemCount(); ++r)
        if (list->topLevelItem(r)->text(0).endsWith(".png")) list->setCurrentItem(list->topLevelItem(r));
    if (!grab()) return 11;
    // Fetched again after the grab, for the same reason as above.
    tree = results->findChild<QTreeWidget*>("tree");
    for (int k = 0; k < tree->topLevelItem(0)->childCount(); ++k)
        if (tree->topLevelItem(0)->child(k)->text(0) == "Pictures")
            tree->topLevelItem(0)->child(k)->setCheckState(0, Qt::Checked);
    if (!click<QPushButton>(results, "save")) return 12;
    settle(results);
    // The summary dialog is found by its object name and grabbed alone rather than the main
    // window; the shared counter keeps its file last in order.
    auto* summary = results->findChild<QDialog*>("saveSummary");
    if (!summary) return 12;
    const QString file = QDir(folder).filePath(QString("%1-save-summary.png").arg(++shot));
    std::fprintf(stderr, "tour: %s\n", qPrintable(file));
    if (!summary->grab().save(file)) return 12;
    return 0;
}

}  // namespace vdrec::gui
