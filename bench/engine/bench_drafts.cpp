// The draft recogniser's choice: for German sentences (espeak-ng, some in the telephone band), every
// 0.8 s of the sentence so far is transcribed as the service's drafts are (greedy, no fall-back, the
// draft thread budget), per model and encoder window. Reports per choice the median and largest time
// per draft, and the word error of the drafts against the words spoken up to their end (the words
// whose end lies inside the prefix, estimated from the sentence's length at an even pace), and of the
// whole sentence. Samples in memory, as the service gives them.
// Usage: bench_drafts [model ...]   (default: tiny base); pin with taskset.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "audio/files/wav_file.h"
#include "engine/audio_service_dual.h"
#include "engine/text_words.h"
#include "service_fixture.h"
#include "support/call_audio.h"
#include "whisper/transcribe.h"

using namespace talmirone;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> words_of(const std::string& text) {
    std::istringstream in(test::normalized(text));
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Word-level edit distance.
std::size_t edits(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diag = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diag = up;
        }
    }
    return row[b.size()];
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> models;
    for (int i = 1; i < argc; ++i) models.push_back(argv[i]);
    if (models.empty()) models = {"tiny", "base"};
    test::use_test_hub();
    test::ScratchDir dir("bench_drafts");
    const std::vector<std::pair<std::string, bool>> sentences = {
        {"Guten Morgen, hier ist die Praxis Doktor Wagner, ich rufe wegen Ihres Termins an.", false},
        {"Können Sie am Donnerstag um halb zehn vorbeikommen, oder passt Ihnen das nicht?", true},
        {"Wir haben die Unterlagen bekommen und schicken Ihnen die Rechnung nächste Woche.", true},
        {"Ich habe heute keine Zeit, aber morgen geht es sicher am Nachmittag.", false},
    };
    struct Sample {
        std::vector<float> samples;
        std::vector<std::string> words;
    };
    std::vector<Sample> speech;
    for (const auto& [text, telephone] : sentences) {
        const fs::path wav = dir.path() / "s.wav";
        if (!test::synthesize_call_speech(text, "de", 140, telephone && !std::getenv("BENCH_NO_PHONE"), wav))
            return 2;
        Sample s;
        s.samples = audio::read_wav(wav).samples;
        s.words = words_of(text);
        speech.push_back(std::move(s));
    }
    std::printf("draft threads %d\n", kDraftThreads);
    for (const auto& name : models) {
        auto model = load_whisper_model_by_name(name);
        for (const std::optional<double> window :
             {std::optional<double>{}, std::optional<double>{10.0}, std::optional<double>{5.0}}) {
            whisper::TranscribeOptions o;
            o.language = "de";
            o.beam_size = 1;
            o.best_of = 1;
            o.temperatures = {0.0f};
            o.threads = kDraftThreads;
            o.short_window_seconds = window;
            std::vector<double> times;
            std::size_t draft_edits = 0, draft_words = 0, full_edits = 0, full_words = 0;
            for (const auto& s : speech) {
                const double seconds = s.samples.size() / 16000.0;
                for (double t = 0.8; t < seconds + 0.8; t += 0.8) {
                    const std::size_t n = std::min(s.samples.size(), std::size_t(t * 16000));
                    const std::vector<float> prefix(s.samples.begin(), s.samples.begin() + n);
                    const auto t0 = std::chrono::steady_clock::now();
                    const auto result = whisper::transcribe(model, prefix, o);
                    times.push_back(
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
                    const auto got = words_of(joined_text(result));
                    if (std::getenv("BENCH_VERBOSE"))
                        std::printf("  %.1f s: %s\n", n / 16000.0, joined_text(result).c_str());
                    const bool whole = n == s.samples.size();
                    const std::size_t said =
                        whole ? s.words.size() : std::size_t(s.words.size() * (double(n) / s.samples.size()));
                    const std::vector<std::string> ref(s.words.begin(), s.words.begin() + said);
                    (whole ? full_edits : draft_edits) += edits(got, ref);
                    (whole ? full_words : draft_words) += ref.size();
                    if (whole) break;
                }
            }
            std::sort(times.begin(), times.end());
            std::printf(
                "%-5s window %-4s: %zu drafts, median %.2f s, max %.2f s; draft WER %.0f %%, whole %.0f %%\n",
                name.c_str(), window ? std::to_string(int(*window)).c_str() : "30", times.size(),
                times[times.size() / 2], times.back(),
                100.0 * draft_edits / std::max<std::size_t>(1, draft_words),
                100.0 * full_edits / std::max<std::size_t>(1, full_words));
            std::fflush(stdout);
        }
    }
}
