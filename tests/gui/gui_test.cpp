// The desktop wizard driven through its real windows on the offscreen platform: every dialog is
// answered by a script, every other input is a click or a key on the widgets.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>
#include <set>

#include "dialog_host.h"
#include "image_page.h"
#include "main_window.h"
#include "page_window.h"
#include "support/test_support.h"
#include "wizard.h"

namespace vdrec::gui {
namespace {

// A DialogHost that shows nothing. Each call is recorded in a public field and answered from a
// field the test sets beforehand, so a test can script the answers and then check what the wizard
// asked or said.
class ScriptedDialogs final : public DialogHost {
public:
    void message(QWidget*, const QString& text) override { messages.push_back(text.toStdString()); }
    // Each question is answered with whatever answerYes holds when it is asked. Tests flip
    // answerYes between steps to pick Yes or No for the next close or save.
    bool question(QWidget*, const QString& text) override {
        questions.push_back(text.toStdString());
        return answerYes;
    }
    // Returns whatever folder holds; it stays unset until a test assigns it.
    std::optional<QString> pickFolder(QWidget*, const QString& title) override {
        folderTitles.push_back(title.toStdString());
        return folder;
    }
    // Only the latest filter string is kept, so a test sees the filters of the last Browse.
    std::optional<QString> pickFileToOpen(QWidget*, const QString& filters) override {
        imageFilters = filters.toStdString();
        return image;
    }
    std::optional<QString> pickFileToSave(QWidget*, const QString&) override { return saveAs; }
    void about(QWidget*, const QString& text) override { aboutTexts.push_back(text.toStdString()); }
    // Links opened outside the program and pages shown in its own window go to separate lists, so
    // a test can tell which way a page was opened.
    void openUrl(const QUrl& url) override { opened.push_back(url); }
    void showPage(QWidget*, const QUrl& url) override { shown.push_back(url); }

