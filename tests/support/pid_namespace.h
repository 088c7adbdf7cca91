#pragma once
// Tests that stop programs by image name (microsip.exe, Talmirone) must never hit another test's
// process of that name on a shared machine. enter_own_pid_namespace() runs the calling test program
// again inside a PID namespace of its own with its own /proc (unshare -pf --mount-proc, as root on
// Linux), where it sees and can signal only its own children; everything left in the namespace ends
// with it. Call it first in main().
namespace talmirone::test {

// Returns true inside such a namespace. Otherwise it replaces the process by the namespaced run and
// does not return; where that cannot be done (Windows, not root, no unshare) it returns false and
// the program goes on as it is.
bool enter_own_pid_namespace(int argc, char** argv);

// Whether enter_own_pid_namespace() placed this process in a namespace of its own.
bool in_own_pid_namespace();

}  // namespace talmirone::test
