#include "engine/audio_channel.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <random>

#include "audio/engine_log.h"
#include "audio/wav_file.h"
#include "core/config.h"
#include "platform/paths.h"
#include "vad/silero_vad.h"

namespace talmirone {
namespace fs = std::filesystem;
using engine_log::fixed;

namespace {

constexpr double kFallbackSpeechLevel = 0.005;  // mean absolute level above which a block counts as speech
constexpr double kMinUtteranceSeconds = 0.5;
constexpr double kMinUtteranceDb = -40.0;

std::int64_t steady_ticks() { return std::chrono::steady_clock::now().time_since_epoch().count(); }
std::int64_t seconds_to_ticks(double seconds) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds)).count();
}

std::string device_text(const std::optional<int>& index) { return index ? std::to_string(*index) : "None"; }

// About one call in a hundred: for the rate-limited debug lines of the audio callback.
bool one_in_a_hundred() {
    thread_local std::minstd_rand rng{std::random_device{}()};
    return rng() % 100 == 0;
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

std::unique_ptr<VoiceActivityModel> make_vad(Config& config, const std::string& name, ChannelParts& parts) {
    engine_log::setup(config);
    const double threshold = vad_threshold_for(config.audio.vad_aggressiveness.get());
    std::unique_ptr<VoiceActivityModel> vad = std::move(parts.vad);
    if (!vad) {
        SileroVadSource source;
        source.torch_hub_dir = fs::path(config.audio.temp_dir.get()) / "torch_hub";
        source.model_url = parts.vad_model_url.empty() ? SileroVAD::default_model_url() : parts.vad_model_url;
        source.shipped_file = parts.shipped_vad_file.empty() ? SileroVAD::shipped_model_file() : parts.shipped_vad_file;
        vad = std::make_unique<SileroVAD>(threshold, source);
    }
    engine_log::info(name + ": VAD threshold = " + fixed(vad->get_threshold(), 2));
    return vad;
}

}  // namespace

AudioChannel::AudioChannel(Config& config, std::string channel_name, std::optional<int> device,
                           bool output_enabled, std::optional<int> output_device, ChannelParts parts)
    : name(std::move(channel_name)),
      device_index(device),
      enable_output(output_enabled),
      output_device_index(output_device),
      vad(make_vad(config, name, parts)),
      sample_rate(config.audio.sample_rate.get()),
      pause_timeout(config.audio.pause_timeout.get()),
      current_beam_size(name == "user" ? config.audio.user_beam_size.get() : config.audio.beam_size_initial.get()),
      clock(parts.clock ? parts.clock : make_steady_clock()),
      config_(config) {}

AudioChannel::~AudioChannel() {
    is_listening.store(false);
    if (thread.joinable()) thread.join();
    _close_input_stream();
    close_output_stream();
    wait_for_workers();
}

// --- Start and stop ------------------------------------------------------------------------------

void AudioChannel::start() {
    if (is_listening.load()) {
        engine_log::warning(name + ": Already listening");
        return;
    }
    // A capture thread of an earlier start sees the cleared flag within 0.1 s; let it finish first so
    // that two threads never capture for one channel.
    if (thread.joinable()) thread.join();
    is_listening.store(true);
    capture_running_.store(true);
    thread = std::thread(&AudioChannel::_vad_loop, this);
    engine_log::info(name + ": VAD loop started");
}

void AudioChannel::stop() {
    is_listening.store(false);
    _close_input_stream();
    // No callback runs any more: an utterance cut off by the stop is handed over now, so that the
    // last words of a call are not lost and do not turn up at the start of the next call.
    if (is_recording && !audio_processed && !audio_buffer.empty()) {
        engine_log::info(name + ": Stopped while recording - processing audio");
        audio_processed = true;
        is_recording = false;
        last_speech_time.reset();
        _spawn_worker(audio_buffer, voiced_seconds);
    }
    if (close_output_stream()) engine_log::info(name + ": 🔇 Audio-Passthrough deaktiviert");
    engine_log::info(name + ": VAD loop stopped");
}

void AudioChannel::_close_input_stream() {
    // Closed under the lock (the callback never takes it): whoever comes second waits until the
    // stream is stopped, so after this returns no callback of it runs.
    std::lock_guard lock(stream_mutex_);
    if (stream) stream->stop_and_close();
    stream.reset();
}

// --- Pass-through stream -------------------------------------------------------------------------

void AudioChannel::set_output_stream(std::unique_ptr<audio::OutputStream> s) {
    std::unique_ptr<audio::OutputStream> old;
    {
        std::lock_guard lock(output_mutex_);
        old = std::move(output_stream);
        output_stream = std::move(s);
    }
    if (old) old->stop_and_close();
}

