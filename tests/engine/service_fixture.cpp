#include "service_fixture.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "audio/devices/portaudio_streams.h"
#include "audio/files/wav_file.h"
#include "engine/text_words.h"
#include "support/virtual_audio.h"
#include "vad/silero_vad.h"
#include "engine_access.h"

namespace talmirone::test {

namespace fs = std::filesystem;

fs::path test_hub_root() {
    const std::string home = env_or("HOME", "/root");
    return env_or("TALMIRONE_TEST_HUB", home + "/.cache/talmirone-test-assets/hub");
}

void use_test_hub() { ::setenv("HF_HUB_CACHE", test_hub_root().c_str(), 1); }

void seed_silero(const fs::path& temp_dir) {
    const fs::path shared = env_or("TALMIRONE_SHARED_DIR", "/work/shared");
    const fs::path target = SileroVAD::model_path(temp_dir / "torch_hub");
    fs::create_directories(target.parent_path());
    fs::copy_file(shared / "models" / "silero_vad.jit", target, fs::copy_options::overwrite_existing);
}

ServiceEnv::ServiceEnv(const std::string& name) : dir(name) {
    use_test_hub();
    // An empty discovery: the first start chooses no devices.
    config = std::make_unique<Config>(dir.path(), DeviceDiscovery{});
    config->audio.whisper_model = std::string("base");
    // Drafts only where a test is about them: they add recognitions beside every replay.
    config->gui.live_preview = false;
    seed_silero(config->audio.temp_dir.get());
}

std::vector<log::LineRecorder::Line> LogRecorder::lines() const {
    auto all = capture_.lines();
    const std::size_t first = std::min(first_.load(), all.size());
    all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(first));
    return all;
}

bool LogRecorder::contains(const std::string& fragment) const { return count(fragment) > 0; }

std::size_t LogRecorder::count(const std::string& fragment) const {
    std::size_t n = 0;
    for (const auto& line : lines()) n += line.message.find(fragment) != std::string::npos;
    return n;
}

std::string LogRecorder::dump() const {
    std::string out;
    for (const auto& line : lines()) out += "\n    " + line.message;
    return out;
}

void LogRecorder::clear() { first_ = capture_.lines().size(); }

void Deliveries::add(const std::string& channel, const std::string& text) {
    {
        std::lock_guard lock(mutex_);
        items_.emplace_back(channel, text);
    }
    changed_.notify_all();
}

std::vector<std::pair<std::string, std::string>> Deliveries::all() const {
    std::lock_guard lock(mutex_);
    return items_;
}

bool Deliveries::wait_for(std::size_t n, double seconds) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                             [&] { return items_.size() >= n; });
}

void speech_wav(const std::string& text, const fs::path& wav, const std::string& voice) {
    if (!synthesize_speech(text, voice, wav, 16000))
        throw std::runtime_error("speech synthesis failed: " + text);
}

std::vector<float> speech_samples(const std::string& text, const fs::path& dir, const std::string& voice) {
    static std::atomic<int> counter{0};
    const fs::path wav = dir / ("speech-" + std::to_string(counter++) + ".wav");
    speech_wav(text, wav, voice);
    auto data = audio::read_wav(wav);
    fs::remove(wav);
    return std::move(data.samples);
}

void mix_in(std::vector<float>& track, const std::vector<float>& samples, double at_seconds, float gain) {
    const auto start = static_cast<std::size_t>(at_seconds * 16000);
    if (track.size() < start + samples.size()) track.resize(start + samples.size(), 0.0f);
    for (std::size_t i = 0; i < samples.size(); ++i) track[start + i] += gain * samples[i];
}

