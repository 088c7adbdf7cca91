#pragma once
// The installer's first config.json for the main program: the chosen devices and a fixed set of
// starting values (16 audio and 13 gui keys; the main program adds the rest from its defaults when
// it first reads the file). Written through the configuration's JSON writer: four-space indent,
// CR LF, every character outside ASCII as a \u escape. A re-install keeps the user's file: only the
// starting keys it lacks are added (the main program's migrations run at its next start, as after
// any update), unless the user asks for a reset; a file that cannot be read is kept beside it under
// its damaged-copy name (core/config.h) and a new one written. Any thread.
#include <filesystem>
#include <optional>
#include <string>

namespace talmirone::installer {

struct DeviceChoice;

// The Whisper model of the first config.json.
inline constexpr const char* kFirstWhisperModel = "medium";

// The model the main program will use after this installation: that of the user's config.json
// when it is kept (not reset, readable, a valid model named), else kFirstWhisperModel.
std::string whisper_model_after_install(const std::filesystem::path& user_data_dir, bool reset);

// The user-data folder the installer prepares: %LOCALAPPDATA%\Talmirone.
std::filesystem::path installed_user_data_dir();

// The file's exact text for a user-data folder and the chosen devices.
std::string first_config_text(const std::filesystem::path& user_data_dir, const DeviceChoice& choice);

// Creates the folder with its parents and replaces config.json in it in one step (a failed write
// leaves the old file or none, never a part), and remembers the chosen devices' names beside it
// (device_names.json, as the main program does at its own choices). Throws std::exception with
// the cause.
void create_config(const std::filesystem::path& user_data_dir, const DeviceChoice& choice);

// What write_config did, for the run's log.
struct ConfigOutcome {
    enum class Kind { created, kept, completed, reset, replaced_damaged } kind = Kind::created;
    int added_keys = 0;               // completed: how many starting keys were missing
    std::filesystem::path kept_copy;  // reset / replaced_damaged: where the old file went
};

// A new file when there is none (or reset is asked for: the old one is kept as
// config.json.before-reset-<date>); otherwise the user's file with the missing starting keys.
// Throws std::exception with the cause.
ConfigOutcome write_config(const std::filesystem::path& user_data_dir, const DeviceChoice& choice,
                           bool reset);

// The log line for an outcome ("   ✅ config.json erstellt\n", ...).
std::string config_outcome_line(const ConfigOutcome& outcome);

}  // namespace talmirone::installer
