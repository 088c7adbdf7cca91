#include "softphone/trigger_writing.h"

#include <algorithm>
#include <array>

#include "softphone/settings_file.h"
#include "softphone/triggers.h"

namespace talmirone::softphone {

namespace {

bool is_section_header(std::string_view trimmed_line) {
    return !trimmed_line.empty() && trimmed_line.front() == '[' && trimmed_line.back() == ']';
}

}  // namespace

std::string write_triggers(std::string_view file_bytes, std::string_view launcher_bytes) {
    const SettingsFile in = split_settings_file(file_bytes);
    SettingsFile out;
    out.prefix = in.prefix;

    constexpr std::size_t kTriggerCount = std::size(kWrittenTriggers);
    std::array<bool, kTriggerCount> written{};
    const auto put_missing = [&] {
        for (std::size_t i = 0; i < kTriggerCount; ++i) {
            if (written[i]) continue;
            out.lines.push_back(trigger_line(kWrittenTriggers[i], launcher_bytes));
            written[i] = true;
        }
    };

    bool inside_settings = false;
    bool end_handled = false;
    bool opened_settings = false;
    for (const std::string& line : in.lines) {
        const std::string_view t = trimmed(line);
        if (t == kSettingsMarker) {
            inside_settings = true;
            opened_settings = true;
            out.lines.push_back(line);
            continue;
        }
        if (is_section_header(t)) {
            if (inside_settings && !end_handled) {
                put_missing();
                end_handled = true;
            }
            inside_settings = false;
        }
        if (std::any_of(std::begin(kDroppedKeys), std::end(kDroppedKeys),
                        [&](std::string_view key) { return line_sets_key(line, key); }))
            continue;
        bool replaced = false;
        for (std::size_t i = 0; i < kTriggerCount && !replaced; ++i) {
            if (!line_sets_key(line, kWrittenTriggers[i].key)) continue;
            out.lines.push_back(trigger_line(kWrittenTriggers[i], launcher_bytes));
            written[i] = true;
            replaced = true;
        }
        if (!replaced) out.lines.push_back(line);
    }

    // A file whose "[Settings]" never stands alone on a line (none at all, or only inside another
    // line) gets the lines at its end: the edit never reports success without the triggers.
    if (inside_settings || !opened_settings) put_missing();
    return join_settings_file(out);
}

}  // namespace talmirone::softphone
