#include "whisper/thread_budget.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include <omp.h>

#if defined(__unix__) || defined(__APPLE__)
#include <cstdlib>
#endif

namespace talmirone::whisper {

namespace {

thread_local int t_requested = 1;
thread_local int t_handed_to_omp = -1;

// One-minute load average, 0 where the system does not report one.
#if defined(__unix__) || defined(__APPLE__)
double system_load() {
  double l[1] = {0.0};
  return getloadavg(l, 1) == 1 ? l[0] : 0.0;
}
#else
double system_load() { return 0.0; }
#endif

// Load in hundredths, refreshed at most every 250 ms by whichever caller finds it stale.
std::atomic<long long> g_load_checked_ms{-1000000};
std::atomic<int> g_load_x100{0};

double current_load() {
  const long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
  long long last = g_load_checked_ms.load(std::memory_order_relaxed);
  if (now - last > 250 && g_load_checked_ms.compare_exchange_strong(last, now, std::memory_order_relaxed))
    g_load_x100.store(static_cast<int>(system_load() * 100.0), std::memory_order_relaxed);
  return g_load_x100.load(std::memory_order_relaxed) / 100.0;
}

}  // namespace

int hardware_threads() { return std::max(1, static_cast<int>(std::thread::hardware_concurrency())); }

void set_thread_budget(int threads) {
  t_requested = std::clamp(threads, 1, hardware_threads());
  thread_budget();
}

int requested_thread_budget() { return t_requested; }

int thread_budget() {
  int threads = t_requested;
  if (threads > 1) {
    const double cores = hardware_threads();
    const double load = current_load();
    if (load > cores) threads = std::max(1, static_cast<int>(std::floor(threads * cores / load)));
  }
  if (threads != t_handed_to_omp) {
    omp_set_num_threads(threads);  // per-thread setting in OpenMP: only this thread's regions
    t_handed_to_omp = threads;
  }
  return threads;
}

}  // namespace talmirone::whisper
