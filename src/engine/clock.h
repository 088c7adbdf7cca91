#pragma once
// The engine's one source of time: seconds with a fraction, from an arbitrary origin. Channels and the
// adaptive controllers read every time stamp from a Clock so that tests can drive time. All clocks are
// safe to call from any thread.
#include <atomic>
#include <chrono>
#include <memory>

namespace talmirone {

class Clock {
public:
    virtual ~Clock() = default;
    virtual double now() = 0;
};

// Monotonic wall time (std::chrono::steady_clock).
class SteadyClock final : public Clock {
public:
    double now() override;
};

// Time that only moves when told. With a step set, every call of now() returns the current time and
// then moves it on by the step: a channel reads the clock once per captured block, so a step of one
// block length (0.03 s) makes time follow the audio where devices deliver blocks unpaced.
class ManualClock final : public Clock {
public:
    explicit ManualClock(double start = 0.0, double step = 0.0) : time_(start), step_(step) {}
    double now() override;
    void set(double t) { time_.store(t); }
    void advance(double dt);
    void set_step(double step) { step_.store(step); }
    double peek() const { return time_.load(); }

private:
    std::atomic<double> time_;
    std::atomic<double> step_;
};

std::shared_ptr<Clock> make_steady_clock();

// The wall-clock time of a SteadyClock reading (the spoken times of the program's channels), as the
// system clock tells it now.
std::chrono::system_clock::time_point wall_time_of_steady(double steady_seconds);

}  // namespace talmirone
