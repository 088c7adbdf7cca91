// Searches over a LogitsSource whose prompt has been fed: beam search (temperature 0) and
// independent samples (greedy at temperature 0, drawn from the tempered distribution above it).
// Each call owns its beams; one thread per call.
#pragma once

#include <cstdint>
#include <vector>

#include "whisper/decoding/logit_rules.h"
#include "whisper/decoding/logits_source.h"

namespace talmirone::whisper {

struct Hypothesis {
    std::vector<int> tokens;   // generated tokens without the final end of text
    double cum_logprob = 0.0;  // sum of the log probabilities of the tokens and of the end of text
    double score = 0.0;        // cum_logprob / len^length_penalty, the ranking key
};

struct SearchOptions {
    int beam_size = 5;
    double patience = 1.0;
    double length_penalty = 1.0;
    int max_steps = 224;       // generated tokens at most, end of text included
    float temperature = 0.0f;  // sampling only
    int num_hypotheses = 1;    // sampling only: independent samples
    std::uint64_t seed = 0;    // sampling only
};

// The raw logits of the first step are copied to first_logits when it is not null (they give the
// no-speech probability when the prompt pass did not reach the start-of-transcript position).
// Hypotheses come sorted by score, best first.
std::vector<Hypothesis> beam_search(LogitsSource& source, int start_token, int eot, const LogitRules& rules,
                                    const SearchOptions& options, std::vector<float>* first_logits = nullptr);

std::vector<Hypothesis> sample(LogitsSource& source, int start_token, int eot, const LogitRules& rules,
                               const SearchOptions& options, std::vector<float>* first_logits = nullptr);

}  // namespace talmirone::whisper
