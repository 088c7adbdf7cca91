// AudioServiceDual's model: loading a model by folder or size name, the model in service, and the
// switch to another model while calls may be running (transcriptions that start meanwhile wait for
// the model the switch leaves in service).
#include "engine/audio_service_dual.h"

#include "core/log.h"
#include "hub/models/model_cache.h"
#include "platform/paths.h"
#include "whisper/model.h"

namespace talmirone {

std::shared_ptr<const whisper::WhisperModel> load_whisper_model_folder(const std::filesystem::path& folder) {
    whisper::LoadOptions options;
    options.compute_type = "int8";
    return whisper::WhisperModel::load(folder, options);
}

std::shared_ptr<const whisper::WhisperModel> load_whisper_model_by_name(const std::string& name) {
    const auto root = hub::hub_cache_root();
    const auto folder = hub::locate_whisper_model(name, root);
    if (!folder)
        throw ServiceError("Whisper-Modell '" + name + "' ist nicht im Modell-Cache (" +
                           platform::path_to_utf8(root) + ")");
    return load_whisper_model_folder(*folder);
}

std::shared_ptr<const whisper::WhisperModel> AudioServiceDual::_load(const std::string& name) {
    try {
        auto model = load_model_(name);
        if (!model) throw ServiceError("Whisper-Modell '" + name + "' konnte nicht geladen werden");
        return model;
    } catch (const InvalidConfigError&) {
        throw;
    } catch (const ServiceError&) {
        throw;
    } catch (const std::exception& e) {
        throw ServiceError(e.what());
    }
}

std::string AudioServiceDual::transcription_model() const {
    std::lock_guard lock(model_mutex_);
    return transcription_model_;
}

std::shared_ptr<const whisper::WhisperModel> AudioServiceDual::whisper_model() const {
    std::lock_guard lock(model_mutex_);
    return whisper_model_;
}

std::shared_ptr<const whisper::WhisperModel> AudioServiceDual::_model_after_switch(
    const std::string& channel) {
    std::unique_lock lock(model_mutex_);
    if (switching_) {
        log::engine().info("⏳ " + channel + ": wartet auf das neue Modell");
        switch_done_.wait(lock, [this] { return !switching_; });
    }
    return whisper_model_;
}

bool AudioServiceDual::reload_model(const std::string& name) {
    log::engine().info("📦 Lade neues Whisper-Modell: " + name);
    log::engine().info("⏳ Bitte warten, dies kann einen Moment dauern...");
    if (hub::model_reference_kind(name) == hub::ModelReference::invalid) {
        // A name that can never load: keep the model in service instead of releasing it and loading
        // it again.
        const InvalidConfigError e("Unbekanntes Whisper-Modell: '" + name + "'");
        log::engine().error(std::string("❌ Fehler beim Laden des Modells: ") + e.what());
        log::engine().traceback(e);
        return false;
    }
    std::string previous;
    // Transcriptions that start meanwhile wait for the model this switch leaves in service.
    struct SwitchScope {
        AudioServiceDual& s;
        explicit SwitchScope(AudioServiceDual& service) : s(service) {
            std::lock_guard lock(s.model_mutex_);
            s.switching_ = true;
        }
        ~SwitchScope() {
            {
                std::lock_guard lock(s.model_mutex_);
                s.switching_ = false;
            }
            s.switch_done_.notify_all();
        }
    } scope(*this);
    try {
        std::shared_ptr<const whisper::WhisperModel> old;
        {
            std::lock_guard lock(model_mutex_);
            previous = transcription_model_;
            old = std::move(whisper_model_);
            whisper_model_.reset();
        }
        if (old) {
            log::engine().info("🗑️  Gebe altes Modell frei...");
            // Dropping the last reference frees the weights now; a running transcription holds its
            // own reference and frees them when it ends.
            old.reset();
            log::engine().info("✓ Alter Speicher freigegeben");
        }
        log::engine().info("📥 Lade Modell '" + name + "'...");
        auto model = _load(name);
        {
            std::lock_guard lock(model_mutex_);
            whisper_model_ = std::move(model);
            transcription_model_ = name;
        }
        log::engine().info("✅ Modell '" + name + "' erfolgreich geladen!");
        return true;
    } catch (const std::exception& e) {
        log::engine().error(std::string("❌ Fehler beim Laden des Modells: ") + e.what());
        log::engine().traceback(e);
    }
    try {
        auto model = _load(previous);
        std::lock_guard lock(model_mutex_);
        whisper_model_ = std::move(model);
        transcription_model_ = previous;
    } catch (const std::exception& e) {
        log::engine().error("❌ Auch das bisherige Modell '" + previous +
                            "' konnte nicht geladen werden: " + e.what());
    }
    return false;
}

}  // namespace talmirone
