// Capture + VAD cost per second of audio for one channel, with the real Silero model:
//   block path   the capture thread's step per block alone (speech test and state machine; thread CPU
//                time)
//   stream path  the whole channel on a file-backed virtual device through PortAudio and ALSA
//                (process CPU time: callback thread, PortAudio, ALSA, utterance workers)
//   paced path   the same on the real-time PulseAudio cable, fed by a player process (20 s), once
//                with a model that does nothing (what PortAudio, ALSA's pulse plugin and the channel
//                cost) and once with the real model; the difference is the model under real pacing
//                (caches go cold between blocks, so a block costs more than back to back); and
//                "paced model": the thread CPU time spent inside the model's calls in that run, which
//                the plugin's busy polling does not blur
// Usage: bench_capture [seconds of audio, default 120] [shared folder with models/silero_vad.jit]
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support/log_recorder.h"
#include "audio/devices/portaudio_streams.h"
#include "audio/files/wav_file.h"
#include "core/config.h"
#include "engine/audio_channel.h"
#include "engine_access.h"
#include "support/scratch_dir.h"
#include "support/virtual_audio.h"
#include "vad/silero_vad.h"

using namespace talmirone;
namespace fs = std::filesystem;

namespace {

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

double process_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec * 1e-6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec * 1e-6;
}

// Speech of a few sentences with a second of silence after each, repeated to the wanted length.
std::vector<float> call_audio(const fs::path& dir, double seconds) {
    std::vector<float> one;
    const char* sentences[] = {"Guten Tag, hier ist die Praxis am Markt.",
                               "Ich möchte gerne einen Termin vereinbaren.",
                               "Passt Ihnen der Donnerstag um zehn Uhr?"};
    for (const char* s : sentences) {
        const fs::path wav = dir / "s.wav";
        if (!test::synthesize_speech(s, "de", wav)) {
            std::fprintf(stderr, "espeak-ng/sox missing\n");
            std::exit(1);
        }
        auto samples = audio::read_wav(wav).samples;
        one.insert(one.end(), samples.begin(), samples.end());
        one.insert(one.end(), 16000, 0.0f);
    }
    std::vector<float> out;
    while (out.size() < seconds * 16000) out.insert(out.end(), one.begin(), one.end());
    out.resize(static_cast<std::size_t>(seconds * 16000));
    return out;
}

// Stands in for the model to show what the stream plumbing alone costs.
struct SilentModel final : VoiceActivityModel {
    bool is_speech(std::span<const float>, int) override { return false; }
    double get_threshold() const override { return 0.45; }
};

// The real model, with the thread CPU time of its calls added up.
struct TimedModel final : VoiceActivityModel {
    explicit TimedModel(std::unique_ptr<SileroVAD> m) : model(std::move(m)) {}
    bool is_speech(std::span<const float> block, int sample_rate) override {
        const double start = thread_cpu_seconds();
        const bool speech = model->is_speech(block, sample_rate);
        cpu += thread_cpu_seconds() - start;
        ++calls;
        return speech;
    }
    double get_threshold() const override { return model->get_threshold(); }
    std::unique_ptr<SileroVAD> model;
    double cpu = 0.0;
    long calls = 0;
};

