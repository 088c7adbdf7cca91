#include "engine/audio_channel.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <random>

#include "core/log.h"
#include "core/config.h"
#include "platform/paths.h"
#include "vad/silero_vad.h"

namespace talmirone {
namespace fs = std::filesystem;
using log::fixed;

namespace {

constexpr double kFallbackSpeechLevel = 0.005;  // mean absolute level above which a block counts as speech
constexpr double kNever = std::numeric_limits<double>::infinity();

std::int64_t steady_ticks() { return std::chrono::steady_clock::now().time_since_epoch().count(); }
std::int64_t seconds_to_ticks(double seconds) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
               std::chrono::duration<double>(seconds))
        .count();
}

std::string device_text(const std::optional<int>& index) { return index ? std::to_string(*index) : "None"; }

// About one call in a hundred: for the rate-limited debug lines of the audio callback.
bool one_in_a_hundred() {
    thread_local std::minstd_rand rng{std::random_device{}()};
    return rng() % 100 == 0;
}

// The segmenter of a channel: its pre-roll in whole blocks of this rate.
SegmenterSettings segmenter_settings(int sample_rate, double pre_roll_seconds,
                                     std::optional<double> speculative_silence) {
    SegmenterSettings settings;
    settings.sample_rate = sample_rate;
    settings.early_silence_seconds = speculative_silence;
    const double block_seconds = static_cast<double>(block_frames_for(sample_rate)) / sample_rate;
    settings.pre_roll_blocks =
        block_seconds > 0
            ? static_cast<std::size_t>(std::lround(std::max(0.0, pre_roll_seconds) / block_seconds))
            : 0;
    return settings;
}

double mean_abs(std::span<const float> s) {
    if (s.empty()) return 0.0;
    double sum = 0.0;
    for (float v : s) sum += std::fabs(v);
    return sum / static_cast<double>(s.size());
}

}  // namespace

double vad_threshold_for(int vad_aggressiveness) { return 0.2 + vad_aggressiveness * 0.125; }

int block_frames_for(int sample_rate) { return static_cast<int>(sample_rate * 0.03); }

UtteranceLevels measure_utterance(std::span<const float> signal, int sample_rate) {
    UtteranceLevels m;
    if (signal.empty()) {
        m.db = 20.0 * std::log10(1e-10);
        return m;
    }
    double sum_abs = 0.0, sum_sq = 0.0, peak = 0.0;
    for (float v : signal) {
        const double a = std::fabs(v);
        sum_abs += a;
        sum_sq += static_cast<double>(v) * v;
        peak = std::max(peak, a);
    }
    const double n = static_cast<double>(signal.size());
    m.duration_seconds = n / sample_rate;
    m.mean = sum_abs / n;
    m.peak = peak;
    m.rms = std::sqrt(sum_sq / n);
    m.db = 20.0 * std::log10(m.rms + 1e-10);
    return m;
}

namespace {

// The audio library's input stream behind the channel's capture interface.
class LibraryCapture final : public CaptureStream {
public:
    explicit LibraryCapture(std::unique_ptr<audio::InputStream> s) : stream_(std::move(s)) {}
    void start() override { stream_->start(); }
    void stop_and_close() override { stream_->stop_and_close(); }
    long input_overflows() const override { return stream_->input_overflows(); }

private:
    std::unique_ptr<audio::InputStream> stream_;
};

std::unique_ptr<CaptureStream> open_library_capture(std::optional<int> device, int sample_rate,
                                                    int block_frames, CaptureCallback callback) {
    return std::make_unique<LibraryCapture>(
        audio::InputStream::open(device, sample_rate, block_frames, std::move(callback)));
}

std::unique_ptr<VoiceActivityModel> make_vad(Config& config, const std::string& name, ChannelParts& parts) {
    log::setup_once(config);
    const double threshold = vad_threshold_for(config.audio.vad_aggressiveness.get());
    std::unique_ptr<VoiceActivityModel> vad = std::move(parts.vad);
    if (!vad) {
        SileroVadSource source;
        source.torch_hub_dir = fs::path(config.audio.temp_dir.get()) / "torch_hub";
        source.model_url = parts.vad_model_url.empty() ? SileroVAD::default_model_url() : parts.vad_model_url;
        source.shipped_file =
            parts.shipped_vad_file.empty() ? SileroVAD::shipped_model_file() : parts.shipped_vad_file;
        vad = std::make_unique<SileroVAD>(threshold, source);
    }
    log::engine().info(name + ": VAD threshold = " + fixed(vad->get_threshold(), 2));
    return vad;
}

}  // namespace

