#include "app/window/call_lifecycle.h"

#include <chrono>
#include <thread>

#include "app/ui/post.h"
#include "app/window/startup_check.h"
#include "core/config.h"
#include "core/error_text.h"
#include "core/log.h"
#include "engine/errors.h"

namespace talmirone {

namespace {
using WeakEvents = std::weak_ptr<CallEvents>;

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
    WhisperModelLoader fetching = fetching_model_loader(posted_progress([weak](std::uint64_t done, std::uint64_t total) {
        if (auto e = weak.lock(); e && e->fetch_progress) e->fetch_progress(done, total);
    }));
    // The factory runs on build threads; it uses only the configuration and the weak events.
    auto factory = [&config, weak, fetching, make_parts = std::move(make_parts)] {
        ServiceParts parts = make_parts ? make_parts() : ServiceParts{};
        if (!parts.load_model) parts.load_model = fetching;
        return std::make_unique<AudioServiceDual>(
            config,
            [weak](const std::string& channel, const std::string& text) {
                if (auto e = weak.lock(); e && e->transcription) e->transcription(channel, text);
            },
            std::move(parts));
    };
    state_ = std::make_shared<CallState>(std::move(factory));
    state_->speaker_enabled = config_.audio.enable_speaker_output;
}

CallLifecycle::~CallLifecycle() = default;

void CallLifecycle::preinitialize() {
    if (service()) return;
    if (!state_->model_preloaded) {
        ui::post_to(WeakEvents(events_), [this](CallEvents&) { preinitialize(); }, 1000);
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
            log_failure(log, std::string("⚠ Audio-Service-Vorinitialisierung fehlgeschlagen: ") + e.what(), e);
        }
    }).detach();
}

void CallLifecycle::_start_capture(AudioServiceDual& service) {
    service.caller_channel->enable_output = state_->speaker_enabled.load();
    service.caller_channel->output_device_index = config_.audio.output_device.get();
    service.start_listening();
    state_->is_listening = true;
}

void CallLifecycle::start() {
    active_ = true;
    const log::Logger log("main");
    if (AudioServiceDual* s = service()) {
        log.info("⚡ Audio-Service bereits bereit - starte sofort!");
        try {
            std::lock_guard lock(state_->capture_mutex);
            ++state_->call_generation;
            _start_capture(*s);
            log.info("✓ Transkription aktiv");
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
    const std::optional<int> output_device = config_.audio.output_device.get();
    std::thread([state = state_, events = WeakEvents(events_), generation, output_device] {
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
            service->caller_channel->enable_output = state->speaker_enabled.load();
            service->caller_channel->output_device_index = output_device;
            log.info("Starte Listening...");
            step(BuildStep::starting_capture);
            {
                std::lock_guard lock(state->capture_mutex);
                if (state->call_generation != generation) {
                    // The call ended (or another began) while the service was built.
                    log.info("Gespräch wurde inzwischen beendet - Aufnahme wird nicht gestartet");
                } else {
                    service->start_listening();
                    state->is_listening = true;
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
            fail(CallFailure{CallFailure::Kind::build, message});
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

void CallLifecycle::pause_capture() {
    if (AudioServiceDual* s = service()) s->stop_listening();
}

void CallLifecycle::resume_capture() {
    AudioServiceDual* s = service();
    if (!s || !active_ || !state_->is_listening) return;
    s->start_listening();
    log::Logger("main").info("▶ Transkription fortgesetzt");
}

void CallLifecycle::set_speaker(bool on) {
    state_->speaker_enabled = on;
    AudioServiceDual* s = service();
    if (s && state_->is_listening) s->enable_speaker_output(on);
}

}  // namespace talmirone
