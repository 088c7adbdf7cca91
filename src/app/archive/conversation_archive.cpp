#include "app/archive/conversation_archive.h"

#include <system_error>

#include "core/atomic_file.h"
#include "core/iso_time.h"
#include "core/json_reader.h"
#include "core/json_writer.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace talmirone::archive {

namespace {

constexpr int kJsonIndent = 2;
// A saved hour-long call is a few hundred kilobytes; a file far beyond that is no conversation of
// ours, and parsing it whole could exhaust the memory of the process.
constexpr std::size_t kMaxFileBytes = std::size_t(64) * 1024 * 1024;

std::string with_crlf(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

std::string json_text(const nlohmann::ordered_json& value) {
    return dump_json(value, JsonStyle{kJsonIndent, false, "\r\n"});
}

nlohmann::ordered_json live_record_json(const MessageRecord& record) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["channel"] = record.channel;
    object["text"] = record.text;
    object["timestamp"] = record.timestamp;
    // Only known spoken times are written: a record without them looks as files always did.
    if (!record.spoken_start.empty()) object["spoken_start"] = record.spoken_start;
    if (!record.spoken_end.empty()) object["spoken_end"] = record.spoken_end;
    return object;
}

void write_bytes_atomically(const QString& path, std::string_view bytes) {
    try {
        write_file_atomically(to_path(path), bytes);
    } catch (const std::exception& e) {
        throw ArchiveError(e.what());
    }
}

}  // namespace

nlohmann::ordered_json ConversationArchive::to_json(const std::optional<LocalTime>& start_time,
                                                    const std::vector<MessageRecord>& records) {
    nlohmann::ordered_json root = nlohmann::ordered_json::object();
    root["start_time"] = start_time ? nlohmann::ordered_json(format_iso_time(*start_time)) : nullptr;
    nlohmann::ordered_json messages = nlohmann::ordered_json::array();
    for (const MessageRecord& record : records)
        messages.push_back(record.extra.is_null() ? live_record_json(record) : record.extra);
    root["messages"] = std::move(messages);
    return root;
}

std::string ConversationArchive::json_file_text(const std::optional<LocalTime>& start_time,
                                                const std::vector<MessageRecord>& records) {
    return json_text(to_json(start_time, records));
}

std::string ConversationArchive::plain_text_export(const std::optional<LocalTime>& start_time,
                                                   const std::vector<MessageRecord>& records) {
    std::string out;
    if (start_time)
        out +=
            "Gespräch vom " + start_time->format(QStringLiteral("dd.MM.yyyy HH:mm:ss")).toStdString() + "\n";
    out += std::string(60, '=') + "\n\n";
    size_t number = 0;
    for (const MessageRecord& record : records) {
        ++number;
        bool caller = record.channel == "caller";
        std::string text = record.text;
        if (!record.extra.is_null()) {
            // A loaded record is exported from its own keys; both must be there.
            for (const char* key : {"channel", "text"})
                if (!record.extra.is_object() || !record.extra.contains(key))
                    throw ArchiveError("Nachricht " + std::to_string(number) + " hat kein Feld \"" + key +
                                       "\"");
            const auto& channel = record.extra["channel"];
            caller = channel.is_string() && channel.get_ref<const std::string&>() == "caller";
            text = display_text(record.extra["text"]);
        }
        out += (caller ? "Anrufer" : "Nutzer");
        out += ": " + text + "\n\n";
    }
    return with_crlf(out);
}

void ConversationArchive::save(const QString& path, const std::optional<LocalTime>& start_time,
                               const std::vector<MessageRecord>& records) {
    const bool json = path.endsWith(QStringLiteral(".json"), Qt::CaseSensitive);
    std::string bytes;
    try {
        bytes = json ? json_file_text(start_time, records) : plain_text_export(start_time, records);
    } catch (const std::runtime_error& e) {
        throw ArchiveError(e.what());
    }
    write_bytes_atomically(path, bytes);
}

nlohmann::ordered_json ConversationArchive::read(const QString& path) {
    const platform::BoundedRead file = platform::read_file_bounded(to_path(path), kMaxFileBytes);
    if (file.status == platform::BoundedRead::Status::too_large)
        throw ArchiveError("Datei zu groß (mehr als " + std::to_string(kMaxFileBytes / (1024 * 1024)) +
                           " MB)");
    if (file.status != platform::BoundedRead::Status::ok)
        throw ArchiveError(std::generic_category().message(file.error));
    const std::string& bytes = file.bytes;
    nlohmann::ordered_json content;
    try {
        content = parse_json_bounded(bytes);
    } catch (const JsonTooDeep& e) {
        throw ArchiveError(e.what());
    } catch (const nlohmann::json::exception& e) {
        // The parser quotes the offending bytes; keep the message valid UTF-8 for the log.
        throw ArchiveError(QString::fromUtf8(e.what()).toStdString());
    }
    if (!content.is_object()) throw ArchiveError("kein JSON-Objekt");
    return content;
}

MessageRecord ConversationArchive::record_from_json(const nlohmann::ordered_json& element) {
    if (!element.is_object())
        throw ArchiveError("Nachricht ist kein Objekt: " +
                           element.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    MessageRecord record;
    const auto channel = element.find("channel");
    record.channel = channel == element.end() ? "caller" : display_text(*channel);
    const auto text = element.find("text");
    record.text = text == element.end() ? std::string() : display_text(*text);
    const auto timestamp = element.find("timestamp");
    if (timestamp != element.end() && timestamp->is_string())
        record.timestamp = timestamp->get<std::string>();
    for (auto [key, field] :
         {std::pair{"spoken_start", &record.spoken_start}, {"spoken_end", &record.spoken_end}}) {
        const auto it = element.find(key);
        if (it != element.end() && it->is_string() && parse_iso_wall_time(it->get_ref<const std::string&>()))
            *field = it->get<std::string>();
    }
    record.extra = element;
    return record;
}

nlohmann::ordered_json ConversationArchive::messages_of(const nlohmann::ordered_json& content) {
    if (!content.is_object()) return nlohmann::ordered_json::array();
    const auto it = content.find("messages");
    if (it == content.end() || it->is_null()) return nlohmann::ordered_json::array();
    return *it;
}

bool ConversationArchive::has_start_time(const nlohmann::ordered_json& content) {
    if (!content.is_object()) return false;
    const auto it = content.find("start_time");
    if (it == content.end() || it->is_null()) return false;
    // Empty means what a saved file's reader has always taken as "no value": "", false, 0, [] and {}.
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0.0;
    if (it->is_string()) return !it->get_ref<const std::string&>().empty();
    return !it->empty();
}

std::optional<LocalTime> ConversationArchive::start_time_of(const nlohmann::ordered_json& content) {
    if (!has_start_time(content)) return std::nullopt;
    return parse_iso_value(content["start_time"]);
}

std::string ConversationArchive::display_text(const nlohmann::ordered_json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return {};
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::filesystem::path to_path(const QString& path) { return platform::utf8_to_path(path.toStdString()); }

}  // namespace talmirone::archive
