#include "whisper/transcribe.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <stdexcept>

#include "whisper/decoder.h"
#include "whisper/decoding/fallback.h"
#include "whisper/decoding/generate.h"
#include "whisper/decoding/segments.h"
#include "whisper/encoder.h"
#include "whisper/features.h"
#include "whisper/model.h"
#include "whisper/thread_budget.h"
#include "whisper/tokenizer.h"
#include "audio/files/wav_reader.h"

namespace talmirone::whisper {
namespace {

constexpr double kFrameSeconds = 0.01;
constexpr double kTimestampSeconds = 0.02;

// The decoder state of one window attempt, seen by the search.
class DecoderSource final : public LogitsSource {
public:
    DecoderSource(std::shared_ptr<const WhisperModel> model, const EncoderOutput& enc, int threads)
        : vocab_(model->dims().n_vocab), state_(std::move(model), enc, 1, threads) {}
    int vocabulary_size() const override { return vocab_; }
    void forward(const std::vector<std::vector<int>>& tokens, std::vector<float>& logits, bool all) override {
        state_.forward(tokens, logits, all);
    }
    void reorder(const std::vector<int>& rows) override { state_.reorder(rows); }

private:
    int vocab_;
    DecoderState state_;
};

// The tokenizer of each live model, built once per model (the vocabulary map takes a few ms).
std::shared_ptr<const Tokenizer> tokenizer_for(const std::shared_ptr<const WhisperModel>& model) {
    static std::mutex mutex;
    static std::map<const WhisperModel*,
                    std::pair<std::weak_ptr<const WhisperModel>, std::shared_ptr<const Tokenizer>>>
        cache;
    std::lock_guard lock(mutex);
    std::erase_if(cache, [](const auto& e) { return e.second.first.expired(); });
    auto& entry = cache[model.get()];
    if (!entry.second) entry = {model, std::make_shared<const Tokenizer>(model->vocabulary())};
    return entry.second;
}

// Restores the calling thread's kernel thread budget when the transcription ends.
class ThreadBudgetScope {
public:
    explicit ThreadBudgetScope(int threads) : previous_(requested_thread_budget()) {
        set_thread_budget(threads);
    }
    ~ThreadBudgetScope() { set_thread_budget(previous_); }
    ThreadBudgetScope(const ThreadBudgetScope&) = delete;
    ThreadBudgetScope& operator=(const ThreadBudgetScope&) = delete;

private:
    int previous_;
};

std::vector<int> build_prompt(const Tokenizer& tok, int language_id, const std::vector<int>& previous,
                              const TranscribeOptions& o, int max_length) {
    std::vector<int> prompt;
    if (!previous.empty()) {
        prompt.push_back(tok.sot_prev());
        const size_t keep = std::min(previous.size(), static_cast<size_t>(max_length / 2 - 1));
        prompt.insert(prompt.end(), previous.end() - static_cast<long>(keep), previous.end());
    }
    prompt.push_back(tok.sot());
    if (tok.is_multilingual()) {
        prompt.push_back(language_id);
        prompt.push_back(tok.transcribe());
    }
    if (o.without_timestamps) prompt.push_back(tok.no_timestamps());
    return prompt;
}

// Input frames the encoder sees for a window holding audio_frames frames of audio: the full window,
// or with short windows the audio's own frames (at least the minimum, an even count for the
// convolution's stride of 2, at most the full window).
int encoder_frames(int audio_frames, int full_window, const TranscribeOptions& o) {
    if (!o.short_window_seconds) return full_window;
    const double minimum = std::ceil(*o.short_window_seconds / kFrameSeconds);
    int frames = std::max(audio_frames, static_cast<int>(std::min<double>(minimum, full_window)));
    frames += frames % 2;
    return std::clamp(frames, 2, full_window);
}

}  // namespace

int default_transcription_threads() {
    return std::clamp(hardware_threads() / 2, 1, kMaxTranscriptionThreads);
}

TranscriptionResult transcribe(std::shared_ptr<const WhisperModel> model, const std::vector<float>& samples,
                               const TranscribeOptions& o) {
    if (!model) throw std::runtime_error("transcribe: no model loaded");
    if (o.beam_size < 1) throw std::invalid_argument("transcribe: beam size must be at least 1");
    if (o.short_window_seconds && !(*o.short_window_seconds > 0.0 && std::isfinite(*o.short_window_seconds)))
        throw std::invalid_argument("transcribe: the short window must be a positive number of seconds");
    const ThreadBudgetScope budget(std::max(1, o.threads));
    const auto tok_holder = tokenizer_for(model);
    const Tokenizer& tok = *tok_holder;
    const int threads = std::max(1, o.threads);
    const int window_frames = model->preprocessor().nb_max_frames;

    TranscriptionResult result;
    result.duration = static_cast<double>(samples.size()) / kSampleRate;
    if (samples.size() < static_cast<size_t>(model->preprocessor().hop_length)) {
        // Less than one frame of audio holds no speech (and is too short for the padded transform).
        result.language = o.language.value_or("");
        return result;
    }
    // One window's features at a time: long audio never has all of its features in memory at once.
    const FeatureWindows features(samples.data(), samples.size(), model->preprocessor());
    const int content_frames = features.n_frames() - 1;

    int language_id = 0;
    if (!tok.is_multilingual()) {
        result.language = "en";
    } else if (o.language && !o.language->empty()) {
        const auto id = tok.language_id(*o.language);
        if (!id) throw std::invalid_argument("transcribe: unknown language code '" + *o.language + "'");
        language_id = *id;
        result.language = *o.language;
    } else {
        // The first window (with its last frame) decides the language.
        const int audio_frames = std::min(window_frames, features.n_frames());
        const int frames = encoder_frames(audio_frames, window_frames, o);
        const auto window = features.window(0, audio_frames, frames);
        const EncoderOutput enc = encode(*model, window.data(), threads, frames);
        DecoderSource source(model, enc, threads);
        const auto probs = detect_language(source, tok, model->config().lang_ids);
        language_id = probs.front().first;
        result.language = tok.language_code(language_id);
        result.language_probability = probs.front().second;
    }

    const FallbackThresholds thresholds{o.compression_ratio_threshold, o.log_prob_threshold,
                                        o.no_speech_threshold};
    const SuppressedTokens suppressed{model->config().suppress_ids, model->config().suppress_ids_begin};
    std::vector<int> all_tokens;
    size_t prompt_reset_since = 0;
    int seek = 0;
    std::uint64_t window_seed = o.seed ? o.seed : 1;
    while (seek < content_frames) {
        const double time_offset = seek * kFrameSeconds;
        const int segment_frames = std::min(window_frames, content_frames - seek);
        const int frames = encoder_frames(segment_frames, window_frames, o);
        const auto window = features.window(seek, segment_frames, frames);
        const EncoderOutput enc = encode(*model, window.data(), threads, frames);

        const std::vector<int> previous(all_tokens.begin() + static_cast<long>(prompt_reset_since),
                                        all_tokens.end());
        const auto prompt = build_prompt(tok, language_id, previous, o, model->dims().n_text_ctx);
        WindowDecodeOptions wo;
        wo.beam_size = o.beam_size;
        wo.best_of = o.best_of;
        wo.patience = o.patience;
        wo.length_penalty = o.length_penalty;
        wo.max_length = model->dims().n_text_ctx;
        wo.max_new_tokens = o.max_new_tokens;
        wo.suppress_blank = o.suppress_blank;
        wo.max_initial_timestamp_index =
            static_cast<int>(std::lround(o.max_initial_timestamp / kTimestampSeconds));
        wo.seed = window_seed;
        window_seed += 100;
        const auto w =
            decode_with_fallback([&] { return std::make_unique<DecoderSource>(model, enc, threads); }, tok,
                                 suppressed, prompt, wo, o.temperatures, thresholds);

        if (is_silent_window(w.figures, thresholds)) {
            seek += segment_frames;
            continue;
        }
        const WindowSplit split =
            split_window(w.decoded.tokens, tok.timestamp_begin(), time_offset, segment_frames);
        for (const auto& s : split.segments) {
            std::string text = tok.decode(s.tokens);
            if (s.start == s.end || strip_whitespace(text).empty()) continue;
            all_tokens.insert(all_tokens.end(), s.tokens.begin(), s.tokens.end());
            Segment seg;
            seg.text = std::move(text);
            seg.avg_logprob = w.figures.avg_logprob;
            seg.no_speech_prob = w.figures.no_speech_prob;
            seg.compression_ratio = w.figures.compression_ratio;
            seg.temperature = w.temperature;
            seg.start = s.start;
            seg.end = s.end;
            seg.tokens = s.tokens;
            result.segments.push_back(std::move(seg));
        }
        seek += split.seek_advance;
        if (!o.condition_on_previous_text || w.temperature > o.prompt_reset_on_temperature) {
            prompt_reset_since = all_tokens.size();
        }
    }
    return result;
}

TranscriptionResult transcribe_file(std::shared_ptr<const WhisperModel> model,
                                    const std::filesystem::path& wav, const TranscribeOptions& o) {
    if (!model) throw std::runtime_error("transcribe: no model loaded");
    return transcribe(std::move(model), read_audio_16k(wav), o);
}

}  // namespace talmirone::whisper
