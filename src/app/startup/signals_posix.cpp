#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

#include "app/startup/signals.h"

namespace talmirone::startup {

namespace {
// Self-pipe: the handler writes one byte, the GUI thread's notifier reads it.
int g_pipe[2] = {-1, -1};

void on_signal(int) {
    int saved = errno;
    char byte = 's';
    [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}
}  // namespace

void install_signal_handlers() {
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    // Writes into a closed connection must give an error, not end the process.
    ::signal(SIGPIPE, SIG_IGN);
}

void connect_signal_reaction(std::function<void()> reaction) {
    if (g_pipe[0] < 0) return;
    // Lives as long as the process: a signal can come at any time.
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [reaction = std::move(reaction)] {
        char buffer[64];
        bool any = false;
        while (::read(g_pipe[0], buffer, sizeof buffer) > 0) any = true;
        if (any) reaction();
    });
}

}  // namespace talmirone::startup
