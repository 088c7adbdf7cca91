#pragma once
// The Qt application object of a GoogleTest executable, and running its event loop until a
// condition holds. GUI (main) thread only.
#include <QCoreApplication>
#include <QEventLoop>
#include <chrono>
#include <functional>

namespace talmirone::test {

// The one application object of the process, of type App; built on first use.
template <typename App>
App& qt_app() {
    static int argc = 1;
    static char name[] = "talmirone_test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: tearing Qt down among other static objects at exit is not safe.
    static App* instance = new App(argc, argv);
    return *instance;
}

// Runs the event loop until `done` holds; false when the limit passed first.
inline bool spin_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

}  // namespace talmirone::test
