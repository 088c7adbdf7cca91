#include "app/call/model_handling.h"

#include <thread>

#include "app/ui/post.h"
#include "app/call/model_provisioning.h"
#include "core/config.h"
#include "core/error_text.h"
#include "core/log.h"

namespace talmirone {

namespace {
using WeakEvents = std::weak_ptr<ModelEvents>;
}  // namespace

ModelHandling::ModelHandling(Config& config, CallLifecycle& calls, ModelEvents events)
    : config_(config), calls_(calls), events_(std::make_shared<ModelEvents>(std::move(events))) {}

ModelHandling::~ModelHandling() = default;

bool ModelHandling::check_and_preload() {
    const log::Logger log("main");
    const std::string model = config_.audio.whisper_model;
    const std::shared_ptr<CallState>& state = calls_.state();
    if (check_whisper_model_exists(model)) {
        log.info("Whisper-Modell '" + model + "' ist bereits verfügbar");
        state->model_preloaded = true;
        return true;
    }
    log.info("Whisper-Modell '" + model + "' wird beim ersten Start heruntergeladen");
    state->holder.begin_startup_load();
    WeakEvents weak = events_;
    auto on_complete = [state, log, weak](const ModelLoadOutcome& outcome) {
        if (outcome.ok) {
            state->model_preloaded = true;
            log.info("✓ Modell erfolgreich vorgeladen");
        } else {
            log.warning("⚠ Modell-Vorladung fehlgeschlagen - wird beim ersten Anruf geladen");
        }
        state->holder.end_startup_load();
        ui::post_to(weak, [outcome](ModelEvents& e) {
            if (e.preload_finished) e.preload_finished(outcome);
        });
    };
    auto progress = posted_progress([weak](std::uint64_t done, std::uint64_t total) {
        if (auto e = weak.lock(); e && e->preload_progress) e->preload_progress(done, total);
    });
    preload_whisper_model(model, on_complete, progress).detach();
    return false;
}

void ModelHandling::switch_to(const std::string& model) {
    AudioServiceDual* service = calls_.service();
    if (!service) return;
    std::thread([state = calls_.state(), weak = WeakEvents(events_), model, service] {
        const log::Logger log("main");
        log.info("🔄 Lade Whisper-Modell '" + model + "'...");
        std::string error;
        std::string kind = "reload_model";
        try {
            if (!service->reload_model(model))
                error = "Das Laden des Modells ist fehlgeschlagen (reload_model meldete einen Fehler).";
        } catch (const std::exception& e) {
            error = e.what();
            kind = exception_type_name(e);
        }
        if (error.empty()) {
            log.info("✅ Modell '" + model + "' erfolgreich geladen");
        } else {
            log.error("❌ Fehler beim Modell-Laden: " + error);
            log.error("Fehlerdetails: " + kind + ": " + error);
        }
        ui::post_to(weak, [model, error](ModelEvents& e) {
            if (e.switch_finished) e.switch_finished(model, error);
        });
    }).detach();
}

}  // namespace talmirone
