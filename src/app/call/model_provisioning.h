#pragma once
// Whisper model provisioning: the presence test in the hub cache, the one-off background load that
// fetches a missing model, and the model loader the transcription service uses (fetch when needed,
// then load). Qt-free; the functions say on which thread they run.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "engine/audio_service_dual.h"
#include "hub/download/download_error.h"
#include "hub/models/model_cache.h"

namespace talmirone {

// Bytes done and total bytes of a running fetch (total 0 when unknown). Called on the loading
// thread; receivers post to the GUI thread.
using FetchProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// A model that could not be fetched: the service's error with the kind of the fetch's failure, so
// that the window can say what happened (a refusal is not an offline machine).
class ModelFetchError : public ServiceError {
public:
    ModelFetchError(hub::FailureKind kind, const std::string& message) : ServiceError(message), kind_(kind) {}
    hub::FailureKind kind() const { return kind_; }

private:
    hub::FailureKind kind_;
};

// How a background load ended: ok, or the German text of the failure and, when the fetch failed,
// its kind (none: the model was there but could not be loaded).
struct ModelLoadOutcome {
    bool ok = false;
    std::string message;
    std::optional<hub::FailureKind> fetch_failure;
};

// True when the cache root holds an entry for the model under one of the publishers (content is
// not looked at); logs the outcome ("… bereits vorhanden: {path}" / "… nicht gefunden, …"), nothing
// when the root is missing. Any thread.
bool check_whisper_model_exists(const std::string& model,
                                const std::filesystem::path& cache_root = hub::hub_cache_root());

// Fetches the model into the cache when no complete snapshot is there, then loads it (cpu, int8).
// Throws ModelFetchError with a German text that says what to do when the fetch fails, and the
// loader's error when the load fails. Any background thread.
std::shared_ptr<const whisper::WhisperModel> fetch_and_load_whisper_model(const std::string& model,
                                                                          const FetchProgress& progress = {});

// The same as a loader for the service (construction and reload_model).
WhisperModelLoader fetching_model_loader(FetchProgress progress = {});

// Starts the background load of the model on a new thread and returns that thread; on_complete
// runs on it with the outcome. The loaded model is dropped when the thread ends: what lasts is the
// fetched model in the cache.
std::thread preload_whisper_model(const std::string& model,
                                  std::function<void(const ModelLoadOutcome&)> on_complete = {},
                                  FetchProgress progress = {});

}  // namespace talmirone
