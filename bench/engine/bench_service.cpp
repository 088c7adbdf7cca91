// The dual-channel service on real-time virtual devices (PulseAudio null sinks), real Silero model,
// real Whisper models from the test hub cache:
//   call     the scripted two-party call; per delivered text the time from the hand-over of the
//            utterance (after its pause) to its delivery, per channel (user texts include the echo
//            filter's wait)
//   overlap  both channels speak at once for a minute: every `step` seconds the number of utterance
//            workers running per channel, and the hand-over-to-delivery delay of the texts that
//            arrived in that step, so a pile-up shows as growing numbers
// Usage: bench_service [model ...]   (default: base small)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/portaudio_streams.h"
#include "audio/wav_file.h"
#include "engine/audio_service_dual.h"
#include "service_fixture.h"
#include "support/virtual_audio.h"

using namespace talmirone;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

double seconds_since(Steady::time_point t0) { return std::chrono::duration<double>(Steady::now() - t0).count(); }

struct Delivery {
    std::string channel;
    double at = 0.0;     // seconds since the run started
    double delay = 0.0;  // hand-over to delivery, seconds
    std::string text;
};

// Wraps each channel's hook to note when the worker hands the utterance over; the delivery callback
// runs on the same worker thread and reads that time back.
class Timing {
public:
    explicit Timing(AudioServiceDual& service) : t0_(Steady::now()) {
        for (AudioChannel* ch : {service.caller_channel.get(), service.user_channel.get()}) {
            auto inner = ch->_transcribe_and_callback;
            ch->_transcribe_and_callback = [inner](const std::string& wav, double seconds, double voiced) {
                handover() = Steady::now();
                inner(wav, seconds, voiced);
            };
        }
        service.transcription_callback = [this](const std::string& channel, const std::string& text) {
            std::lock_guard lock(mutex_);
            deliveries_.push_back({channel, seconds_since(t0_),
                                   std::chrono::duration<double>(Steady::now() - handover()).count(), text});
        };
    }
    std::vector<Delivery> deliveries() const {
        std::lock_guard lock(mutex_);
        return deliveries_;
    }
    Steady::time_point start() const { return t0_; }

private:
    static Steady::time_point& handover() {
        thread_local Steady::time_point t;
        return t;
    }
    Steady::time_point t0_;
    mutable std::mutex mutex_;
    std::vector<Delivery> deliveries_;
};

void wait_idle(AudioServiceDual& s) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto deadline = Steady::now() + std::chrono::minutes(5);
    while (Steady::now() < deadline &&
           (s.caller_channel->running_workers() > 0 || s.user_channel->running_workers() > 0))
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void print_latency(const char* model, const std::vector<Delivery>& ds) {
    for (const char* channel : {"caller", "user"}) {
        std::vector<double> v;
        for (const auto& d : ds)
            if (d.channel == channel) v.push_back(d.delay);
        if (v.empty()) {
            std::printf("  %-6s %-6s no texts delivered\n", model, channel);
            continue;
        }
        std::sort(v.begin(), v.end());
        double sum = 0;
        for (double x : v) sum += x;
        std::printf("  %-6s %-6s texts %zu   delay mean %.2f s   max %.2f s\n", model, channel, v.size(),
                    sum / v.size(), v.back());
    }
}

// Continuous speech on both channels: different sentences, 2.5 s pauses, `seconds` long.
std::pair<std::vector<float>, std::vector<float>> overlap_tracks(const fs::path& dir, double seconds) {
    const char* caller_sentences[] = {"Ich habe heute keine Zeit, aber morgen geht es.",
                                      "Können Sie mich bitte morgen zurückrufen?",
                                      "Die Rechnung schicke ich Ihnen noch heute per Post."};
    const char* user_sentences[] = {"Hallo, ich möchte gerne einen Termin vereinbaren.",
                                    "Am Montag habe ich leider keine Zeit.",
                                    "Ja, das passt mir gut, bis dann."};
    auto build = [&](const char* const* sentences, double offset) {
        std::vector<std::vector<float>> parts;
        for (int i = 0; i < 3; ++i) parts.push_back(test::speech_samples(sentences[i], dir));
        std::vector<float> track;
        double at = offset;
        for (int i = 0; at < seconds; i = (i + 1) % 3) {
            test::mix_in(track, parts[i], at);
            at += static_cast<double>(parts[i].size()) / 16000 + 2.5;
        }
        track.resize(static_cast<std::size_t>((seconds + 4.0) * 16000), 0.0f);
        return track;
    };
    return {build(caller_sentences, 0.3), build(user_sentences, 1.1)};
}

