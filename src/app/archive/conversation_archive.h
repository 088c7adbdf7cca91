#pragma once
// ConversationArchive: the saved-conversation files. Writes the JSON form (two-space indent, CR LF,
// UTF-8, no final line end) and the plain-text export, and reads a saved file back.
// Stateless functions; any thread, though the callers are on the GUI thread.
#include <QString>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/archive/archive_time.h"
#include "core/message_record.h"

namespace talmirone::archive {

// A failure to read or write a conversation file; what() is the text shown to the user.
class ArchiveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ConversationArchive {
public:
    // The object written to a file: "start_time" (ISO text or null), then "messages". Records read
    // from a file are written back as read (all their keys); live records as channel, text, timestamp
    // and, when known, spoken_start and spoken_end.
    static nlohmann::ordered_json to_json(const std::optional<LocalTime>& start_time,
                                          const std::vector<MessageRecord>& records);
    // The file bytes of the JSON form.
    static std::string json_file_text(const std::optional<LocalTime>& start_time,
                                      const std::vector<MessageRecord>& records);
    // The plain-text export; throws ArchiveError for a loaded record without "channel" or "text".
    static std::string plain_text_export(const std::optional<LocalTime>& start_time,
                                         const std::vector<MessageRecord>& records);
    // Writes the JSON form when the name ends in exactly ".json", else the plain-text export.
    // The file is replaced only once the new content is complete (temporary file and rename), so
    // a failed save leaves an existing file of that name as it was. Throws ArchiveError.
    static void save(const QString& path, const std::optional<LocalTime>& start_time,
                     const std::vector<MessageRecord>& records);

    // Reads and parses a saved file; throws ArchiveError when it cannot be read, is larger than
    // 64 MB, is not valid UTF-8 JSON or is not a JSON object.
    static nlohmann::ordered_json read(const QString& path);

    // The record for one element of "messages" of a loaded file: channel ("caller" when missing),
    // text ("" when missing), timestamp, spoken_start and spoken_end (when they are readable times),
    // and the element itself in `extra`. Throws ArchiveError
    // when the element is not an object.
    static MessageRecord record_from_json(const nlohmann::ordered_json& element);
    // "messages" of a loaded file: the array, or an empty one when the key is missing or null.
    static nlohmann::ordered_json messages_of(const nlohmann::ordered_json& content);
    // Whether "start_time" is there and not empty (missing, null, "", false, 0, [] and {} count as absent).
    static bool has_start_time(const nlohmann::ordered_json& content);
    // "start_time" read as ISO 8601; nothing when absent or unreadable.
    static std::optional<LocalTime> start_time_of(const nlohmann::ordered_json& content);
    // The text of a JSON value as shown to the user: strings as they are, null as "", others as JSON.
    static std::string display_text(const nlohmann::ordered_json& value);
};

// A QString path as a filesystem path, without losing non-ASCII characters on any OS.
std::filesystem::path to_path(const QString& path);

}  // namespace talmirone::archive
