#include "whisper/decoding/fallback.h"

namespace talmirone::whisper {

bool needs_fallback(const AttemptFigures& a, const FallbackThresholds& t) {
    bool fallback = a.compression_ratio > t.compression_ratio || a.avg_logprob < t.log_prob;
    if (a.no_speech_prob > t.no_speech && a.avg_logprob < t.log_prob) fallback = false;
    return fallback;
}

std::size_t best_failed_attempt(const std::vector<AttemptFigures>& attempts, const FallbackThresholds& t) {
    bool any_within = false;
    for (const auto& a : attempts) any_within = any_within || a.compression_ratio <= t.compression_ratio;
    std::size_t best = attempts.size();
    for (std::size_t i = 0; i < attempts.size(); ++i) {
        if (any_within && attempts[i].compression_ratio > t.compression_ratio) continue;
        if (best == attempts.size() || attempts[i].avg_logprob > attempts[best].avg_logprob) best = i;
    }
    return best == attempts.size() ? 0 : best;
}

bool is_silent_window(const AttemptFigures& a, const FallbackThresholds& t) {
    return a.no_speech_prob > t.no_speech && !(a.avg_logprob > t.log_prob);
}

double average_logprob(double cum_logprob, std::size_t generated_tokens) {
    return cum_logprob / static_cast<double>(generated_tokens + 1);
}

}  // namespace talmirone::whisper
