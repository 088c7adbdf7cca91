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

// Device index of the virtual device `name`, when PortAudio lists it.
std::optional<int> device_index(const std::string& name);

}  // namespace talmirone::test
