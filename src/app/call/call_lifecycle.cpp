#include "app/call/call_lifecycle.h"

#include <chrono>
#include <thread>

#include "app/ui/post.h"
#include "app/call/model_provisioning.h"
#include "core/config.h"
#include "core/error_text.h"
#include "core/log.h"
#include "engine/errors.h"
#include "vad/silero_vad.h"

namespace talmirone {

namespace {
using WeakEvents = std::weak_ptr<CallEvents>;

// A model that could not be fetched or loaded, told apart from the service's other failures (the
// service passes ServiceError on as it is).
class ModelUnavailableError : public ServiceError {
public:
    ModelUnavailableError(const std::string& message, std::optional<hub::FailureKind> fetch_failure)
        : ServiceError(message), fetch_failure(fetch_failure) {}
    std::optional<hub::FailureKind> fetch_failure;
};

WhisperModelLoader tagging_model_errors(WhisperModelLoader load) {
    return [load = std::move(load)](const std::string& name) {
        try {
            return load(name);
        } catch (const InvalidConfigError&) {
            throw;
        } catch (const ModelFetchError& e) {
            throw ModelUnavailableError(e.what(), e.kind());
        } catch (const std::exception& e) {
            throw ModelUnavailableError(e.what(), std::nullopt);
        }
    };
}

// Chooses the devices of a call start by number and name, then starts the channels that can run
// and reports the others. The caller holds capture_mutex. Returns whether any channel started.
bool start_capture(CallState& state, AudioServiceDual& service, const DeviceNumbers& numbers,
                   const WeakEvents& events) {
    const std::vector<audio::DeviceInfo> devices = audio::list_devices();
    const DeviceChoice caller =
        choose_device("caller_device", numbers.caller, DeviceKind::input, devices, state.device_names);
    const DeviceChoice user =
        choose_device("user_device", numbers.user, DeviceKind::input, devices, state.device_names);
    const DeviceChoice output =
        choose_device("output_device", numbers.output, DeviceKind::output, devices, state.device_names);

    auto report = [events](InputReport input) {
        ui::post_to(events, [input = std::move(input)](CallEvents& e) {
            if (e.input_state) e.input_state(input);
        });
    };
    if (!numbers.caller)
        ui::post_to(events, [](CallEvents& e) {
            if (e.no_caller_device) e.no_caller_device();
        });
    service.caller_channel->enable_output = state.speaker_enabled.load();
    service.caller_channel->set_output_device(output.usable ? output.index : std::nullopt);
    bool started = false;
    const bool both = caller.usable && user.usable;
    for (auto [channel, choice] :
         {std::pair{service.caller_channel.get(), &caller}, {service.user_channel.get(), &user}}) {
        if (!choice->usable) {
            report(InputReport{channel->name, CaptureEvent::open_failed, choice->problem, {}});
            continue;
        }
        // A running channel (a second call start) keeps its device and its hook.
        if (!channel->is_listening) {
            channel->device_index = choice->index;
            channel->on_capture = [report, name = channel->name](CaptureEvent event,
                                                                 const std::string& detail) {
                report(InputReport{name, event, {}, detail});
            };
        }
        if (!both) channel->start();
        started = true;
    }
    if (both) service.start_listening();
    if (started) state.is_listening = true;
    return started;
}

// The error and a second line with the error's kind, as the log's two error lines.
void log_failure(const log::Logger& log, const std::string& first_line, const std::exception& e) {
    log.error(first_line);
    log.error("Fehlerdetails: " + exception_summary(e));
}
}  // namespace

std::function<void(std::uint64_t, std::uint64_t)> posted_progress(
    std::function<void(std::uint64_t done, std::uint64_t total)> on_gui_thread) {
    auto last = std::make_shared<std::atomic<std::int64_t>>(0);
    return [on_gui_thread = std::move(on_gui_thread), last](std::uint64_t done, std::uint64_t total) {
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count();
        if (done != total && now - last->load() < 200) return;
        last->store(now);
        ui::post(0, [on_gui_thread, done, total] { on_gui_thread(done, total); });
    };
}

CallLifecycle::CallLifecycle(Config& config, CallEvents events, PartsMaker make_parts)
    : config_(config), events_(std::make_shared<CallEvents>(std::move(events))) {
    WeakEvents weak = events_;
    WhisperModelLoader fetching =
        fetching_model_loader(posted_progress([weak](std::uint64_t done, std::uint64_t total) {
            if (auto e = weak.lock(); e && e->fetch_progress) e->fetch_progress(done, total);
        }));
    // The factory runs on build threads; it uses only the configuration and the weak events.
    auto factory = [&config, weak, fetching, make_parts = std::move(make_parts)] {
        ServiceParts parts = make_parts ? make_parts() : ServiceParts{};
        parts.load_model = tagging_model_errors(parts.load_model ? parts.load_model : fetching);
        // The configuration belongs to the GUI thread: a setting the service changes is saved there.
        if (!parts.save_settings)
            parts.save_settings = [&config] { ui::post(0, [&config] { config.save(); }); };
        return std::make_unique<AudioServiceDual>(
            config,
            [weak](const std::string& channel, const std::string& text) {
                if (auto e = weak.lock(); e && e->transcription) e->transcription(channel, text);
            },
            std::move(parts));
    };
    state_ = std::make_shared<CallState>(std::move(factory), config_.base_path);
    state_->speaker_enabled = config_.audio.enable_speaker_output;
}

CallLifecycle::~CallLifecycle() = default;

void CallLifecycle::preinitialize() {
    if (service()) return;
    if (!state_->model_preloaded) {
        ui::post_to(
            WeakEvents(events_), [this](CallEvents&) { preinitialize(); }, 1000);
        return;
    }
    // A build already on its way (a call start's) will give the service; one build at a time.
    if (state_->holder.building() || preinit_started_) return;
    preinit_started_ = true;
    const log::Logger log("main");
    log.info("🚀 Vorinitialisiere Audio-Service...");
    std::thread([state = state_, log] {
        try {
            bool built = false;
            state->holder.ensure(&built);
            log.info("✓ Audio-Service bereit (noch nicht gestartet)");
        } catch (const InvalidConfigError& e) {
            log.error(std::string("⚠ Audio-Service-Vorinitialisierung fehlgeschlagen (Config): ") + e.what());
        } catch (const std::exception& e) {
            log_failure(log, std::string("⚠ Audio-Service-Vorinitialisierung fehlgeschlagen: ") + e.what(),
                        e);
        }
    }).detach();
}

DeviceNumbers CallLifecycle::_device_numbers() const {
    return DeviceNumbers{config_.audio.caller_device.get(), config_.audio.user_device.get(),
                         config_.audio.output_device.get()};
}

void CallLifecycle::start() {
    active_ = true;
    const log::Logger log("main");
    const DeviceNumbers numbers = _device_numbers();
    if (AudioServiceDual* s = service()) {
        log.info("⚡ Audio-Service bereits bereit - starte sofort!");
        try {
            std::lock_guard lock(state_->capture_mutex);
            ++state_->call_generation;
            if (start_capture(*state_, *s, numbers, events_)) log.info("✓ Transkription aktiv");
        } catch (const std::exception& e) {
            log_failure(log, std::string("Fehler beim Starten: ") + e.what(), e);
            if (events_->failed) events_->failed(CallFailure{CallFailure::Kind::capture, e.what()});
        }
        return;
    }
    _start_build_thread();
}

// Call start without a service: build it (or wait for the build that runs) and start capture on a
// background thread.
void CallLifecycle::_start_build_thread() {
    std::uint64_t generation;
    {
        std::lock_guard lock(state_->capture_mutex);
        generation = ++state_->call_generation;
    }
    const DeviceNumbers numbers = _device_numbers();
    std::thread([state = state_, events = WeakEvents(events_), generation, numbers] {
        const log::Logger log("main");
        auto step = [&events](BuildStep s) {
            ui::post_to(events, [s](CallEvents& e) {
                if (e.build_step) e.build_step(s);
            });
        };
        auto fail = [&events](CallFailure failure) {
            ui::post_to(events, [failure](CallEvents& e) {
                if (e.failed) e.failed(failure);
            });
        };
        log.info("Initialisiere Audio-Service...");
        step(BuildStep::loading_model);
        try {
            // Never load the model a second time beside the start-up load: wait for it.
            state->holder.wait_for_startup_load();
            AudioServiceDual* service = state->holder.ensure();
            log.info("Starte Listening...");
            step(BuildStep::starting_capture);
            {
                std::lock_guard lock(state->capture_mutex);
                if (state->call_generation != generation) {
                    // The call ended (or another began) while the service was built.
                    log.info("Gespräch wurde inzwischen beendet - Aufnahme wird nicht gestartet");
                } else if (start_capture(*state, *service, numbers, events)) {
                    log.info("✓ Transkription aktiv");
                }
            }
            step(BuildStep::done);
        } catch (const InvalidConfigError& e) {
            const std::string message = *e.what() ? e.what() : "Unbekannter Konfigurationsfehler";
            log.error("Konfigurations-Fehler: " + message);
            fail(CallFailure{CallFailure::Kind::configuration, message});
        } catch (const std::exception& e) {
            const std::string message = *e.what() ? e.what() : "Unbekannter Fehler (keine Error-Message)";
            log_failure(log, "Fehler beim Initialisieren: " + message, e);
            CallFailure failure{CallFailure::Kind::build, message};
            if (const auto* model = dynamic_cast<const ModelUnavailableError*>(&e)) {
                failure.kind = CallFailure::Kind::model;
                failure.fetch_failure = model->fetch_failure;
            }
            if (dynamic_cast<const VadInitError*>(&e)) failure.kind = CallFailure::Kind::voice_activity;
            fail(failure);
        }
    }).detach();
}

void CallLifecycle::stop() {
    {
        std::lock_guard lock(state_->capture_mutex);
        ++state_->call_generation;  // a call-start thread still building must not start capture now
        AudioServiceDual* s = service();
        if (s && state_->is_listening) {
            s->stop_listening();
            state_->is_listening = false;
        }
    }
}

void CallLifecycle::end() {
    stop();
    active_ = false;
}

void CallLifecycle::set_speaker(bool on) {
    state_->speaker_enabled = on;
    AudioServiceDual* s = service();
    if (s && state_->is_listening) s->enable_speaker_output(on);
}

}  // namespace talmirone
