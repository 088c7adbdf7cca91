#include "core/iso_time.h"

#include <cstdio>
#include <ctime>

#include "platform/local_time.h"

namespace talmirone {

namespace {

// Local broken-down time of t and its sub-second part in microseconds (0..999999), rounded toward
// the past so that times before 1970 keep a positive fraction.
struct LocalParts {
    std::tm tm;
    long micros;
};

LocalParts local_parts(TimePoint t) {
    using namespace std::chrono;
    const auto us = time_point_cast<microseconds>(t).time_since_epoch().count();
    long long s = us / 1000000;
    long long rest = us % 1000000;
    if (rest < 0) {
        rest += 1000000;
        --s;
    }
    return {platform::local_time(static_cast<std::time_t>(s)), static_cast<long>(rest)};
}

// Reads exactly `count` decimal digits at `pos`; advances `pos` on success.
std::optional<int> digits(std::string_view text, size_t& pos, size_t count) {
    if (pos + count > text.size()) return std::nullopt;
    int value = 0;
    for (size_t i = 0; i < count; ++i) {
        const char c = text[pos + i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    pos += count;
    return value;
}

bool accept(std::string_view text, size_t& pos, char c) {
    if (pos < text.size() && text[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

// Zone suffix: "Z", "+HH", "+HHMM", "+HH:MM" (also "-"); must end the text.
bool zone_suffix(std::string_view text, size_t pos) {
    if (pos == text.size()) return true;
    if (text[pos] == 'Z') return pos + 1 == text.size();
    if (text[pos] != '+' && text[pos] != '-') return false;
    ++pos;
    const auto hours = digits(text, pos, 2);
    if (!hours || *hours > 23) return false;
    if (pos == text.size()) return true;
    const bool colon = accept(text, pos, ':');
    const auto minutes = digits(text, pos, 2);
    if (!minutes || *minutes > 59) return false;
    if (pos == text.size()) return true;
    if (colon && !accept(text, pos, ':')) return false;
    const auto seconds = digits(text, pos, 2);
    return seconds && *seconds <= 59 && pos == text.size();
}

bool valid_date(int year, int month, int day) {
    const std::chrono::year_month_day ymd{std::chrono::year(year),
                                          std::chrono::month(static_cast<unsigned>(month)),
                                          std::chrono::day(static_cast<unsigned>(day))};
    return month >= 1 && month <= 12 && day >= 1 && ymd.ok();
}

}  // namespace

std::string iso_time(TimePoint t) {
    const auto [tm, micros] = local_parts(t);
    return format_iso_wall_time({tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                                 tm.tm_sec, static_cast<int>(micros)});
}

std::string iso_time_now() { return iso_time(std::chrono::system_clock::now()); }

std::string log_time(TimePoint t) {
    const auto [tm, micros] = local_parts(t);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d,%03ld", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros / 1000);
    return buf;
}

std::string format_iso_wall_time(const WallTime& value) {
    char buf[48];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", value.year, value.month,
                          value.day, value.hour, value.minute, value.second);
    if (value.microsecond != 0) std::snprintf(buf + n, sizeof buf - n, ".%06d", value.microsecond);
    return buf;
}

std::optional<WallTime> parse_iso_wall_time(std::string_view text) {
    size_t pos = 0;
    const auto year = digits(text, pos, 4);
    if (!year) return std::nullopt;
    const bool extended = accept(text, pos, '-');
    const auto month = digits(text, pos, 2);
    if (!month || (extended && !accept(text, pos, '-'))) return std::nullopt;
    const auto day = digits(text, pos, 2);
    if (!day) return std::nullopt;
    if (*year < 1 || !valid_date(*year, *month, *day)) return std::nullopt;

    int hour = 0, minute = 0, second = 0, micro = 0;
    if (pos < text.size()) {
        if (!accept(text, pos, 'T') && !accept(text, pos, ' ')) return std::nullopt;
        const auto h = digits(text, pos, 2);
        if (!h) return std::nullopt;
        hour = *h;
        const bool colons = accept(text, pos, ':');
        if (auto m = digits(text, pos, 2)) {
            minute = *m;
            if (!colons || accept(text, pos, ':')) {
                if (auto s = digits(text, pos, 2)) {
                    second = *s;
                    if (accept(text, pos, '.') || accept(text, pos, ',')) {
                        size_t count = 0;
                        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
                            if (count < 6) micro = micro * 10 + (text[pos] - '0');
                            ++count;
                            ++pos;
                        }
                        if (count == 0 || count > 9) return std::nullopt;
                        for (size_t i = count; i < 6; ++i) micro *= 10;
                    }
                } else {
                    return std::nullopt;  // "HH:MM:" or "HHMM" without seconds
                }
            }
        } else if (colons) {
            return std::nullopt;
        }
        if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
        if (!zone_suffix(text, pos)) return std::nullopt;
    }
    return WallTime{*year, *month, *day, hour, minute, second, micro};
}

std::optional<TimePoint> parse_iso_time(std::string_view text) {
    const auto wall = parse_iso_wall_time(text);
    if (!wall) return std::nullopt;
    std::tm tm{};
    tm.tm_year = wall->year - 1900;
    tm.tm_mon = wall->month - 1;
    tm.tm_mday = wall->day;
    tm.tm_hour = wall->hour;
    tm.tm_min = wall->minute;
    tm.tm_sec = wall->second;
    tm.tm_isdst = -1;  // let the time zone rules decide
    const std::time_t s = std::mktime(&tm);
    return std::chrono::system_clock::from_time_t(s) + std::chrono::microseconds(wall->microsecond);
}

}  // namespace talmirone
