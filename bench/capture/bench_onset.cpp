// How late the voice-activity model notices the start of speech, which is what the channel's pre-roll
// has to cover so that the first syllable reaches the recogniser. German call openings ("Guten
// Morgen, hier ist …" and other lines that begin with a soft or short syllable) are synthesised with
// several voices and speeds, at a normal and a quiet level, full band and telephone band, each after
// a second of line floor. The onset is the first 5-ms frame within 35 dB of the line's loudest frame
// (and above -55 dBFS); the lag is the start of the first 30-ms block the model takes for speech minus
// that onset. Reported per threshold (vad_aggressiveness 0-3): median, 95th percentile and maximum.
// Usage: bench_onset [shared folder with models/silero_vad.jit]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/files/wav_file.h"
#include "core/log.h"
#include "engine/audio_channel.h"
#include "support/call_audio.h"
#include "support/scratch_dir.h"
#include "vad/silero_vad.h"

using namespace talmirone;
namespace fs = std::filesystem;

namespace {

constexpr int kRate = 16000;
constexpr std::size_t kBlock = 480;
constexpr double kLeadSeconds = 1.0;

double frame_db(const std::vector<float>& s, std::size_t from, std::size_t n) {
    double sum = 0;
    for (std::size_t i = from; i < from + n && i < s.size(); ++i) sum += double(s[i]) * s[i];
    return sum <= 0 ? -200.0 : 10 * std::log10(sum / n);
}

// Seconds from the start of `s` to its first frame within 35 dB of the loudest one.
double onset_seconds(const std::vector<float>& s) {
    const std::size_t frame = kRate / 200;
    double loudest = -200;
    for (std::size_t i = 0; i + frame <= s.size(); i += frame)
        loudest = std::max(loudest, frame_db(s, i, frame));
    const double limit = std::max(loudest - 35.0, -55.0);
    for (std::size_t i = 0; i + frame <= s.size(); i += frame)
        if (frame_db(s, i, frame) >= limit) return static_cast<double>(i) / kRate;
    return -1;
}

double quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(std::lround(q * (v.size() - 1)))];
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path shared =
        argc > 1 ? fs::path(argv[1]) : fs::path(test::env_or("TALMIRONE_SHARED_DIR", "../shared"));
    test::ScratchDir dir("bench_onset");
    const char* lines[] = {"Guten Morgen, hier ist Frau Becker von der Stadtverwaltung.",
                           "Guten Tag, Praxis Doktor Lang, was kann ich für Sie tun?",
                           "Hallo, hier spricht Jonas Weber.",
                           "Bitte rufen Sie mich morgen zurück.",
                           "Kann ich Ihnen helfen?",
                           "Ja, genau so machen wir das.",
                           "Entschuldigung, wie bitte?",
                           "Tschüss, bis morgen."};
    const char* voices[] = {"de", "de+f3", "de+m3"};
    const int speeds[] = {140, 175};
    struct Level {
        const char* name;
        double gain_db;
    };
    const Level levels[] = {{"normal", 0.0}, {"quiet", -18.0}};

    SileroVadSource source;
    source.torch_hub_dir = dir / "torch_hub";
    source.shipped_file = shared / "models" / "silero_vad.jit";
    source.model_url = "http://127.0.0.1:9/unused";
    log::set_observer([](const std::string&, log::Level, const std::string&) {});
    SileroVAD vad(0.5, source);

    const double thresholds[] = {vad_threshold_for(0), vad_threshold_for(1), vad_threshold_for(2),
                                 vad_threshold_for(3)};
    std::vector<std::vector<double>> lags(4);
    std::vector<int> missed(4, 0);
    int clips = 0;
    double worst = -1;
    std::string worst_name;
    for (const char* line : lines)
        for (const char* voice : voices)
            for (int speed : speeds)
                for (bool telephone : {false, true}) {
                    const fs::path wav = dir / "line.wav";
                    if (!test::synthesize_call_speech(line, voice, speed, telephone, wav)) {
                        std::fprintf(stderr, "espeak-ng/sox missing\n");
                        return 1;
                    }
                    const std::vector<float> speech = audio::read_wav(wav).samples;
                    for (const Level& level : levels) {
                        std::vector<float> s = test::line_floor(kLeadSeconds, 7);
                        const float gain = static_cast<float>(std::pow(10.0, level.gain_db / 20));
                        for (float v : speech) s.push_back(v * gain);
                        for (float& v : test::line_floor(1.0, 8)) s.push_back(v);
                        const double onset = onset_seconds(s);
                        ++clips;
                        for (int t = 0; t < 4; ++t) {
                            vad.reset_states();
                            double first = -1;
                            for (std::size_t b = 0; b + kBlock <= s.size(); b += kBlock) {
                                const float p = vad.speech_probability(
                                    std::span<const float>(s).subspan(b, kBlock), kRate);
                                if (exceeds_threshold(p, thresholds[t])) {
                                    first = static_cast<double>(b) / kRate;
                                    break;
                                }
                            }
                            if (first < 0) {
                                ++missed[t];
                                continue;
                            }
                            const double lag = first - onset;
                            lags[t].push_back(lag);
                            if (t == 2 && lag > 0.15)
                                std::printf("  late at 0.45: %.3f s  %s / %s / %d / %s / %s\n", lag, line,
                                            voice, speed, telephone ? "band" : "full", level.name);
                            if (t == 3 && lag > worst) {
                                worst = lag;
                                worst_name = std::string(line) + " / " + voice + " / " +
                                             std::to_string(speed) + " / " + (telephone ? "band" : "full") +
                                             " / " + level.name;
                            }
                        }
                    }
                }
    std::printf("voice-activity onset lag on %d German call openings (seconds; negative: before the onset)\n",
                clips);
    std::printf("  %-14s %9s %8s %8s %8s %8s\n", "aggressiveness", "threshold", "median", "p95", "max",
                "missed");
    for (int t = 0; t < 4; ++t) {
        if (lags[t].empty()) continue;
        std::printf("  %-14d %9.3f %8.3f %8.3f %8.3f %8d\n", t, thresholds[t], quantile(lags[t], 0.5),
                    quantile(lags[t], 0.95), quantile(lags[t], 1.0), missed[t]);
    }
    std::printf("  latest onset at aggressiveness 3: %.3f s (%s)\n", worst, worst_name.c_str());
    std::printf("  the channel's pre-roll: %.2f s\n", kDefaultPreRollSeconds);
    return 0;
}
