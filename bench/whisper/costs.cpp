// whisper-costs: the fixed costs of one model, printed as one JSON line: load time and the peak resident set
// right after the load, encoder time per 30-second window, and decoder time per token of a five-sequence beam
// over that window (the window's cross-attention keys and the prompt pass are left out of the per-token
// figure: they are timed on their own as "prepare_ms"). The input is random log-mel values, so the figures
// hold for random-weight models of a given shape as well as for real ones. The beam keeps the five best
// (sequence, token) pairs of each step by raw logit and never ends, so every run decodes the same
// number of steps.
// Usage: whisper-costs MODEL_FOLDER THREADS [TOKENS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <numeric>
#include <random>
#include <vector>

#include "whisper/decoder.h"
#include "whisper/encoder.h"
#include "whisper/model.h"
#include "whisper/thread_budget.h"
#include "whisper/tokenizer.h"

namespace {

using namespace talmirone::whisper;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// A line of /proc/self/status in MiB ("VmRSS", "VmHWM"); 0 where the file does not exist.
double status_mib(const char* key) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    double kib = 0;
    const std::size_t n = std::strlen(key);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, key, n) == 0 && line[n] == ':') kib = std::atof(line + n + 1);
    std::fclose(f);
    return kib / 1024.0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One step's survivors: the `beam` best (row, token) pairs by logit, end of text excluded.
std::vector<std::pair<int, int>> best_pairs(const std::vector<float>& logits, int rows, int vocab, int beam,
                                            int eot) {
    std::vector<std::pair<float, std::pair<int, int>>> cand;
    std::vector<int> idx(vocab);
    for (int r = 0; r < rows; ++r) {
        const float* l = logits.data() + static_cast<std::size_t>(r) * vocab;
        std::iota(idx.begin(), idx.end(), 0);
        std::partial_sort(idx.begin(), idx.begin() + beam + 1, idx.end(),
                          [&](int a, int b) { return l[a] > l[b]; });
        for (int k = 0, taken = 0; taken < beam; ++k)
            if (idx[k] != eot) cand.push_back({l[idx[k]], {r, idx[k]}}), ++taken;
    }
    std::partial_sort(cand.begin(), cand.begin() + beam, cand.end(),
                      [](auto& a, auto& b) { return a.first > b.first; });
    std::vector<std::pair<int, int>> out;
    for (int i = 0; i < beam; ++i) out.push_back(cand[i].second);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: whisper-costs MODEL_FOLDER THREADS [TOKENS]\n";
        return 2;
    }
    try {
        const int threads = std::max(1, std::atoi(argv[2]));
        const int tokens = argc > 3 ? std::max(2, std::atoi(argv[3])) : 50;
        constexpr int kBeam = 5, kRepeats = 3;
        set_thread_budget(threads);
        const auto t_load = Clock::now();
        const std::clock_t cpu_load = std::clock();
        const auto model = WhisperModel::load(argv[1]);
        const double load_ms = ms_since(t_load);
        // CPU time of all threads: on a shared machine it says more of the load's cost than the wall time.
        const double load_cpu_ms = 1000.0 * static_cast<double>(std::clock() - cpu_load) / CLOCKS_PER_SEC;
        const double rss_loaded = status_mib("VmRSS"), peak_loaded = status_mib("VmHWM");
        const Tokenizer tok(model->vocabulary());

        const int frames = model->preprocessor().nb_max_frames, mels = model->dims().n_mels;
        std::vector<float> window(static_cast<std::size_t>(frames) * mels);
        std::mt19937 g(1);
        std::uniform_real_distribution<float> d(-1.5f, 1.5f);  // the range of normalised log-mel values
        for (float& v : window) v = d(g);
        EncoderOutput enc = encode(*model, window.data(), threads);  // warm-up: buffers, oneDNN's kernels
        std::vector<double> enc_ms;
        for (int i = 0; i < kRepeats; ++i) {
            const auto t0 = Clock::now();
            enc = encode(*model, window.data(), threads);
            enc_ms.push_back(ms_since(t0));
        }
        const double rss_encoded = status_mib("VmRSS"), peak_encoded = status_mib("VmHWM");

        std::vector<int> prompt{tok.sot()};
        if (tok.is_multilingual()) prompt.insert(prompt.end(), {*tok.language_id("de"), tok.transcribe()});
        prompt.push_back(tok.no_timestamps());
        const int vocab = model->dims().n_vocab;
        std::vector<double> prepare_ms, token_ms;
        for (int run = 0; run < kRepeats; ++run) {
            const auto t0 = Clock::now();
            DecoderState st(model, enc, 1, threads);
            std::vector<float> logits;
            st.forward({prompt}, logits);
            prepare_ms.push_back(ms_since(t0));
            const auto t1 = Clock::now();
            auto pairs = best_pairs(logits, 1, vocab, kBeam, tok.eot());
            for (int step = 0; step < tokens; ++step) {
                std::vector<int> rows;
                std::vector<std::vector<int>> next;
                for (const auto& [r, t] : pairs) rows.push_back(r), next.push_back({t});
                st.reorder(rows);
                st.forward(next, logits);
                pairs = best_pairs(logits, kBeam, vocab, kBeam, tok.eot());
            }
            token_ms.push_back(ms_since(t1) / tokens);
        }
        std::printf(
            "{\"threads\": %d, \"load_ms\": %.1f, \"load_cpu_ms\": %.1f, \"encoder_ms\": %.1f, "
            "\"prepare_ms\": %.1f, \"token_ms\": "
            "%.2f, "
            "\"tokens\": %d, \"weights_mib\": %.1f, \"rss_loaded_mib\": %.1f, \"peak_loaded_mib\": %.1f, "
            "\"rss_encoded_mib\": %.1f, "
            "\"peak_encoded_mib\": %.1f, \"peak_mib\": %.1f}\n",
            threads, load_ms, load_cpu_ms, median(enc_ms), median(prepare_ms), median(token_ms), tokens,
            static_cast<double>(model->memory_bytes()) / (1024.0 * 1024.0), rss_loaded, peak_loaded,
            rss_encoded, peak_encoded, status_mib("VmHWM"));
    } catch (const std::exception& e) {
        std::cerr << "whisper-costs: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
