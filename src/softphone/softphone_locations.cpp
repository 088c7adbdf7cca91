#include "softphone/softphone_locations.h"

#include <system_error>

#include "platform/paths.h"

namespace talmirone::softphone {

namespace fs = std::filesystem;

namespace {
constexpr const char* kFolder = "MicroSIP";

std::optional<fs::path> first_existing(const std::vector<fs::path>& candidates) {
    for (const fs::path& candidate : candidates) {
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) return candidate;
    }
    return std::nullopt;
}
}  // namespace

std::vector<fs::path> settings_candidates() {
    return {
        platform::local_app_data() / kFolder / kSettingsFileName,
        platform::roaming_app_data() / kFolder / kSettingsFileName,
        platform::program_files() / kFolder / kSettingsFileName,
        platform::program_files_x86() / kFolder / kSettingsFileName,
    };
}

std::optional<fs::path> find_settings_file() { return first_existing(settings_candidates()); }

std::vector<fs::path> program_candidates(const std::optional<fs::path>& settings_file) {
    std::vector<fs::path> candidates{
        platform::local_app_data() / kFolder / kImageName,
        platform::program_files() / kFolder / kImageName,
        platform::program_files_x86() / kFolder / kImageName,
    };
    if (settings_file) candidates.push_back(settings_file->parent_path() / kImageName);
    return candidates;
}

std::optional<fs::path> find_program(const std::optional<fs::path>& settings_file) {
    return first_existing(program_candidates(settings_file));
}

std::optional<fs::path> program_folder(const std::optional<fs::path>& settings_file) {
    if (const auto program = find_program(settings_file)) return program->parent_path();
    if (settings_file) return settings_file->parent_path();
    return std::nullopt;
}

fs::path backup_path(const fs::path& settings_file) {
    fs::path backup = settings_file;
    backup += kBackupSuffix;
    return backup;
}

fs::path stored_lines_path(const fs::path& settings_file) {
    fs::path stored = settings_file;
    stored += kStoredLinesSuffix;
    return stored;
}

}  // namespace talmirone::softphone
