#pragma once
// The lines the installer takes out of microsip.ini (another program's cmdCallStart/cmdCallEnd that
// ours replace, cmdIncomingCall and OnIncoming lines it drops), kept in a file beside the backup so
// that the uninstaller can put each back where it stood. Each line carries where it stood: in
// place of our line of its key, right after our line of a key, after a given line, after the line
// stored before it, or at the start of the text part. Lines are in the settings file's text form
// (settings_text.h). Pure; any thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "softphone/settings_text.h"

namespace talmirone::softphone {

struct StoredLine {
    enum class Place { instead_of_ours, after_ours, after_line, after_previous, at_start };
    Place place = Place::at_start;
    std::string key;     // instead_of_ours, after_ours: the trigger key of our line
    int occurrence = 0;  // ... and which of our lines of that key (0: the first in the file); for
                         // after_line which of the lines equal to the anchor
    std::string anchor;  // after_line: the whole line it followed, as it stood
    std::string line;    // the line as it stood, its CR included
    bool operator==(const StoredLine&) const = default;
};

struct StoredLines {
    TextForm form = TextForm::one_byte;
    std::vector<StoredLine> lines;
};

// One header line with the text form, then one record per line (place, key, occurrence, anchor,
// line, tab-separated); tabs, line ends, '%' and other control bytes are written as %XX, so any
// line survives.
std::string format_stored_lines(const StoredLines& stored);
// Nothing when the bytes are not such a file (another format, a cut-off record).
std::optional<StoredLines> parse_stored_lines(std::string_view bytes);

}  // namespace talmirone::softphone
