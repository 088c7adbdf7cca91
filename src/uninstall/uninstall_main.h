#pragma once
// The uninstaller's start: "/silent" runs the uninstall unattended (no windows, no questions, the
// dialog's defaults changed by the switches, log lines on standard output, exit status 0 or 1 with
// the reason); otherwise, in an install folder of ours, the administrator warning and the options dialog.
// Main thread only.
#include <string>
#include <vector>

#include "uninstall/removal/locations.h"
#include "uninstall/removal/uninstall_options.h"

namespace talmirone::uninstall {

// The unattended run against the given locations; the exit status.
int run_silent(const UninstallLocations& where, const UninstallOptions& options);

// Before the dialog: when the uninstaller's folder is no install folder of ours, an error box says
// why and that nothing was changed, and the answer is true (the program then ends with 1).
bool refused_with_message(const UninstallLocations& where);

// The whole program (arguments without the program name).
int uninstall_main(int argc, char** argv);

}  // namespace talmirone::uninstall
