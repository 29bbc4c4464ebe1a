/*
 * Maps the help and product pages to a local file when one is found in a known folder, and to the
 * online address otherwise. It also builds the Help button, whose menu shows those pages or the
 * about box through the DialogHost given.
 */
#include "help_pages.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QPushButton>

#include "app/app_info.h"
#include "dialog_host.h"

namespace vdrec::gui {

namespace {

// Beside the program in the build tree (build/vdrec-gui, docs/help), in an installed tree, or in
// the source tree the program was built from.
QUrl shippedPage(const QString& name, std::string_view online) {
    const QString here = QCoreApplication::applicationDirPath();
    // The folders are tried in order: the environment override, then the build tree, the installed
    // tree and the source tree compiled in. The first folder holding the file wins.
    const QString candidates[] = {qEnvironmentVariable("VDREC_HELP_DIR"), here + "/../docs/help",
                                  here + "/../share/vdrec/help", QStringLiteral(VDREC_SOURCE_HELP_DIR)};
    for (const QString& folder : candidates) {
        // An empty entry, such as an unset environment variable, is skipped rather than read as
        // the current folder.
        if (folder.isEmpty()) continue;
        const QFileInfo page(QDir(folder).filePath(name));
        // The canonical path resolves the "/../" steps, so the URL names the file directly.
        if (page.isFile()) return QUrl::fromLocalFile(page.canonicalFilePath());
    }
    // The online address is not a local file, so showPage passes it on to openUrl.
    return QUrl(QString::fromUtf8(online.data(), static_cast<qsizetype>(online.size())));
}

}  // namespace

QUrl helpPageUrl() { return shippedPage("help.html", app::kOnlineHelpPage); }
QUrl productPageUrl() { return shippedPage("index.html", app::kProductWebPage); }

QString aboutText() {
    return QStringLiteral("<b>%1</b><br>Version %2<br><br>Recovers files from virtual hard-disk images.")
        .arg(applicationTitle(), QStringLiteral(VDREC_VERSION));
}

QPushButton* makeHelpButton(QWidget* parent, DialogHost& dialogs) {
    auto* button = new QPushButton("Help", parent);
    button->setObjectName("help");
    auto* menu = new QMenu(button);
    // The lambdas hold dialogs by reference, so the DialogHost must outlive the button. Using
    // parent as the context ends the actions' connections when the page is destroyed.
    menu->addAction("Help", parent, [&dialogs, parent] { dialogs.showPage(parent, helpPageUrl()); });
    menu->addAction("Software Homepage", parent, [&dialogs, parent] { dialogs.showPage(parent, productPageUrl()); });
    menu->addAction("About", parent, [&dialogs, parent] { dialogs.about(parent, aboutText()); });
    button->setMenu(menu);
    return button;
}

}  // namespace vdrec::gui
