#include "app/call/model_provisioning.h"

#include <system_error>

#include "core/log.h"
#include "hub/download/hub_client.h"
#include "platform/paths.h"

namespace talmirone {

namespace {
const log::Logger& logger() {
    static const log::Logger l("main");
    return l;
}
}  // namespace

bool check_whisper_model_exists(const std::string& model, const std::filesystem::path& cache_root) {
    std::error_code ec;
    if (!std::filesystem::exists(cache_root, ec)) return false;
    if (auto entry = hub::find_whisper_model_entry(model, cache_root)) {
        logger().info("Whisper-Modell '" + model + "' bereits vorhanden: " + platform::path_to_utf8(*entry));
        return true;
    }
    logger().info("Whisper-Modell '" + model + "' nicht gefunden, muss heruntergeladen werden");
    return false;
}

std::shared_ptr<const whisper::WhisperModel> fetch_and_load_whisper_model(const std::string& model,
                                                                          const FetchProgress& progress) {
    // One look-up: the snapshot found (or fetched) in the cache is the folder that gets loaded.
    hub::DownloadOptions options;
    options.on_progress = progress;
    std::filesystem::path folder;
    try {
        folder = hub::ensure_whisper_model(model, options);
    } catch (const hub::DownloadError& e) {
        logger().error(std::string("Download des Modells fehlgeschlagen (") +
                       hub::failure_kind_name(e.kind()) + "): " + e.what());
        throw ModelFetchError(e.kind(), e.user_message());
    }
    return load_whisper_model_folder(folder);
}

WhisperModelLoader fetching_model_loader(FetchProgress progress) {
    return [progress = std::move(progress)](const std::string& name) {
        return fetch_and_load_whisper_model(name, progress);
    };
}

std::thread preload_whisper_model(const std::string& model,
                                  std::function<void(const ModelLoadOutcome&)> on_complete,
                                  FetchProgress progress) {
    return std::thread([model, on_complete = std::move(on_complete), progress = std::move(progress)] {
        logger().info("Lade Whisper-Modell '" + model + "' im Hintergrund...");
        ModelLoadOutcome outcome;
        try {
            auto loaded = fetch_and_load_whisper_model(model, progress);
            outcome.ok = loaded != nullptr;
            if (!outcome.ok) throw std::runtime_error("no model");
            logger().info("✓ Modell '" + model + "' erfolgreich geladen");
        } catch (const ModelFetchError& e) {
            outcome.message = e.what();
            outcome.fetch_failure = e.kind();
            logger().error(std::string("Fehler beim Laden des Modells: ") + e.what());
        } catch (const std::exception& e) {
            outcome.message = e.what();
            logger().error(std::string("Fehler beim Laden des Modells: ") + e.what());
        }
        if (on_complete) on_complete(outcome);
    });
}

}  // namespace talmirone
