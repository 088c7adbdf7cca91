// AudioChannel's utterance worker: the queue of handed-over utterances and speculative snapshots, the
// speculation that may stand for an utterance's own transcription, the settling of the channel's line
// in audio time, and the steps of one utterance (measure, drop, write the file, recognise, deliver).
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include "core/log.h"
#include "engine/audio_channel.h"
#include "engine/utterance_files.h"
#include "platform/paths.h"

namespace talmirone {
namespace fs = std::filesystem;
using log::fixed;

namespace {

constexpr double kMinUtteranceSeconds = 0.5;
constexpr double kMinUtteranceDb = -40.0;
constexpr double kNever = std::numeric_limits<double>::infinity();

std::vector<float> joined_blocks(const std::vector<std::vector<float>>& blocks) {
    std::vector<float> signal;
    std::size_t total = 0;
    for (const auto& b : blocks) total += b.size();
    signal.reserve(total);
    for (const auto& b : blocks) signal.insert(signal.end(), b.begin(), b.end());
    return signal;
}

}  // namespace

// --- Utterance worker ---------------------------------------------------------------------------

void AudioChannel::_queue_utterance(SegmentedUtterance utterance) {
    Job job;
    job.spoken = SpokenTime{utterance.id, utterance.started_at, utterance.speech_ended_at};
    job.blocks = std::move(utterance.blocks);
    job.voiced_seconds = utterance.voiced_seconds;
    {
        std::lock_guard lock(adaptive_mutex_);
        pause_schedule_.expect(utterance.id, utterance.ended_at + kPauseUpdateDelaySeconds,
                               pause_timeout.load());
    }
    // A piece of long speech is shorter than the snapshot that was transcribed: its own text is needed.
    if (open_speculation_ && open_speculation_->utterance == utterance.id &&
        utterance.end != UtteranceEnd::piece)
        job.speculation = std::move(open_speculation_);
    else
        _discard_speculation();
    open_speculation_.reset();

    std::size_t waiting = 0;
    bool newly_behind = false;
    {
        std::lock_guard lock(queue_mutex_);
        // Not yet begun, the snapshot's work is no earlier than the utterance's own.
        if (job.speculation) {
            const auto queued = std::find_if(queue_.begin(), queue_.end(),
                                             [&](const Job& j) { return j.speculation == job.speculation; });
            if (queued != queue_.end()) {
                queue_.erase(queued);
                job.speculation.reset();
            }
        }
        queue_.push_back(std::move(job));
        waiting = static_cast<std::size_t>(
            std::count_if(queue_.begin(), queue_.end(), [](const Job& j) { return !j.speculative; }));
        newly_behind = waiting > kBacklogWarning && !behind_;
        if (newly_behind) behind_ = true;
    }
    queue_changed_.notify_all();
    if (waiting > kBacklogWarning)
        log::engine().warning(name + ": ⏳ Rückstau: " + std::to_string(waiting) +
                              " Äußerungen warten auf die Transkription");
    if (newly_behind) _report(CaptureEvent::falling_behind, std::to_string(waiting));
}

void AudioChannel::_queue_speculation(double silence_seconds) {
    if (!speculative_silence_) return;
    auto snapshot = segmenter_.snapshot();
    if (!snapshot) return;
    _discard_speculation();
    auto speculation = std::make_shared<Speculation>();
    speculation->utterance = snapshot->id;
    Job job;
    job.speculative = true;
    job.speculation = speculation;
    job.spoken = SpokenTime{snapshot->id, snapshot->started_at,
                            segmenter_.last_speech_time().value_or(snapshot->started_at)};
    job.blocks = std::move(snapshot->blocks);
    job.voiced_seconds = snapshot->voiced_seconds;
    open_speculation_ = speculation;
    log::engine().debug(name + ": ⏩ Vorab-Transkription nach " + fixed(silence_seconds, 1) + "s");
    {
        std::lock_guard lock(queue_mutex_);
        queue_.push_back(std::move(job));
    }
    queue_changed_.notify_all();
}

void AudioChannel::_discard_speculation() {
    if (!open_speculation_) return;
    open_speculation_->discarded.store(true);
    {
        std::lock_guard lock(queue_mutex_);
        std::erase_if(queue_,
                      [&](const Job& j) { return j.speculative && j.speculation == open_speculation_; });
        if (held_ && held_->of == open_speculation_) held_.reset();
    }
    open_speculation_.reset();
}

std::optional<Recognition> AudioChannel::_take_speculation(const std::shared_ptr<Speculation>& speculation) {
    if (!speculation || speculation->discarded.load()) return std::nullopt;
    std::lock_guard lock(queue_mutex_);
    if (!held_ || held_->of != speculation) return std::nullopt;
    std::optional<Recognition> r = std::move(held_->recognition);
    held_.reset();
    return r;
}

void AudioChannel::_progress() {
    if (on_progress) on_progress();
}

double AudioChannel::settled_through() const {
    // The open utterance first, then the queue: see _handle_block.
    const bool stalled = stalled_.load();
    const double heard = all_judged_.load() || stalled ? kNever : heard_through_.load();
    const double open = stalled ? kNever : open_since_.load();
    double pending = kNever;
    {
        std::lock_guard lock(queue_mutex_);
        for (const Job& j : queue_)
            if (!j.speculative) pending = std::min(pending, j.spoken.started);
        if (processing_started_) pending = std::min(pending, *processing_started_);
    }
    return std::min({heard, open, pending});
}

void AudioChannel::_worker_loop() {
    std::unique_lock lock(queue_mutex_);
    for (;;) {
        queue_changed_.wait(lock, [this] { return !queue_.empty() || closing_; });
        if (queue_.empty()) return;  // closing and nothing left
        Job job = std::move(queue_.front());
        queue_.pop_front();
        processing_ = true;
        if (!job.speculative) processing_started_ = job.spoken.started;
        lock.unlock();
        try {
            if (job.speculative)
                _speculate(job);
            else
                _handle_utterance(job);
        } catch (...) {
            // The steps log their own failures; nothing may end the worker.
        }
        if (!job.speculative) {
            // Its text path is through: whatever pause it left takes effect at the scheduled point.
            std::lock_guard adaptive(adaptive_mutex_);
            pause_schedule_.decide(job.spoken.utterance, pause_timeout.load());
        }
        lock.lock();
        const bool utterances_left =
            std::any_of(queue_.begin(), queue_.end(), [](const Job& j) { return !j.speculative; });
        if (behind_ && !utterances_left) {
            // Reported before the worker counts as idle, so that whoever waits for it sees the report.
            behind_ = false;
            lock.unlock();
            _report(CaptureEvent::caught_up);
            lock.lock();
        }
        processing_ = false;
        processing_started_.reset();
        queue_changed_.notify_all();
        lock.unlock();
        _progress();
        lock.lock();
    }
}

std::size_t AudioChannel::pending_utterances() const {
    std::lock_guard lock(queue_mutex_);
    const auto queued =
        std::count_if(queue_.begin(), queue_.end(), [](const Job& j) { return !j.speculative; });
    return static_cast<std::size_t>(queued) + (processing_ ? 1 : 0);
}

std::size_t AudioChannel::waiting_utterances() const {
    std::lock_guard lock(queue_mutex_);
    return static_cast<std::size_t>(
        std::count_if(queue_.begin(), queue_.end(), [](const Job& j) { return !j.speculative; }));
}

void AudioChannel::wait_for_workers() {
    std::unique_lock lock(queue_mutex_);
    queue_changed_.wait(lock, [this] { return queue_.empty() && !processing_; });
}

void AudioChannel::_process_utterance(std::vector<std::vector<float>> blocks,
                                      std::optional<double> voiced_seconds) {
    Job job;
    std::size_t total = 0;
    for (const auto& b : blocks) total += b.size();
    job.voiced_seconds = voiced_seconds.value_or(static_cast<double>(total) / sample_rate);
    job.blocks = std::move(blocks);
    _handle_utterance(job);
}

Recognition AudioChannel::_recognise(UtteranceAudio& audio) {
    // The file holds call audio: it is removed on every path, also when writing or the hook fails.
    fs::path path;
    Recognition r;
    try {
        path = utterance_files::write(fs::temp_directory_path(), audio.samples, sample_rate);
        log::engine().debug(name + ": Saved temp audio: " + platform::path_to_utf8(path));
        audio.wav_path = platform::path_to_utf8(path);
        if (transcription_hook) r = transcription_hook(audio);
    } catch (const std::exception& e) {
        log::engine().error(name + ": Audio processing error: " + e.what());
        r.error = e.what();
    } catch (...) {
        log::engine().error(name + ": Audio processing error: unknown error");
        r.error = "unknown error";
    }
    if (!path.empty()) {
        try {
            utterance_files::remove(path);
        } catch (const std::exception& e) {
            log::engine().error(name + ": Audio processing error: " + e.what());
        }
    }
    audio.wav_path.clear();
    return r;
}

void AudioChannel::_speculate(Job& job) {
    if (job.speculation->discarded.load()) return;
    const std::vector<float> signal = joined_blocks(job.blocks);
    const UtteranceLevels m = measure_utterance(signal, sample_rate);
    // What the hand-over would drop is not worth a transcription.
    if (m.duration_seconds < kMinUtteranceSeconds || m.db < kMinUtteranceDb) return;
    UtteranceAudio audio{"",
                         signal,
                         sample_rate,
                         m.duration_seconds,
                         std::min(job.voiced_seconds, m.duration_seconds),
                         job.spoken,
                         true,
                         [speculation = job.speculation] { return speculation->discarded.load(); }};
    Recognition r = _recognise(audio);
    std::lock_guard lock(queue_mutex_);
    if (!job.speculation->discarded.load()) held_ = Held{job.speculation, std::move(r)};
}

void AudioChannel::_handle_utterance(Job& job) {
    UtteranceAudio audio;
    audio.sample_rate = sample_rate;
    audio.spoken = job.spoken;
    if (job.blocks.empty()) {
        log::engine().warning(name + ": Empty audio buffer");
        if (drop_hook) drop_hook(audio, DropReason::too_short);
        return;
    }
    const std::vector<float> signal = joined_blocks(job.blocks);
    audio.samples = signal;

    const UtteranceLevels m = measure_utterance(signal, sample_rate);
    audio.duration_seconds = m.duration_seconds;
    audio.voiced_seconds = std::min(job.voiced_seconds, m.duration_seconds);
    log::engine().info(name + ": 🎧 Processing audio:");
    log::engine().info("  Duration: " + fixed(m.duration_seconds, 2) + "s");
    log::engine().info("  Level (mean): " + fixed(m.mean, 6));
    log::engine().info("  Level (max): " + fixed(m.peak, 6));
    log::engine().info("  RMS: " + fixed(m.rms, 6));
    log::engine().info("  dB: " + fixed(m.db, 1));

    if (m.duration_seconds < kMinUtteranceSeconds) {
        log::engine().warning(name + ": Audio too short (" + fixed(m.duration_seconds, 2) + "s), skipping");
        if (drop_hook) drop_hook(audio, DropReason::too_short);
        return;
    }
    if (m.db < kMinUtteranceDb) {
        log::engine().warning(name + ": ⚠️  Audio zu leise (" + fixed(m.db, 1) +
                              " dB) - wahrscheinlich nur Rauschen, überspringe");
        if (drop_hook) drop_hook(audio, DropReason::too_quiet);
        return;
    }

    std::optional<Recognition> r = _take_speculation(job.speculation);
    if (r) {
        log::engine().debug(name + ": ⏩ Vorab-Transkription übernommen");
    } else {
        r = _recognise(audio);
    }
    if (deliver_hook) deliver_hook(audio, *r);
}

}  // namespace talmirone
