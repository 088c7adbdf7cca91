#pragma once
// Date-times of saved conversations: naive local times (no zone) read from ISO 8601 texts, from
// file names of the form gespraech_YYYYMMDD_HHMMSS, and written in the forms the archive shows.
// Plain value functions; any thread.
#include <QDateTime>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace talmirone::archive {

// A local date and time to the microsecond. Differences and ordering ignore daylight-saving
// shifts, as for wall-clock times without a zone.
struct LocalTime {
    QDate date;
    QTime time;           // hours, minutes, seconds and milliseconds
    int microsecond = 0;  // the whole fraction of the second, 0 .. 999999

    static LocalTime from_qdatetime(const QDateTime& value);
    QDateTime to_qdatetime() const;  // local time, milliseconds
    // The wall-clock fields in a QDateTime format ("dd.MM.yyyy HH:mm"), untouched by time zones.
    QString format(const QString& pattern) const;
    // Microseconds since 1970-01-01 00:00 of the same wall clock.
    qint64 wall_microseconds() const;
    bool operator==(const LocalTime& other) const { return wall_microseconds() == other.wall_microseconds(); }
};

// Reads what core's parse_iso_wall_time reads (core/iso_time.h: ISO 8601 dates and date-times, a
// zone ignored because saved times are wall-clock times). Anything else gives nothing.
std::optional<LocalTime> parse_iso_time(std::string_view text);
// The same for a JSON value; values other than strings give nothing.
std::optional<LocalTime> parse_iso_value(const nlohmann::ordered_json& value);

// "2025-05-17T14:03:12.123456", the fraction left out when it is zero (core's format_iso_wall_time).
std::string format_iso_time(const LocalTime& value);

// The date in a saved file's name without its extension: split at "_", the second and third parts
// joined as YYYYMMDDHHMMSS (gespraech_20250517_140312). Nothing for fewer parts or other digits.
std::optional<LocalTime> time_from_file_name(const QString& base_name);

// "gespraech_20250517_140312.json".
QString default_file_name(const LocalTime& time);

}  // namespace talmirone::archive
