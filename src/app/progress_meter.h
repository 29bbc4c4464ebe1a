#pragma once
// How far a page's worker has come, in words: the count so far, the rate and the time left,
// from the progress its job reports. It passes every report on to the page's sink unchanged.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui_sink.h"

namespace vdrec::app {

class ProgressMeter final : public platform::UiSink {
public:
    // Seconds from any fixed start; tests give their own.
    using Clock = std::function<double()>;
    explicit ProgressMeter(platform::UiSink& page, Clock clock = {});

    // What the progress range stands for, set when a job starts.
    enum class Unit {
        Fraction,  // only a share of the work: a percentage and the time left
        Bytes,     // the range covers `workBytes` bytes: read so far and MB/s
        Items,     // the range counts items (files searched, files saved): so many of so many, per second
        Sectors,   // the range counts 512-byte sectors: read so far and MB/s
    };
    void begin(Unit unit, uint64_t workBytes = 0, std::string itemName = "files");
    // The job ended: the text stays as it was last.
    void end() { running_ = false; }
    // After Stop, the job's own "done" texts would read as success: a message or status line
    // equal to `doneText` is shown as `stoppedText` instead. begin() forgets the stop.
    void sayWhenStopped(std::string doneText, std::string stoppedText);
    void markStopped() { stopped_ = true; }
    bool stopped() const { return stopped_; }

    // "120.0 MB of 512.0 MB, 41.3 MB/s, about 10 s left"; empty until there is something to say.
    std::string text() const;

    void message(std::string_view text) override { page_.message(worded(text)); }
    bool question(std::string_view text) override { return page_.question(text); }
    void status(std::string_view text) override { page_.status(worded(text)); }
    void detailStatus(std::string_view text) override { page_.detailStatus(text); }
    void progressRange(int64_t low, int64_t high) override;
    void progressPosition(int64_t position) override;
    std::optional<std::string> pickFolder(std::string_view title) override { return page_.pickFolder(title); }

private:
    double now() const;
    std::string_view worded(std::string_view text) const;

    platform::UiSink& page_;
    Clock clock_;
    Unit unit_ = Unit::Fraction;
    uint64_t workBytes_ = 0;
    std::string itemName_;
    bool running_ = false;
    bool stopped_ = false;
    std::vector<std::pair<std::string, std::string>> stoppedTexts_;
    int64_t low_ = 0, high_ = 0, position_ = 0;
    double rangeStart_ = 0;  // when the current range was set
    double lastReport_ = 0;
};

// "3 s", "4 min 10 s", "2 h 5 min"
std::string durationText(double seconds);

}  // namespace vdrec::app