bool AudioChannel::close_output_stream() {
    std::unique_ptr<audio::OutputStream> old;
    {
        // Waits for a write in progress; afterwards the callback finds the stream absent.
        std::lock_guard lock(output_mutex_);
        old = std::move(output_stream);
    }
    if (!old) return false;
    old->stop_and_close();
    return true;
}

bool AudioChannel::has_output_stream() const {
    std::lock_guard lock(output_mutex_);
    return output_stream != nullptr;
}

void AudioChannel::_open_pass_through() {
    const int out = *output_device_index;
    engine_log::info(name + ": Opening output stream on device " + std::to_string(out));
    try {
        auto s = audio::OutputStream::open(out, sample_rate, block_frames_for(sample_rate));
        s->start();
        set_output_stream(std::move(s));
        const long percent = std::lround(config_.audio.speaker_volume.get() * 100.0);
        engine_log::info(name + ": 🔊 Audio-Passthrough aktiviert (Lautstärke: " + std::to_string(percent) + "%)");
    } catch (const std::exception& e) {
        engine_log::error(name + ": Could not open output stream: " + e.what());
    }
}

// --- Capture thread ------------------------------------------------------------------------------

void AudioChannel::_report(CaptureEvent event, const std::string& detail) {
    if (on_capture) on_capture(event, detail);
}

