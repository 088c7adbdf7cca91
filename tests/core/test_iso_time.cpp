// ISO local times; the test runs under the fixed zone rule of CMake's TZ (CET/CEST).
#include <gtest/gtest.h>

#include "core/iso_time.h"

namespace talmirone {
namespace {

using namespace std::chrono;

TimePoint utc(int y, unsigned m, unsigned d, int h, int min, int s, int us = 0) {
    return sys_days{year(y) / month(m) / day(d)} + hours(h) + minutes(min) + seconds(s) + microseconds(us);
}

TEST(IsoTime, FormatsLocalTimeAndLeavesOutAZeroFraction) {
    EXPECT_EQ(iso_time(utc(2025, 1, 31, 13, 5, 9)), "2025-01-31T14:05:09");              // winter: +1
    EXPECT_EQ(iso_time(utc(2025, 7, 1, 22, 30, 0, 120)), "2025-07-02T00:30:00.000120");  // summer: +2
    EXPECT_EQ(iso_time(utc(2025, 7, 1, 22, 30, 0, 999999) + nanoseconds(900)), "2025-07-02T00:30:00.999999");
    EXPECT_EQ(log_time(utc(2025, 1, 31, 13, 5, 9, 7999)), "2025-01-31 14:05:09,007");
}

TEST(IsoTime, ParsesItsOwnFormsAndRejectsOthers) {
    EXPECT_EQ(parse_iso_time("2025-01-31T14:05:09"), utc(2025, 1, 31, 13, 5, 9));
    EXPECT_EQ(parse_iso_time("2025-07-02T00:30:00.000120"), utc(2025, 7, 1, 22, 30, 0, 120));
    EXPECT_EQ(parse_iso_time("2025-07-02 00:30:00.5"), utc(2025, 7, 1, 22, 30, 0, 500000));
    const TimePoint now = time_point_cast<microseconds>(system_clock::now());
    EXPECT_EQ(parse_iso_time(iso_time(now)), now);

    // Also the other ISO 8601 forms; a zone is read past, the time stays the wall-clock time.
    EXPECT_EQ(parse_iso_time("2025-01-31"), utc(2025, 1, 30, 23, 0, 0));
    EXPECT_EQ(parse_iso_time("20250131T140509"), utc(2025, 1, 31, 13, 5, 9));
    EXPECT_EQ(parse_iso_time("2025-01-31T14:05:09+03:00"), utc(2025, 1, 31, 13, 5, 9));
    EXPECT_EQ(parse_iso_time("2025-01-31T14:05:09.123456789"), utc(2025, 1, 31, 13, 5, 9, 123456));

    for (const char* bad : {"", "2025-02-30T10:00:00", "2025-13-01T10:00:00", "2025-00-10", "2025-01-00",
                            "2025-01-31T24:00:00", "2025-01-31T14:05:09.", "2025-01-31T14:05:09.1234567890",
                            "2025-01-31T14:05:", "2025-01-31T14:05:09Q", "2025/01/31T14:05:09",
                            "20x5-01-31T14:05:09", "0000-01-01"}) {
        EXPECT_FALSE(parse_iso_time(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace talmirone
