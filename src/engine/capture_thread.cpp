// AudioChannel's capture thread: it opens the input stream (and the pass-through), watches it for a
// stall and reopens it, and takes the blocks the audio callback leaves in the inbox to judge them; the
// audio callback's side of the inbox and the closing of the input stream.
#include <chrono>

#include "core/log.h"
#include "engine/audio_channel.h"

namespace talmirone {
using log::fixed;

namespace {

std::int64_t steady_ticks() { return std::chrono::steady_clock::now().time_since_epoch().count(); }
std::int64_t seconds_to_ticks(double seconds) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
               std::chrono::duration<double>(seconds))
        .count();
}

std::string device_text(const std::optional<int>& index) { return index ? std::to_string(*index) : "None"; }

}  // namespace

// --- Capture thread ------------------------------------------------------------------------------

void AudioChannel::_report(CaptureEvent event, const std::string& detail) {
    if (on_capture) on_capture(event, detail);
}

bool AudioChannel::_open_input_stream() {
    auto s = open_input_(device_index, sample_rate, block_frames_for(sample_rate),
                         [this](std::span<const float> block) { on_audio_block(block); });
    last_block_ticks_.store(steady_ticks());
    std::lock_guard lock(stream_mutex_);
    if (!is_listening.load()) {
        s->stop_and_close();  // stopped while opening
        return false;
    }
    s->start();
    stream = std::move(s);
    return true;
}

void AudioChannel::_capture_loop() {
    try {
        log::engine().info(name + ": Starting audio stream on device " + device_text(device_index));
        if (enable_output.load() && output_device_index) _open_pass_through();

        if (_open_input_stream()) {
            log::engine().info(name + ": Audio stream successfully opened");
            _report(CaptureEvent::opened);
        }
        // Watches the stream: a device that was unplugged or taken away delivers nothing.
        bool stalled = false;
        auto last_attempt = steady_ticks();
        while (is_listening.load()) {
            _drain_inbox();  // the blocks that came, or 100 ms without any
            const auto now = steady_ticks();
            // A callback that waits for room is a device that delivers faster than we judge its
            // blocks (a busy machine), not one that stopped.
            const bool quiet = watch_for_stalls_ && !callback_waiting_.load() &&
                               now - last_block_ticks_.load() > seconds_to_ticks(kStallSeconds);
            if (quiet && !stalled) {
                stalled = true;
                last_attempt = now;
                log::engine().error(name + ": No audio from device " + device_text(device_index) + " for " +
                                    fixed(kStallSeconds, 0) + "s");
                stalled_.store(true);
                _progress();
                _report(CaptureEvent::stalled, "keine Audiodaten seit " + fixed(kStallSeconds, 0) + " s");
            } else if (!quiet && stalled) {
                stalled = false;
                log::engine().info(name + ": Audio stream delivers again");
                stalled_.store(false);
                _report(CaptureEvent::resumed);
            } else if (stalled && now - last_attempt > seconds_to_ticks(kStallSeconds)) {
                last_attempt = now;
                _close_input_stream();
                try {
                    if (_open_input_stream()) log::engine().info(name + ": Audio stream reopened");
                } catch (const std::exception& e) {
                    log::engine().debug(name + ": Reopening failed: " + e.what());
                }
            }
        }
        std::lock_guard stopped(stop_mutex_);  // a stop() in progress ends first
        _close_input_stream();
        // A pass-through opened here after stop() had already run would otherwise stay open.
        close_output_stream();
        log::engine().info(name + ": Audio stream closed");
    } catch (const audio::InvalidDeviceError& e) {
        log::engine().error(name + ": Configuration error: " + e.what());
        is_listening.store(false);
        _close_input_stream();
        close_output_stream();
        _report(CaptureEvent::open_failed, e.what());
    } catch (const std::exception& e) {
        log::engine().error(name + ": VAD loop error: " + e.what());
        log::engine().traceback(e);
        is_listening.store(false);
        _close_input_stream();
        close_output_stream();
        _report(CaptureEvent::open_failed, e.what());
    }
    {
        // A channel whose stream failed judges nothing more; one that stopped was settled by stop().
        std::lock_guard lock(recording_mutex_);
        if (!is_listening.load()) all_judged_.store(true);
    }
    _progress();
    capture_running_.store(false);
}

void AudioChannel::on_audio_block(std::span<const float> block) {
    if (!is_listening.load()) return;
    last_block_ticks_.store(steady_ticks());
    {
        std::unique_lock lock(inbox_mutex_);
        if (inbox_.size() >= kInboxLimitBlocks) {
            callback_waiting_.store(true);
            inbox_room_.wait(lock, [this] {
                return inbox_.size() < kInboxLimitBlocks || !is_listening.load() || releasing_callback_;
            });
            callback_waiting_.store(false);
            last_block_ticks_.store(steady_ticks());
        }
        // Stopped, or the stream is being closed under us (the block is that stream's last).
        if (!is_listening.load() || inbox_.size() >= kInboxLimitBlocks) return;
        inbox_.emplace_back(block.begin(), block.end());
    }
    inbox_ready_.notify_one();
}

void AudioChannel::_wake_capture() {
    {
        std::lock_guard lock(inbox_mutex_);  // no waiter misses the cleared flag
    }
    inbox_ready_.notify_all();
    inbox_room_.notify_all();
}

void AudioChannel::_drain_inbox() {
    {
        std::unique_lock lock(inbox_mutex_);
        // Woken by every block and by stop(); the time-out only bounds a missed wake-up.
        inbox_ready_.wait_for(lock, std::chrono::milliseconds(100),
                              [this] { return !inbox_.empty() || !is_listening.load(); });
    }
    // Taken and handled under the recording lock: a block is always either in the inbox or judged,
    // so stop() (which takes the same lock) finds every block one place or the other.
    std::lock_guard recording(recording_mutex_);
    std::deque<std::vector<float>> blocks;
    {
        std::lock_guard lock(inbox_mutex_);
        blocks.swap(inbox_);
    }
    inbox_room_.notify_all();
    for (auto& block : blocks) _handle_block(std::move(block), true);
    if (!blocks.empty()) _progress();
}

void AudioChannel::_close_input_stream() {
    // Closed under the lock (the callback never takes it): whoever comes second waits until the
    // stream is stopped, so after this returns no callback of it runs.
    std::lock_guard lock(stream_mutex_);
    if (stream) {
        // A callback that waits for room in the inbox would never return while this thread (often
        // the capture thread, the only one that makes room) waits for the stream to stop: let it go.
        {
            std::lock_guard inbox(inbox_mutex_);
            releasing_callback_ = true;
        }
        inbox_room_.notify_all();
        stream->stop_and_close();
        input_overflows_ += stream->input_overflows();
        std::lock_guard inbox(inbox_mutex_);
        releasing_callback_ = false;
    }
    stream.reset();
}

}  // namespace talmirone
