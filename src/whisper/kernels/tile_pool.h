// Parallel work of the speech runtime's kernels: a job is cut into a fixed number of tiles, and the
// calling thread and its helpers take the next free tile until none is left. The cut never depends on
// the thread count or on which thread is fast, so every sum inside a tile, and every result, is the
// same at any thread count and under any load; a thread whose core is busy with another program simply
// takes fewer tiles, instead of holding up a fixed share of the work.
//
// Waiting: a helper that finds no work, and a caller waiting for its helpers' last tiles, spin for up
// to a millisecond (the next product of a decoder step usually follows within microseconds), yielding
// the core on every round, so a program waiting for that core gets it at once; then they sleep on a
// condition variable, so an idle pool leaves its cores alone. Joining a job takes no lock: a helper
// that lost a race for a lock would sleep in the kernel and, on a busy core, wake milliseconds later.
//
// Threads: one process-wide set of helpers, started on first use and grown up to the CPUs of the
// affinity mask less one; concurrent callers (the two channels) share them, each job taking at most
// its budget less one. A tile that starts more tiled work runs that work on its own thread.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

namespace talmirone::whisper {

// A non-owning reference to a callable void(int), valid while the call runs.
class TileBody {
public:
    TileBody() : object_(nullptr), call_([](void*, int) {}) {}
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, TileBody>>>
    TileBody(F&& f)  // NOLINT(google-explicit-constructor): passed straight from a lambda
        : object_(const_cast<void*>(static_cast<const void*>(&f))),
          call_([](void* o, int tile) { (*static_cast<std::remove_reference_t<F>*>(o))(tile); }) {}
    void operator()(int tile) const { call_(object_, tile); }

private:
    void* object_;
    void (*call_)(void*, int);
};

// Runs body(t) for every t in [0, tiles) on the calling thread and up to threads - 1 helpers; returns
// when all have finished. The first exception a tile throws is rethrown here (tiles not yet started
// are then skipped).
void run_tiles(int tiles, int threads, TileBody body);

// The same with the calling thread's thread_budget().
void run_tiles(int tiles, TileBody body);

// Tiles of `size` items in blocks of `block` (the last one may be shorter): count and bounds.
inline int tile_count(long long size, long long block) {
    return static_cast<int>((size + block - 1) / block);
}
inline std::pair<long long, long long> tile_bounds(int tile, long long size, long long block) {
    const long long b = tile * block;
    return {b, b + block < size ? b + block : size};
}

// How long an idle thread spins (yielding) before it sleeps, in microseconds (default 1000;
// TALMIRONE_POOL_SPIN_US overrides it for measurements, 0 sleeps at once).
int pool_spin_microseconds();

}  // namespace talmirone::whisper
