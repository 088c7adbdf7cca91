#pragma once
// The program's settings: the one process-wide Config with its sections `audio` (AudioConfig) and
// `gui` (GUIConfig), the file config.json in the user-data folder, and the device operations
// that the audio library provides through a DeviceDiscovery hook.
//
// Threads: every field is a Setting<T> (see setting.h) and may be read and written from any
// thread without a lock; a reader sees the old or the new value, never a torn one. save() may be
// called from several threads at once; writes of the file are serialised. load() runs during
// construction only. Messages go to standard output (print.h), never through the log.
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/device_record.h"
#include "core/setting.h"

namespace talmirone {

// Numbers, switches and device indices are lock-free atomics; texts are copied under a lock.
static_assert(detail::kAtomicSetting<int> && detail::kAtomicSetting<double> && detail::kAtomicSetting<bool> &&
              detail::kAtomicSetting<std::optional<int>> && detail::kAtomicSetting<std::optional<bool>>);

struct AudioConfig {
    Setting<int> sample_rate{16000};
    Setting<int> channels{1};
    Setting<int> chunk_size{1024};
    Setting<std::optional<int>> caller_device{std::nullopt};  // absent: system default input
    Setting<std::optional<int>> user_device{std::nullopt};    // absent: system default input
    Setting<std::optional<int>> output_device{std::nullopt};  // absent: no pass-through stream
    Setting<bool> enable_speaker_output{true};
    Setting<double> speaker_volume{0.8};
    Setting<std::string> whisper_model{"medium"};
    Setting<std::optional<std::string>> language{"de"};  // absent: automatic detection
    Setting<bool> enable_adaptive_beam{true};
    Setting<int> beam_size_initial{5};
    Setting<int> beam_size_min{1};
    Setting<int> beam_size_max{5};
    Setting<double> beam_confidence_threshold{-0.5};
    Setting<double> beam_adaptation_interval{60.0};  // seconds
    Setting<int> beam_history_size{10};
    Setting<int> user_beam_size{5};
    Setting<int> vad_aggressiveness{2};
    Setting<double> pause_timeout{2.0};  // seconds
    Setting<bool> enable_adaptive_pause{true};
    Setting<int> adaptive_pause_history_size{5};
    Setting<double> adaptive_pause_min{1.2};          // seconds
    Setting<double> adaptive_pause_max{3.0};          // seconds
    Setting<double> call_detection_threshold{-50.0};  // dB
    Setting<double> call_detection_duration{0.3};     // seconds
    Setting<bool> enable_echo_filter{true};
    Setting<double> echo_time_window{5.0};  // seconds
    Setting<double> echo_similarity_threshold{0.85};
    // No longer read: a user text waits in audio time until the caller's line of the same time is
    // settled. Kept so that files keep their key and value.
    Setting<double> echo_user_delay{0.8};  // seconds
    Setting<std::filesystem::path> temp_dir;
    Setting<std::filesystem::path> save_dir;

    // Calls f(key, field) for every field in file order.
    template <typename F>
    void for_each_field(F&& f);
    template <typename F>
    void for_each_field(F&& f) const;
};

struct GUIConfig {
    Setting<int> window_width{900};
    Setting<int> window_height{700};
    Setting<int> font_size{16};
    Setting<int> header_font_size{12};
    Setting<std::string> caller_color{"#3b82f6"};
    Setting<std::string> user_color{"#10b981"};
    Setting<std::string> bg_color{"#1a1a1a"};
    Setting<std::string> text_color{"#ffffff"};
    Setting<int> bubble_padding{10};
    Setting<int> message_spacing{8};
    Setting<std::string> user_name{"Ich"};
    Setting<bool> show_test_buttons{false};
    Setting<bool> enable_logging{true};
    // Every call saved into save_dir at its end, without asking (the user's standing consent).
    Setting<bool> auto_save_conversations{false};
    // Drafts of the words while they are spoken ("Live-Vorschau"): the caller's by default, the user's
    // only when live_preview_user is set. Absent values are the defaults and are not written, so the
    // file of a user who never changed them stays as it was.
    Setting<std::optional<bool>> live_preview{std::nullopt};
    Setting<std::optional<bool>> live_preview_user{std::nullopt};
    bool live_preview_on() const { return live_preview.get().value_or(true); }
    bool live_preview_user_on() const { return live_preview_on() && live_preview_user.get().value_or(false); }

    template <typename F>
    void for_each_field(F&& f);
    template <typename F>
    void for_each_field(F&& f) const;
};

// What the audio library supplies to the configuration. Any member may be empty.
struct DeviceDiscovery {
    // Input / output device records in index order (filtered as the settings dialog offers them).
    // Failures of the audio library are thrown to the caller.
    std::function<std::vector<DeviceRecord>()> inputs;
    std::function<std::vector<DeviceRecord>()> outputs;
    // First-start choice: sets caller_device, user_device and output_device of the section and
    // prints its own messages. An exception thrown from it is reported by the configuration and
    // leaves all three absent.
    std::function<void(AudioConfig&)> auto_select;
};

// Installs the process-wide hook. Set it before config() is first called, so that the first
// start's device choice can use it; Configs built without a hook of their own use it from then on.
void install_device_discovery(DeviceDiscovery discovery);

// Rules for stored values whose use only a layer above can judge. A value of the right type that
// breaks its rule is treated like a value of the wrong type: the default stays, the load says so and
// notes it (Config::rejected_value). Process-wide; install before config() is first called.
struct ValueRules {
    // Whether a configured model name can name a model at all (a size, a repository id, a folder).
    std::function<bool(const std::string&)> whisper_model;
};
void install_value_rules(ValueRules rules);

class Config {
public:
    // Full construction for base_path: creates the folders, reads config.json, and on the first
    // start (no file yet) runs the device choice and writes the file. `discovery`, when given,
    // replaces the process-wide hook for this object (tests).
    // With SaveMode::held every save (the first start's, a migration's, a later one) is only noted
    // until release_saves(): a second start of the program, which only forwards its command, must
    // never write the file of the instance that runs.
    enum class SaveMode { immediate, held };
    explicit Config(std::filesystem::path base_path, std::optional<DeviceDiscovery> discovery = std::nullopt,
                    SaveMode mode = SaveMode::immediate);
    Config(const Config&) = delete;
    Config& operator=(const Config&) = delete;

