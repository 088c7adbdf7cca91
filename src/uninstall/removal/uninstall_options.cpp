#include "uninstall/removal/uninstall_options.h"

#include <array>

#include "base/ascii.h"

namespace talmirone::uninstall {

namespace {
struct Switch {
    const char* name;
    bool UninstallOptions::*option;
    bool value;
};
constexpr std::array<Switch, 7> kSwitches = {{
    {"/removedata", &UninstallOptions::remove_user_data, true},
    {"/removeconversations", &UninstallOptions::remove_conversations, true},
    {"/removemodels", &UninstallOptions::remove_whisper_cache, true},
    {"/keepautostart", &UninstallOptions::remove_autostart, false},
    {"/keepstartmenu", &UninstallOptions::remove_startmenu, false},
    {"/keepdesktop", &UninstallOptions::remove_desktop_shortcut, false},
    {"/keeplog", &UninstallOptions::remove_log, false},
}};
}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& args) {
    CommandLine line;
    for (const auto& arg : args) {
        const std::string lowered = ascii_lower(arg);
        if (lowered == "/silent") {
            line.silent = true;
            continue;
        }
        bool known = false;
        for (const auto& s : kSwitches) {
            if (lowered == s.name) {
                line.options.*s.option = s.value;
                known = true;
            }
        }
        if (!known && !line.error) line.error = "Unbekannter Schalter: " + arg;
    }
    return line;
}

}  // namespace talmirone::uninstall
