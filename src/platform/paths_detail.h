#pragma once
// Per-OS parts behind paths.h: reading the environment, and the fallbacks used when the Windows
// variables are not set.
#include <filesystem>
#include <optional>
#include <string>

namespace talmirone::platform::detail {

// The variable's value in UTF-8; nothing when it is not set. Windows reads it wide, so that a user
// folder with umlauts in its name survives whatever the ANSI code page is.
std::optional<std::string> environment_utf8(const char* name);

std::filesystem::path default_local_app_data();
std::filesystem::path default_roaming_app_data();
std::filesystem::path default_program_files();
std::filesystem::path default_home();
std::filesystem::path default_temp_dir();

}  // namespace talmirone::platform::detail
