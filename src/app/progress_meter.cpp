/*
 * Sits between a worker's job and the page's sink: each report is passed on unchanged, and the
 * range, position and time of each report are kept so text() can turn them into a share, a rate
 * and the time left. begin() resets all of it for a new job. progressRange() restarts the timing
 * for each pass. end() stops the time-left estimate. Messages and status lines are reworded
 * through worded() once markStopped() has been called.
 */
#include "app/progress_meter.h"

#include <algorithm>
#include <cmath>

#include "platform/text_format.h"

namespace vdrec::app {

namespace {

// Too early, an estimate is noise: say nothing of the time left before this much has passed.
constexpr double kSettleSeconds = 2.0;
// The time left also waits until at least 1% of the range is done.
constexpr double kSettleShare = 0.01;
constexpr double kSectorBytes = 512;

// Divides by 1024 × 1024, so the figures are MiB, although the label says "MB".
std::string megabytes(double bytes) { return platform::format("%.1f MB", bytes / (1024.0 * 1024.0)); }

}  // namespace

ProgressMeter::ProgressMeter(platform::UiSink& page, Clock clock) : page_(page), clock_(std::move(clock)) {}

double ProgressMeter::now() const {
    // An injected clock wins; otherwise steady_clock seconds are used, which never jump with
    // wall-clock changes.
    if (clock_) return clock_();
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void ProgressMeter::begin(Unit unit, uint64_t workBytes, std::string itemName) {
    unit_ = unit;
    workBytes_ = workBytes;
    itemName_ = std::move(itemName);
    running_ = true;
    stopped_ = false;
    low_ = high_ = position_ = 0;
    // Clears an earlier stop, but the pairs from sayWhenStopped stay registered.
    rangeStart_ = lastReport_ = now();
}

void ProgressMeter::sayWhenStopped(std::string doneText, std::string stoppedText) {
    stoppedTexts_.emplace_back(std::move(doneText), std::move(stoppedText));
}

// Only an exact match is replaced, and only after a stop; the first matching pair wins.
std::string_view ProgressMeter::worded(std::string_view text) const {
    if (stopped_)
        for (const auto& [done, stoppedText] : stoppedTexts_)
            if (text == done) return stoppedText;
    return text;
}

void ProgressMeter::progressRange(int64_t low, int64_t high) {
    // A job of several passes sets a range per pass: each is timed on its own.
    low_ = low;
    // The page still gets the original bounds, but an inverted range collapses so text() stays
    // empty.
    high_ = std::max(low, high);
    position_ = low;
    rangeStart_ = lastReport_ = now();
    page_.progressRange(low, high);
}

void ProgressMeter::progressPosition(int64_t position) {
    position_ = position;
    lastReport_ = now();
    page_.progressPosition(position);
}

std::string ProgressMeter::text() const {
    if (high_ <= low_) return {};
    const double share =
        std::clamp(static_cast<double>(position_ - low_) / static_cast<double>(high_ - low_), 0.0, 1.0);
    // Measured up to the last report, not to now, so the rate and the estimate hold still between
    // reports.
    const double elapsed = lastReport_ - rangeStart_;
    std::string text;
    switch (unit_) {
        case Unit::Fraction: text = platform::format("%.0f%%", share * 100.0); break;
        case Unit::Bytes:
        case Unit::Sectors: {
            const double total = unit_ == Unit::Bytes ? static_cast<double>(workBytes_)
                                                      : static_cast<double>(high_ - low_) * kSectorBytes;
            const double done = share * total;
            text = megabytes(done) + " of " + megabytes(total);
            if (elapsed > 0) text += ", " + megabytes(done / elapsed) + "/s";
            break;
        }
        case Unit::Items: {
            const auto done = static_cast<long long>(position_ - low_);
            text = platform::format("%lld of %lld %s", done, static_cast<long long>(high_ - low_), itemName_.c_str());
            if (elapsed > 0) text += platform::format(", %.0f/s", static_cast<double>(done) / elapsed);
            break;
        }
    }
    if (running_ && share < 1.0 && elapsed >= kSettleSeconds && share >= kSettleShare)
        text += ", about " + durationText(elapsed * (1.0 - share) / share) + " left";
    return text;
}

std::string durationText(double seconds) {
    // Negative input counts as 0. Example: 7530 s gives 7530 / 3600 = 2 h and 330 / 60 = 5 min, so
    // the seconds are dropped above an hour.
    const auto s = static_cast<long long>(std::llround(std::max(seconds, 0.0)));
    if (s < 60) return platform::format("%lld s", s);
    if (s < 3600) return platform::format("%lld min %lld s", s / 60, s % 60);
    return platform::format("%lld h %lld min", s / 3600, (s % 3600) / 60);
}

}  // namespace vdrec::app
