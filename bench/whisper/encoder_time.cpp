// whisper-encoder-time: how long the encoder takes for one 30-second window, and whether the int8
// products run on oneDNN's exact path or on the split one (compare runs with ONEDNN_MAX_CPU_ISA=AVX2).
// Usage: whisper-encoder-time MODEL_FOLDER THREADS [REPEATS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <vector>

#include "whisper/encoder.h"
#include "whisper/kernels/linear_int8.h"
#include "whisper/model.h"
#include "whisper/thread_budget.h"

int main(int argc, char** argv) {
    using namespace talmirone::whisper;
    if (argc < 3) {
        std::cerr << "usage: whisper-encoder-time MODEL_FOLDER THREADS [REPEATS]\n";
        return 2;
    }
    try {
        const auto model = WhisperModel::load(argv[1]);
        const int threads = std::max(1, std::atoi(argv[2]));
        const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
        set_thread_budget(threads);
        // Log-mel values lie in about [-1.5, 1.5] after the front end's normalisation.
        const int frames = model->preprocessor().nb_max_frames, mels = model->dims().n_mels;
        std::vector<float> window(static_cast<std::size_t>(frames) * mels);
        std::mt19937 g(1);
        std::uniform_real_distribution<float> d(-1.5f, 1.5f);
        for (float& v : window) v = d(g);
        encode(*model, window.data(), threads);  // warm-up: buffers, oneDNN's kernels
        std::vector<double> ms;
        for (int i = 0; i < repeats; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            encode(*model, window.data(), threads);
            ms.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        }
        std::sort(ms.begin(), ms.end());
        std::printf("threads %d  int8 path %s  encoder median %.1f ms  best %.1f ms\n", threads,
                    int8_gemm_exact() ? "oneDNN (exact)" : "split input", ms[ms.size() / 2], ms.front());
    } catch (const std::exception& e) {
        std::cerr << "whisper-encoder-time: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
