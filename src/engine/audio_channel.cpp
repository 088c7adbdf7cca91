// AudioChannel: construction, start and stop, the pass-through, the judging of each block and the
// adaptive state; the capture thread is in capture_thread.cpp, the utterance worker in utterance_worker.cpp.
#include "engine/audio_channel.h"

#include <algorithm>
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
      speculative_silence_(parts.speculative_silence_seconds),
      watch_for_stalls_(parts.watch_for_stalls) {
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
            if (on_recording.handed_over)
                on_recording.handed_over(SpokenTime{u->id, u->started_at, u->ended_at});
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

// --- Block handling (capture_thread.cpp takes the blocks from the inbox) --------------------------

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
    double pause = 0.0;
    {
        std::lock_guard lock(adaptive_mutex_);  // held only for the updates' arithmetic
        pause = pause_schedule_.in_effect(now, pause_timeout.load());
    }
    for (SegmentEvent& e : segmenter_.feed(std::move(samples), speech, now, pause)) {
        if (e.kind == SegmentEvent::Kind::started) {
            if (!e.continues)
                log::engine().info(name + ": 🎙️ Speech detected (level=" + fixed(level, 4) +
                                   ") - starting recording");
            if (on_recording.began) on_recording.began(SpokenTime{e.id, e.at, e.at});
        } else if (e.kind == SegmentEvent::Kind::early_silence) {
            _queue_speculation(e.silence_seconds);
        } else if (e.kind == SegmentEvent::Kind::resumed) {
            log::engine().debug(name + ": ⏩ Vorab-Transkription verworfen");
            _discard_speculation();
        } else if (e.kind == SegmentEvent::Kind::utterance) {
            if (on_recording.handed_over)
                on_recording.handed_over(SpokenTime{e.id, e.utterance->started_at, e.utterance->ended_at});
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
    // The copy is taken only when asked for: it holds the whole recording so far.
    if (const auto open = segmenter_.open_id();
        open != 0 && on_recording.wants_snapshot && on_recording.wants_snapshot(open, now)) {
        if (auto copy = segmenter_.snapshot()) on_recording.snapshot(std::move(*copy), now);
    }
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

double AudioChannel::pause_fixed_before() const {
    std::lock_guard lock(adaptive_mutex_);
    return std::min(pause_schedule_.fixed_before(), heard_through_.load() + kPauseUpdateDelaySeconds);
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
