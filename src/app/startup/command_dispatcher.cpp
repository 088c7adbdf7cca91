#include "app/startup/command_dispatcher.h"

#include <algorithm>

#include "app/startup/command_protocol.h"
#include "base/utf8.h"

namespace talmirone::startup {

CommandDispatcher::CommandDispatcher(CommandActions actions, log::Logger logger)
    : actions_(std::move(actions)), logger_(std::move(logger)) {}

void CommandDispatcher::_post_in_order(int delay_ms, std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    auto due = std::max(ui::PostClock::now() + std::chrono::milliseconds(delay_ms), last_due_);
    last_due_ = due;
    // Equal due times run in posting order, and posting happens under the lock.
    ui::post_at(due, std::move(fn));
}

void CommandDispatcher::on_start_command(const std::optional<std::string>& command) {
    if (command == kIncoming) {
        actions_.show_from_tray();
    } else if (command == kCallStart) {
        actions_.show_from_tray();
        _post_in_order(kStartCallDelayAtStart, actions_.start_call);
    } else if (command == kCallEnd) {
        // Not hidden: the window comes up showing the ended call.
        actions_.show_plain();
        _post_in_order(0, actions_.end_call);
    } else {
        logger_.info("Starte versteckt im System Tray");
        actions_.hide();
    }
}

void CommandDispatcher::on_channel_command(const std::string& text) {
    if (text == kIncoming) {
        logger_.info("📨 /incoming -> Zeige Fenster");
        _post_in_order(0, actions_.show_from_tray);
    } else if (text == kCallStart) {
        logger_.info("📥 /callstart -> Zeige Fenster und starte Transkription");
        _post_in_order(0, actions_.show_from_tray);
        _post_in_order(kStartCallDelayOnChannel, actions_.start_call);
    } else if (text == kCallEnd) {
        logger_.info("📭 /callend -> Stoppe Transkription");
        _post_in_order(0, actions_.end_call);
    } else {
        logger_.warning("⚠️  Unbekanntes Command: '" + escape_control_characters(text) + "'");
    }
}

}  // namespace talmirone::startup
