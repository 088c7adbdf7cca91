#pragma once
// eventually(): polls a condition every 25 ms for up to five seconds; true once it holds.
#include <chrono>
#include <functional>
#include <thread>

namespace talmirone::test {

inline bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 200; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return condition();
}

}  // namespace talmirone::test
