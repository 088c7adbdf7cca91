#pragma once
// What the user chose to remove besides the programs and the softphone triggers (which always go),
// with the dialog's defaults, and the switches of the unattended mode that change them:
// "/removedata", "/removeconversations", "/removemodels" turn an option on, "/keepautostart",
// "/keepstartmenu", "/keepdesktop", "/keeplog" turn one off; "/silent" asks for the run without
// windows. The log goes by default: it is the one file where call content could have reached.
// Pure; any thread.
#include <optional>
#include <string>
#include <vector>

namespace talmirone::uninstall {

struct UninstallOptions {
    bool remove_user_data = false;
    bool remove_conversations = false;
    bool remove_whisper_cache = false;
    bool remove_autostart = true;
    bool remove_startmenu = true;
    bool remove_desktop_shortcut = true;  // only when the install manifest says it is ours
    bool remove_log = true;               // nadrelo.log and the emergency log
};

struct CommandLine {
    bool silent = false;
    UninstallOptions options;
    std::optional<std::string> error;  // an argument that is no switch of ours, as a German sentence
};

// Switches are compared without regard to ASCII case ("/SILENT" counts).
CommandLine parse_command_line(const std::vector<std::string>& args);

}  // namespace talmirone::uninstall
