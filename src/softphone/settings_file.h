#pragma once
// microsip.ini as this system edits it: bytes in, bytes out. Everything before the first
// "[Settings]" (the prefix) is never looked at and comes back unchanged; the rest (the text part)
// is treated one character per byte, so every byte survives a round trip whatever the file's
// encoding. The text part is cut into lines at each LF; a CR before the LF stays part of its line
// and the piece after the last LF is a line of its own (empty when the file ends with a line end).
// Pure functions; any thread.
#include <string>
#include <string_view>
#include <vector>

namespace talmirone::softphone {

// The section that holds the trigger entries (ASCII, case-sensitive).
inline constexpr std::string_view kSettingsMarker = "[Settings]";

struct SettingsFile {
    std::string prefix;              // bytes before the first marker (empty when there is none)
    std::vector<std::string> lines;  // the text part's lines, each without its LF
};

SettingsFile split_settings_file(std::string_view bytes);
// The lines joined with LF behind the prefix: split_settings_file's exact inverse.
std::string join_settings_file(const SettingsFile& file);

// A line with the blanks, tabs, CR and other ASCII white space at both ends removed.
std::string_view trimmed(std::string_view line);

// Whether the trimmed line is the key directly followed by "=" (case-sensitive; a blank before
// "=" or another case does not count).
bool line_sets_key(std::string_view line, std::string_view key);

}  // namespace talmirone::softphone