CallScript scripted_call(const fs::path& dir) {
    CallScript script;
    // Sentences that the base model reads reliably from this synthetic voice; each utterance begins
    // with a filler word, since the first syllable before the voice model reacts is not recorded.
    script.caller_first = "Ich habe heute keine Zeit, aber morgen geht es.";
    script.caller_farewell = "Also dann, vielen Dank und tschüss.";
    script.user_answer = "Hallo, können Sie mich bitte morgen zurückrufen?";
    const auto c1 = speech_samples(script.caller_first, dir);
    const auto c2 = speech_samples(script.caller_farewell, dir);
    const auto u1 = speech_samples(script.user_answer, dir);
    const auto seconds = [](const std::vector<float>& v) { return static_cast<double>(v.size()) / 16000; };
    const double c1_at = 0.5;
    const double u1_at = c1_at + seconds(c1) + 3.5;
    const double c2_at = u1_at + seconds(u1) + 3.5;
    mix_in(script.caller, c1, c1_at);
    mix_in(script.caller, c2, c2_at);
    mix_in(script.user, c1, c1_at + 0.15, 0.3f);
    mix_in(script.user, u1, u1_at);
    mix_in(script.user, c2, c2_at + 0.15, 0.3f);
    const std::size_t length = std::max(script.caller.size(), script.user.size()) + 4 * 16000;
    script.caller.resize(length, 0.0f);
    script.user.resize(length, 0.0f);
    return script;
}

std::optional<int> device_named(const std::string& name) {
    for (const auto& d : audio::list_devices())
        if (d.name == name) return d.index;
    return std::nullopt;
}

ServiceParts file_device_call(VirtualAudio& va, AudioConfig& audio, const std::vector<float>& caller,
                              const std::vector<float>& user) {
    va.write_input(kCableOutputName, caller);
    va.write_input(kMicrophoneName, user);
    audio::refresh_devices();
    audio.caller_device = device_named(kCableOutputName);
    audio.user_device = device_named(kMicrophoneName);
    audio.enable_speaker_output = false;
    ServiceParts parts;
    parts.caller.clock = std::make_shared<ManualClock>(100.0, 0.03);
    parts.user.clock = std::make_shared<ManualClock>(100.0, 0.03);
    return parts;
}

