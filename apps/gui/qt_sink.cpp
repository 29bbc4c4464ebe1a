/*
 * Passes a page controller's reports to whichever page window is attached. Messages, questions and
 * folder choices go through the dialog host with the target window as parent. Status, detail and
 * progress are stored in the sink as well as written to the attached labels and bar. The stored
 * copy is what detach hands back and what attach shows after a detach, so reports made between a
 * Next and the new window's attach reach that window.
 */
#include "qt_sink.h"

#include <QLabel>
#include <QProgressBar>
#include <algorithm>
#include <climits>
#include <string>

#include "dialog_host.h"

namespace vdrec::gui {

namespace {

QString fromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

void QtSink::message(std::string_view text) {
    if (!quiet_) dialogs_.message(target_.window, fromUtf8(text));
}

// While quiet the answer is no and no dialog opens.
bool QtSink::question(std::string_view text) { return !quiet_ && dialogs_.question(target_.window, fromUtf8(text)); }

void QtSink::status(std::string_view text) {
    status_ = text;
    if (target_.status) target_.status->setText(fromUtf8(text));
}

void QtSink::detailStatus(std::string_view text) {
    detail_ = text;
    if (target_.detail) target_.detail->setText(fromUtf8(text));
}

void QtSink::progressRange(int64_t low, int64_t high) {
    low_ = low;
    // A high below low becomes low, so the span below is never negative: a range of (50, 10)
    // becomes 50..50.
    high_ = std::max(low, high);
    applyProgress();
}

void QtSink::progressPosition(int64_t position) {
    position_ = position;
    applyProgress();
}

// The bar counts in int; a range of sectors or bytes beyond that is shown scaled rather than
// wrapped into a negative or truncated range.
void QtSink::applyProgress() {
    if (!target_.progress) return;
    const uint64_t span = static_cast<uint64_t>(high_) - static_cast<uint64_t>(low_);
    // Worked: a span of 5,000,000,000 gives scale 3, so the bar runs 0..1,666,666,666 and position
    // low + 3,000,000,000 shows at 1,000,000,000. Any span up to INT_MAX keeps scale 1.
    const uint64_t scale = span / INT_MAX + 1;
    const int64_t clamped = std::clamp(position_, low_, high_);
    target_.progress->setRange(0, static_cast<int>(span / scale));
    target_.progress->setValue(
        static_cast<int>((static_cast<uint64_t>(clamped) - static_cast<uint64_t>(low_)) / scale));
}

std::optional<std::string> QtSink::pickFolder(std::string_view title) {
    if (quiet_) return std::nullopt;
    const auto folder = dialogs_.pickFolder(target_.window, fromUtf8(title));
    if (!folder) return std::nullopt;
    return folder->toStdString();
}

void QtSink::attach(const StatusTarget& target) {
    target_ = target;
    if (!detached_) {
        // A page shown again (Back) keeps its own last status: what the page after it said
        // belongs to that page.
        status_ = target_.status ? target_.status->text().toStdString() : std::string();
        detail_ = target_.detail ? target_.detail->text().toStdString() : std::string();
        // Progress is read back from the bar, so low becomes 0 and the range is the bar's own,
        // already scaled one, not the range first reported.
        if (target_.progress) low_ = 0, high_ = target_.progress->maximum(), position_ = target_.progress->value();
        return;
    }
    detached_ = false;
    if (target_.status) target_.status->setText(fromUtf8(status_));
    if (target_.detail) target_.detail->setText(fromUtf8(detail_));
    applyProgress();
}

QtSink::Attachment QtSink::detach() {
    Attachment previous{target_, status_, detail_, low_, high_, position_};
    // The window stays, so messages and questions keep a parent while no page is attached.
    target_ = StatusTarget{target_.window, {}, {}, {}};
    detached_ = true;
    status_.clear();
    detail_.clear();
    low_ = 0, high_ = 100, position_ = 0;
    return previous;
}

void QtSink::restore(const Attachment& attachment) {
    status_ = attachment.status;
    detail_ = attachment.detail;
    low_ = attachment.low, high_ = attachment.high, position_ = attachment.position;
    // Marked detached so that attach writes these restored texts over the labels instead of
    // reading the labels back.
    detached_ = true;
    attach(attachment.target);
}

}  // namespace vdrec::gui
