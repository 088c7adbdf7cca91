#pragma once
// Per-OS fallbacks behind paths.h, used when the Windows variables are not set.
#include <filesystem>

namespace talmirone::platform::detail {

std::filesystem::path default_local_app_data();
std::filesystem::path default_roaming_app_data();
std::filesystem::path default_program_files();
std::filesystem::path default_home();
std::filesystem::path default_temp_dir();

}  // namespace talmirone::platform::detail
