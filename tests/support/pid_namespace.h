#pragma once
// Tests that stop programs by image name (microsip.exe, Talmirone) must never hit another test's
// process of that name on a shared machine. Registered with talmirone_add_test(... PID_NAMESPACE),
// a test runs on Linux as the first process of a PID namespace of its own with its own /proc, where
// it sees and can signal only its own children; whatever it leaves running ends with it. Steps
// that stop programs by name skip where this is not so.
namespace talmirone::test {

// Whether this process is the first one of a PID namespace of its own.
bool in_own_pid_namespace();

}  // namespace talmirone::test