AudioChannel::AudioChannel(Config& config, std::string channel_name, std::optional<int> device,
                           bool output_enabled, std::optional<int> output_device, ChannelParts parts)
    : name(std::move(channel_name)),
      device_index(device),
      enable_output(output_enabled),
      vad(make_vad(config, name, parts)),
      sample_rate(config.audio.sample_rate.get()),
      pause_timeout(config.audio.pause_timeout.get()),
      current_beam_size(name == "user" ? config.audio.user_beam_size.get()
                                       : config.audio.beam_size_initial.get()),
      clock(parts.clock ? parts.clock : make_steady_clock()),
      config_(config),
      next_output_device_(output_device),
      output_device_index(output_device),
      segmenter_(segmenter_settings(sample_rate, parts.pre_roll_seconds.value_or(kDefaultPreRollSeconds),
                                    parts.speculative_silence_seconds)),
      open_input_(parts.open_input ? std::move(parts.open_input) : CaptureOpener(open_library_capture)),
      heard_through_(-kNever),
      open_since_(kNever),
      speculative_silence_(parts.speculative_silence_seconds) {
    pass_through_.set_error_hook([this](const char* error) {
        if (one_in_a_hundred()) log::engine().debug(name + ": Output stream error: " + error);
    });
    worker_ = std::thread(&AudioChannel::_worker_loop, this);
}

AudioChannel::~AudioChannel() {
    is_listening.store(false);
    _wake_capture();
    if (thread.joinable()) thread.join();
    _close_input_stream();
    close_output_stream();
    {
        std::lock_guard lock(queue_mutex_);
        closing_ = true;
    }
    queue_changed_.notify_all();
    worker_.join();
}

// --- Start and stop ------------------------------------------------------------------------------

void AudioChannel::start() {
    if (is_listening.load()) {
        log::engine().warning(name + ": Already listening");
        return;
    }
    // A capture thread of an earlier start sees the cleared flag within 0.1 s; let it finish first so
    // that two threads never capture for one channel.
    if (thread.joinable()) thread.join();
    output_device_index = output_device();
    {
        // Blocks of an earlier call are no pre-roll for this one.
        std::lock_guard lock(recording_mutex_);
        segmenter_.clear_pre_roll();
    }
    {
        std::lock_guard lock(inbox_mutex_);
        inbox_.clear();
    }
    all_judged_.store(false);
    stalled_.store(false);
    is_listening.store(true);
    capture_running_.store(true);
    // Logged before the thread exists, so that this line always comes before the thread's own.
    log::engine().info(name + ": VAD loop started");
    thread = std::thread(&AudioChannel::_capture_loop, this);
}

