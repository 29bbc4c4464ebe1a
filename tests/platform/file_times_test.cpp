#include "platform/file_times.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace vdrec::platform {
namespace {

// Runs `check` with the process in zone `zone`, on a thread of its own so no converted hour of
// an earlier zone is remembered.
void inZone(const char* zone, const std::function<void()>& check) {
    const char* previous = std::getenv("TZ");
    const std::string saved = previous != nullptr ? previous : "";
    setenv("TZ", zone, 1);
    tzset();
    std::thread(check).join();
    if (previous != nullptr) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

TEST(ListTimeText, MatchesTheCLibraryAcrossOffsetChanges) {
    // Whole-hour, half-hour and quarter-hour changes, a zone that never changes, leap seconds,
    // an offset with seconds (Amsterdam until 1937: +00:19:32).
    const char* zones[] = {"America/New_York", "Europe/London", "Australia/Lord_Howe", "Asia/Kathmandu",
                           "UTC", "right/Europe/Berlin", "Europe/Amsterdam"};
    // Two years around 2021's changes in steps that land on every minute of the hour, then
    // single times far before 1970, far ahead and at the edge of four-digit years.
    std::vector<int64_t> times;
    for (int64_t t = 1600000000; t < 1600000000 + 2 * 366 * 86400; t += 1021) times.push_back(t);
    for (int64_t t : {int64_t{-2208988800}, int64_t{-1}, int64_t{0}, int64_t{59}, int64_t{4102444799},
                      int64_t{253402300799}, int64_t{253402300800}, int64_t{-62135596800}, int64_t{1} << 41})
        times.push_back(t);
    for (int64_t t = -1420000000; t < -1420000000 + 600; ++t) times.push_back(t);
    for (const char* zone : zones) {
        inZone(zone, [&] {
            size_t mismatches = 0;
            for (int64_t t : times)
                if (listTimeText({t, 0}) != localListTimeText({t, 0}) && ++mismatches < 5)
                    ADD_FAILURE() << zone << " at " << t << ": " << listTimeText({t, 0}) << " vs "
                                  << localListTimeText({t, 0});
            EXPECT_EQ(mismatches, 0u) << zone;
        });
    }
}

TEST(ListTimeText, ShowsTheMonthFirstAndTwelveHourClock) {
    // Midnight's hour is 12 AM and noon's 12 PM, in every way a time is shown.
    const struct {
        int64_t seconds;
        uint16_t dosTime;
        const char* text;
    } cases[] = {
        {1609459200, 0x0000, "01/01/2021  12:00 AM"},  // 00:00
        {1609461000, 0x03C0, "01/01/2021  12:30 AM"},  // 00:30
        {1609462740, 0x077B, "01/01/2021  12:59 AM"},  // 00:59
        {1609462800, 0x0800, "01/01/2021  01:00 AM"},  // 01:00
        {1609502340, 0x5F60, "01/01/2021  11:59 AM"},  // 11:59
        {1609502400, 0x6000, "01/01/2021  12:00 PM"},  // 12:00
        {1609504140, 0x63A0, "01/01/2021  12:29 PM"},  // 12:29
        {1609506000, 0x6800, "01/01/2021  01:00 PM"},  // 13:00
        {1609545540, 0xBF60, "01/01/2021  11:59 PM"},  // 23:59
    };
    const uint16_t dosDate = (41 << 9) | (1 << 5) | 1;  // 2021-01-01
    inZone("UTC", [&] {
        for (const auto& c : cases) {
            EXPECT_EQ(listTimeText({c.seconds, 0}), c.text) << c.seconds;
            EXPECT_EQ(localListTimeText({c.seconds, 0}), c.text) << c.seconds;
            EXPECT_EQ(dosTimeText(dosDate, c.dosTime), c.text) << c.seconds;
        }
        std::string appended = "x";
        appendListTimeText(appended, {951782400, 0});
        EXPECT_EQ(appended, "x02/29/2000  12:00 AM");
    });
}

TEST(ListTimeText, ShowsADateThatNamesNoDayAsItsRawValue) {
    const uint16_t day = (44 << 9) | (3 << 5) | 1;  // 2024-03-01
    EXPECT_EQ(dosTimeText(0, 0), "0x00000000");
    EXPECT_EQ(dosTimeText((44 << 9) | (13 << 5) | 1, 0x6000), "0x59A16000");  // month 13
    EXPECT_EQ(dosTimeText(day, 24 << 11), "0x5861C000");                      // hour 24
    EXPECT_EQ(dosTimeText(day, 60 << 5), "0x58610780");                       // minute 60
    EXPECT_EQ(dosTimeText(day, (23 << 11) | (59 << 5)), "03/01/2024  11:59 PM");
    EXPECT_EQ(dosDateText(day), "03/01/2024 ");
    EXPECT_EQ(dosDateText((127 << 9) | (12 << 5) | 31), "12/31/2107 ");
    EXPECT_EQ(dosDateText(0), "0x0000");
    inZone("UTC", [] {
        std::string text;
        appendListTimeText(text, {INT64_MAX, 0}, 12345);
        EXPECT_EQ(text, "12345");
    });
}

TEST(ListTimeText, ShowsTimesPast2038) {
    inZone("UTC", [] {
        // 2076-11-29 08:15 and 2100-01-01 00:00 as FILETIMEs, and the last second of 2106.
        EXPECT_EQ(listTimeText(fromFileTime((3373863300ull + 11644473600ull) * 10000000ull)), "11/29/2076  08:15 AM");
        EXPECT_EQ(listTimeText({4102444800, 0}), "01/01/2100  12:00 AM");
        EXPECT_EQ(listTimeText({4294967295, 0}), "02/07/2106  06:28 AM");
        EXPECT_EQ(fromFileTime((4102444800ull + 11644473600ull) * 10000000ull).seconds, 4102444800);
    });
}

}  // namespace
}  // namespace vdrec::platform
