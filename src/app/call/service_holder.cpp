#include "app/call/service_holder.h"

#include "engine/audio_service_dual.h"

namespace talmirone {

ServiceHolder::ServiceHolder(Factory factory) : factory_(std::move(factory)) {}

ServiceHolder::~ServiceHolder() = default;

AudioServiceDual* ServiceHolder::ensure(bool* built) {
    if (built) *built = false;
    std::lock_guard lock(build_mutex_);
    if (owner_) return owner_.get();
    building_ = true;
    struct Reset {
        std::atomic<bool>& flag;
        ~Reset() { flag = false; }
    } reset{building_};
    std::unique_ptr<AudioServiceDual> service = factory_();
    owner_ = std::move(service);
    service_.store(owner_.get(), std::memory_order_release);
    if (built) *built = true;
    return owner_.get();
}

void ServiceHolder::begin_startup_load() {
    std::lock_guard lock(load_mutex_);
    ++loads_running_;
}

void ServiceHolder::end_startup_load() {
    {
        std::lock_guard lock(load_mutex_);
        if (loads_running_ > 0) --loads_running_;
    }
    load_done_.notify_all();
}

void ServiceHolder::wait_for_startup_load() {
    std::unique_lock lock(load_mutex_);
    load_done_.wait(lock, [this] { return loads_running_ == 0; });
}

bool ServiceHolder::startup_load_running() const {
    std::lock_guard lock(load_mutex_);
    return loads_running_ > 0;
}

}  // namespace talmirone
