#pragma once
// The uninstall run after the user confirmed. First the install folder is checked
// (install_folder.h): a folder that is not ours stops the run before anything else is touched (no
// program stopped, no data, shortcut or trigger removed, no script). Otherwise: stop the main
// program and the softphone, remove the files of the manifest that are still as we wrote them
// (a changed file and every file we did not write stay and are named), hand the programs and the
// empty folders to the clean-up script, the optional removals (shortcuts only where they are ours),
// take our triggers out of microsip.ini and start the softphone again. Every later step catches its
// own failures and logs them; none stops the run. The caller's log function gets each line as it happens, the
// wait function every pause. Runs on the calling thread (the uninstaller's GUI thread).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "uninstall/removal/locations.h"
#include "uninstall/removal/programs.h"
#include "uninstall/removal/uninstall_options.h"

namespace talmirone::uninstall {

struct RunHooks {
    std::function<void(const std::string&)> log;  // one message per call, UTF-8
    WaitFunction wait = sleep_for;
};

struct RunResult {
    bool refused = false;                                // the folder is not ours: nothing was done
    std::optional<std::filesystem::path> cleanup_batch;  // the script, once written
    std::vector<std::string> failures;                   // one German reason per failed step
    std::vector<std::string> kept;                       // what stays because it is not ours or changed
};

RunResult perform_uninstall(const UninstallLocations& where, const UninstallOptions& options,
                            const RunHooks& hooks);

// Starts the remembered clean-up script, if it still exists, outside the install folder and without
// waiting, then waits 0.5 s. Reports on standard output. Answers whether it was started.
bool start_cleanup(const std::optional<std::filesystem::path>& script,
                   const std::filesystem::path& install_folder, const WaitFunction& wait = sleep_for);

}  // namespace talmirone::uninstall
