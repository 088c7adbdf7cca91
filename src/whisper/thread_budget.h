// Thread use of the numerical kernels. Each calling thread says how many threads its work may take;
// the setting applies to the calling thread only, so concurrent transcriptions keep their own budgets.
// The budget is fixed by the caller, never by the machine's momentary load, so a text does not
// depend on what else runs at the same time.
#pragma once

namespace talmirone::whisper {

// CPUs this process may use (its affinity mask, at least 1).
int hardware_threads();

// Runs the kernels called on this thread with `threads` threads (clamped to [1, hardware_threads()]).
void set_thread_budget(int threads);
// The requested budget of this thread.
int requested_thread_budget();
// The threads the kernels use now (the request): the calling thread and its pool helpers
// (kernels/tile_pool.h).
int thread_budget();

// Makes oneDNN, which follows OpenMP's per-thread thread count, run single-threaded on the calling
// thread: every parallel split goes through the tile pool, whose tiles never depend on the count.
void keep_library_single_threaded();

}  // namespace talmirone::whisper
