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

}  // namespace

std::string iso_time(TimePoint t) {
    const auto [tm, micros] = local_parts(t);
    char buf[48];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                          tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (micros != 0) std::snprintf(buf + n, sizeof buf - n, ".%06ld", micros);
    return buf;
}

std::string iso_time_now() { return iso_time(std::chrono::system_clock::now()); }

std::string log_time(TimePoint t) {
    const auto [tm, micros] = local_parts(t);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d,%03ld", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros / 1000);
    return buf;
}

std::optional<TimePoint> parse_iso_time(const std::string& text) {
    // Fixed positions: YYYY-MM-DDTHH:MM:SS[.f{1,6}]
    if (text.size() < 19) return std::nullopt;
    auto digits = [&](size_t pos, size_t count, int& out) {
        out = 0;
        for (size_t i = pos; i < pos + count; ++i) {
            if (text[i] < '0' || text[i] > '9') return false;
            out = out * 10 + (text[i] - '0');
        }
        return true;
    };
    int year, month, day, hour, minute, second;
    if (!digits(0, 4, year) || text[4] != '-' || !digits(5, 2, month) || text[7] != '-' || !digits(8, 2, day) ||
        (text[10] != 'T' && text[10] != ' ') || !digits(11, 2, hour) || text[13] != ':' ||
        !digits(14, 2, minute) || text[16] != ':' || !digits(17, 2, second))
        return std::nullopt;
    long micros = 0;
    if (text.size() > 19) {
        const size_t frac = text.size() - 20;
        if (text[19] != '.' || frac < 1 || frac > 6) return std::nullopt;
        int value;
        if (!digits(20, frac, value)) return std::nullopt;
        micros = value;
        for (size_t i = frac; i < 6; ++i) micros *= 10;
    }
    if (month < 1 || month > 12 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    const std::chrono::year_month_day ymd{std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)};
    if (!ymd.ok()) return std::nullopt;

    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;  // let the time zone rules decide
    const std::time_t s = std::mktime(&tm);
    return std::chrono::system_clock::from_time_t(s) + std::chrono::microseconds(micros);
}

}  // namespace talmirone