void report(const char* what, double cpu, double audio_seconds, long blocks) {
    std::printf(
        "%-14s %8.1f s audio  %8.3f s CPU  %7.1f us/block  %6.2f ms CPU per audio second  %5.2f %% of one "
        "core\n",
        what, audio_seconds, cpu, cpu / blocks * 1e6, cpu / audio_seconds * 1e3, cpu / audio_seconds * 100);
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 120.0;
    const fs::path shared =
        argc > 2 ? fs::path(argv[2]) : fs::path(test::env_or("TALMIRONE_SHARED_DIR", "../shared"));
    test::ScratchDir dir("bench_capture");
    test::VirtualAudio devices(dir / "alsa");
    audio::refresh_devices();
    ::setenv("TMPDIR", dir.path().c_str(), 1);

    Config config(dir / "base", DeviceDiscovery{});
    config.audio.temp_dir = dir / "temp_audio";
    const fs::path model = SileroVAD::model_path(dir / "temp_audio" / "torch_hub");
    fs::create_directories(model.parent_path());
    fs::copy_file(shared / "models" / "silero_vad.jit", model);

    const std::vector<float> audio_in = call_audio(dir.path(), seconds);
    const long blocks = static_cast<long>(audio_in.size() / 480);
    std::printf("capture + VAD, one channel, %ld blocks of 30 ms\n", blocks);

    {  // block path
        ChannelParts parts;
        parts.clock = std::make_shared<ManualClock>(0.0, 0.03);
        AudioChannel channel(config, "caller", std::nullopt, false, std::nullopt, std::move(parts));
        channel.is_listening = true;
        double cpu = 0.0;
        std::thread t([&] {
            const double start = thread_cpu_seconds();
            for (long b = 0; b < blocks; ++b)
                AudioChannelTestAccess(channel).block(
                    std::span<const float>(audio_in).subspan(static_cast<std::size_t>(b) * 480, 480));
            cpu = thread_cpu_seconds() - start;
        });
        t.join();
        channel.wait_for_workers();
        report("block path", cpu, blocks * 0.03, blocks);
    }

    {  // stream path
        devices.write_input(test::kCableOutputName, audio_in, 0.0);
        int cable = -1;
        for (const auto& d : audio::list_devices())
            if (d.name == test::kCableOutputName) cable = d.index;
        auto clock = std::make_shared<ManualClock>(0.0, 0.03);
        ChannelParts parts;
        parts.clock = clock;
        AudioChannel channel(config, "caller", cable, false, std::nullopt, std::move(parts));
        const double start = process_cpu_seconds();
        channel.start();
        while (clock->peek() < blocks * 0.03) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const double consumed = clock->peek();
        channel.stop();
        channel.wait_for_workers();
        const double cpu = process_cpu_seconds() - start;
        report("stream path", cpu, consumed, static_cast<long>(consumed / 0.03));
    }

    {  // paced path: 20 s in real time, speech played into the cable as the softphone does
        test::VirtualAudio pulse(dir / "pulse", test::VirtualAudio::Backend::pulse);
        audio::refresh_devices();
        int cable = -1;
        for (const auto& d : audio::list_devices())
            if (d.name == test::kCableOutputName && d.max_input_channels > 0) cable = d.index;
        const double paced_seconds = 20.0;
        const fs::path wav = dir / "paced.wav";
        audio::write_wav_pcm16(
            wav, std::span<const float>(audio_in).first(static_cast<std::size_t>(paced_seconds * 16000)),
            16000);
        double plumbing = 0.0;
        for (bool with_vad : {false, true}) {
            ChannelParts parts;
            TimedModel* timed = nullptr;
            if (with_vad) {
                auto m = std::make_unique<TimedModel>(std::make_unique<SileroVAD>(
                    0.45, SileroVadSource{dir / "temp_audio" / "torch_hub", "", {}}));
                timed = m.get();
                parts.vad = std::move(m);
            } else {
                parts.vad = std::make_unique<SilentModel>();
            }
            AudioChannel channel(config, "caller", cable, false, std::nullopt, std::move(parts));
            const double start = process_cpu_seconds();
            channel.start();
            pulse.play_into_cable(wav);
            channel.stop();
            channel.wait_for_workers();
            const double cpu = process_cpu_seconds() - start;
            report(with_vad ? "paced path" : "paced, no VAD", cpu, paced_seconds,
                   static_cast<long>(paced_seconds / 0.03));
            if (!with_vad) {
                plumbing = cpu;
            } else {
                report("paced VAD", cpu - plumbing, paced_seconds, static_cast<long>(paced_seconds / 0.03));
                report("paced model", timed->cpu, timed->calls * 0.03, timed->calls);
            }
        }
    }
    return 0;
}
