// whisper-probe: writes the network's intermediate results for one audio file so that
// compare_net.py can set them against the reference runtime: the encoder input window, the
// encoder output, and the decoder's logits along a given token path (the first two tokens in one
// pass, then one token per step).
// Usage: whisper-probe MODEL_FOLDER FILE.wav OUT_FOLDER THREADS [TOKEN...]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "whisper/decoder.h"
#include "whisper/encoder.h"
#include "whisper/features.h"
#include "whisper/model.h"
#include "whisper/thread_budget.h"
#include "audio/files/wav_reader.h"

namespace {
void write_floats(const std::filesystem::path& file, const std::vector<float>& v) {
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(v.data()),
               static_cast<std::streamsize>(v.size() * sizeof(float)));
}
}  // namespace

int main(int argc, char** argv) {
    using namespace talmirone::whisper;
    if (argc < 5) {
        std::cerr << "usage: whisper-probe MODEL_FOLDER FILE.wav OUT_FOLDER THREADS [TOKEN...]\n";
        return 2;
    }
    try {
        const auto model = WhisperModel::load(argv[1]);
        const std::filesystem::path out = argv[3];
        const int threads = std::max(1, std::atoi(argv[4]));
        set_thread_budget(threads);
        std::filesystem::create_directories(out);
        const auto samples = read_audio_16k(argv[2]);
        const auto features = log_mel_spectrogram(samples.data(), samples.size(), model->preprocessor());
        const int frames = model->preprocessor().nb_max_frames;
        const auto window = feature_window(features, 0, std::min(frames, features.n_frames - 1), frames);
        write_floats(out / "window.f32", window);
        const auto enc = encode(*model, window.data(), threads);
        write_floats(out / "encoder.f32", enc.data);
        std::vector<float> all, logits;
        if (argc > 5) {
            // The prompt before its last token goes in one pass, as the transcription (and the reference
            // runtime) feeds it; then one token per step.
            DecoderState state(model, enc, 1, threads);
            int i = 5;
            if (argc - i >= 3) {
                state.forward({{std::atoi(argv[i]), std::atoi(argv[i + 1])}}, logits, true);
                all.insert(all.end(), logits.begin(), logits.end());
                i += 2;
            }
            for (; i < argc; ++i) {
                state.forward({{std::atoi(argv[i])}}, logits, false);
                all.insert(all.end(), logits.begin(), logits.end());
            }
        }
        write_floats(out / "step_logits.f32", all);
        std::printf("%d %d %d\n", enc.frames, enc.width, model->dims().n_vocab);
    } catch (const std::exception& e) {
        std::cerr << "whisper-probe: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
