#pragma once
// CommandDispatcher: what a command does, at the first start (from the command line) and when it
// arrives on the command channel. It logs the command's line and posts the window's operations to
// the GUI thread with the command's delays.
//
// Effects keep the order in which commands arrive: an effect is never due before the effects of an
// earlier command, so a "/callend" that follows a "/callstart" within its 200 ms still runs after
// that call start (it is held back until then) instead of before it.
//
// Threads: on_channel_command from the listener thread, on_start_command from the GUI thread before
// the event loop runs; both may overlap. The actions run on the GUI thread only.
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "app/ui/post.h"
#include "core/log.h"

namespace talmirone::startup {

// The window operations commands use; each runs on the GUI thread.
struct CommandActions {
    std::function<void()> show_from_tray;  // the show sequence
    std::function<void()> start_call;
    std::function<void()> end_call;
    std::function<void()> show_plain;  // put the window on screen without the show sequence
    std::function<void()> hide;        // leave screen and taskbar
};

// Delays of the two command sources, in milliseconds.
inline constexpr int kStartCallDelayAtStart = 500;
inline constexpr int kStartCallDelayOnChannel = 200;

class CommandDispatcher {
public:
    CommandDispatcher(CommandActions actions, log::Logger logger);

    // The first start's command (already lower-cased), or none. GUI thread, before the loop.
    void on_start_command(const std::optional<std::string>& command);
    // A decoded command text from the channel, compared exactly. Any thread.
    void on_channel_command(const std::string& text);

private:
    void _post_in_order(int delay_ms, std::function<void()> fn);

    CommandActions actions_;
    log::Logger logger_;
    std::mutex mutex_;
    ui::PostClock::time_point last_due_{};
};

}  // namespace talmirone::startup
