#include "installer/run/first_config.h"

#include <nlohmann/json.hpp>

#include "audio/devices/device_names.h"
#include "core/atomic_file.h"
#include "core/config.h"
#include "core/json_reader.h"
#include "core/json_writer.h"
#include "hub/models/model_cache.h"
#include "installer/run/audio_detection.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace talmirone::installer {

namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;

namespace {
ordered_json index_or_null(const std::optional<int>& index) {
    return index ? ordered_json(*index) : ordered_json();
}
}  // namespace

fs::path installed_user_data_dir() { return platform::local_app_data() / "Talmirone"; }

namespace {

JsonStyle file_style() {
    JsonStyle style;
    style.indent = 4;
    style.ensure_ascii = true;
    style.newline = "\r\n";
    return style;
}

ordered_json first_config_json(const fs::path& user_data_dir, const DeviceChoice& choice);

// The user's file as an object with two section objects, or nullopt when it is not one.
std::optional<ordered_json> readable_config(const fs::path& file) {
    const auto text = platform::read_file(file);
    if (!text) return std::nullopt;
    try {
        ordered_json j = parse_json_bounded(*text);
        if (!j.is_object()) return std::nullopt;
        for (const char* section : {"audio", "gui"}) {
            const auto it = j.find(section);
            if (it != j.end() && !it->is_object()) return std::nullopt;
        }
        return j;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void move_aside(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec)
        throw std::runtime_error("Alte config.json konnte nicht nach " + platform::path_to_utf8(to) +
                                 " verschoben werden: " + ec.message());
}

}  // namespace

std::string whisper_model_after_install(const fs::path& user_data_dir, bool reset) {
    if (reset) return kFirstWhisperModel;
    const std::optional<ordered_json> kept = readable_config(user_data_dir / "config.json");
    if (!kept || !kept->contains("audio")) return kFirstWhisperModel;
    const auto model = (*kept)["audio"].find("whisper_model");
    if (model == (*kept)["audio"].end() || !model->is_string() ||
        hub::model_reference_kind(model->get<std::string>()) == hub::ModelReference::invalid)
        return kFirstWhisperModel;
    return model->get<std::string>();
}

std::string first_config_text(const fs::path& user_data_dir, const DeviceChoice& choice) {
    return dump_json(first_config_json(user_data_dir, choice), file_style());
}

namespace {
ordered_json first_config_json(const fs::path& user_data_dir, const DeviceChoice& choice) {
    ordered_json audio = ordered_json::object();
    audio["sample_rate"] = 16000;
    audio["channels"] = 1;
    audio["chunk_size"] = 1024;
    audio["caller_device"] = index_or_null(choice.caller_device_id);
    audio["user_device"] = index_or_null(choice.user_device_id);
    audio["output_device"] = index_or_null(choice.output_device_id);
    audio["enable_speaker_output"] = true;
    audio["speaker_volume"] = 1.0;
    audio["whisper_model"] = kFirstWhisperModel;
    audio["language"] = "de";
    audio["vad_aggressiveness"] = 2;
    audio["pause_timeout"] = 1.5;
    audio["call_detection_threshold"] = -50.0;
    audio["call_detection_duration"] = 0.3;
    audio["temp_dir"] = platform::path_to_utf8(user_data_dir / "temp_audio");
    audio["save_dir"] = platform::path_to_utf8(user_data_dir / "conversations");

    ordered_json gui = ordered_json::object();
    gui["window_width"] = 900;
    gui["window_height"] = 700;
    gui["font_size"] = 18;
    gui["header_font_size"] = 12;
    gui["caller_color"] = "#3b82f6";
    gui["user_color"] = "#10b981";
    gui["bg_color"] = "#1a1a1a";
    gui["text_color"] = "#ffffff";
    gui["bubble_padding"] = 10;
    gui["message_spacing"] = 8;
    gui["show_test_buttons"] = false;
    gui["user_name"] = "Ich";
    gui["enable_logging"] = true;

    ordered_json file = ordered_json::object();
    file["audio"] = std::move(audio);
    file["gui"] = std::move(gui);
    return file;
}
}  // namespace

void create_config(const fs::path& user_data_dir, const DeviceChoice& choice) {
    fs::create_directories(user_data_dir);
    write_file_atomically(user_data_dir / "config.json", first_config_text(user_data_dir, choice));
    // The numbers just written are remembered with the names they meant now, so that a device
    // that goes before the first call (the cable removed) is not mistaken for the one that takes
    // its number.
    AudioConfig written;
    written.caller_device = choice.caller_device_id;
    written.user_device = choice.user_device_id;
    written.output_device = choice.output_device_id;
    DeviceNames names(DeviceNames::file_in(user_data_dir));
    remember_configured_devices(written, choice.listed, names, true);
}

ConfigOutcome write_config(const fs::path& user_data_dir, const DeviceChoice& choice, bool reset) {
    const fs::path file = user_data_dir / "config.json";
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(file, ec))) {
        create_config(user_data_dir, choice);
        return {};
    }
    if (!fs::is_regular_file(fs::symlink_status(file, ec)))
        throw std::runtime_error(platform::path_to_utf8(file) + " ist keine gewöhnliche Datei");
    ConfigOutcome outcome;
    std::optional<ordered_json> existing = reset ? std::nullopt : readable_config(file);
    if (!existing) {
        outcome.kind = reset ? ConfigOutcome::Kind::reset : ConfigOutcome::Kind::replaced_damaged;
        outcome.kept_copy = reset ? dated_copy_name(file, "before-reset") : damaged_copy_name(file);
        move_aside(file, outcome.kept_copy);
        create_config(user_data_dir, choice);
        return outcome;
    }
    const ordered_json starting = first_config_json(user_data_dir, choice);
    for (const auto& [section, values] : starting.items()) {
        ordered_json& target = (*existing)[section];
        if (target.is_null()) target = ordered_json::object();
        for (const auto& [key, value] : values.items()) {
            if (target.contains(key)) continue;
            target[key] = value;
            ++outcome.added_keys;
        }
    }
    if (outcome.added_keys == 0) {
        outcome.kind = ConfigOutcome::Kind::kept;  // not written at all: its bytes and date stay
        return outcome;
    }
    outcome.kind = ConfigOutcome::Kind::completed;
    write_file_atomically(file, dump_json(*existing, file_style()));
    return outcome;
}

std::string config_outcome_line(const ConfigOutcome& o) {
    switch (o.kind) {
        case ConfigOutcome::Kind::created:
            return "   ✅ config.json erstellt\n";
        case ConfigOutcome::Kind::kept:
            return "   ✅ Bestehende config.json beibehalten (Ihre Einstellungen bleiben)\n";
        case ConfigOutcome::Kind::completed:
            return "   ✅ Bestehende config.json beibehalten, " + std::to_string(o.added_keys) +
                   " fehlende Einträge ergänzt\n";
        case ConfigOutcome::Kind::reset:
            return "   ✅ config.json zurückgesetzt (bisherige Datei: " +
                   platform::path_to_utf8(o.kept_copy.filename()) + ")\n";
        case ConfigOutcome::Kind::replaced_damaged:
            return "   ⚠️ Bestehende config.json war nicht lesbar: aufbewahrt als " +
                   platform::path_to_utf8(o.kept_copy.filename()) + ", neue config.json erstellt\n";
    }
    return {};
}

}  // namespace talmirone::installer
