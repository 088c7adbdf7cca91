#pragma once
// The installer's edit of microsip.ini: the call-start and call-end trigger lines are set to start
// our launcher, older incoming-call triggers are dropped, and every other byte stays as it was.
// Pure function; any thread.
#include <string>
#include <string_view>

namespace talmirone::softphone {

// The file's new bytes. launcher_bytes is the launcher's path in the file's one-byte form
// (launcher_path_bytes). The walk over the text part's lines:
//  - a line that trims to "[Settings]" opens the section;
//  - the next section header after it gets the trigger lines not yet written put in front of it
//    (after the blank lines that close the section), once;
//  - anywhere in the text part, a line setting cmdIncomingCall or OnIncoming is dropped and one
//    setting cmdCallStart or cmdCallEnd is replaced by the new line (which ends with a bare LF even
//    in a CR LF file);
//  - at the end, when the section is still open or was never opened (no line trims to
//    "[Settings]"), the trigger lines not yet written are appended.
std::string write_triggers(std::string_view file_bytes, std::string_view launcher_bytes);

}  // namespace talmirone::softphone
