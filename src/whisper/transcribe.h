// Transcription of one piece of audio with a shared Whisper model: 30-second windows with seek,
// language detection when no language is given, beam search at temperature 0 and sampling with
// best-of above it, retried at the next temperature when a window's text fails the compression or
// log-probability test, and windows that hold no speech skipped.
//
// Thread safety: any number of threads may call transcribe() at the same time on one model. The
// model is immutable; every call owns its features, caches and beams, and holds the shared_ptr it
// was given until it returns, so a model switch that drops its own reference never pulls the
// weights from under a running transcription.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace talmirone::whisper {

class WhisperModel;

// Thread budget of one transcription: the engine runs at most one transcription per channel at once,
// so each gets half the CPUs of the process's affinity mask (at least 1, at most
// kMaxTranscriptionThreads) and the two together never ask for more CPUs than the process may use.
// More threads help little on these matrix sizes and cost much when the CPUs are shared (measured: base
// on a loaded 15-core machine, 1.5 s at 4 threads, 7.7 s at 7).
inline constexpr int kMaxTranscriptionThreads = 4;
int default_transcription_threads();

struct TranscribeOptions {
    std::optional<std::string> language;  // "de", "en", ...; absent = detect from the first window
    int beam_size = 5;
    int best_of = 5;  // independent samples per window at temperature > 0
    double patience = 1.0;
    double length_penalty = 1.0;
    int threads = default_transcription_threads();
    double compression_ratio_threshold = 2.4;
    double log_prob_threshold = -1.0;
    double no_speech_threshold = 0.6;
    std::vector<float> temperatures{0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f};
    bool condition_on_previous_text = false;
    double prompt_reset_on_temperature = 0.5;
    bool suppress_blank = true;
    bool without_timestamps = false;
    double max_initial_timestamp = 1.0;  // seconds
    int max_new_tokens = 0;              // 0 = as many as the context allows
    unsigned long long seed = 0;         // sampling seed; 0 = a fixed default, so results repeat
    // Short windows: absent = every window is encoded as a full 30-s window (audio plus padding); set =
    // a window holding less audio is encoded over its own frames, but over no fewer than this many
    // seconds (a window cut to the speech alone loses the text: the model was trained on 30 s).
    std::optional<double> short_window_seconds;
};

struct Segment {
    std::string text;
    double avg_logprob = 0.0;
    double no_speech_prob = 0.0;
    double compression_ratio = 0.0;
    double temperature = 0.0;
    double start = 0.0;  // seconds from the start of the audio
    double end = 0.0;
    std::vector<int> tokens;
};

struct TranscriptionResult {
    std::vector<Segment> segments;
    std::string language;               // code without brackets, e.g. "de"
    double language_probability = 1.0;  // 1 when the language was given
    double duration = 0.0;              // seconds of audio
};

// samples: mono float32 at 16 kHz in [-1, 1]; less than 10 ms of audio gives no segments. Throws
// std::invalid_argument on an unknown language code, a beam size below 1 or a short window that is
// not a positive number of seconds, std::runtime_error on a
// null model, and whatever the network throws (std::exception subclasses).
TranscriptionResult transcribe(std::shared_ptr<const WhisperModel> model,
                               const std::vector<float>& samples_16k, const TranscribeOptions& options = {});

// Reads the WAV file (any channel count and sample rate; mixed to mono and resampled to 16 kHz)
// and transcribes it. Throws std::runtime_error naming the file when it cannot be read.
TranscriptionResult transcribe_file(std::shared_ptr<const WhisperModel> model,
                                    const std::filesystem::path& wav, const TranscribeOptions& options = {});

}  // namespace talmirone::whisper
