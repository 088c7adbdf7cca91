// The decisions of the temperature fallback and the silence skip, on the figures of one decoded
// window. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <vector>

namespace talmirone::whisper {

struct FallbackThresholds {
    double compression_ratio = 2.4;  // above: the text repeats itself
    double log_prob = -1.0;          // below: the decoder was unsure
    double no_speech = 0.6;          // above, together with a low log probability: silence
};

struct AttemptFigures {
    double avg_logprob = 0.0;
    double compression_ratio = 0.0;
    double no_speech_prob = 0.0;
};

// True when the window must be decoded again at the next temperature. A silent window (no-speech
// probability above its threshold and a low log probability) is accepted as it is.
bool needs_fallback(const AttemptFigures& a, const FallbackThresholds& t);

// When every temperature failed: the attempt with the highest avg_logprob among those whose
// compression ratio is within the threshold, or among all when none is. Index into attempts.
std::size_t best_failed_attempt(const std::vector<AttemptFigures>& attempts, const FallbackThresholds& t);

// True when the accepted window holds no speech and yields no segments.
bool is_silent_window(const AttemptFigures& a, const FallbackThresholds& t);

// avg_logprob of a decoded window: the sum over its tokens and the end of text, per token.
double average_logprob(double cum_logprob, std::size_t generated_tokens);

}  // namespace talmirone::whisper
