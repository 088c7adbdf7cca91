// Thread use of the numerical kernels. Each calling thread says how many threads its work may take;
// the setting applies to the calling thread only, so concurrent transcriptions keep their own budgets.
#pragma once

namespace talmirone::whisper {

// Threads available to this process (hardware threads, at least 1).
int hardware_threads();

// Runs the kernels called on this thread with `threads` threads (clamped to [1, hardware_threads()]).
void set_thread_budget(int threads);
int thread_budget();

}  // namespace talmirone::whisper