    const std::filesystem::path base_path;
    AudioConfig audio;
    GUIConfig gui;
    const std::filesystem::path config_file;

    // Reads config_file into the sections and applies the migrations; never throws. A file that
    // cannot be read (unreadable, invalid JSON, nested too deep, a section that is not an object)
    // stays as it is until the next save moves it aside.
    void load();
    // Writes both sections to config_file atomically; never throws; prints the outcome. The first
    // save after a failed load first renames the unreadable file to "config.json.damaged-<date>"
    // beside it (and says so), so the user's old settings are never overwritten.
    void save();
    // Ends SaveMode::held: a save noted meanwhile is written now, later ones at once.
    void release_saves();

    // The JSON text of the value that the last load() found under `key` and could not use (its field
    // keeps the default), so the settings can show what the file holds.
    std::optional<std::string> rejected_value(const std::string& key) const;
    // The field has been given a value of its own choice since (the note goes).
    void forget_rejected_value(const std::string& key);

    std::vector<DeviceRecord> get_available_devices() const;
    std::vector<DeviceRecord> get_available_output_devices() const;
    // First-start device choice through the hook; without a hook all three fields become absent.
    void choose_first_start_devices();

    // The file's object and its exact text (what save() writes).
    nlohmann::ordered_json to_json() const;
    std::string to_file_text() const;

private:
    DeviceDiscovery _discovery() const;
    // Moves the unreadable file to its damaged-copy name; throws when that fails. Under save_mutex_.
    void _keep_damaged_file();

    std::optional<DeviceDiscovery> discovery_;
    mutable std::mutex save_mutex_;
    std::map<std::string, std::string> rejected_;  // under save_mutex_
    // Set by a failed load: the name the unreadable file gets at the next save. Under save_mutex_.
    std::optional<std::filesystem::path> damaged_copy_;
    bool saves_held_ = false;    // under save_mutex_
    bool save_pending_ = false;  // a save came while held; under save_mutex_
    void _write_locked();
};

// Where an unreadable config.json is kept: "config.json.damaged-<local date and time>" beside it,
// with a counter when that name is taken already (the installer keeps such a file the same way).
std::filesystem::path damaged_copy_name(const std::filesystem::path& config_file);
// The same with another word for the reason ("before-reset"): "<name>.<tag>-<date>".
std::filesystem::path dated_copy_name(const std::filesystem::path& config_file, const char* tag);

// The process-wide configuration, built on first use for platform::user_data_dir(). When
// hold_process_config_saves() ran before that first use, it is built with SaveMode::held.
Config& config();
void hold_process_config_saves();

// ---- field tables -------------------------------------------------------------------------------

// clang-format off
#define TALMIRONE_AUDIO_FIELDS(X)                                                                      \
    X(sample_rate) X(channels) X(chunk_size) X(caller_device) X(user_device) X(output_device)           \
    X(enable_speaker_output) X(speaker_volume) X(whisper_model) X(language) X(enable_adaptive_beam)     \
    X(beam_size_initial) X(beam_size_min) X(beam_size_max) X(beam_confidence_threshold)                \
    X(beam_adaptation_interval) X(beam_history_size) X(user_beam_size) X(vad_aggressiveness)           \
    X(pause_timeout) X(enable_adaptive_pause) X(adaptive_pause_history_size) X(adaptive_pause_min)     \
    X(adaptive_pause_max) X(call_detection_threshold) X(call_detection_duration) X(enable_echo_filter) \
    X(echo_time_window) X(echo_similarity_threshold) X(echo_user_delay) X(temp_dir) X(save_dir)

#define TALMIRONE_GUI_FIELDS(X)                                                                        \
    X(window_width) X(window_height) X(font_size) X(header_font_size) X(caller_color) X(user_color)     \
    X(bg_color) X(text_color) X(bubble_padding) X(message_spacing) X(user_name) X(show_test_buttons)    \
    X(enable_logging) X(auto_save_conversations) X(live_preview) X(live_preview_user)
// clang-format on

#define TALMIRONE_VISIT_FIELD(name) f(#name, name);

template <typename F>
void AudioConfig::for_each_field(F&& f) {
    TALMIRONE_AUDIO_FIELDS(TALMIRONE_VISIT_FIELD)
}
template <typename F>
void AudioConfig::for_each_field(F&& f) const {
    TALMIRONE_AUDIO_FIELDS(TALMIRONE_VISIT_FIELD)
}
template <typename F>
void GUIConfig::for_each_field(F&& f) {
    TALMIRONE_GUI_FIELDS(TALMIRONE_VISIT_FIELD)
}
template <typename F>
void GUIConfig::for_each_field(F&& f) const {
    TALMIRONE_GUI_FIELDS(TALMIRONE_VISIT_FIELD)
}

#undef TALMIRONE_VISIT_FIELD

}  // namespace talmirone
