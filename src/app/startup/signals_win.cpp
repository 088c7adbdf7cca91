#include <windows.h>

#include <atomic>
#include <csignal>
#include <mutex>

#include "app/startup/signals.h"
#include "app/ui/post.h"

namespace talmirone::startup {

namespace {
std::mutex g_mutex;
std::function<void()> g_reaction;
bool g_pending = false;

// Any thread (the console's control thread, or the C runtime's signal delivery).
void deliver() {
    std::lock_guard lock(g_mutex);
    if (g_reaction)
        ui::post(0, g_reaction);
    else
        g_pending = true;
}

BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
            deliver();
            return TRUE;
        default:
            return FALSE;
    }
}

void on_signal(int sig) {
    std::signal(sig, on_signal);
    deliver();
}
}  // namespace

void install_signal_handlers() {
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
    std::signal(SIGTERM, on_signal);
}

void connect_signal_reaction(std::function<void()> reaction) {
    std::lock_guard lock(g_mutex);
    g_reaction = std::move(reaction);
    if (g_pending) {
        g_pending = false;
        ui::post(0, g_reaction);
    }
}

}  // namespace talmirone::startup
