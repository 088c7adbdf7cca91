#include "whisper/thread_budget.h"

#include <algorithm>
#include <thread>

#include <omp.h>

namespace talmirone::whisper {

namespace {
thread_local int t_budget = 1;
}

int hardware_threads() { return std::max(1, static_cast<int>(std::thread::hardware_concurrency())); }

void set_thread_budget(int threads) {
  t_budget = std::clamp(threads, 1, hardware_threads());
  omp_set_num_threads(t_budget);  // per-thread setting in OpenMP: only this thread's regions
}

int thread_budget() { return t_budget; }

}  // namespace talmirone::whisper
