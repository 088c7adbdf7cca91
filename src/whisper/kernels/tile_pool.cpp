#include "whisper/kernels/tile_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#endif

#include "whisper/thread_budget.h"

namespace talmirone::whisper {

namespace {

// A tile that runs more tiled work runs it on its own thread: the helpers are busy with the outer job.
thread_local bool t_in_tile = false;

void cpu_relax() {
#if defined(__x86_64__) || defined(_M_X64)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

// Spins until ready() or the spin time is up; true when ready.
template <class Ready>
bool spin_until(Ready ready) {
    const int us = pool_spin_microseconds();
    if (us <= 0) return ready();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
    for (;;) {
        for (int i = 0; i < 16; ++i) {
            if (ready()) return true;
            cpu_relax();
        }
        // Hands the core to another program that waits for it; returns at once when none does.
        std::this_thread::yield();
        if (std::chrono::steady_clock::now() >= deadline) return ready();
    }
}

// One job's place in the pool. Helpers find jobs and join them without a lock (a lock on that path
// makes a helper that lost the race sleep in the kernel, and on a busy core it wakes only
// milliseconds later). A helper counts itself in `attached` first and only then checks that the slot
// is open, so the owner, which closes the slot before waiting for `attached` to fall to zero, never
// ends a job that a helper may still read.
struct alignas(64) Slot {
    enum State { free, closed, open };
    std::atomic<int> state{free};
    std::atomic<int> attached{0};
    // Written by the owner while the slot is closed, read by helpers once they saw it open.
    TileBody body;
    int tiles = 0;
    int wanted = 0;
    alignas(64) std::atomic<int> next{0};
    std::atomic<int> done{0};
    std::atomic<bool> failed{false};
    std::mutex mutex;  // the owner's sleep and the first error
    std::condition_variable left;
    bool owner_sleeping = false;
    std::exception_ptr error;

    void run_tiles() {
        for (;;) {
            const int t = next.fetch_add(1, std::memory_order_acq_rel);
            if (t >= tiles) return;
            if (!failed.load(std::memory_order_relaxed)) {
                try {
                    body(t);
                } catch (...) {
                    std::lock_guard lock(mutex);
                    if (!error) error = std::current_exception();
                    failed.store(true, std::memory_order_relaxed);
                }
            }
            done.fetch_add(1, std::memory_order_acq_rel);
        }
    }

    // A helper's visit: joins when the slot is open with tiles left and room for one more helper.
    bool visit() {
        const int before = attached.fetch_add(1, std::memory_order_seq_cst);
        const bool joined = state.load(std::memory_order_seq_cst) == open && before < wanted &&
                            next.load(std::memory_order_relaxed) < tiles;
        if (joined) run_tiles();
        leave();
        return joined;
    }

    void leave() {
        if (attached.fetch_sub(1, std::memory_order_seq_cst) == 1) {
            std::lock_guard lock(mutex);  // the owner checks and sleeps under it
            if (owner_sleeping) left.notify_one();
        }
    }
};

class Pool {
public:
    static constexpr int kSlots = 32;

    static Pool& instance() {
        static Pool* pool = new Pool;  // never destroyed: helpers may still sleep in it at exit
        return *pool;
    }

    // A free slot made ready for the job and opened to the helpers, or null when all are taken.
    Slot* post(TileBody body, int tiles, int helpers) {
        for (int i = 0; i < kSlots; ++i) {
            Slot& s = slots_[i];
            int expected = Slot::free;
            if (!s.state.compare_exchange_strong(expected, Slot::closed, std::memory_order_acq_rel)) continue;
            s.body = body;
            s.tiles = tiles;
            s.wanted = helpers;
            s.next.store(0, std::memory_order_relaxed);
            s.done.store(0, std::memory_order_relaxed);
            s.failed.store(false, std::memory_order_relaxed);
            s.error = nullptr;
            s.state.store(Slot::open, std::memory_order_seq_cst);
            grow(helpers);
            posted_.fetch_add(1, std::memory_order_seq_cst);
            if (sleeping_.load(std::memory_order_seq_cst) > 0) {
                std::lock_guard lock(sleep_mutex_);
                if (helpers >= sleeping_.load(std::memory_order_relaxed))
                    work_.notify_all();
                else
                    for (int k = 0; k < helpers; ++k) work_.notify_one();
            }
            return &s;
        }
        return nullptr;
    }

    // The owner's wait for the helpers' last tiles; afterwards the slot is free again. Returns the
    // first error of a tile.
    std::exception_ptr finish(Slot& s) {
        spin_until([&s] { return s.done.load(std::memory_order_acquire) == s.tiles; });
        s.state.store(Slot::closed, std::memory_order_seq_cst);
        const auto all_left = [&s] {
            return s.done.load(std::memory_order_acquire) == s.tiles &&
                   s.attached.load(std::memory_order_seq_cst) == 0;
        };
        if (!spin_until(all_left)) {
            std::unique_lock lock(s.mutex);
            s.owner_sleeping = true;
            while (!all_left()) s.left.wait(lock);
            s.owner_sleeping = false;
        }
        wanted_.fetch_sub(s.wanted, std::memory_order_relaxed);
        std::exception_ptr error = std::exchange(s.error, nullptr);
        s.state.store(Slot::free, std::memory_order_release);
        return error;
    }

private:
    Pool() = default;

    void grow(int helpers) {
        const int wanted = wanted_.fetch_add(helpers, std::memory_order_relaxed) + helpers;
        const int most = std::max(1, hardware_threads() - 1);
        if (helpers_.load(std::memory_order_relaxed) >= std::min(wanted, most)) return;
        std::lock_guard lock(grow_mutex_);
        while (helpers_.load(std::memory_order_relaxed) < std::min(wanted, most)) {
            std::thread([this] { helper_loop(); }).detach();
            helpers_.fetch_add(1, std::memory_order_relaxed);
        }
    }

    bool help_once() {
        bool helped = false;
        for (Slot& s : slots_)
            if (s.state.load(std::memory_order_acquire) == Slot::open && s.visit()) helped = true;
        return helped;
    }

    void helper_loop() {
        keep_library_single_threaded();
        t_in_tile = true;
        for (;;) {
            const unsigned seen = posted_.load(std::memory_order_seq_cst);
            if (help_once()) continue;
            if (spin_until([&] { return posted_.load(std::memory_order_acquire) != seen; })) continue;
            std::unique_lock lock(sleep_mutex_);
            sleeping_.fetch_add(1, std::memory_order_seq_cst);
            while (posted_.load(std::memory_order_seq_cst) == seen) work_.wait(lock);
            sleeping_.fetch_sub(1, std::memory_order_relaxed);
        }
    }

    Slot slots_[kSlots];
    alignas(64) std::atomic<unsigned> posted_{0};  // jobs posted so far; idle helpers watch it
    alignas(64) std::atomic<int> sleeping_{0};
    std::atomic<int> wanted_{0};  // helpers the open jobs ask for together
    std::atomic<int> helpers_{0};
    std::mutex sleep_mutex_;
    std::condition_variable work_;
    std::mutex grow_mutex_;
};

}  // namespace

int pool_spin_microseconds() {
    static const int us = [] {
        const char* v = std::getenv("TALMIRONE_POOL_SPIN_US");
        return v && *v ? std::max(0, std::atoi(v)) : 1000;
    }();
    return us;
}

void run_tiles(int tiles, int threads, TileBody body) {
    if (tiles <= 0) return;
    keep_library_single_threaded();
    const int team = std::min(threads, tiles);
    Slot* slot = team > 1 && !t_in_tile ? Pool::instance().post(body, tiles, team - 1) : nullptr;
    if (!slot) {
        for (int t = 0; t < tiles; ++t) body(t);
        return;
    }
    t_in_tile = true;
    slot->run_tiles();
    t_in_tile = false;
    if (std::exception_ptr error = Pool::instance().finish(*slot)) std::rethrow_exception(error);
}

void run_tiles(int tiles, TileBody body) { run_tiles(tiles, thread_budget(), body); }

}  // namespace talmirone::whisper
