#pragma once
// The CPUs this process may run on: its affinity mask, as set by the user, the system or a tool that
// pins the process (taskset, start /affinity). Windows: GetProcessAffinityMask; POSIX:
// sched_getaffinity. At least 1; the machine's hardware thread count where the mask cannot be read.
// Any thread.

namespace talmirone::platform {

int usable_cpu_count();

}  // namespace talmirone::platform
