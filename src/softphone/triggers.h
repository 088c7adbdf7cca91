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
// Dropped by the installer whatever command they hold.
inline constexpr std::string_view kDroppedKeys[] = {"cmdIncomingCall", "OnIncoming"};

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

// key="<launcher path>" <command>, the path already in the file's one-byte form.
std::string trigger_line(const TriggerKey& trigger, std::string_view launcher_bytes);

}  // namespace talmirone::softphone
