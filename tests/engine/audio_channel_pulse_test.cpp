// AudioChannel on the paced virtual cable: speech played into the cable's input side (as the
// softphone does) reaches the caller channel as one utterance in real time, and the pass-through
// plays it on. A speaker that takes nothing (its sink suspended) holds up neither the utterance nor
// the stop.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "support/log_recorder.h"
#include "audio/devices/portaudio_streams.h"
#include "audio/files/wav_file.h"
#include "core/config.h"
#include "engine/audio_channel.h"
#include "support/scratch_dir.h"
#include "support/virtual_audio.h"
#include "vad/silero_vad.h"

namespace talmirone {
namespace {
namespace fs = std::filesystem;

// Normalised correlation of `part` against `whole` at the best lag where `part` starts up to 1 s
// before or after `whole`'s start (found coarsely on 10-ms energies, then sample by sample).
double best_correlation(const std::vector<float>& captured, const std::vector<float>& played) {
    auto energies = [](const std::vector<float>& s) {
        std::vector<double> e(s.size() / 160);
        for (std::size_t i = 0; i < e.size(); ++i)
            for (std::size_t k = 0; k < 160; ++k) e[i] += std::fabs(s[i * 160 + k]);
        return e;
    };
    const auto ec = energies(captured), ep = energies(played);
    long coarse = 0;
    double best = -1;
    for (long lag = -100; lag <= 100; ++lag) {
        double sum = 0;
        for (long i = 0; i < static_cast<long>(ep.size()); ++i) {
            const long j = i + lag;
            if (j >= 0 && j < static_cast<long>(ec.size())) sum += ep[i] * ec[j];
        }
        if (sum > best) best = sum, coarse = lag;
    }
    double result = 0;
    for (long lag = coarse * 160 - 320; lag <= coarse * 160 + 320; ++lag) {
        double xy = 0, xx = 0, yy = 0;
        for (long i = 0; i < static_cast<long>(played.size()); ++i) {
            const long j = i + lag;
            if (j < 0 || j >= static_cast<long>(captured.size())) continue;
            xy += played[i] * captured[j];
            xx += played[i] * played[i];
            yy += captured[j] * captured[j];
        }
        if (xx > 0 && yy > 0) result = std::max(result, xy / std::sqrt(xx * yy));
    }
    return result;
}

TEST(AudioChannelPulseTest, UtteranceFromTheRealTimeCable) {
    for (const bool speaker_stuck : {false, true}) {
        SCOPED_TRACE(speaker_stuck ? "speaker suspended" : "speaker playing");
        test::ScratchDir dir("channel_pulse");
        test::VirtualAudio devices(dir / "alsa", test::VirtualAudio::Backend::pulse);
        audio::refresh_devices();
        std::optional<int> cable, speaker;
        for (const auto& d : audio::list_devices()) {
            if (d.name == test::kCableOutputName && d.max_input_channels > 0) cable = d.index;
            if (d.name == test::kSpeakerName && d.max_output_channels > 0) speaker = d.index;
        }
        ASSERT_TRUE(cable && speaker);

        const fs::path wav = dir / "speech.wav";
        ASSERT_TRUE(test::synthesize_speech("Hallo, hier ist die Praxis Doktor Berger.", "de", wav));
        const std::vector<float> played = audio::read_wav(wav).samples;
        const double seconds = static_cast<double>(played.size()) / 16000;

        Config config(dir / "base", DeviceDiscovery{});
        config.audio.temp_dir = dir / "temp_audio";
        const fs::path model = SileroVAD::model_path(dir / "temp_audio" / "torch_hub");
        fs::create_directories(model.parent_path());
        fs::copy_file(fs::path(test::env_or("TALMIRONE_SHARED_DIR", "")) / "models" / "silero_vad.jit",
                      model);
        config.audio.pause_timeout = 1.0;
        ::setenv("TMPDIR", dir.path().c_str(), 1);

        if (speaker_stuck) devices.suspend(test::kSpeakerName, true);
        log::LineRecorder log;
        AudioChannel channel(config, "caller", cable, true, speaker);
        std::mutex mutex;
        std::vector<double> lengths;
        std::vector<float> captured;
        channel.transcription_hook = [&](const UtteranceAudio& a) {
            const double length = a.duration_seconds;
            auto samples = audio::read_wav(a.wav_path).samples;
            std::lock_guard lock(mutex);
            lengths.push_back(length);
            captured = std::move(samples);
            return Recognition{};
        };
        channel.start();
        for (int i = 0; i < 100 && log.count("caller: Audio stream successfully opened") == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        devices.play_into_cable(wav);
        for (int i = 0; i < 200; ++i) {
            {
                std::lock_guard lock(mutex);
                if (!lengths.empty()) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        channel.stop();  // returns although the suspended speaker takes nothing
        channel.wait_for_workers();
        ::unsetenv("TMPDIR");
        if (speaker_stuck) devices.suspend(test::kSpeakerName, false);

        ASSERT_EQ(lengths.size(), 1u);
        EXPECT_GT(lengths[0], seconds * 0.6 + 0.9);
        EXPECT_LT(lengths[0], seconds + 1.5);
        // The utterance is the played speech, unbroken: the best alignment of the two correlates almost
        // perfectly (a dropped or repeated stretch of samples would break it).
        EXPECT_GT(best_correlation(captured, played), 0.95);
        EXPECT_TRUE(log.has(log::Level::info, "caller: 🔊 Audio-Passthrough aktiviert (Lautstärke: 80%)"));
        EXPECT_EQ(log.count("Output stream error"), 0);
    }
}

}  // namespace
}  // namespace talmirone
