// The dual-channel service on real-time virtual devices (PulseAudio null sinks), real Silero model,
// real Whisper models from the test hub cache:
//   call     the scripted two-party call; per delivered text the time from the hand-over of the
//            utterance (after its pause) to its delivery, per channel (user texts include the echo
//            filter's wait)
//   overlap  both channels speak at once for a minute: every `step` seconds the number of utterance
//            utterances queued or in work per channel, and the hand-over-to-delivery delay of the texts that
//            arrived in that step, so a pile-up shows as growing numbers; texts delivered out of
//            the channel's hand-over order, and input lost (PortAudio's input overflows)
// A model given as synthetic:FOLDER (a random-weight folder of bench/whisper/synthetic_models.py, for
// the shapes of medium and large-v2) is run through the same channels and queues, but each
// utterance is decoded greedily from that folder's model for a fixed number of tokens, 4.5 per
// second of audio (what German speech of this pace takes), because random weights never end a
// text on their own; user texts then wait the echo filter's delay as in the service.
// Each text's delay is also given from the end of its utterance's speech (a second recorder on each
// input notes when loud blocks arrive). BENCH_SPEAKER=1 switches the caller's pass-through on.
// BENCH_SPIN_CPU=N starts a process that spins on CPU N for the whole run: the load of another
// program on one of the cores (pin the benchmark to a set that holds N, e.g. taskset -c 10-13 with 11).
// Usage: bench_service [model | synthetic:FOLDER ...]   (default: base small)
#include <algorithm>
#include <cmath>
#include <memory>
#include <span>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/log.h"
#include "audio/portaudio_streams.h"
#include "audio/wav_file.h"
#include "engine/audio_service_dual.h"
#include "platform/cpus.h"
#include "whisper/model.h"
#include "whisper/transcribe.h"
#include "service_fixture.h"
#include "support/virtual_audio.h"

using namespace talmirone;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

double seconds_since(Steady::time_point t0) {
    return std::chrono::duration<double>(Steady::now() - t0).count();
}

struct Delivery {
    std::string channel;
    double at = 0.0;        // seconds since the run started
    double delay = 0.0;     // hand-over to delivery, seconds
    double from_end = 0.0;  // end of the utterance's speech to delivery, seconds
    std::string text;
    long sequence = 0;  // the utterance's place among the channel's hand-overs
};

