// The words beside a worker's progress bar: count, rate and time left, and Stop's own wording.

#include "app/progress_meter.h"

#include <gtest/gtest.h>

#include "platform/recording_sink.h"

namespace vdrec::app {
namespace {

// Each case starts the clock at 100, not 0, so the rate has to come from the time since begin and
// progressRange, which both happen at that same reading here, and not from the raw clock.
TEST(ProgressMeter, SaysCountRateAndTimeLeftOnceTheyMeanSomething) {
    // Worked cases: 100 of 400 files in 4 s is 25/s, and the 300 left take 12 s. 204800 of 409600
    // sectors is 100.0 MB of 200.0 MB with 512-byte sectors, and 100 MB in 5 s is 20 MB/s with 5 s
    // to go. 25% in 150 s leaves 75% at that pace, which is 450 s, shown as 7 min 30 s.
    struct Case {
        ProgressMeter::Unit unit;
        uint64_t workBytes;
        int64_t high, position;
        double seconds;
        const char* text;
    } cases[] = {
        // Half of 200 MiB in 10 s: 10 MB/s, 10 s to go.
        {ProgressMeter::Unit::Bytes, 200u << 20, 1000, 500, 10, "100.0 MB of 200.0 MB, 10.0 MB/s, about 10 s left"},
        {ProgressMeter::Unit::Items, 0, 400, 100, 4, "100 of 400 files, 25/s, about 12 s left"},
        {ProgressMeter::Unit::Sectors, 0, 409600, 204800, 5, "100.0 MB of 200.0 MB, 20.0 MB/s, about 5 s left"},
        {ProgressMeter::Unit::Fraction, 0, 1000, 250, 150, "25%, about 7 min 30 s left"},
        // Too early to guess the time left.
        {ProgressMeter::Unit::Fraction, 0, 1000, 250, 1, "25%"},
        {ProgressMeter::Unit::Fraction, 0, 1000, 8, 30, "1%"},
        // Done: nothing left to wait for.
        {ProgressMeter::Unit::Items, 0, 10, 10, 5, "10 of 10 files, 2/s"},
    };
    // 8 of 1000 is 0.8%, shown as 1%. Even after 30 s no time left is given in that case, so
    // elapsed time alone does not bring the estimate out.
    for (const auto& c : cases) {
        platform::RecordingSink page;
        double now = 100;
        ProgressMeter meter(page, [&] { return now; });
        meter.begin(c.unit, c.workBytes);
        EXPECT_EQ(meter.text(), "");  // no range yet
        meter.progressRange(0, c.high);
        now += c.seconds;
        meter.progressPosition(c.position);
        EXPECT_EQ(meter.text(), c.text) << c.text;
        // The sink gets the position as given, not scaled to a percent; back() is the last one
        // passed on.
        EXPECT_EQ(page.positions().back(), c.position);  // passed on unchanged
    }
}

TEST(ProgressMeter, AfterStopTheDoneTextsSayStoppedUntilTheNextJob) {
    platform::RecordingSink page;
    ProgressMeter meter(page);
    meter.sayWhenStopped("done..", "Stopped. Showing what was found so far.");
    meter.begin(ProgressMeter::Unit::Fraction);
    meter.message("done..");
    // After markStopped, only the text registered with sayWhenStopped is swapped, in messages and
    // statuses alike. "other" passes through, and the next begin ends the swap, so the last
    // message is plain "done.." again.
    meter.markStopped();
    meter.message("done..");
    meter.status("done..");
    meter.status("other");
    meter.begin(ProgressMeter::Unit::Fraction);
    meter.message("done..");
    EXPECT_EQ(page.messages(),
              (std::vector<std::string>{"done..", "Stopped. Showing what was found so far.", "done.."}));
    EXPECT_EQ(page.statuses(), (std::vector<std::string>{"Stopped. Showing what was found so far.", "other"}));
}

TEST(ProgressMeter, DurationsReadAsPeopleSayThem) {
    // Under half a second reads as "0 s". From an hour up the seconds are left out: 7500 s is 2 h
    // 5 min.
    EXPECT_EQ(durationText(0.4), "0 s");
    EXPECT_EQ(durationText(59), "59 s");
    EXPECT_EQ(durationText(250), "4 min 10 s");
    EXPECT_EQ(durationText(7500), "2 h 5 min");
}

}  // namespace
}  // namespace vdrec::app
