#pragma once
// ISO 8601 local date-times without zone, as the program stores them: "2025-01-31T14:05:09.123456",
// the six-digit fraction left out when it is zero ("2025-01-31T14:05:09"). Any thread.
#include <chrono>
#include <optional>
#include <string>

namespace talmirone {

using TimePoint = std::chrono::system_clock::time_point;

// Local time of t in the stored form (microsecond resolution; finer parts are dropped).
std::string iso_time(TimePoint t);
std::string iso_time_now();

// Parses "YYYY-MM-DDTHH:MM:SS" with an optional fraction of 1 to 6 digits (a blank is accepted in
// place of the "T"), read as local time. Nothing for any other text or an impossible date.
std::optional<TimePoint> parse_iso_time(const std::string& text);

// Log-line stamp of t: "YYYY-MM-DD HH:MM:SS,mmm" in local time.
std::string log_time(TimePoint t);

}  // namespace talmirone
