#pragma once
// Posting: the one way in which other threads hand work to the GUI thread.
//
// post(delay_ms, fn) may be called from any thread, also before the event loop runs. fn runs on the
// thread of the QCoreApplication after at least delay_ms milliseconds. Calls are ordered by their due
// time; calls that fall due at the same time run in posting order, so equal delays posted one after
// the other (from one thread or from several, as long as the posts themselves are ordered) run in that
// order. A call posted with a longer delay runs later even when it was posted first.
//
// Calls still waiting when the event loop is gone never run. An exception escaping fn is written to
// standard error and the remaining calls still run.
//
// Due times are read from a PostTime: the steady clock unless a test puts a ManualPostTime in, which
// moves only when told, so that tests run delayed calls without waiting for them.
#include <QObject>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

class QTimer;

namespace talmirone::ui {

using PostClock = std::chrono::steady_clock;

// The poster's source of time. Safe to call from any thread.
class PostTime {
public:
    virtual ~PostTime() = default;
    virtual PostClock::time_point now() const = 0;
    // False for a time that moves only when told: the poster then arms no timer for a later call
    // and runs due calls when told that the time moved.
    virtual bool runs_by_itself() const { return true; }
};

// Time that stands still until advance(); starts at the steady clock's now.
class ManualPostTime final : public PostTime {
public:
    ManualPostTime();
    PostClock::time_point now() const override;
    bool runs_by_itself() const override { return false; }
    // Moves the time on and lets the poster run what fell due (on its thread, at its next event round).
    void advance(std::chrono::milliseconds by);

private:
    std::atomic<PostClock::rep> ticks_;
};

class Poster : public QObject {
    Q_OBJECT
public:
    // The process-wide poster; created on first use (needs a QCoreApplication) and bound to its thread.
    static Poster& instance();

    // Runs fn on the GUI thread delay_ms from now (negative counts as 0). Returns the due time.
    PostClock::time_point post(int delay_ms, std::function<void()> fn);
    // Runs fn on the GUI thread at `due` (or at once when that has passed).
    void post_at(PostClock::time_point due, std::function<void()> fn);

    // Number of calls not yet run (for tests and shutdown diagnostics).
    std::size_t pending() const;

    // The time due times are read from; null puts the steady clock back. Calls already waiting keep
    // their due time and are measured against the new time.
    void use_time(std::shared_ptr<PostTime> time);
    std::shared_ptr<PostTime> time() const;
    // The time moved (ManualPostTime::advance): due calls run at the poster thread's next event round.
    void time_moved();

private:
    Poster();
    // GUI thread: runs every call that is due, then arms the timer for the next one.
    void _run_due();
    void _arm();
    void _wake();

    using Key = std::pair<PostClock::time_point, std::uint64_t>;
    mutable std::mutex mutex_;
    std::map<Key, std::function<void()>> queue_;
    std::uint64_t next_seq_ = 0;
    bool wake_pending_ = false;       // a queued wake-up is already on its way to the GUI thread
    std::shared_ptr<PostTime> time_;  // guarded by mutex_
    QTimer* timer_ = nullptr;
};

// Shorthands for Poster::instance().post / post_at.
PostClock::time_point post(int delay_ms, std::function<void()> fn);
void post_at(PostClock::time_point due, std::function<void()> fn);

// Runs fn with `owner` on the GUI thread after delay_ms, when the owner still exists then: how
// background threads report to an object that may be gone by the time the report arrives.
template <typename T, typename Fn>
void post_to(std::weak_ptr<T> owner, Fn fn, int delay_ms = 0) {
    post(delay_ms, [owner = std::move(owner), fn = std::move(fn)] {
        if (auto o = owner.lock()) fn(*o);
    });
}

}  // namespace talmirone::ui
