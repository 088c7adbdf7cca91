#pragma once
// ISO 8601 local date-times without zone, as the program stores them: "2025-01-31T14:05:09.123456",
// the six-digit fraction left out when it is zero ("2025-01-31T14:05:09"). Any thread.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace talmirone {

using TimePoint = std::chrono::system_clock::time_point;

// The wall-clock fields of a local date-time without zone.
struct WallTime {
    int year = 1970, month = 1, day = 1;
    int hour = 0, minute = 0, second = 0;
    int microsecond = 0;  // the whole fraction of the second, 0 .. 999999
};

// Reads an ISO 8601 date or date and time: "YYYY-MM-DD" or "YYYYMMDD", then optionally "T" or a
// blank and "HH", "HH:MM", "HH:MM:SS" or "HHMMSS", optionally with a fraction of up to nine digits
// (kept to the microsecond) and a zone ("Z", "+HH:MM", "+HHMM", "+HH") that is ignored because
// stored times are wall-clock times. Nothing for any other text or an impossible date.
std::optional<WallTime> parse_iso_wall_time(std::string_view text);

// "2025-05-17T14:03:12.123456", the fraction left out when it is zero.
std::string format_iso_wall_time(const WallTime& value);

// Local time of t in the stored form (microsecond resolution; finer parts are dropped).
std::string iso_time(TimePoint t);
std::string iso_time_now();

// Any text parse_iso_wall_time reads, as that local time.
std::optional<TimePoint> parse_iso_time(std::string_view text);

// Log-line stamp of t: "YYYY-MM-DD HH:MM:SS,mmm" in local time.
std::string log_time(TimePoint t);

}  // namespace talmirone
