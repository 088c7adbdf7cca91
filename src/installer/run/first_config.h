#pragma once
// The installer's first config.json for the main program: the chosen devices and a fixed set of
// starting values (16 audio and 13 gui keys; the main program adds the rest from its defaults when
// it first reads the file). Written through the configuration's JSON writer: four-space indent,
// CR LF, every character outside ASCII as a \u escape. Any thread.
#include <filesystem>
#include <optional>
#include <string>

namespace talmirone::installer {

struct DeviceChoice;

// The user-data folder the installer prepares: %LOCALAPPDATA%\Talmirone.
std::filesystem::path installed_user_data_dir();

// The file's exact text for a user-data folder and the chosen devices.
std::string first_config_text(const std::filesystem::path& user_data_dir, const DeviceChoice& choice);

// Creates the folder with its parents and replaces config.json in it in one step (a failed write
// leaves the old file or none, never a part). Throws std::exception with the cause.
void create_config(const std::filesystem::path& user_data_dir, const DeviceChoice& choice);

}  // namespace talmirone::installer