namespace {

class TrackCapture final : public CaptureStream {
public:
    struct Track {
        std::vector<float> samples;
        std::atomic<std::size_t> position{0};
    };
    TrackCapture(std::shared_ptr<Track> track, int sample_rate, int block_frames, CaptureCallback callback,
                 TrackPace pace)
        : track_(std::move(track)),
          rate_(sample_rate),
          frames_(static_cast<std::size_t>(block_frames)),
          callback_(std::move(callback)),
          pace_(std::move(pace)) {}
    ~TrackCapture() override { stop_and_close(); }
    void start() override {
        thread_ = std::thread([this] {
            std::vector<float> block(frames_);
            while (!stop_) {
                const std::size_t at = track_->position.fetch_add(frames_);
                if (pace_) pace_(static_cast<double>(at) / rate_);
                for (std::size_t i = 0; i < frames_; ++i)
                    block[i] = at + i < track_->samples.size() ? track_->samples[at + i] : 0.0f;
                callback_(block);
            }
        });
    }
    void stop_and_close() override {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    long input_overflows() const override { return 0; }

private:
    std::shared_ptr<Track> track_;
    int rate_;
    std::size_t frames_;
    CaptureCallback callback_;
    TrackPace pace_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

CaptureOpener track_capture(std::vector<float> samples, TrackPace pace) {
    auto track = std::make_shared<TrackCapture::Track>();
    track->samples = std::move(samples);
    return [track, pace](std::optional<int>, int sample_rate, int block_frames, CaptureCallback callback) {
        return std::make_unique<TrackCapture>(track, sample_rate, block_frames, std::move(callback), pace);
    };
}

TrackPace hold_track_at(double seconds, std::function<bool()> ready) {
    auto held = std::make_shared<std::atomic<bool>>(false);
    return [seconds, ready = std::move(ready), held](double at) {
        if (at < seconds || held->exchange(true)) return;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!ready() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
}

TrackPace pace_settled_pause(std::shared_ptr<std::atomic<AudioChannel*>> channel) {
    return [channel](double at) {
        // Nothing handed over can take effect within the first delay after the first block.
        if (at < kPauseUpdateDelaySeconds) return;
        // At most 60 s: a text path that never ends fails the test on what it then finds.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            const AudioChannel* c = channel->load();
            if ((c && kReplayClockStart + at < c->pause_fixed_before()) ||
                std::chrono::steady_clock::now() > until)
                return;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    };
}

ReplayedCall replayed_call(AudioConfig& audio, std::vector<float> caller, std::vector<float> user,
                           TrackPace caller_pace, TrackPace user_pace) {
    audio.caller_device = std::nullopt;
    audio.user_device = std::nullopt;
    audio.enable_speaker_output = false;
    ReplayedCall call;
    call.caller_clock = std::make_shared<ManualClock>(kReplayClockStart, 0.03);
    call.user_clock = std::make_shared<ManualClock>(kReplayClockStart, 0.03);
    call.parts.caller.clock = call.caller_clock;
    call.parts.user.clock = call.user_clock;
    call.parts.caller.open_input = track_capture(std::move(caller), std::move(caller_pace));
    // A held track is no lost device, however long the machine takes for what it waits for.
    call.parts.caller.watch_for_stalls = false;
    call.parts.user.watch_for_stalls = false;
    call.parts.user.open_input = track_capture(std::move(user), std::move(user_pace));
    return call;
}

std::string replay_call(AudioServiceDual& service, const ManualClock& caller_clock,
                        const ManualClock& user_clock, double seconds, std::chrono::seconds limit) {
    const double caller_end = caller_clock.peek() + seconds, user_end = user_clock.peek() + seconds;
    const std::string failed = start_listening_and_wait_opened(service);
    if (!failed.empty()) return failed;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (caller_clock.peek() < caller_end || user_clock.peek() < user_end) {
        if (!service.caller_channel->is_listening || !service.user_channel->is_listening)
            return "a channel stopped by itself";
        if (std::chrono::steady_clock::now() > deadline) return "the replay did not reach the end in time";
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    service.stop_listening();
    service.caller_channel->wait_for_workers();
    service.user_channel->wait_for_workers();
    return "";
}

std::string play_call(const VirtualAudio& va, const fs::path& caller_wav, const fs::path& user_wav) {
    std::string error;
    std::mutex mutex;
    auto play = [&](auto&& player) {
        try {
            player();
        } catch (const std::exception& e) {
            std::lock_guard lock(mutex);
            if (error.empty()) error = e.what();
        }
    };
    std::thread caller([&] { play([&] { va.play_into_cable(caller_wav); }); });
    std::thread user([&] { play([&] { va.play_into_microphone(user_wav); }); });
    caller.join();
    user.join();
    return error;
}

std::string normalized(const std::string& text) {
    std::string out;
    for (char c : fold_case(text)) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || u >= 0x80 || c == ' ') out += c;
    }
    return out;
}

bool wait_until_service_idle(AudioServiceDual& service, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto busy = [](AudioChannel& c) {
        AudioChannelTestAccess access(c);
        return access.inbox_blocks() > 0 || access.recording_now() || c.pending_utterances() > 0;
    };
    for (;;) {
        if (!busy(*service.caller_channel) && !busy(*service.user_channel)) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::string start_listening_and_wait_opened(AudioServiceDual& service, std::chrono::seconds limit) {
    struct Opened {
        std::mutex mutex;
        std::condition_variable changed;
        int opened = 0;
        std::string failed;
    };
    auto state = std::make_shared<Opened>();
    for (AudioChannel* channel : {service.caller_channel.get(), service.user_channel.get()}) {
        channel->on_capture = [state, name = channel->name](CaptureEvent event, const std::string& detail) {
            std::lock_guard lock(state->mutex);
            if (event == CaptureEvent::opened) ++state->opened;
            if (event == CaptureEvent::open_failed) state->failed += name + ": " + detail + "; ";
            state->changed.notify_all();
        };
    }
    service.start_listening();
    std::unique_lock lock(state->mutex);
    if (!state->changed.wait_for(lock, limit, [&] { return state->opened == 2 || !state->failed.empty(); }))
        return "the input streams did not open within the limit";
    return state->failed;
}

}  // namespace talmirone::test
