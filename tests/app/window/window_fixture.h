#pragma once
// Set-up shared by the window tests: a user-data folder with its config.json and log in a scratch
// area, a home folder whose hub cache holds (a link to) the test base model, the Silero model in
// torch_hub, and helpers to wait on the GUI thread.
#include <QString>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/ui/post.h"
#include "core/config.h"
#include "support/scratch_dir.h"

class QWidget;
class QWindow;

namespace talmirone {
class TranscriptionWindow;
}

namespace talmirone::test {

struct WindowEnv {
    // What the home's hub cache holds of the base model: the real model (a link to the test hub),
    // an empty entry (counts as present, cannot be loaded), or nothing.
    enum class Model { linked, empty_entry, absent };
    explicit WindowEnv(const std::string& name, Model model = Model::linked);
    ~WindowEnv();

    ScratchDir dir;
    std::filesystem::path home;
    std::filesystem::path hub;  // <home>/.cache/huggingface/hub
    std::filesystem::path log_file;
    std::unique_ptr<Config> config;
    // The posting's time while the environment lives (the previous one comes back after it): it
    // moves by skip() and by wait_until's rounds, never by waiting.
    std::shared_ptr<ui::ManualPostTime> post_time;
    std::shared_ptr<ui::PostTime> previous_post_time;

    // Moves the posting's time on by `by` and runs what fell due.
    void skip(std::chrono::milliseconds by) const;

    // Log lines of the window ("main") that contain `part`.
    std::size_t log_count(const std::string& part) const;
    // The window's log lines joined, for failure messages.
    std::string log_text() const;
    // Re-reads config.json from disk into a fresh Config.
    std::unique_ptr<Config> reread_config() const;
};

// Processes events until `done` holds or the limit passes; gives `done()`. Each round moves a manual
// posting time on by 20 ms, so delayed posts fall due in their order while the test waits.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(30));

// Links the test hub's base model entry into `hub` (the folder the program looks in).
void link_test_model(const std::filesystem::path& hub, const std::string& size = "base");

// True while Qt holds `window` blocked by a modal dialog (from the WindowBlocked and WindowUnblocked
// events it sends; watched from the first WindowEnv on). A blocked window ignores the title bar's
// close button.
bool blocked_by_modal(const QWindow* window);

// Clicks `widget` the way a user does: through the window system, where Qt drops input to windows
// that a modal dialog blocks (a direct QTest click on the widget would slip past that).
void user_click(QWidget* widget);

// What a user finds when trying the window's controls one after the other: the Settings button opens
// the settings, Load the archive browser (unless greyed out during a call), Save answers, the close button
// hides (or during capture minimises) the window, the tray menu opens and "Fenster zeigen" brings the window
// back. Empty when all of them answered, else what did not. Shows the window first; message boxes must be
// scripted.
QString controls_that_do_not_answer(TranscriptionWindow& window);

// Device index of the virtual device `name`, when PortAudio lists it.
std::optional<int> device_index(const std::string& name);

}  // namespace talmirone::test
