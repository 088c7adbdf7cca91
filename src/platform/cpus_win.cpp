#include <windows.h>

#include <algorithm>
#include <bit>
#include <thread>

#include "platform/cpus.h"

namespace talmirone::platform {

int usable_cpu_count() {
    DWORD_PTR process_mask = 0, system_mask = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) && process_mask != 0)
        return std::max(1, std::popcount(static_cast<unsigned long long>(process_mask)));
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

}  // namespace talmirone::platform
