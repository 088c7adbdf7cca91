// Decoding of one 30-second window from its prompt, and language detection, over a LogitsSource:
// the prompt pass, the no-speech probability, the suppression rules and the search chosen by the
// temperature. One call per source; any number of calls at once on different sources.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "whisper/decoding/fallback.h"
#include "whisper/decoding/logits_source.h"
#include "whisper/tokenizer.h"

namespace talmirone::whisper {

struct WindowDecodeOptions {
    int beam_size = 5;  // temperature 0: beam search (1 = greedy)
    int best_of = 5;    // temperature > 0: independent samples, the best one kept
    double patience = 1.0;
    double length_penalty = 1.0;
    float temperature = 0.0f;
    int max_length = 448;    // decoder positions; generation stops at half of it
    int max_new_tokens = 0;  // 0 = no extra limit
    bool suppress_blank = true;
    int max_initial_timestamp_index = 50;
    std::uint64_t seed = 0;
};

struct WindowDecodeResult {
    std::vector<int> tokens;   // generated tokens without the end of text
    double cum_logprob = 0.0;  // includes the end of text
    double no_speech_prob = 0.0;
};

// Token ids suppressed at every step and at the first step, as the model's configuration gives.
struct SuppressedTokens {
    std::vector<int> always;
    std::vector<int> at_begin;
};

// prompt: [<|startofprev|> previous...] <|startoftranscript|> [<|lang|> <|task|>] [<|notimestamps|>].
// Everything before the last prompt token is fed in one pass; the last one starts the search.
WindowDecodeResult decode_window(LogitsSource& source, const Tokenizer& tokenizer,
                                 const SuppressedTokens& suppressed, const std::vector<int>& prompt,
                                 const WindowDecodeOptions& options);

struct FallbackOutcome {
    WindowDecodeResult decoded;
    AttemptFigures figures;
    float temperature = 0.0f;  // of the accepted attempt; the last one when all failed
    int attempts = 0;
};

// Decodes the window at each temperature in turn (options.temperature is ignored) until an attempt
// passes the compression and log-probability tests; each attempt gets a fresh source from
// new_source. When all fail, the best failed attempt is returned with the last temperature.
// Attempt i samples with seed options.seed + i.
FallbackOutcome decode_with_fallback(const std::function<std::unique_ptr<LogitsSource>()>& new_source,
                                     const Tokenizer& tokenizer, const SuppressedTokens& suppressed,
                                     const std::vector<int>& prompt, const WindowDecodeOptions& options,
                                     const std::vector<float>& temperatures,
                                     const FallbackThresholds& thresholds);

// Language probabilities after <|startoftranscript|> alone, softmax over lang_ids only, most likely
// first: (language token id, probability).
std::vector<std::pair<int, double>> detect_language(LogitsSource& source, const Tokenizer& tokenizer,
                                                    const std::vector<int>& lang_ids);

}  // namespace talmirone::whisper
