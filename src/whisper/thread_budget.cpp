#include "whisper/thread_budget.h"

#include <algorithm>

#include <omp.h>

#include "platform/cpus.h"

namespace talmirone::whisper {

namespace {

thread_local int t_requested = 1;
thread_local bool t_library_single = false;

}  // namespace

// Read at every request (one system call), so a mask changed while the process runs is followed.
int hardware_threads() { return platform::usable_cpu_count(); }

void set_thread_budget(int threads) {
    t_requested = std::clamp(threads, 1, hardware_threads());
    thread_budget();
}

int requested_thread_budget() { return t_requested; }

int thread_budget() {
    keep_library_single_threaded();
    return t_requested;
}

void keep_library_single_threaded() {
    if (t_library_single) return;
    omp_set_num_threads(1);  // per-thread setting in OpenMP: only this thread's regions
    t_library_single = true;
}

}  // namespace talmirone::whisper
