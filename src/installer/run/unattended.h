#pragma once
// The unattended installation: `installer /silent [/dir=PATH] [/nomicrosip] [/noautostart]
// [/nodesktop] [/nostartmenu] [/resetconfig] [/start]` runs the wizard's detection and installation
// run with its defaults (every option on; an existing config.json is kept unless /resetconfig) and
// no window or question. The run's log lines go to standard output and, once the install folder is
// accepted and made, into installer.log there (recorded in the manifest); the exit status is 0 only
// when every step succeeded and 1 otherwise, with the reason as the last line. Switches are matched
// without regard to case. Main thread.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audio/devices/portaudio_streams.h"

namespace talmirone::installer {

inline constexpr const char* kUnattendedLogFile = "installer.log";

struct UnattendedOptions {
    std::optional<std::filesystem::path> dir;
    bool configure_microsip = true;
    bool enable_autostart = true;
    bool create_desktop_shortcut = true;
    bool create_startmenu = true;
    bool reset_config = false;
    bool start = false;
};

// Whether the arguments (after the program name) ask for the unattended mode.
bool wants_unattended(const std::vector<std::string>& args);

// The options, or the reason the arguments are wrong (an unknown switch, an empty /dir=).
struct ParsedArguments {
    UnattendedOptions options;
    std::string error;
};
ParsedArguments parse_unattended(const std::vector<std::string>& args);

// The whole unattended installation; returns the exit status. list_devices reads the audio
// library's device list (tests hand in their own).
int run_unattended(const std::vector<std::string>& args,
                   const std::function<std::vector<audio::DeviceInfo>()>& list_devices);

}  // namespace talmirone::installer
