#include "engine/caller_first.h"

#include <chrono>

namespace talmirone {

CallerFirst::CallerFirst(std::function<std::size_t()> caller_pending, std::function<double()> caller_settled,
                         int sole_threads, int shared_threads)
    : caller_pending_(std::move(caller_pending)),
      caller_settled_(std::move(caller_settled)),
      sole_threads_(sole_threads < 1 ? 1 : sole_threads),
      shared_threads_(shared_threads < 1 ? 1 : shared_threads) {}

template <typename Ready>
void CallerFirst::wait(std::unique_lock<std::mutex>& lock, Ready ready) {
    // The caller's channel says when it moves on (progress()); it changes its state without this
    // lock, so the time-out only bounds a wake-up that came between a look and the wait.
    while (!released_ && !ready()) changed_.wait_for(lock, std::chrono::milliseconds(50));
}

int CallerFirst::caller_begins() {
    std::lock_guard lock(mutex_);
    caller_running_ = true;
    return user_running_ ? shared_threads_ : sole_threads_;
}

void CallerFirst::caller_ends() {
    {
        std::lock_guard lock(mutex_);
        caller_running_ = false;
    }
    changed_.notify_all();
}

int CallerFirst::user_begins() {
    std::unique_lock lock(mutex_);
    wait(lock, [this] { return !caller_running_ && caller_pending_() == 0; });
    user_running_ = true;
    // Half, also alone: a caller utterance may come while it runs and then finds its half free.
    return shared_threads_;
}

void CallerFirst::user_ends() {
    std::lock_guard lock(mutex_);
    user_running_ = false;
}

bool CallerFirst::wait_for_caller_through(double audio_time) {
    std::unique_lock lock(mutex_);
    if (caller_settled_() >= audio_time) return false;
    wait(lock, [&] { return caller_settled_() >= audio_time; });
    return true;
}

void CallerFirst::progress() {
    {
        std::lock_guard lock(mutex_);  // no waiter misses it between its look and its wait
    }
    changed_.notify_all();
}

void CallerFirst::release() {
    {
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    changed_.notify_all();
}

}  // namespace talmirone