// When speech last reached each input: a second recorder on each channel's device notes the arrival
// of every block above -45 dBFS, so the end of an utterance's speech is the last such block before
// its hand-over (the players' start-up and the device latency do not enter).
class SpeechEnds {
public:
    SpeechEnds() {
        for (const std::string name : {"caller", "user"}) {
            const auto device =
                test::device_named(name == "caller" ? test::kCableOutputName : test::kMicrophoneName);
            if (!device) continue;
            auto& loud = loud_[name];
            recorders_.push_back(
                audio::InputStream::open(*device, 16000, 480, [this, &loud](std::span<const float> b) {
                    double sum = 0;
                    for (float v : b) sum += double(v) * v;
                    if (sum <= 0 || 10 * std::log10(sum / b.size()) < -45.0) return;
                    std::lock_guard lock(mutex_);
                    loud.push_back(Steady::now());
                }));
            recorders_.back()->start();
        }
    }
    ~SpeechEnds() {
        for (auto& r : recorders_) r->stop_and_close();
    }
    // The last loud block of the channel before `t` (t itself when there is none).
    Steady::time_point last_before(const std::string& channel, Steady::time_point t) const {
        std::lock_guard lock(mutex_);
        const auto it = loud_.find(channel);
        if (it == loud_.end()) return t;
        const auto after = std::upper_bound(it->second.begin(), it->second.end(), t);
        return after == it->second.begin() ? t : *(after - 1);
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<Steady::time_point>> loud_;
    std::vector<std::unique_ptr<audio::InputStream>> recorders_;
};

// Notes when each utterance is handed over (queued by the capture thread: the engine's hand-over
// log lines, read through the log observer) and, in a wrapper of each channel's hook, which hand-over
// the worker now transcribes; the delivery callback runs on the same worker thread and reads both
// back. The delay therefore includes the time an utterance waited in its channel's queue.
class Timing {
public:
    explicit Timing(AudioServiceDual& service) : service_(service), t0_(Steady::now()) {
        log::set_observer([this](const std::string& component, log::Level, const std::string& line) {
            if (component == log::engine().component()) on_line(line);
        });
        for (AudioChannel* ch : {service.caller_channel.get(), service.user_channel.get()}) {
            originals_.push_back(ch->transcription_hook);
            auto inner = ch->transcription_hook;
            const std::string name = ch->name;
            ch->transcription_hook = [this, inner, name](const std::string& wav, double seconds,
                                                         double voiced) {
                {
                    std::lock_guard lock(mutex_);
                    recorded_[name].push_back(seconds);
                    auto& q = queued_[name];
                    handover() = q.empty() ? Steady::now() : q.front().first;
                    sequence() = q.empty() ? 0 : q.front().second;
                    if (!q.empty()) q.pop_front();
                }
                inner(wav, seconds, voiced);
            };
        }
        service.transcription_callback = [this](const std::string& channel, const std::string& text) {
            const auto now = Steady::now();
            const auto end = ends_.last_before(channel, handover());
            std::lock_guard lock(mutex_);
            deliveries_.push_back({channel, seconds_since(t0_),
                                   std::chrono::duration<double>(now - handover()).count(),
                                   std::chrono::duration<double>(now - end).count(), text, sequence()});
        };
    }
    ~Timing() {
        log::set_observer({});
        service_.caller_channel->transcription_hook = originals_[0];
        service_.user_channel->transcription_hook = originals_[1];
        service_.transcription_callback = {};
    }
    std::vector<Delivery> deliveries() const {
        std::lock_guard lock(mutex_);
        return deliveries_;
    }
    Steady::time_point start() const { return t0_; }
    // Seconds of audio of each utterance the channel handed over, in order.
    std::vector<double> recorded(const std::string& channel) const {
        std::lock_guard lock(mutex_);
        const auto it = recorded_.find(channel);
        return it == recorded_.end() ? std::vector<double>{} : it->second;
    }

private:
    void on_line(const std::string& line) {
        for (const std::string name : {"caller", "user"}) {
            if (line.rfind(name + ": ", 0) != 0) continue;
            const std::string rest = line.substr(name.size() + 2);
            auto starts = [&](const char* head) { return rest.rfind(head, 0) == 0; };
            std::lock_guard lock(mutex_);
            if (starts("⏸️ Pause timeout") || starts("✂️ Lange Rede") ||
                starts("Stopped while recording"))
                queued_[name].emplace_back(Steady::now(), ++counts_[name]);
            else if ((starts("Audio too short") || starts("⚠️  Audio zu leise") ||
                      starts("Empty audio buffer")) &&
                     !queued_[name].empty())
                queued_[name].pop_front();  // dropped before the hook
        }
    }
    static Steady::time_point& handover() {
        thread_local Steady::time_point t;
        return t;
    }
    static long& sequence() {
        thread_local long n = 0;
        return n;
    }
    AudioServiceDual& service_;
    Steady::time_point t0_;
    SpeechEnds ends_;
    mutable std::mutex mutex_;
    std::map<std::string, std::deque<std::pair<Steady::time_point, long>>> queued_;  // hand-over time, number
    std::map<std::string, long> counts_;
    std::map<std::string, std::vector<double>> recorded_;
    std::vector<TranscriptionHook> originals_;
    std::vector<Delivery> deliveries_;
};

// The tracks end in silence longer than the pause: the last utterance has ended once the capture
// threads have taken the last blocks.
void wait_idle(AudioServiceDual& s) {
    if (!test::wait_until_service_idle(s, std::chrono::minutes(5)))
        std::fprintf(stderr, "the service was still busy after five minutes\n");
}

// Listening starts; the speech is played only once both input streams are open, else its first
// moments are never captured.
void start_and_wait_opened(AudioServiceDual& s) {
    const std::string failed = test::start_listening_and_wait_opened(s);
    if (!failed.empty()) std::fprintf(stderr, "input streams: %s\n", failed.c_str());
}

void print_latency(const char* model, const std::vector<Delivery>& ds) {
    for (const char* channel : {"caller", "user"}) {
        std::vector<double> v, from_end;
        long last = 0;
        int out_of_order = 0;
        for (const auto& d : ds) {
            if (d.channel != channel) continue;
            v.push_back(d.delay);
            from_end.push_back(d.from_end);
            out_of_order += d.sequence < last;
            last = std::max(last, d.sequence);
        }
        if (v.empty()) {
            std::printf("  %-6s %-6s no texts delivered\n", model, channel);
            continue;
        }
        std::sort(v.begin(), v.end());
        double sum = 0;
        for (double x : v) sum += x;
        std::printf("  %-6s %-6s texts %zu   delay mean %.2f s   max %.2f s   out of order %d\n", model,
                    channel, v.size(), sum / v.size(), v.back(), out_of_order);
        std::sort(from_end.begin(), from_end.end());
        double end_sum = 0;
        for (double x : from_end) end_sum += x;
        std::printf("  %-6s %-6s end of speech to final text: mean %.2f s   median %.2f s   max %.2f s\n",
                    model, channel, end_sum / from_end.size(), from_end[from_end.size() / 2],
                    from_end.back());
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

// Replaces both channels' transcription with the fixed-length decoding of a random-weight model.
void use_synthetic_model(AudioServiceDual& service, const fs::path& folder, double echo_delay) {
    std::shared_ptr<const whisper::WhisperModel> model = whisper::WhisperModel::load(folder);
    for (AudioChannel* ch : {service.caller_channel.get(), service.user_channel.get()}) {
        const bool user = ch == service.user_channel.get();
        ch->transcription_hook = [&service, model, ch, user, echo_delay](const std::string& wav,
                                                                         double seconds, double) {
            whisper::TranscribeOptions options;
            options.language = "de";
            options.beam_size = std::max(1, ch->current_beam_size.load());
            options.temperatures = {0.0f};
            options.max_new_tokens = 1 + static_cast<int>(4.5 * seconds);
            const auto result = whisper::transcribe_file(model, fs::path(wav), options);
            if (user) std::this_thread::sleep_for(std::chrono::duration<double>(echo_delay));
            const std::string text = result.segments.empty() ? "" : result.segments.front().text;
            if (service.transcription_callback) service.transcription_callback(ch->name, text);
        };
    }
}

int run(const std::string& model_arg) {
    const bool synthetic = model_arg.rfind("synthetic:", 0) == 0;
    const fs::path synthetic_folder = synthetic ? fs::path(model_arg.substr(10)) : fs::path();
    const std::string model = synthetic ? "synthetic-" + synthetic_folder.filename().string() : model_arg;
    test::ServiceEnv env("bench-service-" + model);
    env.config->audio.whisper_model = synthetic ? "base" : model;
    test::VirtualAudio va(env.dir / "audio", test::VirtualAudio::Backend::pulse);
    audio::refresh_devices();
    AudioConfig& a = env.config->audio;
    a.caller_device = test::device_named(test::kCableOutputName);
    a.user_device = test::device_named(test::kMicrophoneName);
    // BENCH_SPEAKER=1: the caller's pass-through plays into the test speaker, as an installation does.
    a.enable_speaker_output = std::getenv("BENCH_SPEAKER") != nullptr;
    a.output_device = a.enable_speaker_output.get() ? test::device_named(test::kSpeakerName) : std::nullopt;
    if (!a.caller_device.get() || !a.user_device.get()) {
        std::fprintf(stderr, "virtual devices not listed\n");
        return 1;
    }

    const auto load_start = Steady::now();
    AudioServiceDual service(*env.config, {});
    if (synthetic) use_synthetic_model(service, synthetic_folder, env.config->audio.echo_user_delay.get());
    std::printf("\n[%s] service built in %.1f s\n", model.c_str(), seconds_since(load_start));

    // The scripted call.
    {
        const auto script = test::scripted_call(env.dir.path());
        const fs::path cw = env.dir / "caller.wav", uw = env.dir / "user.wav";
        audio::write_wav_pcm16(cw, script.caller, 16000);
        audio::write_wav_pcm16(uw, script.user, 16000);
        Timing timing(service);
        start_and_wait_opened(service);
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
                m.first = std::max(m.first, static_cast<int>(service.caller_channel->pending_utterances()));
                m.second = std::max(m.second, static_cast<int>(service.user_channel->pending_utterances()));
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        // The pause each channel starts the minute with (the scripted call's texts adapted it): an
        // utterance is recorded for its speech, the pre-roll and this pause.
        const double caller_pause = service.caller_channel->pause_timeout,
                     user_pause = service.user_channel->pause_timeout;
        start_and_wait_opened(service);
        const std::string err = test::play_call(va, cw, uw);
        wait_idle(service);
        service.stop_listening();
        sampling = false;
        sampler.join();
        if (!err.empty()) std::fprintf(stderr, "player: %s\n", err.c_str());

        const auto ds = timing.deliveries();
        std::printf(
            "both channels at once for %.0f s: per %.0f s, most utterances pending and delivery delays\n",
            minute, step);
        std::printf("  %6s  %14s  %14s  %22s  %22s\n", "t (s)", "pending caller", "pending user",
                    "caller delay max (n)", "user delay max (n)");
        for (const auto& [bucket, w] : max_workers) {
            double cmax = 0, umax = 0;
            int cn = 0, un = 0;
            for (const auto& d : ds) {
                if (static_cast<int>(d.at / step) != bucket) continue;
                if (d.channel == "caller")
                    cmax = std::max(cmax, d.delay), ++cn;
                else
                    umax = std::max(umax, d.delay), ++un;
            }
            std::printf("  %6.0f  %14d  %14d  %17.2f s (%d)  %17.2f s (%d)\n", bucket * step, w.first,
                        w.second, cmax, cn, umax, un);
        }
        print_latency(model.c_str(), ds);
        for (const auto& [channel, pause] :
             {std::pair{"caller", caller_pause}, std::pair{"user", user_pause}}) {
            std::printf("  %-6s %-6s pause at the start %.2f s, first utterances recorded:", model.c_str(),
                        channel, pause);
            const auto r = timing.recorded(channel);
            for (std::size_t i = 0; i < std::min<std::size_t>(r.size(), 4); ++i) std::printf(" %.2f s", r[i]);
            std::printf("\n");
        }
    }
    for (AudioChannel* ch : {service.caller_channel.get(), service.user_channel.get()})
        std::printf("  %-6s input overflows %ld\n", ch->name.c_str(), ch->input_overflows());
    return 0;
}

}  // namespace

// A child process that never sleeps, pinned to one CPU; made before any thread exists.
pid_t start_spinner(int cpu) {
    const pid_t pid = fork();
    if (pid == 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        sched_setaffinity(0, sizeof(set), &set);
        volatile unsigned long n = 0;
        for (;;) n = n + 1;
    }
    return pid;
}

int main(int argc, char** argv) {
    pid_t spinner = -1;
    if (const char* cpu = std::getenv("BENCH_SPIN_CPU"); cpu && *cpu) {
        spinner = start_spinner(std::atoi(cpu));
        std::printf("bench_service: a process spins on CPU %s throughout\n", cpu);
    }
    std::vector<std::string> models;
    for (int i = 1; i < argc; ++i) models.emplace_back(argv[i]);
    if (models.empty()) models = {"base", "small"};
    std::printf("bench_service: %u hardware threads, %d in the affinity mask, %d per transcription\n",
                std::thread::hardware_concurrency(), platform::usable_cpu_count(),
                whisper::default_transcription_threads());
    int rc = 0;
    for (const auto& m : models) {
        try {
            rc |= run(m);
        } catch (const std::exception& e) {
            std::printf("\n[%s] skipped: %s\n", m.c_str(), e.what());
        }
    }
    if (spinner > 0) {
        kill(spinner, SIGKILL);
        waitpid(spinner, nullptr, 0);
    }
    return rc;
}
