#include "engine/draft_captions.h"

#include <chrono>

#include "core/log.h"

namespace talmirone {

using log::fixed;

DraftCaptions::DraftCaptions(DraftRecogniser recognise, std::function<DraftLoad()> load, UtteranceHook hook,
                             DraftGovernorSettings governor)
    : recognise_(std::move(recognise)),
      load_(std::move(load)),
      hook_(std::move(hook)),
      governor_(governor),
      worker_(&DraftCaptions::_loop, this) {}

DraftCaptions::~DraftCaptions() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

void DraftCaptions::set_enabled(const std::string& channel, bool enabled) {
    std::lock_guard lock(mutex_);
    sides_[channel].enabled = enabled;
    if (!enabled) sides_[channel].waiting.reset();
}

bool DraftCaptions::enabled(const std::string& channel) const {
    std::lock_guard lock(mutex_);
    const auto it = sides_.find(channel);
    return it != sides_.end() && it->second.enabled;
}

void DraftCaptions::opened(const std::string& channel, std::uint64_t id, double started) {
    std::lock_guard lock(mutex_);
    Side& side = sides_[channel];
    side.open = id;
    side.started = started;
    side.last_offer = started;
    side.waiting.reset();
}

void DraftCaptions::closed(const std::string& channel, std::uint64_t id) {
    std::lock_guard lock(mutex_);
    Side& side = sides_[channel];
    if (side.open != id) return;
    side.open = 0;
    side.waiting.reset();
}

bool DraftCaptions::wants_draft(const std::string& channel, std::uint64_t id, double now) {
    std::lock_guard lock(mutex_);
    Side& side = sides_[channel];
    if (!side.enabled || side.open != id) return false;
    DraftLoad load = load_ ? load_() : DraftLoad{};
    load.last_draft_seconds = last_draft_seconds_;
    const DraftPace pace = governor_.pace(load);
    if (pace.reason != pace_reason_) {
        pace_reason_ = pace.reason;
        log::engine().debug("Entwürfe: " + (pace.enabled ? "alle " + fixed(pace.interval, 1) + " s" : "aus") +
                            (pace.reason.empty() ? "" : " (" + pace.reason + ")"));
    }
    if (!pace.enabled || now - side.last_offer < pace.interval) return false;
    side.last_offer = now;
    return true;
}

void DraftCaptions::offer(const std::string& channel, RecordingSnapshot snapshot, double now) {
    {
        std::lock_guard lock(mutex_);
        Side& side = sides_[channel];
        if (!side.enabled || side.open != snapshot.id) return;
        side.waiting = std::move(snapshot);
        side.waiting_heard_until = now;
    }
    changed_.notify_all();
}

long DraftCaptions::drafts_reported() const {
    std::lock_guard lock(mutex_);
    return reported_;
}

bool DraftCaptions::idle() const {
    std::lock_guard lock(mutex_);
    return !recognising_ && !_next_side();
}

std::optional<std::string> DraftCaptions::_next_side() const {
    const auto caller = sides_.find("caller");
    if (caller != sides_.end() && caller->second.waiting) return caller->first;
    for (const auto& [name, side] : sides_)
        if (side.waiting) return name;
    return std::nullopt;
}

void DraftCaptions::_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return closing_ || _next_side(); });
        if (closing_) return;
        const std::string channel = *_next_side();
        Side& side = sides_[channel];
        RecordingSnapshot snapshot = std::move(*side.waiting);
        const double heard_until = side.waiting_heard_until;
        side.waiting.reset();
        recognising_ = true;
        lock.unlock();

        std::vector<float> samples;
        std::size_t total = 0;
        for (const auto& b : snapshot.blocks) total += b.size();
        samples.reserve(total);
        for (const auto& b : snapshot.blocks) samples.insert(samples.end(), b.begin(), b.end());
        snapshot.blocks.clear();
        std::optional<std::string> text;
        const auto t0 = std::chrono::steady_clock::now();
        try {
            text = recognise_(samples, snapshot.voiced_seconds);
        } catch (const std::exception& e) {
            log::engine().debug(channel + ": Entwurf fehlgeschlagen: " + e.what());
        }
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

        lock.lock();
        recognising_ = false;
        last_draft_seconds_ = took;
        // Reported under the lock: closed() cannot come between the test and the report, so no
        // draft follows the hand-over of its utterance.
        Side& now_side = sides_[channel];
        if (text && now_side.enabled && now_side.open == snapshot.id && hook_) {
            UtteranceEvent e;
            e.kind = UtteranceEvent::Kind::draft;
            e.channel = channel;
            e.spoken.utterance = snapshot.id;
            e.spoken.started = snapshot.started_at;
            e.spoken.ended = snapshot.speech_ended_at;
            e.text = std::move(*text);
            e.heard_until = heard_until;
            ++reported_;
            try {
                hook_(e);
            } catch (...) {
                // A failing receiver costs this draft, not the worker.
            }
        }
    }
}

}  // namespace talmirone
