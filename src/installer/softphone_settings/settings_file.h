#pragma once
// microsip.ini as the softphone settings code edits it: the bytes before the first "[Settings]"
// (never decoded, written back as they are) and the rest split into lines at each LF. Each byte
// stands for one character (Latin-1), so the lines are kept as byte strings and joining them with
// LF after the prefix gives back the file byte for byte; a CR before an LF stays at the end of its
// line, and the piece after the last LF is a line of its own (empty when the file ends with LF).
// Pure functions; any thread.
#include <string>
#include <string_view>
#include <vector>

namespace talmirone::softphone {

// The section marker, case-sensitive.
inline constexpr std::string_view kSettingsMarker = "[Settings]";

struct SettingsFile {
    std::string prefix;               // bytes before the first marker; empty without a marker
    std::vector<std::string> lines;   // the text part from the marker on, split at LF
};

SettingsFile split_settings_file(std::string_view bytes);
std::string join_settings_file(const SettingsFile& file);

// The line without leading and trailing white space (blank, tab, CR, LF, FF, VT).
std::string_view trimmed(std::string_view line);

}  // namespace talmirone::softphone
