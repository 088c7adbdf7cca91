#pragma once
// CallLifecycle: the window's call as the service sees it. Builds the transcription service (ahead
// of the first call or at a call start), starts and stops capture, and tells its view what happened
// through CallEvents. No widgets: the view decides what the user sees.
//
// Threads: every operation runs on the GUI thread. Builds run on background threads that hold the
// CallState alive, never the lifecycle; what they report arrives on the GUI thread (posted) and only
// while the lifecycle still exists. CallEvents::transcription alone is called on service threads.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audio/devices/device_names.h"
#include "app/call/service_holder.h"
#include "engine/audio_service_dual.h"
#include "hub/download/download_error.h"

namespace talmirone {

class Config;

// What the lifecycle, the model handling and their background threads share.
struct CallState {
    CallState(ServiceHolder::Factory factory, const std::filesystem::path& user_data_dir)
        : holder(std::move(factory)), device_names(DeviceNames::file_in(user_data_dir)) {}
    ServiceHolder holder;
    DeviceNames device_names;
    std::atomic<bool> is_listening{false};
    std::atomic<bool> model_preloaded{false};
    std::atomic<bool> speaker_enabled{false};
    // Counts call starts and ends; a call-start thread starts capture only for its own call.
    std::uint64_t call_generation = 0;  // guarded by capture_mutex
    std::mutex capture_mutex;
};

// Why a call start could not start capture.
struct CallFailure {
    enum class Kind {
        configuration,   // a configuration value the service cannot work with (InvalidConfigError)
        model,           // the Whisper model could not be fetched or loaded
        voice_activity,  // the voice-activity model could not be loaded
        build,           // the service could not be built for another reason
        capture,         // the service exists, capture did not start
    };
    Kind kind;
    std::string message;
    // For Kind::model: how the fetch failed (none: the model was there but did not load).
    std::optional<hub::FailureKind> fetch_failure = std::nullopt;
};

// One side's input during a call: it opened, could not be opened (also when its device is gone and
// nothing was opened), stalled, or delivers again.
struct InputReport {
    std::string channel;  // "caller" or "user"
    CaptureEvent event;
    std::string missing_device;  // when nothing was opened: why, in the window's words
    std::string detail;          // the audio library's text, when it gave one
};

// A running build's steps, for a loading dialog.
enum class BuildStep { loading_model, starting_capture, done };

struct CallEvents {
    // Service threads: a delivered text.
    std::function<void(const std::string& channel, const std::string& text)> transcription;
    // Service threads: what happened to an utterance (its start, drafts, final text, no text).
    std::function<void(const UtteranceEvent&)> utterance;
    // GUI thread, at most five times a second and once at the end: a model fetch's bytes.
    std::function<void(std::uint64_t done, std::uint64_t total)> fetch_progress;
    std::function<void(BuildStep)> build_step;
    std::function<void(const CallFailure&)> failed;
    // What happened to one side's input during the current call.
    std::function<void(const InputReport&)> input_state;
    // Capture started without a caller device: the caller side records the system's default input.
    std::function<void()> no_caller_device;
};

// The configured device numbers of one call start (read on the GUI thread).
struct DeviceNumbers {
    std::optional<int> caller;
    std::optional<int> user;
    std::optional<int> output;
};

// Fetch progress handed to `on_gui_thread` through ui::post, at most five times a second and always
// for the last block.
std::function<void(std::uint64_t, std::uint64_t)> posted_progress(
    std::function<void(std::uint64_t done, std::uint64_t total)> on_gui_thread);

class CallLifecycle {
public:
    // Gives the parts of each service build (tests put their own in). Empty members get the
    // service's defaults; the model loader defaults to fetching a missing model, with its progress
    // reported as CallEvents::fetch_progress.
    using PartsMaker = std::function<ServiceParts()>;

    CallLifecycle(Config& config, CallEvents events, PartsMaker make_parts = {});
    ~CallLifecycle();
    CallLifecycle(const CallLifecycle&) = delete;
    CallLifecycle& operator=(const CallLifecycle&) = delete;

    const std::shared_ptr<CallState>& state() const { return state_; }
    // The service, or null while none was built. Any thread.
    AudioServiceDual* service() const { return state_->holder.get(); }
    // True from start() until end() (also while the call is starting).
    bool active() const { return active_; }

    // Builds the service in the background once the model is known to be there (retried every
    // second until then); nothing when a service or a build exists.
    void preinitialize();
    // Starts capture at once with a service, else builds it (or waits for the build that runs)
    // on a background thread and starts capture there, unless the call ended meanwhile.
    void start();
    // Stops capture when it runs and ends the current call generation; the call stays active.
    void stop();
    // stop() and the end of the call.
    void end();
    // The caller channel's pass-through, now when capture runs and at the next start otherwise.
    void set_speaker(bool on);

private:
    DeviceNumbers _device_numbers() const;
    void _start_build_thread();

    Config& config_;
    std::shared_ptr<CallEvents> events_;
    std::shared_ptr<CallState> state_;
    bool active_ = false;
    bool preinit_started_ = false;
};

}  // namespace talmirone
