#include "installer/run/first_config.h"

#include <nlohmann/json.hpp>

#include "core/atomic_file.h"
#include "core/json_writer.h"
#include "installer/run/audio_detection.h"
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

std::string first_config_text(const fs::path& user_data_dir, const DeviceChoice& choice) {
    ordered_json audio = ordered_json::object();
    audio["sample_rate"] = 16000;
    audio["channels"] = 1;
    audio["chunk_size"] = 1024;
    audio["caller_device"] = index_or_null(choice.caller_device_id);
    audio["user_device"] = index_or_null(choice.user_device_id);
    audio["output_device"] = index_or_null(choice.output_device_id);
    audio["enable_speaker_output"] = true;
    audio["speaker_volume"] = 1.0;
    audio["whisper_model"] = "medium";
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
    JsonStyle style;
    style.indent = 4;
    style.ensure_ascii = true;
    style.newline = "\r\n";
    return dump_json(file, style);
}

void create_config(const fs::path& user_data_dir, const DeviceChoice& choice) {
    fs::create_directories(user_data_dir);
    write_file_atomically(user_data_dir / "config.json", first_config_text(user_data_dir, choice));
}

}  // namespace talmirone::installer
