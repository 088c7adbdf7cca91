#include "app/archive/archive_time.h"

#include <cstdio>

namespace talmirone::archive {

namespace {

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

}  // namespace

LocalTime LocalTime::from_qdatetime(const QDateTime& value) {
    const QDateTime local = value.toLocalTime();
    return {local.date(), local.time(), local.time().msec() * 1000};
}

QDateTime LocalTime::to_qdatetime() const {
    return QDateTime(date, QTime(time.hour(), time.minute(), time.second(), microsecond / 1000));
}

QString LocalTime::format(const QString& pattern) const { return QDateTime(date, time, Qt::UTC).toString(pattern); }

qint64 LocalTime::wall_microseconds() const {
    const QDateTime wall(date, QTime(time.hour(), time.minute(), time.second()), Qt::UTC);
    return wall.toSecsSinceEpoch() * 1000000 + microsecond;
}

std::optional<LocalTime> parse_iso_time(std::string_view text) {
    size_t pos = 0;
    const auto year = digits(text, pos, 4);
    if (!year) return std::nullopt;
    const bool extended = accept(text, pos, '-');
    const auto month = digits(text, pos, 2);
    if (!month || (extended && !accept(text, pos, '-'))) return std::nullopt;
    const auto day = digits(text, pos, 2);
    if (!day) return std::nullopt;
    const QDate date(*year, *month, *day);
    if (!date.isValid() || *year < 1) return std::nullopt;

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
    return LocalTime{date, QTime(hour, minute, second, micro / 1000), micro};
}

std::optional<LocalTime> parse_iso_value(const nlohmann::ordered_json& value) {
    if (!value.is_string()) return std::nullopt;
    return parse_iso_time(std::string_view(value.get_ref<const std::string&>()));
}

std::string format_iso_time(const LocalTime& value) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", value.date.year(), value.date.month(),
                  value.date.day(), value.time.hour(), value.time.minute(), value.time.second());
    std::string text = buffer;
    if (value.microsecond != 0) {
        std::snprintf(buffer, sizeof buffer, ".%06d", value.microsecond);
        text += buffer;
    }
    return text;
}

std::optional<LocalTime> time_from_file_name(const QString& base_name) {
    const QStringList parts = base_name.split('_');
    if (parts.size() < 3) return std::nullopt;
    const std::string joined = (parts[1] + parts[2]).toStdString();
    if (joined.size() != 14) return std::nullopt;
    size_t pos = 0;
    const auto year = digits(joined, pos, 4), month = digits(joined, pos, 2), day = digits(joined, pos, 2),
               hour = digits(joined, pos, 2), minute = digits(joined, pos, 2), second = digits(joined, pos, 2);
    if (!year || !month || !day || !hour || !minute || !second || *year < 1) return std::nullopt;
    const QDate date(*year, *month, *day);
    if (!date.isValid() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
    return LocalTime{date, QTime(*hour, *minute, *second), 0};
}

QString default_file_name(const LocalTime& time) {
    return QStringLiteral("gespraech_%1.json").arg(time.format(QStringLiteral("yyyyMMdd_HHmmss")));
}

}  // namespace talmirone::archive
