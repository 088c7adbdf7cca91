// How often speech comes back after a short silence inside one utterance, which is what the caller's
// early transcription costs: it starts after `kSpeculativeSilenceSeconds` of silence and is thrown
// away when the speaker goes on before the pause timeout. The gate benchmark's 220 real call lines
// (German and English, several voices, speeds, telephone band) and the two-sentence caller lines of
// bench_service's call with turns are synthesised after a second of line floor and judged block by
// block by the voice-activity model at the shipped level; every silence between two speech blocks
// of a line (as the channel measures it: from the last speech block to the next one) is collected.
// Reported per candidate early silence: the share of lines in which an early transcription would
// start and be thrown away, and how many per line.
// Usage: bench_pauses [shared folder with models/silero_vad.jit]
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../gate/corpus.h"
#include "audio/files/wav_file.h"
#include "core/config.h"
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

// The silences between speech blocks of `s`, seconds (block times as the channel stamps them).
std::vector<double> inner_silences(SileroVAD& vad, const std::vector<float>& s, double threshold) {
    vad.reset_states();
    std::vector<double> silences;
    double last_speech = -1;
    for (std::size_t b = 0; b + kBlock <= s.size(); b += kBlock) {
        const float p = vad.speech_probability(std::span<const float>(s).subspan(b, kBlock), kRate);
        if (!exceeds_threshold(p, threshold)) continue;
        const double at = static_cast<double>(b) / kRate;
        const double silence = last_speech < 0 ? 0 : at - last_speech - static_cast<double>(kBlock) / kRate;
        if (silence > 0) silences.push_back(silence);
        last_speech = at;
    }
    return silences;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path shared =
        argc > 1 ? fs::path(argv[1]) : fs::path(test::env_or("TALMIRONE_SHARED_DIR", "../shared"));
    test::ScratchDir dir("bench_pauses");
    SileroVadSource source;
    source.torch_hub_dir = dir / "torch_hub";
    source.shipped_file = shared / "models" / "silero_vad.jit";
    source.model_url = "http://127.0.0.1:9/unused";
    log::set_observer([](const std::string&, log::Level, const std::string&) {});
    const double threshold = vad_threshold_for(AudioConfig{}.vad_aggressiveness.get());
    SileroVAD vad(threshold, source);

    struct Clip {
        std::string name;
        std::vector<double> silences;
    };
    auto judge = [&](const std::vector<float>& speech) {
        std::vector<float> s = test::line_floor(1.0, 7);
        s.insert(s.end(), speech.begin(), speech.end());
        for (float v : test::line_floor(1.0, 8)) s.push_back(v);
        return inner_silences(vad, s, threshold);
    };
    auto synthesise = [&](const std::string& text, const std::string& voice, int speed, bool telephone) {
        const fs::path wav = dir / "line.wav";
        if (!test::synthesize_call_speech(text, voice, speed, telephone, wav))
            throw std::runtime_error("espeak-ng or sox failed");
        return audio::read_wav(wav).samples;
    };
    std::vector<Clip> lines, turns;
    for (const auto& line : bench::call_lines())
        lines.push_back({line.text, judge(synthesise(line.text, line.voice, line.speed, line.telephone))});
    // bench_service's two-sentence caller lines, with the gap the track puts between the sentences.
    const std::pair<std::pair<const char*, const char*>, double> two[] = {
        {{"Es geht um die Heizung in Ihrer Wohnung.", "Sie hatten uns gestern geschrieben."}, 0.8},
        {{"Dann trage ich Donnerstag ein.", "Der Monteur heißt Herr Wagner."}, 1.2},
        {{"Außerdem brauchen wir noch Ihre Telefonnummer.",
          "Unter welcher Nummer erreicht er Sie am besten?"},
         0.7},
        {{"Die Kosten übernimmt übrigens der Vermieter.", "Sie müssen also nichts bezahlen."}, 1.0},
    };
    for (const auto& [sentences, gap] : two) {
        auto s = synthesise(sentences.first, "de", 160, true);
        s.resize(s.size() + static_cast<std::size_t>(gap * kRate), 0.0f);
        const auto second = synthesise(sentences.second, "de", 160, true);
        s.insert(s.end(), second.begin(), second.end());
        turns.push_back(
            {std::string(sentences.first) + " (" + std::to_string(gap).substr(0, 3) + " s)", judge(s)});
    }

    std::printf("silences inside one line, voice-activity threshold %.3f (%zu call lines)\n", threshold,
                lines.size());
    std::printf("  %-14s %22s %26s\n", "early silence", "lines with a discard", "discards per 100 lines");
    for (double early : {0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 1.0}) {
        int with = 0, discards = 0;
        for (const auto& l : lines) {
            const auto n = std::count_if(l.silences.begin(), l.silences.end(),
                                         [&](double s) { return s + 1e-9 >= early; });
            with += n > 0;
            discards += static_cast<int>(n);
        }
        std::printf("  %11.1f s %17d (%4.1f %%) %26.1f\n", early, with, 100.0 * with / lines.size(),
                    100.0 * discards / lines.size());
    }
    std::vector<double> all;
    for (const auto& l : lines) all.insert(all.end(), l.silences.begin(), l.silences.end());
    std::sort(all.begin(), all.end());
    if (!all.empty())
        std::printf("  longest silences inside a line: %.2f %.2f %.2f s\n", all.back(),
                    all.size() > 1 ? all[all.size() - 2] : 0.0, all.size() > 2 ? all[all.size() - 3] : 0.0);
    std::printf("bench_service's two-sentence caller lines: the longest silence inside\n");
    for (const auto& t : turns)
        std::printf("  %.2f s  %s\n",
                    t.silences.empty() ? 0.0 : *std::max_element(t.silences.begin(), t.silences.end()),
                    t.name.c_str());
    return 0;
}