void AudioChannel::stop() {
    std::lock_guard stopping(stop_mutex_);
    is_listening.store(false);
    {
        // A callback waiting for room sees the cleared flag; the capture thread stays asleep until
        // the end of stop().
        std::lock_guard lock(inbox_mutex_);
    }
    inbox_room_.notify_all();
    // After the close no callback runs, so the inbox holds every block the call still owes.
    _close_input_stream();
    {
        // Every captured block is judged: those the capture thread took are handled before it lets go
        // of the lock, the rest here (without pass-through: it is being closed). An utterance cut off
        // by the stop is then handed over, so that the last words of a call are neither lost nor
        // turn up at the start of the next call.
        std::lock_guard lock(recording_mutex_);
        std::deque<std::vector<float>> left;
        {
            std::lock_guard inbox(inbox_mutex_);
            left.swap(inbox_);
        }
        if (!left.empty())
            log::engine().debug(name + ": Stopping - judging " + std::to_string(left.size()) +
                                " waiting blocks");
        for (auto& block : left) _handle_block(std::move(block), false);
        if (auto u = segmenter_.flush(clock->now())) {
            log::engine().info(name + ": Stopped while recording - processing audio");
            _queue_utterance(std::move(*u));
        }
        open_since_.store(kNever);
        all_judged_.store(true);
    }
    _progress();
    if (close_output_stream()) log::engine().info(name + ": 🔇 Audio-Passthrough deaktiviert");
    log::engine().info(name + ": VAD loop stopped");
    _wake_capture();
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

// --- Pass-through stream -------------------------------------------------------------------------

void AudioChannel::set_output_device(std::optional<int> index) {
    std::lock_guard lock(output_device_mutex_);
    next_output_device_ = index;
}

std::optional<int> AudioChannel::output_device() const {
    std::lock_guard lock(output_device_mutex_);
    return next_output_device_;
}

void AudioChannel::set_output_stream(std::unique_ptr<audio::OutputStream> s) {
    pass_through_.open(std::move(s));
}

bool AudioChannel::close_output_stream() { return pass_through_.close(); }

bool AudioChannel::has_output_stream() const { return pass_through_.is_open(); }

void AudioChannel::_open_pass_through() {
    const int out = *output_device_index;
    log::engine().info(name + ": Opening output stream on device " + std::to_string(out));
    try {
        auto s = audio::OutputStream::open(out, sample_rate, block_frames_for(sample_rate));
        s->start();
        set_output_stream(std::move(s));
        // stop() may have run while the stream opened; it found nothing to close then.
        if (!is_listening.load()) close_output_stream();
        const long percent = std::lround(config_.audio.speaker_volume.get() * 100.0);
        log::engine().info(name + ": 🔊 Audio-Passthrough aktiviert (Lautstärke: " + std::to_string(percent) +
                           "%)");
    } catch (const std::exception& e) {
        log::engine().error(name + ": Could not open output stream: " + e.what());
    }
}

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
            const bool quiet =
                !callback_waiting_.load() && now - last_block_ticks_.load() > seconds_to_ticks(kStallSeconds);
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

// --- Block handling -----------------------------------------------------------------------------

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

void AudioChannel::_pass_through(std::span<const float> block) {
    // Only a copy: the write waits for the device on the pass-through's own thread, so the speaker
    // never delays the speech test or the recording.
    if (enable_output.load())
        pass_through_.offer(block, static_cast<float>(config_.audio.speaker_volume.get()));
}

void AudioChannel::_handle_block(std::vector<float> samples, bool pass_through) {
    if (pass_through) _pass_through(samples);

    const double level = mean_abs(samples);
    bool speech = false;
    try {
        speech = vad->is_speech(samples, sample_rate);
    } catch (const std::exception& e) {
        log::engine().debug(name + ": VAD error, using fallback: " + e.what());
        speech = level > kFallbackSpeechLevel;
    }
    if (one_in_a_hundred())
        log::engine().debug(name + ": Level=" + fixed(level, 4) + ", Speech=" + (speech ? "True" : "False"));

    const double now = clock->now();
    for (SegmentEvent& e : segmenter_.feed(std::move(samples), speech, now, pause_timeout.load())) {
        if (e.kind == SegmentEvent::Kind::started && !e.continues) {
            log::engine().info(name + ": 🎙️ Speech detected (level=" + fixed(level, 4) +
                               ") - starting recording");
        } else if (e.kind == SegmentEvent::Kind::early_silence) {
            _queue_speculation(e.silence_seconds);
        } else if (e.kind == SegmentEvent::Kind::resumed) {
            log::engine().debug(name + ": ⏩ Vorab-Transkription verworfen");
            _discard_speculation();
        } else if (e.kind == SegmentEvent::Kind::utterance) {
            if (e.utterance->end == UtteranceEnd::pause) {
                log::engine().info(name + ": ⏸️ Pause timeout (" + fixed(e.silence_seconds, 1) +
                                   "s) - processing audio");
            } else {
                std::size_t piece_samples = 0;
                for (const auto& b : e.utterance->blocks) piece_samples += b.size();
                log::engine().info(name + ": ✂️ Lange Rede - übergebe " +
                                   fixed(static_cast<double>(piece_samples) / sample_rate, 1) +
                                   "s, Aufnahme läuft weiter");
            }
            _queue_utterance(std::move(*e.utterance));
        }
    }
    // Read by other threads in this order (the open utterance before the queue), so an utterance
    // being handed over is always seen in one place or the other.
    open_since_.store(segmenter_.recording() ? segmenter_.open_since() : kNever);
    heard_through_.store(now);
}

// --- Adaptive state ------------------------------------------------------------------------------

PauseUpdate AudioChannel::update_speech_rate(double length_seconds, const std::string& text,
                                             const PauseSettings& settings) {
    std::lock_guard lock(adaptive_mutex_);
    return update_speech_rate_history(speech_rate_history, pause_timeout, length_seconds, text, settings);
}

BeamUpdate AudioChannel::update_confidence(double confidence, double now, const BeamSettings& settings) {
    std::lock_guard lock(adaptive_mutex_);
    return update_confidence_history(confidence_history, last_beam_adaptation, current_beam_size, confidence,
                                     now, settings);
}

std::size_t AudioChannel::speech_rate_count() const {
    std::lock_guard lock(adaptive_mutex_);
    return speech_rate_history.size();
}

std::size_t AudioChannel::confidence_count() const {
    std::lock_guard lock(adaptive_mutex_);
    return confidence_history.size();
}

}  // namespace talmirone
