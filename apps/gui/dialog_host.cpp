/*
 * Implements the DialogHost calls with real Qt dialogs. Message boxes are modal and captioned with
 * the application title. The file and folder pickers turn a cancelled dialog's empty result into
 * nullopt. Local help pages open in a window of their own that stays open beside the wizard.
 */
#include "dialog_host.h"

#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "platform/ui_sink.h"

namespace vdrec::gui {

// The title is converted with its explicit length, so the conversion does not depend on a
// terminator after the view.
QString applicationTitle() {
    return QString::fromUtf8(platform::kApplicationTitle.data(),
                             static_cast<qsizetype>(platform::kApplicationTitle.size()));
}

void WidgetDialogs::message(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Information, applicationTitle(), text, QMessageBox::Ok, parent);
    box.exec();
}

bool WidgetDialogs::question(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Question, applicationTitle(), text, QMessageBox::Yes | QMessageBox::No, parent);
    // No is the safe answer to every question the pages ask (close, stop, dump many files).
    box.setDefaultButton(QMessageBox::No);
    // Only the Yes button gives true; No, Escape and closing the box all give false.
    return box.exec() == QMessageBox::Yes;
}

std::optional<QString> WidgetDialogs::pickFolder(QWidget* parent, const QString& title) {
    const QString folder = QFileDialog::getExistingDirectory(parent, title);
    // An empty result means the dialog was cancelled, so callers never receive an empty path.
    if (folder.isEmpty()) return std::nullopt;
    return folder;
}

std::optional<QString> WidgetDialogs::pickFileToOpen(QWidget* parent, const QString& filters) {
    const QString file = QFileDialog::getOpenFileName(parent, applicationTitle(), QString(), filters);
    if (file.isEmpty()) return std::nullopt;
    return file;
}

std::optional<QString> WidgetDialogs::pickFileToSave(QWidget* parent, const QString& filters) {
    // The standard save dialog asks before an existing file is replaced; the call returns only
    // after that answer.
    const QString file = QFileDialog::getSaveFileName(parent, applicationTitle(), QString(), filters);
    if (file.isEmpty()) return std::nullopt;
    return file;
}

void WidgetDialogs::about(QWidget* parent, const QString& text) {
    QMessageBox::about(parent, applicationTitle(), text);
}

void WidgetDialogs::openUrl(const QUrl& url) { QDesktopServices::openUrl(url); }

void WidgetDialogs::showPage(QWidget* parent, const QUrl& url) {
    // Only a page on disk can be shown here; an online address is the browser's.
    if (!url.isLocalFile()) {
        openUrl(url);
        return;
    }
    // The window is owned by the parent and deletes itself when closed. It is shown with show, not
    // exec, so this call returns at once and the wizard stays usable.
    auto* window = new QDialog(parent);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(applicationTitle());
    auto* browser = new QTextBrowser(window);
    browser->setObjectName("helpBrowser");
    // Links inside the page that leave it are handed to the system's URL handler.
    browser->setOpenExternalLinks(true);
    browser->setSource(url);
    auto* close = new QDialogButtonBox(QDialogButtonBox::Close, window);
    // The Close button's rejected role closes the window, which then deletes it through
    // WA_DeleteOnClose.
    QObject::connect(close, &QDialogButtonBox::rejected, window, &QDialog::close);
    auto* layout = new QVBoxLayout(window);
    layout->addWidget(browser);
    layout->addWidget(close);
    window->resize(720, 560);
    window->show();
}

}  // namespace vdrec::gui
