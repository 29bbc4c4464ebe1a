#pragma once
// The one window of the wizard: a header naming the steps with the current one marked, and the
// page the user is on below it. Pages come and go inside it; the window keeps its size and place.

#include <QWidget>

class QLabel;
class QStackedWidget;

namespace vdrec::gui {

class PageWindow;

class MainWindow final : public QWidget {
    Q_OBJECT
public:
    MainWindow();

    // Shows `page` in place of the one shown before (adding it the first time).
    void showPage(PageWindow* page);
    PageWindow* currentPage() const;
    // The step header's texts, in order.
    static QStringList steps();
    // The step the page with this name belongs to.
    static int stepOf(const QString& pageName);
    int currentStep() const { return step_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void showStep(int step);

    QStackedWidget* pages_;
    QList<QLabel*> stepLabels_;
    int step_ = 0;
};

}  // namespace vdrec::gui