    bool answerYes = true;
    std::optional<QString> folder, image, saveAs;
    std::vector<std::string> messages, questions, folderTitles, aboutTexts;
    std::string imageFilters;
    std::vector<QUrl> opened, shown;
};

// Exact whole-string match, not a substring search.
bool contains(const std::vector<std::string>& texts, std::string_view text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Runs the event loop until the page the user sees has no worker running.
PageWindow* settled(Wizard& wizard) {
    // The 60-second deadline ends the wait if a worker never stops, so the test fails on its next
    // check instead of hanging. The wait loops while the current page's worker is active,
    // processing events for up to 20 ms per round.
    const QDeadlineTimer deadline(60000);
    while (wizard.currentWindow() && wizard.currentWindow()->workerActive() && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    // One more pass delivers events the finished worker posted, such as messages and page changes,
    // before the caller looks.
    QApplication::processEvents();
    return wizard.currentWindow();
}

template <typename T>
T* control(PageWindow* page, const char* name) {
    // Looks the widget up by object name. A missing one fails the test without stopping it and
    // yields null, so each caller must check before use, as click does.
    T* widget = page ? page->findChild<T*>(name) : nullptr;
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

// QAbstractButton covers push buttons, radio buttons and check boxes alike, so one helper clicks
// all of them.
void click(PageWindow* page, const char* name) {
    if (auto* button = control<QAbstractButton>(page, name)) button->click();
}

// Returns the first direct child whose first-column text equals name. A null parent, or no match,
// gives null.
QTreeWidgetItem* childNamed(QTreeWidgetItem* parent, const QString& name) {
    for (int k = 0; parent && k < parent->childCount(); ++k)
        if (parent->child(k)->text(0) == name) return parent->child(k);
    return nullptr;
}

std::string sha256(const std::string& path) {
    QFile file(QString::fromStdString(path));
    // Returns "missing " plus the path instead of a hash, so a file that was never written fails
    // the comparison and shows its path in the message.
    if (!file.open(QIODevice::ReadOnly)) return "missing " + path;
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex().toStdString();
}

// dir and dialogs are declared before wizard so both exist when it is constructed. quits counts
// the calls to the callback handed to the wizard.
struct Running {
    test::TempDir dir;
    ScriptedDialogs dialogs;
    int quits = 0;
    Wizard wizard{dialogs, [this] { ++quits; }};
};

TEST(Wizard, RecoversAFolderFromAnNtfsVolumeThroughEveryPage) {
    Running app;
    // A raw disk image under its own name opens as "Fixed Disk".
    const std::string image = app.dir.file("ntfs-main.img");
    // QFile::link makes a symbolic link, so the fixture opens under a name the test picks inside
    // its temporary folder.
    ASSERT_TRUE(QFile::link(QString::fromStdString(test::fixture("ntfs-main.img")), QString::fromStdString(image)));
    app.dialogs.image = QString::fromStdString(image);
    // start takes the lock file's path. A second start on the same path is refused, as the last
    // test checks.
    ASSERT_TRUE(app.wizard.start(app.dir.file("app.lock")));

    PageWindow* first = app.wizard.currentWindow();
    ASSERT_EQ(first, app.wizard.firstWindow());
    EXPECT_EQ(first->windowTitle(), "Virtual Disk Recovery");
    // Next stays disabled until an image has been chosen.
    EXPECT_FALSE(control<QPushButton>(first, "next")->isEnabled());
    click(first, "fixedDisk");
    click(first, "browse");
    // Browse hands this filter string to pickFileToOpen, and the scripted answer becomes the path
    // field's text.
    EXPECT_EQ(
        app.dialogs.imageFilters,
        "Raw Disk Images (*.img *.raw *.dd *.bin *.iso *.vhd);;Split Raw Images (*.001 *.000 *.aa);;All Files (*)");
    EXPECT_EQ(control<QLineEdit>(first, "path")->text().toStdString(), image);
    EXPECT_EQ(control<QLineEdit>(first, "diskSize")->text(), "12");
    click(first, "next");

    PageWindow* modes = settled(app.wizard);
    ASSERT_EQ(modes->pageName(), "mode");
    // Once the mode page shows, the first page is hidden.
    EXPECT_FALSE(first->isVisible());
    EXPECT_EQ(control<QLabel>(modes, "status")->text(), "Choose any one of the mode and Click Next....");
    click(modes, "advanceScan");
    click(modes, "next");

    // The signature scan runs on the volume page's worker and finds the bare volume at sector 0.
    PageWindow* volumes = settled(app.wizard);
    ASSERT_EQ(volumes->pageName(), "volumes");
    EXPECT_TRUE(contains(app.dialogs.messages, "populated partitions...."))
        << testing::PrintToString(app.dialogs.messages);
    EXPECT_EQ(control<QLabel>(volumes, "status")->text(), "Select volume and click next button...");
    auto* table = control<QTableWidget>(volumes, "volumes");
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(table->item(0, 1)->text(), "NTFS");
    EXPECT_EQ(table->item(0, 3)->text(), "0");
    // Clicking the centre of the first cell selects row 0 the way a user would, which also fills
    // selectedVolume.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualItemRect(table->item(0, 0)).center());
    EXPECT_EQ(control<QLabel>(volumes, "selectedVolume")->text(), "0");
    click(volumes, "next");

    PageWindow* recovery = settled(app.wizard);
    ASSERT_EQ(recovery->pageName(), "recovery-mode");
    EXPECT_TRUE(control<QRadioButton>(recovery, "standard")->isChecked());
    click(recovery, "next");

    PageWindow* results = settled(app.wizard);
    ASSERT_EQ(results->pageName(), "results");
    EXPECT_TRUE(contains(app.dialogs.messages, "Scanning processing done.Select save button to save the data."));
    auto* tree = control<QTreeWidget>(results, "tree");
    auto* list = control<QTreeWidget>(results, "list");
    EXPECT_TRUE(tree->isEnabled());
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* root = tree->topLevelItem(0);
    EXPECT_EQ(root->text(0), "ROOT");
    QTreeWidgetItem* docs = childNamed(root, "Docs");
    ASSERT_NE(docs, nullptr);
    // Lazy: the folder holds only its placeholder until it is expanded.
    ASSERT_EQ(docs->childCount(), 1);
    EXPECT_EQ(docs->child(0)->text(0), "..DUMY..");

    // Clicking the folder fills the list with its five entries.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(docs).center());
    ASSERT_EQ(list->topLevelItemCount(), 5);
    // Deleted files are drawn in red, beside the live report.txt.
    std::multiset<QString> red, black;
    // Rows are sorted by text colour: pure red marks a deleted entry, anything else counts as
    // live.
    for (int r = 0; r < list->topLevelItemCount(); ++r) {
        QTreeWidgetItem* row = list->topLevelItem(r);
        (row->foreground(0).color() == QColor(255, 0, 0) ? red : black).insert(row->text(0));
    }
    // Multisets keep duplicates, so report.txt must appear once deleted and once live.
    EXPECT_EQ(red, (std::multiset<QString>{"report.txt", "notes.txt", "draft.txt"}));
    EXPECT_EQ(black, (std::multiset<QString>{"report.txt", "Résumé – final version.txt"}));

    // Selecting a row previews it, read from the image.
    const auto preview = [&](const QString& name) {
        for (int r = 0; r < list->topLevelItemCount(); ++r)
            if (list->topLevelItem(r)->text(0) == name) list->setCurrentItem(list->topLevelItem(r));
        return control<QWidget>(results, "preview")->property("kind").toString();
    };
    EXPECT_EQ(preview("Résumé – final version.txt"), "text");
    EXPECT_TRUE(control<QPlainTextEdit>(results, "previewText")->toPlainText().startsWith("Résumé – final version"));

    // Checking the folder checks what is below it and leaves its parent partly checked.
    docs = childNamed(tree->topLevelItem(0), "Docs");
    docs->setExpanded(true);
    docs = childNamed(tree->topLevelItem(0), "Docs");
    ASSERT_NE(childNamed(docs, "Reports"), nullptr);
    EXPECT_EQ(childNamed(docs, "..DUMY.."), nullptr);
    // Checking propagates down to every child and up as a partial state, so the root ends
    // PartiallyChecked.
    docs->setCheckState(0, Qt::Checked);
    EXPECT_EQ(docs->checkState(0), Qt::Checked);
    EXPECT_EQ(childNamed(docs, "Reports")->checkState(0), Qt::Checked);
    EXPECT_EQ(tree->topLevelItem(0)->checkState(0), Qt::PartiallyChecked);

    // Save writes what is ticked, below its folders from the volume's top, and ends in a summary.
    test::TempDir out;
    app.dialogs.folder = QString::fromStdString(out.path());
    // Clicking the checked folder again refreshes tickedTotals, which must count 10 files.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(docs).center());
    EXPECT_TRUE(control<QLabel>(results, "tickedTotals")->text().startsWith("Ticked: 10 files, "));
    click(results, "save");
    // Save asks first. answerYes is still true, so the save proceeds.
    ASSERT_FALSE(app.dialogs.questions.empty());
    // rfind with position 0 can only match at index 0, so this is a prefix test.
    EXPECT_EQ(app.dialogs.questions.back().rfind("Save 10 files, ", 0), 0u) << app.dialogs.questions.back();
    // The summary dialog is a child of the results page, so its labels are found through the same
    // recursive lookup.
    auto* summary = results->findChild<QDialog*>("saveSummary");
    ASSERT_NE(summary, nullptr);
    EXPECT_EQ(control<QLabel>(results, "headline")->text(), "work done");
    EXPECT_TRUE(control<QLabel>(results, "counts")->text().startsWith("10 of 10 files written whole, "));
    click(results, "openFolder");
    ASSERT_FALSE(app.dialogs.opened.empty());
    EXPECT_EQ(app.dialogs.opened.back(), QUrl::fromLocalFile(QString::fromStdString(out.path())));
    summary->close();
    // The live and the deleted report.txt both saved, under two names.
    EXPECT_EQ((std::set<std::string>{sha256(out.file("Docs/report.txt")), sha256(out.file("Docs/report (1).txt"))}),
              (std::set<std::string>{"2b4a1694fd8e23b9f87fe8e76a8f1f63b2cce39b28cda4b44cf04c13d3d2ee12",
                                     "f69216c0455388bd292f26c425e44e8c1971d9c033a7872993e8b2f3a25cbc01"}));
    EXPECT_EQ(sha256(out.file("Docs/Old/2019.txt")),
              "238a0f7d35e3567276e236207a4d185ccbe11986d4fd78462a0deea18d26b030");
    EXPECT_EQ(sha256(out.file("Docs/Reports/2024/q1-summary.txt")),
              "6b26d6c4c28734c3f3e8a870c4ac81192e0038040150e58fe2d70c5bff3b5a1b");
    EXPECT_EQ(sha256(out.file("Docs/Reports/index.txt")),
              "5d734b9ebd7e1e46f3b6a8d70186792969b6cee7761df5b8e39cab8d1f291ea4");
    EXPECT_EQ(sha256(out.file("Docs/Résumé – final version.txt")),
              "1cd01903a662a81dc1b3d196d79767374636d274576ca3f2dc7eb6fffc6b9b49");

    // Search hits keep the list's deleted style and file icons.
    QTest::keyClicks(control<QLineEdit>(results, "search"), "report");
    click(results, "searchButton");
    ASSERT_EQ(settled(app.wizard), results);
    EXPECT_EQ(app.dialogs.messages.back(), "Searching Finished");
    std::multiset<QString> redHits, blackHits;
    for (int r = 0; r < list->topLevelItemCount(); ++r) {
        QTreeWidgetItem* row = list->topLevelItem(r);
        EXPECT_FALSE(row->icon(0).isNull()) << row->text(0).toStdString();
        (row->foreground(0).color() == QColor(255, 0, 0) ? redHits : blackHits).insert(row->text(0));
    }
    // Search hits are listed by their full path from ROOT, and the deleted hit keeps its red
    // colour.
    EXPECT_EQ(redHits, (std::multiset<QString>{"ROOT/Docs/report.txt"}));
    EXPECT_TRUE(blackHits.count("ROOT/Docs/report.txt") == 1) << blackHits.size();

    // Back returns to the recovery-mode page; closing there asks first and No keeps it.
    click(results, "back");
    ASSERT_EQ(settled(app.wizard), recovery);
    EXPECT_TRUE(recovery->isVisible());

    // With No, close returns false, the page stays visible, and the quit callback is never called.
    app.dialogs.answerYes = false;
    EXPECT_FALSE(recovery->close());
    EXPECT_EQ(app.dialogs.questions.back(), "Do you want to Close Application ?");
    EXPECT_TRUE(recovery->isVisible());
    EXPECT_EQ(app.quits, 0);
    // The save's status lines stayed on the results page: the volume page shows its own again.
    click(recovery, "back");
    ASSERT_EQ(settled(app.wizard), volumes);
    EXPECT_EQ(control<QLabel>(volumes, "status")->text(), "Select volume and click next button...");
    app.dialogs.answerYes = true;
    // With Yes, closing quits once and opens a page ending in index.html through openUrl.
    volumes->close();
    EXPECT_EQ(app.quits, 1);
    ASSERT_FALSE(app.dialogs.opened.empty());
    EXPECT_TRUE(app.dialogs.opened.back().toString().endsWith("index.html"))
        << app.dialogs.opened.back().toString().toStdString();
}

TEST(Wizard, CarvesAVolumeTreatedAsRawAndSavesTheCheckedFinds) {
    Running app;
    const std::string image = app.dir.file("carve-small.img");
    ASSERT_TRUE(QFile::link(QString::fromStdString(test::fixture("carve-small.img")), QString::fromStdString(image)));
    app.dialogs.image = QString::fromStdString(image);
    ASSERT_TRUE(app.wizard.start(app.dir.file("app.lock")));
    PageWindow* first = app.wizard.currentWindow();
    click(first, "fixedDisk");
    click(first, "browse");
    click(first, "next");
    PageWindow* modes = settled(app.wizard);
    click(modes, "advanceScan");
    click(modes, "next");

    // No volume on this disk: the user adds one over the whole disk and treats it as RAW.
    PageWindow* volumes = settled(app.wizard);
    ASSERT_EQ(volumes->pageName(), "volumes");
    // No volume is found on this disk, so the custom volume is added by hand.
    click(volumes, "addCustomVolume");
    auto* treatAs = control<QComboBox>(volumes, "treatAs");
    const int raw = treatAs->findText("RAW");
    ASSERT_GE(raw, 0);
    treatAs->setCurrentIndex(raw);
    // setCurrentIndex alone does not emit activated, which Qt sends only for user choices, so the
    // test emits it itself to make the page apply RAW.
    emit treatAs->activated(raw);
    click(volumes, "next");

    PageWindow* page = settled(app.wizard);
    ASSERT_EQ(page->pageName(), "raw-recovery");
    EXPECT_EQ(page->windowTitle(), "Raw Recovery Dialog");
    EXPECT_EQ(control<QLabel>(page, "status")->text(), "Please select parse button to scan the default file.");
    // The default signatures, named in the field instead of beside this test program.
    control<QCheckBox>(page, "loadDefault")->click();
    auto* path = control<QLineEdit>(page, "signaturePath");
    path->clear();
    QTest::keyClicks(path, VDREC_DEFAULT_SIGNATURES);
    click(page, "parse");
    page = settled(app.wizard);
    ASSERT_EQ(page->pageName(), "raw-recovery");
    EXPECT_TRUE(contains(app.dialogs.messages, "done..")) << testing::PrintToString(app.dialogs.messages);
    // Another Parse may follow.
    EXPECT_TRUE(control<QPushButton>(page, "parse")->isEnabled());

    auto* tree = control<QTreeWidget>(page, "tree");
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* root = tree->topLevelItem(0);
    // The root's label ends in a space, and the comparison includes it.
    EXPECT_EQ(root->text(0), "RAW RECOVERY ");
    QTreeWidgetItem* pictures = nullptr;
    // Category folders are matched by prefix because more text follows the name in the label.
    for (int k = 0; k < root->childCount(); ++k)
        if (root->child(k)->text(0).startsWith("Pictures (")) pictures = root->child(k);
    ASSERT_NE(pictures, nullptr);
    // Each find sits under its extension's folder, which has its own check box.
    QTreeWidgetItem* png = nullptr;
    for (int k = 0; k < pictures->childCount(); ++k)
        if (pictures->child(k)->text(0).startsWith("png (")) png = pictures->child(k);
    ASSERT_NE(png, nullptr);
    EXPECT_TRUE(png->flags() & Qt::ItemIsUserCheckable);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(pictures).center());
    auto* list = control<QTreeWidget>(page, "list");
    std::set<QString> listed;
    for (int r = 0; r < list->topLevelItemCount(); ++r) listed.insert(list->topLevelItem(r)->text(0));
    // Clicking Pictures lists both finds, png and jpg, since both sit under that category.
    EXPECT_TRUE(listed.count("32768 .png") == 1 && listed.count("135680 .jpg") == 1) << pictures->text(0).toStdString();

    // Checking the category ticks the finds below it, so save writes both under the names the list
    // shows.
    pictures->setCheckState(0, Qt::Checked);
    test::TempDir out;
    app.dialogs.folder = QString::fromStdString(out.path());
    click(page, "save");
    settled(app.wizard);
    EXPECT_EQ(app.dialogs.messages.back(), "work done");
    EXPECT_EQ(sha256(out.file("32768 .png")), "9bf4535b62382d015db4a109e16c038af8853f022cd01b086899e83398ac3647");
    EXPECT_EQ(sha256(out.file("135680 .jpg")), "785608d42a6851ab4d0dafcb05da857cf54a24f7d9164edbcc3dd0884eb518c8");

    // Back from raw recovery returns to the volume page.
    click(page, "back");
    EXPECT_EQ(settled(app.wizard), volumes);
}

TEST(Wizard, OneWindowWhereEscapeGoesBackAndOnlyTheCloseBoxAsksToQuit) {
    Running app;
    const std::string image = app.dir.file("ntfs-main.img");
    ASSERT_TRUE(QFile::link(QString::fromStdString(test::fixture("ntfs-main.img")), QString::fromStdString(image)));
    app.dialogs.image = QString::fromStdString(image);
    ASSERT_TRUE(app.wizard.start(app.dir.file("app.lock")));
    MainWindow& window = app.wizard.mainWindow();
    PageWindow* first = app.wizard.currentWindow();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(first->window(), &window);
    EXPECT_EQ(window.currentStep(), 0);
    // Return and Escape on the first page neither ask a question nor change the page.
    QTest::keyClick(first, Qt::Key_Return);
    QTest::keyClick(first, Qt::Key_Escape);  // the first page has nowhere to go back to
    EXPECT_TRUE(app.dialogs.questions.empty());
    EXPECT_EQ(app.wizard.currentWindow(), first);

    click(first, "fixedDisk");
    click(first, "browse");
    // The window's size and position are read before Next, so the checks after it show they are
    // kept.
    const QSize size = window.size();
    const QPoint place = window.pos();
    click(first, "next");
    PageWindow* modes = settled(app.wizard);
    ASSERT_EQ(modes->pageName(), "mode");
    // The next page shows in the same window, which keeps its size and place.
    EXPECT_EQ(modes->window(), &window);
    EXPECT_EQ(window.size(), size);
    EXPECT_EQ(window.pos(), place);
    EXPECT_EQ(window.currentStep(), 1);
    EXPECT_FALSE(first->isVisible());
    // Escape goes back one page in the same window, setting currentStep to 0, without asking
    // anything.
    QTest::keyClick(modes, Qt::Key_Escape);
    EXPECT_EQ(settled(app.wizard), first);
    EXPECT_EQ(window.currentStep(), 0);
    EXPECT_TRUE(app.dialogs.questions.empty());

    app.dialogs.answerYes = false;
    // Closing the main window asks exactly one question. With No, the window stays visible and no
    // quit is counted.
    window.close();
    EXPECT_EQ(app.dialogs.questions, std::vector<std::string>{"Do you want to Close Application ?"});
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(app.quits, 0);
}

TEST(Wizard, RefusesNextWithoutAFileAndShowsTheAboutBox) {
    Running app;
    ASSERT_TRUE(app.wizard.start(app.dir.file("app.lock")));
    PageWindow* first = app.wizard.currentWindow();
    // A missing file, chosen by the script: the page refuses it and stays.
    app.dialogs.image = QString::fromStdString(app.dir.file("missing.vhd"));
    click(first, "browse");
    EXPECT_FALSE(control<QPushButton>(first, "next")->isEnabled());
    EXPECT_EQ(app.dialogs.messages, std::vector<std::string>{"invalid handle ..."});
    auto* help = control<QPushButton>(first, "help");
    ASSERT_NE(help->menu(), nullptr);
    QStringList items;
    for (QAction* action : help->menu()->actions()) items << action->text();
    EXPECT_EQ(items, (QStringList{"Help", "Software Homepage", "About"}));
    // Index 2 is About, as the action list checked just above shows.
    help->menu()->actions()[2]->trigger();
    ASSERT_EQ(app.dialogs.aboutTexts.size(), 1u);
    EXPECT_NE(app.dialogs.aboutTexts[0].find("Virtual Disk Recovery"), std::string::npos);
    // VDREC_TEST_VERSION is a definition this test is built with; the about text must contain it.
    EXPECT_NE(app.dialogs.aboutTexts[0].find(VDREC_TEST_VERSION), std::string::npos);
    // Help opens in a window of the program's own, from the page shipped with it.
    help->menu()->actions()[0]->trigger();
    EXPECT_TRUE(app.dialogs.opened.empty());
    ASSERT_EQ(app.dialogs.shown.size(), 1u);
    EXPECT_TRUE(app.dialogs.shown[0].isLocalFile());
    EXPECT_TRUE(app.dialogs.shown[0].toString().endsWith("help.html"));
}

TEST(Wizard, SecondInstanceIsToldAndDoesNotStart) {
    Running first, second;
    const std::string lock = first.dir.file("app.lock");
    ASSERT_TRUE(first.wizard.start(lock));
    // The second wizard sees the first one's lock. It is told, start returns false, and it never
    // creates a first window.
    EXPECT_FALSE(second.wizard.start(lock));
    EXPECT_EQ(second.dialogs.messages, std::vector<std::string>{"Another instance of application is already running"});
    EXPECT_EQ(second.wizard.firstWindow(), nullptr);
}

}  // namespace
}  // namespace vdrec::gui

int main(int argc, char** argv) {
    // QApplication is made before GoogleTest parses the arguments, so it takes Qt's own options
    // from argc and argv first. Quit-on-last-window is turned off so that closing a wizard window
    // in one test does not end the application for the tests after it.
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
