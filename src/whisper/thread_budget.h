// Thread use of the numerical kernels. Each calling thread says how many threads its work may take;
// the setting applies to the calling thread only, so concurrent transcriptions keep their own budgets.
// When the machine is oversubscribed (load average above the core count) the kernels take a
// proportionally smaller share: OpenMP teams whose threads wait for a core turn every barrier into
// a scheduler delay (measured: a decoder step 5x slower at 4 threads than at 1 on a loaded machine).
#pragma once

namespace talmirone::whisper {

// Threads available to this process (hardware threads, at least 1).
int hardware_threads();

// Runs the kernels called on this thread with `threads` threads (clamped to [1, hardware_threads()]).
void set_thread_budget(int threads);
// The requested budget of this thread.
int requested_thread_budget();
// The threads the kernels use now: the request, reduced while the machine is oversubscribed.
// Also hands that number to OpenMP for this thread (the library kernels read it from there).
int thread_budget();

}  // namespace talmirone::whisper
