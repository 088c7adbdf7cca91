#include "engine/clock.h"

#include <chrono>

namespace talmirone {

double SteadyClock::now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double ManualClock::now() {
    const double step = step_.load();
    if (step == 0.0) return time_.load();
    double t = time_.load();
    while (!time_.compare_exchange_weak(t, t + step)) {
    }
    return t;
}

void ManualClock::advance(double dt) {
    double t = time_.load();
    while (!time_.compare_exchange_weak(t, t + dt)) {
    }
}

std::shared_ptr<Clock> make_steady_clock() { return std::make_shared<SteadyClock>(); }

std::chrono::system_clock::time_point wall_time_of_steady(double steady_seconds) {
    const double ago = SteadyClock().now() - steady_seconds;
    return std::chrono::system_clock::now() - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                                  std::chrono::duration<double>(ago));
}

}  // namespace talmirone