int run(const std::string& model) {
    test::ServiceEnv env("bench-service-" + model);
    env.config->audio.whisper_model = model;
    test::VirtualAudio va(env.dir / "audio", test::VirtualAudio::Backend::pulse);
    audio::refresh_devices();
    AudioConfig& a = env.config->audio;
    a.caller_device = test::device_named(test::kCableOutputName);
    a.user_device = test::device_named(test::kMicrophoneName);
    a.enable_speaker_output = false;
    if (!a.caller_device.get() || !a.user_device.get()) {
        std::fprintf(stderr, "virtual devices not listed\n");
        return 1;
    }

    const auto load_start = Steady::now();
    AudioServiceDual service(*env.config, {});
    std::printf("\n[%s] service built in %.1f s\n", model.c_str(), seconds_since(load_start));

    // The scripted call.
    {
        const auto script = test::scripted_call(env.dir.path());
        const fs::path cw = env.dir / "caller.wav", uw = env.dir / "user.wav";
        audio::write_wav_pcm16(cw, script.caller, 16000);
        audio::write_wav_pcm16(uw, script.user, 16000);
        Timing timing(service);
        service.start_listening();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const std::string err = test::play_call(va, cw, uw);
        wait_idle(service);
        service.stop_listening();
        if (!err.empty()) std::fprintf(stderr, "player: %s\n", err.c_str());
        std::printf("scripted call (%.0f s of audio per channel), hand-over to delivery:\n",
                    script.caller.size() / 16000.0);
        print_latency(model.c_str(), timing.deliveries());
    }

    // A minute of both channels speaking at once.
    {
        const double minute = 60.0, step = 5.0;
        auto [caller, user] = overlap_tracks(env.dir.path(), minute);
        const fs::path cw = env.dir / "overlap_caller.wav", uw = env.dir / "overlap_user.wav";
        audio::write_wav_pcm16(cw, caller, 16000);
        audio::write_wav_pcm16(uw, user, 16000);
        std::this_thread::sleep_for(std::chrono::seconds(6));  // the scripted call's history ages out
        Timing timing(service);
        std::atomic<bool> sampling{true};
        std::mutex samples_mutex;
        std::map<int, std::pair<int, int>> max_workers;  // step -> (caller, user)
        std::thread sampler([&] {
            while (sampling) {
                const int bucket = static_cast<int>(seconds_since(timing.start()) / step);
                std::lock_guard lock(samples_mutex);
                auto& m = max_workers[bucket];
                m.first = std::max(m.first, service.caller_channel->running_workers());
                m.second = std::max(m.second, service.user_channel->running_workers());
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        service.start_listening();
        const std::string err = test::play_call(va, cw, uw);
        wait_idle(service);
        service.stop_listening();
        sampling = false;
        sampler.join();
        if (!err.empty()) std::fprintf(stderr, "player: %s\n", err.c_str());

        const auto ds = timing.deliveries();
        std::printf("both channels at once for %.0f s: per %.0f s, most workers running and delivery delays\n",
                    minute, step);
        std::printf("  %6s  %14s  %14s  %22s  %22s\n", "t (s)", "workers caller", "workers user",
                    "caller delay max (n)", "user delay max (n)");
        for (const auto& [bucket, w] : max_workers) {
            double cmax = 0, umax = 0;
            int cn = 0, un = 0;
            for (const auto& d : ds) {
                if (static_cast<int>(d.at / step) != bucket) continue;
                if (d.channel == "caller") cmax = std::max(cmax, d.delay), ++cn;
                else umax = std::max(umax, d.delay), ++un;
            }
            std::printf("  %6.0f  %14d  %14d  %17.2f s (%d)  %17.2f s (%d)\n", bucket * step, w.first, w.second,
                        cmax, cn, umax, un);
        }
        print_latency(model.c_str(), ds);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> models;
    for (int i = 1; i < argc; ++i) models.emplace_back(argv[i]);
    if (models.empty()) models = {"base", "small"};
    std::printf("bench_service: %u hardware threads\n", std::thread::hardware_concurrency());
    int rc = 0;
    for (const auto& m : models) {
        try {
            rc |= run(m);
        } catch (const std::exception& e) {
            std::printf("\n[%s] skipped: %s\n", m.c_str(), e.what());
        }
    }
    return rc;
}
