// Whether the speaker delays the caller's captions: the caller channel on the real-time PulseAudio
// cable hands over each utterance after its pause; this measures the time from the end of each
// spoken sentence (known from the played track) to the hand-over, once without pass-through and
// once with it playing into the test speaker. The end of speech is taken from a second recorder on
// the same cable that notes when each block arrives and how loud it is (the last loud block before a
// hand-over), so the player's varying start-up does not enter; the difference between the runs is
// what the pass-through adds (goal: within 0.1 s).
// Usage: bench_handover [shared folder with models/silero_vad.jit] [rounds, default 2]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "audio/devices/portaudio_streams.h"
#include "audio/files/wav_file.h"
#include "core/config.h"
#include "core/log.h"
#include "engine/audio_channel.h"
#include "support/call_audio.h"
#include "support/scratch_dir.h"
#include "support/virtual_audio.h"
#include "vad/silero_vad.h"

using namespace talmirone;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int kRate = 16000;

int device(const char* name, bool input) {
    for (const auto& d : audio::list_devices())
        if (d.name == name && (input ? d.max_input_channels : d.max_output_channels) > 0) return d.index;
    return -1;
}

double block_db(std::span<const float> b) {
    double sum = 0;
    for (float v : b) sum += double(v) * v;
    return sum <= 0 ? -200.0 : 10 * std::log10(sum / b.size());
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path shared =
        argc > 1 ? fs::path(argv[1]) : fs::path(test::env_or("TALMIRONE_SHARED_DIR", "../shared"));
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 2;
    test::ScratchDir dir("bench_handover");
    test::VirtualAudio pulse(dir / "pulse", test::VirtualAudio::Backend::pulse);
    audio::refresh_devices();
    ::setenv("TMPDIR", dir.path().c_str(), 1);

    Config config(dir / "base", DeviceDiscovery{});
    config.audio.temp_dir = dir / "temp_audio";
    const fs::path model = SileroVAD::model_path(dir / "temp_audio" / "torch_hub");
    fs::create_directories(model.parent_path());
    fs::copy_file(shared / "models" / "silero_vad.jit", model);

    // Six sentences, each followed by 3.5 s of line floor (longer than the 2-s pause).
    const char* sentences[] = {
        "Guten Morgen, hier ist die Praxis am Markt.", "Ich möchte gerne einen Termin vereinbaren.",
        "Passt Ihnen der Donnerstag um zehn Uhr?",     "Gut.",
        "Dann schreibe ich Sie für Donnerstag ein.",   "Tschüss."};
    std::vector<float> track = test::line_floor(1.0, 1);
    for (const char* s : sentences) {
        const fs::path wav = dir / "s.wav";
        if (!test::synthesize_call_speech(s, "de", 160, true, wav)) {
            std::fprintf(stderr, "espeak-ng/sox missing\n");
            return 1;
        }
        const auto samples = audio::read_wav(wav).samples;
        track.insert(track.end(), samples.begin(), samples.end());
        const auto floor = test::line_floor(3.5, 2);
        track.insert(track.end(), floor.begin(), floor.end());
    }
    const fs::path wav = dir / "call.wav";
    audio::write_wav_pcm16(wav, track, kRate);

    const int cable = device(test::kCableOutputName, true);
    const int speaker = device(test::kSpeakerName, false);
    if (cable < 0 || speaker < 0) {
        std::fprintf(stderr, "virtual devices not listed\n");
        return 1;
    }
    std::printf("caller hand-over after the end of speech (pause timeout %.1f s), %zu sentences, %d rounds\n",
                config.audio.pause_timeout.get(), std::size(sentences), rounds);
    std::vector<double> mean_of(2, 0.0);
    for (int round = 0; round < rounds; ++round)
        for (bool pass_through : {false, true}) {
            std::mutex m;
            std::condition_variable cv;
            bool opened = false;
            std::vector<Steady::time_point> handovers, loud;  // loud: arrival of blocks above -45 dBFS
            auto recorder = audio::InputStream::open(cable, kRate, 480, [&](std::span<const float> b) {
                if (block_db(b) < -45.0) return;
                std::lock_guard lock(m);
                loud.push_back(Steady::now());
            });
            recorder->start();
            log::set_observer([&](const std::string&, log::Level, const std::string& line) {
                if (line.rfind("caller: ⏸️ Pause timeout", 0) != 0) return;
                std::lock_guard lock(m);
                handovers.push_back(Steady::now());
            });
            AudioChannel channel(config, "caller", cable, pass_through,
                                 pass_through ? std::optional<int>(speaker) : std::nullopt);
            channel.on_capture = [&](CaptureEvent e, const std::string&) {
                if (e != CaptureEvent::opened) return;
                std::lock_guard lock(m);
                opened = true;
                cv.notify_all();
            };
            channel.start();
            {
                std::unique_lock lock(m);
                cv.wait(lock, [&] { return opened; });
            }
            pulse.play_into_cable(wav);
            channel.stop();
            recorder->stop_and_close();
            channel.wait_for_workers();
            log::set_observer({});

            std::vector<double> delays;
            // The end of each utterance's speech: the last loud block that arrived before its hand-over.
            for (const auto& h : handovers) {
                const auto after = std::upper_bound(loud.begin(), loud.end(), h);
                if (after != loud.begin())
                    delays.push_back(std::chrono::duration<double>(h - *(after - 1)).count());
            }
            double sum = 0, most = 0;
            for (double d : delays) sum += d, most = std::max(most, d);
            const double mean = delays.empty() ? 0 : sum / delays.size();
            mean_of[pass_through] += mean / rounds;
            std::printf(
                "  round %d  pass-through %-3s  hand-overs %zu/%zu  end of speech to hand-over mean %.2f s  "
                "max %.2f s\n",
                round + 1, pass_through ? "on" : "off", handovers.size(), std::size(sentences), mean, most);
        }
    std::printf("  mean over the rounds: off %.2f s, on %.2f s, difference %+.2f s\n", mean_of[0], mean_of[1],
                mean_of[1] - mean_of[0]);
    return 0;
}
