#pragma once
// ModelHandling: the window's Whisper model. Tells whether the configured model is in the cache,
// fetches and loads it once in the background at start-up when it is not, and switches the running
// service to another model. No widgets: what the user sees of it arrives as ModelEvents.
//
// Threads: every operation runs on the GUI thread; loads run on background threads that hold the
// CallState alive, and their events arrive on the GUI thread (posted) only while the model handling
// still exists.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/call/call_lifecycle.h"
#include "app/call/model_provisioning.h"

namespace talmirone {

class Config;

struct ModelEvents {
    // A start-up fetch's bytes (at most five times a second and once at the end).
    std::function<void(std::uint64_t done, std::uint64_t total)> preload_progress;
    // The start-up load ended: the model is now there, or why not.
    std::function<void(const ModelLoadOutcome& outcome)> preload_finished;
    // A switch ended: `error` is empty when the model in service is now `model`.
    std::function<void(const std::string& model, const std::string& error)> switch_finished;
};

class ModelHandling {
public:
    ModelHandling(Config& config, CallLifecycle& calls, ModelEvents events);
    ~ModelHandling();
    ModelHandling(const ModelHandling&) = delete;
    ModelHandling& operator=(const ModelHandling&) = delete;

    // True when the configured model is in the cache (it then counts as preloaded). Otherwise starts
    // the background fetch and load, which a call start waits for, and gives false.
    bool check_and_preload();
    // Loads `model` into the running service in the background. A call's capture goes on: what is
    // said meanwhile waits for the new model. Needs a service.
    void switch_to(const std::string& model);

private:
    Config& config_;
    CallLifecycle& calls_;
    std::shared_ptr<ModelEvents> events_;
};

}  // namespace talmirone
