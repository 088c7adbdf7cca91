#pragma once
// The installer's edit of microsip.ini's text: the call-start and call-end trigger lines are set to
// start our launcher, older incoming-call triggers are dropped, and every other character stays as
// it was. The lines of others that the edit replaces or drops come back with where they stood, for
// the uninstaller (stored_lines.h). Pure functions; any thread.
#include <string>
#include <string_view>
#include <vector>

#include "softphone/stored_lines.h"

namespace talmirone::softphone {

struct TriggerEdit {
    std::string text;                // the file's new text
    std::vector<StoredLine> stored;  // the lines of others taken out, in file order
    bool held_ours = false;          // the text already held one of our trigger lines
};

// launcher_text is the launcher's path in the file's text form (launcher_path_in). The walk over
// the text part's lines:
//  - a line that trims to "[Settings]" opens the section;
//  - the next section header after it gets the trigger lines not yet written put in front of it
//    (after the blank lines that close the section), once;
//  - anywhere in the text part, a line setting cmdIncomingCall or OnIncoming is dropped and one
//    setting cmdCallStart or cmdCallEnd is replaced by the new line (which ends with a bare LF even
//    in a CR LF file);
//  - at the end, when the section is still open or was never opened (no line trims to
//    "[Settings]"), the trigger lines not yet written are appended.
// Dropped and replaced lines that are not ours (is_our_trigger_line) are stored.
TriggerEdit edit_triggers(std::string_view text, std::string_view launcher_text);

// edit_triggers' new text alone.
std::string write_triggers(std::string_view text, std::string_view launcher_text);

}  // namespace talmirone::softphone
