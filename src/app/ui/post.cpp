#include "app/ui/post.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <exception>

#include "core/log.h"

namespace talmirone::ui {

namespace {
class SteadyPostTime final : public PostTime {
public:
    PostClock::time_point now() const override { return PostClock::now(); }
};
}  // namespace

ManualPostTime::ManualPostTime() : ticks_(PostClock::now().time_since_epoch().count()) {}

PostClock::time_point ManualPostTime::now() const {
    return PostClock::time_point(PostClock::duration(ticks_.load()));
}

void ManualPostTime::advance(std::chrono::milliseconds by) {
    ticks_.fetch_add(std::chrono::duration_cast<PostClock::duration>(by).count());
    Poster::instance().time_moved();
}

Poster& Poster::instance() {
    // Never destroyed: worker threads may still post while the process ends.
    static Poster* poster = [] {
        auto* p = new Poster();
        if (QCoreApplication* app = QCoreApplication::instance(); app && p->thread() != app->thread())
            p->moveToThread(app->thread());
        return p;
    }();
    return *poster;
}

Poster::Poster() : time_(std::make_shared<SteadyPostTime>()) {
    timer_ = new QTimer(this);
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);
    connect(timer_, &QTimer::timeout, this, [this] { _run_due(); });
}

PostClock::time_point Poster::post(int delay_ms, std::function<void()> fn) {
    auto due = time()->now() + std::chrono::milliseconds(delay_ms < 0 ? 0 : delay_ms);
    post_at(due, std::move(fn));
    return due;
}

void Poster::post_at(PostClock::time_point due, std::function<void()> fn) {
    {
        std::lock_guard lock(mutex_);
        queue_.emplace(Key{due, next_seq_++}, std::move(fn));
    }
    _wake();
}

void Poster::use_time(std::shared_ptr<PostTime> time) {
    {
        std::lock_guard lock(mutex_);
        time_ = time ? std::move(time) : std::make_shared<SteadyPostTime>();
    }
    _wake();
}

std::shared_ptr<PostTime> Poster::time() const {
    std::lock_guard lock(mutex_);
    return time_;
}

void Poster::time_moved() { _wake(); }

// Re-arms the timer on the poster's thread: at once there, through one queued wake-up from elsewhere.
void Poster::_wake() {
    bool on_own_thread = QThread::currentThread() == thread();
    bool send_wake = false;
    if (!on_own_thread) {
        std::lock_guard lock(mutex_);
        if (!wake_pending_) {
            wake_pending_ = true;
            send_wake = true;
        }
    }
    if (on_own_thread) {
        _arm();
    } else if (send_wake) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                {
                    std::lock_guard lock(mutex_);
                    wake_pending_ = false;
                }
                _arm();
            },
            Qt::QueuedConnection);
    }
}

std::size_t Poster::pending() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

void Poster::_arm() {
    std::chrono::milliseconds wait{-1};
    {
        std::lock_guard lock(mutex_);
        if (!queue_.empty()) {
            auto left = queue_.begin()->first.first - time_->now();
            wait = std::chrono::ceil<std::chrono::milliseconds>(left);
            if (wait.count() < 0) wait = std::chrono::milliseconds(0);
            // A time that moves only when told wakes the poster itself (time_moved).
            if (wait.count() > 0 && !time_->runs_by_itself()) wait = std::chrono::milliseconds(-1);
        }
    }
    if (wait.count() < 0)
        timer_->stop();
    else
        timer_->start(static_cast<int>(wait.count()));
}

void Poster::_run_due() {
    // Only calls that were due and queued when this round began run now; calls they post themselves
    // wait for the next round, so a call that keeps re-posting cannot starve the event loop.
    Key limit;
    {
        std::lock_guard lock(mutex_);
        limit = Key{time_->now(), next_seq_};
    }
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty() || !(queue_.begin()->first < limit)) break;
            fn = std::move(queue_.begin()->second);
            queue_.erase(queue_.begin());
        }
        // Armed before the call: a call that opens a modal box runs a nested event loop, in which
        // the calls that fall due meanwhile (a command from the softphone) must still run.
        _arm();
        try {
            fn();
        } catch (const std::exception& e) {
            print_error_line(std::string("Fehler in einem geplanten Aufruf: ") + e.what());
        } catch (...) {
            print_error_line("Fehler in einem geplanten Aufruf: unbekannter Fehler");
        }
    }
    _arm();
}

PostClock::time_point post(int delay_ms, std::function<void()> fn) {
    return Poster::instance().post(delay_ms, std::move(fn));
}

void post_at(PostClock::time_point due, std::function<void()> fn) {
    Poster::instance().post_at(due, std::move(fn));
}

}  // namespace talmirone::ui