bool AudioChannel::_open_input_stream() {
    auto s = audio::InputStream::open(device_index, sample_rate, block_frames_for(sample_rate),
                                      [this](std::span<const float> block) { _audio_callback(block); });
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

void AudioChannel::_vad_loop() {
    try {
        engine_log::info(name + ": Starting audio stream on device " + device_text(device_index));
        if (enable_output.load() && output_device_index) _open_pass_through();

        if (_open_input_stream()) {
            engine_log::info(name + ": Audio stream successfully opened");
            _report(CaptureEvent::opened);
        }
        // Watches the stream: a device that was unplugged or taken away delivers nothing.
        bool stalled = false;
        auto last_attempt = steady_ticks();
        while (is_listening.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const auto now = steady_ticks();
            const bool quiet = now - last_block_ticks_.load() > seconds_to_ticks(kStallSeconds);
            if (quiet && !stalled) {
                stalled = true;
                last_attempt = now;
                engine_log::error(name + ": No audio from device " + device_text(device_index) + " for " +
                                  fixed(kStallSeconds, 0) + "s");
                _report(CaptureEvent::stalled, "keine Audiodaten seit " + fixed(kStallSeconds, 0) + " s");
            } else if (!quiet && stalled) {
                stalled = false;
                engine_log::info(name + ": Audio stream delivers again");
                _report(CaptureEvent::resumed);
            } else if (stalled && now - last_attempt > seconds_to_ticks(kStallSeconds)) {
                last_attempt = now;
                _close_input_stream();
                try {
                    if (_open_input_stream()) engine_log::info(name + ": Audio stream reopened");
                } catch (const std::exception& e) {
                    engine_log::debug(name + ": Reopening failed: " + e.what());
                }
            }
        }
        _close_input_stream();
        // A pass-through opened here after stop() had already run would otherwise stay open.
        close_output_stream();
        engine_log::info(name + ": Audio stream closed");
    } catch (const audio::InvalidDeviceError& e) {
        engine_log::error(name + ": Configuration error: " + e.what());
        is_listening.store(false);
        _close_input_stream();
        close_output_stream();
        _report(CaptureEvent::open_failed, e.what());
    } catch (const std::exception& e) {
        engine_log::error(name + ": VAD loop error: " + e.what());
        engine_log::trace(e);
        is_listening.store(false);
        _close_input_stream();
        close_output_stream();
        _report(CaptureEvent::open_failed, e.what());
    }
    capture_running_.store(false);
}

// --- Block handling (audio callback thread) ------------------------------------------------------

void AudioChannel::_pass_through(std::span<const float> block) {
    if (!enable_output.load()) return;
    std::lock_guard lock(output_mutex_);
    if (!output_stream) return;
    const float volume = static_cast<float>(config_.audio.speaker_volume.get());
    thread_local std::vector<float> scaled;
    scaled.assign(block.begin(), block.end());
    for (float& v : scaled) v *= volume;
    try {
        output_stream->write(scaled);
    } catch (const std::exception& e) {
        if (one_in_a_hundred()) engine_log::debug(name + ": Output stream error: " + e.what());
    }
}

void AudioChannel::_audio_callback(std::span<const float> block) {
    if (!is_listening.load()) return;
    last_block_ticks_.store(steady_ticks());
    std::vector<float> samples(block.begin(), block.end());

    _pass_through(samples);

    const double level = mean_abs(samples);
    bool speech = false;
    try {
        speech = vad->is_speech(samples, sample_rate);
    } catch (const std::exception& e) {
        engine_log::debug(name + ": VAD error, using fallback: " + e.what());
        speech = level > kFallbackSpeechLevel;
    }
    if (one_in_a_hundred())
        engine_log::debug(name + ": Level=" + fixed(level, 4) + ", Speech=" + (speech ? "True" : "False"));

    const double now = clock->now();
    if (speech) {
        if (!is_recording) {
            engine_log::info(name + ": 🎙️ Speech detected (level=" + fixed(level, 4) + ") - starting recording");
            audio_buffer.clear();
            is_recording = true;
            audio_processed = false;
            voiced_seconds = 0.0;
        }
        voiced_seconds += static_cast<double>(samples.size()) / sample_rate;
        audio_buffer.push_back(std::move(samples));
        last_speech_time = now;
    } else if (is_recording && last_speech_time && !audio_processed) {
        const double silence = now - *last_speech_time;
        if (silence >= pause_timeout.load()) {
            engine_log::info(name + ": ⏸️ Pause timeout (" + fixed(silence, 1) + "s) - processing audio");
            audio_processed = true;
            is_recording = false;
            _spawn_worker(audio_buffer, voiced_seconds);
            last_speech_time.reset();
        } else {
            audio_buffer.push_back(std::move(samples));
        }
    }
}

// --- Utterance workers ---------------------------------------------------------------------------

void AudioChannel::_spawn_worker(std::vector<std::vector<float>> blocks, double voiced_seconds) {
    {
        std::lock_guard lock(workers_mutex_);
        ++workers_;
    }
    try {
        std::thread([this, b = std::move(blocks), voiced_seconds]() mutable {
            _process_audio_buffer(std::move(b), voiced_seconds);
            std::lock_guard lock(workers_mutex_);
            --workers_;
            workers_done_.notify_all();
        }).detach();
    } catch (const std::exception& e) {
        engine_log::error(name + ": Audio processing error: " + e.what());
        std::lock_guard lock(workers_mutex_);
        --workers_;
        workers_done_.notify_all();
    }
}

int AudioChannel::running_workers() const {
    std::lock_guard lock(workers_mutex_);
    return workers_;
}

void AudioChannel::wait_for_workers() {
    std::unique_lock lock(workers_mutex_);
    workers_done_.wait(lock, [this] { return workers_ == 0; });
}

void AudioChannel::_process_audio_buffer(std::vector<std::vector<float>> blocks,
                                         std::optional<double> voiced_seconds) {
    if (blocks.empty()) {
        engine_log::warning(name + ": Empty audio buffer");
        return;
    }
    std::vector<float> signal;
    std::size_t total = 0;
    for (const auto& b : blocks) total += b.size();
    signal.reserve(total);
    for (const auto& b : blocks) signal.insert(signal.end(), b.begin(), b.end());

    const UtteranceLevels m = measure_utterance(signal, sample_rate);
    engine_log::info(name + ": 🎧 Processing audio:");
    engine_log::info("  Duration: " + fixed(m.duration_seconds, 2) + "s");
    engine_log::info("  Level (mean): " + fixed(m.mean, 6));
    engine_log::info("  Level (max): " + fixed(m.peak, 6));
    engine_log::info("  RMS: " + fixed(m.rms, 6));
    engine_log::info("  dB: " + fixed(m.db, 1));

    if (m.duration_seconds < kMinUtteranceSeconds) {
        engine_log::warning(name + ": Audio too short (" + fixed(m.duration_seconds, 2) + "s), skipping");
        return;
    }
    if (m.db < kMinUtteranceDb) {
        engine_log::warning(name + ": ⚠️  Audio zu leise (" + fixed(m.db, 1) +
                            " dB) - wahrscheinlich nur Rauschen, überspringe");
        return;
    }

    // The file holds call audio: it is removed on every path, also when writing or the hook fails.
    fs::path path;
    try {
        path = audio::create_temp_wav_path(fs::temp_directory_path());
        audio::write_wav_pcm16(path, signal, sample_rate);
        engine_log::debug(name + ": Saved temp audio: " + platform::path_to_utf8(path));
        if (_transcribe_and_callback)
            _transcribe_and_callback(platform::path_to_utf8(path), m.duration_seconds,
                                     std::min(voiced_seconds.value_or(m.duration_seconds), m.duration_seconds));
    } catch (const std::exception& e) {
        engine_log::error(name + ": Audio processing error: " + e.what());
    } catch (...) {
        engine_log::error(name + ": Audio processing error: unknown error");
    }
    if (!path.empty()) {
        std::error_code ec;
        fs::remove(path, ec);
        if (ec) engine_log::error(name + ": Audio processing error: " + ec.message());
    }
}

}  // namespace talmirone
