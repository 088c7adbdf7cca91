#pragma once
// Taking our trigger lines out of microsip.ini's text and putting back the lines the installer took
// out (stored_lines.h). Only lines of the form the installer writes are ours (is_our_trigger_line);
// every other character stays as it was: lines of other programs, a comment that names this
// program, the prefix before "[Settings]" and the line ends. Pure functions; any thread.
#include <string>
#include <string_view>
#include <vector>

#include "softphone/stored_lines.h"

namespace talmirone::softphone {

struct TriggerRemoval {
    std::string bytes;                  // the text without our lines, the stored ones back in
    std::vector<std::string> removed;   // each removed line without leading and trailing white space
    std::vector<std::string> restored;  // each line put back, the same way
    bool changed() const { return !removed.empty() || !restored.empty(); }
};

// A stored line goes back in place of our line of its key (the stored lines of one key in their
// order), right after it, after the line it followed (the same line, else the first line that sets
// the same key), after the line stored before it, or at the start; a place no longer found is where
// our first line stood, else the end. A stored line comes back only when the text lacks it, and
// one that stood instead of ours only when no line of the text sets its key any more.
TriggerRemoval remove_talmirone_triggers(std::string_view text, const std::vector<StoredLine>& stored = {});

}  // namespace talmirone::softphone
