#include "app/archive/archive_time.h"

#include <string>

#include "core/iso_time.h"

namespace talmirone::archive {

LocalTime LocalTime::from_qdatetime(const QDateTime& value) {
    const QDateTime local = value.toLocalTime();
    return {local.date(), local.time(), local.time().msec() * 1000};
}

QDateTime LocalTime::to_qdatetime() const {
    return QDateTime(date, QTime(time.hour(), time.minute(), time.second(), microsecond / 1000));
}

QString LocalTime::format(const QString& pattern) const {
    return QDateTime(date, time, Qt::UTC).toString(pattern);
}

qint64 LocalTime::wall_microseconds() const {
    const QDateTime wall(date, QTime(time.hour(), time.minute(), time.second()), Qt::UTC);
    return wall.toSecsSinceEpoch() * 1000000 + microsecond;
}

std::optional<LocalTime> parse_iso_time(std::string_view text) {
    const auto wall = parse_iso_wall_time(text);
    if (!wall) return std::nullopt;
    return LocalTime{QDate(wall->year, wall->month, wall->day),
                     QTime(wall->hour, wall->minute, wall->second, wall->microsecond / 1000),
                     wall->microsecond};
}

std::optional<LocalTime> parse_iso_value(const nlohmann::ordered_json& value) {
    if (!value.is_string()) return std::nullopt;
    return parse_iso_time(std::string_view(value.get_ref<const std::string&>()));
}

std::string format_iso_time(const LocalTime& value) {
    return format_iso_wall_time({value.date.year(), value.date.month(), value.date.day(), value.time.hour(),
                                 value.time.minute(), value.time.second(), value.microsecond});
}

std::optional<LocalTime> time_from_file_name(const QString& base_name) {
    const QStringList parts = base_name.split('_');
    if (parts.size() < 3) return std::nullopt;
    const std::string date = parts[1].toStdString(), time = parts[2].toStdString();
    const auto all_digits = [](const std::string& s, std::size_t n) {
        return s.size() == n && s.find_first_not_of("0123456789") == std::string::npos;
    };
    // Joined as YYYYMMDDHHMMSS, however the digits fall between the two parts.
    const std::string joined = date + time;
    if (!all_digits(joined, 14)) return std::nullopt;
    return parse_iso_time(joined.substr(0, 8) + "T" + joined.substr(8));
}

QString default_file_name(const LocalTime& time) {
    return QStringLiteral("gespraech_%1.json").arg(time.format(QStringLiteral("yyyyMMdd_HHmmss")));
}

}  // namespace talmirone::archive
