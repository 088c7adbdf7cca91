#pragma once
// The softphone's trigger entries: the keys whose command line it runs on call events, and the
// line that makes it start our launcher. The installer writes the call-start and call-end lines and
// drops the older incoming-call ones; the uninstaller removes them again. Pure; any thread.
#include <stdexcept>
#include <string>
#include <string_view>

namespace talmirone::softphone {

struct TriggerKey {
    std::string_view key;      // the settings key
    std::string_view command;  // the launcher's argument for that event
};

// Written by the installer, in this order.
inline constexpr TriggerKey kWrittenTriggers[] = {
    {"cmdCallStart", "/callstart"},
    {"cmdCallEnd", "/callend"},
};
// Dropped by the installer whatever command they hold (and stored, unless they are ours).
inline constexpr std::string_view kDroppedKeys[] = {"cmdIncomingCall", "OnIncoming"};
// What an earlier version wrote for the incoming call; such a line counts as ours.
inline constexpr TriggerKey kEarlierTrigger = {"cmdIncomingCall", "/incoming"};

// The launcher's path cannot go into a trigger line.
class TriggerPathError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The launcher's path (UTF-8) as the one-byte-per-character text of the settings file. Throws
// TriggerPathError for a character beyond U+00FF, for bytes that are not UTF-8, and for a double
// quote or a control character, which would end the quoted path or the line early and let the rest
// of the path act as command-line arguments or as settings of their own.
std::string launcher_path_bytes(std::string_view utf8_path);

// The same checks for a file in a Unicode form (settings_text.h), where every character fits: the
// path comes back unchanged. Throws TriggerPathError for bytes that are not UTF-8, a double quote or
// a control character.
std::string launcher_path_unicode(std::string_view utf8_path);

// key="<launcher path>" <command>, the path already in the file's text form.
std::string trigger_line(const TriggerKey& trigger, std::string_view launcher_bytes);

// Whether a line is one the installer writes (now or in an earlier version), white space at both
// ends aside: cmdCallStart, cmdCallEnd or cmdIncomingCall, "=", a double-quoted path that ends in
// the launcher's file name (Talmirone_Command.exe, or the launcher's image name of this system)
// after a folder separator, one blank and the key's command (/callstart, /callend, /incoming).
// Whatever else a line holds, it is not ours, even when it names this program.
bool is_our_trigger_line(std::string_view line);

// The trigger key a line sets ("key=" after leading white space, one of kWrittenTriggers or
// kDroppedKeys); empty when it sets none of them.
std::string_view trigger_key_of(std::string_view line);

}  // namespace talmirone::softphone
