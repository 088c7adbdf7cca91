#pragma once
// The installer program's start: the unattended mode when asked for, else the administrator
// question before any window and the wizard. Main thread.
#include <functional>

namespace talmirone::installer {

// The program; argc/argv as main got them. Returns the exit status.
int installer_main(int argc, char** argv);

// Without administrator rights: the yes/no question, asked while no other window is shown.
// True to go on. Needs a QApplication.
bool confirm_without_admin();

}  // namespace talmirone::installer
