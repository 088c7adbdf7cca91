#include "softphone/trigger_removal.h"

#include <array>

#include "softphone/settings_file.h"

namespace talmirone::softphone {

namespace {
constexpr std::array<std::string_view, 3> kTriggerKeys = {"cmdIncomingCall=", "cmdCallStart=", "cmdCallEnd="};
constexpr std::string_view kOurName = "Talmirone";
}  // namespace

bool is_talmirone_trigger_line(std::string_view line) {
    if (line.find(kOurName) == std::string_view::npos) return false;
    for (const auto key : kTriggerKeys) {
        if (line.find(key) != std::string_view::npos) return true;
    }
    return false;
}

TriggerRemoval remove_talmirone_triggers(std::string_view bytes) {
    SettingsFile file = split_settings_file(bytes);
    TriggerRemoval result;
    std::vector<std::string> kept;
    kept.reserve(file.lines.size());
    for (auto& line : file.lines) {
        if (is_talmirone_trigger_line(line)) {
            result.removed.emplace_back(trimmed(line));
        } else {
            kept.push_back(std::move(line));
        }
    }
    file.lines = std::move(kept);
    // Without a removal the caller leaves the file alone; the bytes are still the original ones.
    result.bytes = result.changed() ? join_settings_file(file) : std::string(bytes);
    return result;
}

}  // namespace talmirone::softphone
