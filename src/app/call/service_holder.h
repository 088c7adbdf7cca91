#pragma once
// ServiceHolder: the window's one transcription service and the rules for building it.
//   - At most one service exists; once built it stays until the holder goes.
//   - One build at a time: a second caller of ensure() waits for the first build and then uses
//     its service (or builds itself when the first failed).
//   - A running start-up model load can be waited for, so that a call start never loads the same
//     model a second time alongside it.
//
// Threads: every member may be called from any thread. Background threads keep the holder alive
// through a shared_ptr, so a build that outlives the window still ends cleanly.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace talmirone {

class AudioServiceDual;

class ServiceHolder {
public:
    using Factory = std::function<std::unique_ptr<AudioServiceDual>()>;

    explicit ServiceHolder(Factory factory);
    ~ServiceHolder();
    ServiceHolder(const ServiceHolder&) = delete;
    ServiceHolder& operator=(const ServiceHolder&) = delete;

    // The service, or null while none was built.
    AudioServiceDual* get() const { return service_.load(std::memory_order_acquire); }

    // The service, built by this call when there was none. `built` tells whether this call built
    // it. Throws what the factory throws; the holder then stays empty.
    AudioServiceDual* ensure(bool* built = nullptr);

    // True while a build runs on some thread.
    bool building() const { return building_.load(std::memory_order_acquire); }

    // The start-up load gate: begin on the thread that starts the load, end on the loading thread
    // when it is done; wait blocks until no load runs.
    void begin_startup_load();
    void end_startup_load();
    void wait_for_startup_load();
    bool startup_load_running() const;

private:
    Factory factory_;
    std::mutex build_mutex_;
    std::unique_ptr<AudioServiceDual> owner_;  // guarded by build_mutex_
    std::atomic<AudioServiceDual*> service_{nullptr};
    std::atomic<bool> building_{false};

    mutable std::mutex load_mutex_;
    std::condition_variable load_done_;
    int loads_running_ = 0;  // guarded by load_mutex_
};

}  // namespace talmirone
