#include "softphone/settings_file.h"

namespace talmirone::softphone {

SettingsFile split_settings_file(std::string_view bytes) {
    SettingsFile file;
    const std::size_t marker = bytes.find(kSettingsMarker);
    std::string_view text = bytes;
    if (marker != std::string_view::npos) {
        file.prefix = std::string(bytes.substr(0, marker));
        text = bytes.substr(marker);
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            file.lines.emplace_back(text.substr(start));
            break;
        }
        file.lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return file;
}

std::string join_settings_file(const SettingsFile& file) {
    std::string out = file.prefix;
    for (std::size_t i = 0; i < file.lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += file.lines[i];
    }
    return out;
}

std::string_view trimmed(std::string_view line) {
    constexpr std::string_view kWhite = " \t\r\n\v\f";
    const std::size_t first = line.find_first_not_of(kWhite);
    if (first == std::string_view::npos) return {};
    const std::size_t last = line.find_last_not_of(kWhite);
    return line.substr(first, last - first + 1);
}

bool line_sets_key(std::string_view line, std::string_view key) {
    const std::string_view t = trimmed(line);
    return t.size() > key.size() && t.substr(0, key.size()) == key && t[key.size()] == '=';
}

}  // namespace talmirone::softphone
