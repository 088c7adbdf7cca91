#include "whisper/decoding/logit_rules.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "whisper/kernels/vec_math.h"

namespace talmirone::whisper {
namespace {

constexpr float kNegInf = -std::numeric_limits<float>::infinity();

void disable(float* logits, int vocabulary_size, int from, int to) {  // [from, to)
    from = std::max(from, 0);
    to = std::min(to, vocabulary_size);
    for (int i = from; i < to; ++i) logits[i] = kNegInf;
}

// One configured token. An id outside the vocabulary is a fault of the configuration, not a token
// to skip (and id + 1 would overflow for the largest int).
void disable_token(float* logits, int vocabulary_size, int id) {
    if (id < 0 || id >= vocabulary_size)
        throw std::out_of_range("suppressed token id " + std::to_string(id) +
                                " is outside the vocabulary of " + std::to_string(vocabulary_size) +
                                " tokens");
    logits[id] = kNegInf;
}

float max_of(const float* v, int from, int to) {
    float m = kNegInf;
    for (int i = from; i < to; ++i) m = std::max(m, v[i]);
    return m;
}

// log(sum(exp(v[from..to)))) as the reference runtime's timestamp rule computes it: one by one
// in float with the C library's expf and logf, shifted by the maximum; minus infinity for an empty
// or all-disabled range.
float log_sum_exp(const float* v, int from, int to) {
    const float m = max_of(v, from, to);
    if (m == kNegInf) return kNegInf;
    float sum = 0.f;
    for (int i = from; i < to; ++i) sum += std::exp(v[i] - m);
    return std::log(sum) + m;
}

}  // namespace

// Sum of exp(x[i] - m) over a row as the reference runtime's AVX2 log-softmax kernel adds it: the
// vector exp in 8 lanes over whole blocks of 8, the lanes folded pairwise, then the remainder one
// by one with the C library's expf (all of it that way for 8 values or fewer).
TALMIRONE_EXACT_CLONES float sum_exp_shifted(const float* x, int n, float m) {
    constexpr int kLanes = 8;
    float sum = 0.f;
    int i = 0;
    if (n > kLanes) {
        float lanes[kLanes] = {};
        for (; i + kLanes <= n; i += kLanes)
            for (int k = 0; k < kLanes; ++k) lanes[k] += vec::exp(x[i + k] - m);
        for (int w = kLanes / 2; w >= 1; w /= 2)
            for (int k = 0; k < w; ++k) lanes[k] = lanes[k + w] + lanes[k];
        sum = lanes[0];
    }
    for (; i < n; ++i) sum += std::exp(x[i] - m);
    return sum;
}

// x - max - log(sum exp(x - max)), the shift formed first and added to every value.
void log_softmax(float* row, int n) {
    const float m = max_of(row, 0, n);
    if (m == kNegInf) return;
    const float shift = -m - std::log(sum_exp_shifted(row, n, m));
    for (int i = 0; i < n; ++i) row[i] += shift;
}

void LogitRules::apply(const std::vector<int>& generated, float* logits, int v) const {
    const auto step = generated.size();
    for (int id : c_.suppress) disable_token(logits, v, id);
    if (step == 0) {
        for (int id : c_.suppress_begin) disable_token(logits, v, id);
    }
    if (!c_.timestamps) return;

    const int tb = c_.timestamp_begin;
    const int te = c_.timestamp_end;
    disable(logits, v, c_.no_timestamps, c_.no_timestamps + 1);
    if (step == 0) {
        // The first token is a timestamp, and not a late one.
        disable(logits, v, 0, tb);
        if (c_.max_initial_timestamp_index >= 0)
            disable(logits, v, tb + c_.max_initial_timestamp_index + 1, te + 1);
        return;
    }

    const int last = generated[step - 1];
    const int penultimate = step >= 2 ? generated[step - 2] : last;
    const bool last_ts = last >= tb;
    const bool penultimate_ts = penultimate >= tb;
    if (last_ts) {
        if (penultimate_ts) {
            disable(logits, v, tb, te + 1);  // a pair is closed: text or end of text must follow
        } else {
            disable(logits, v, 0, c_.eot);  // an opened segment is closed by a second timestamp or ends
        }
    }
    // Timestamps never go back; after text the next one must move forward so no segment is empty.
    for (auto it = generated.rbegin(); it != generated.rend(); ++it) {
        if (*it >= tb) {
            const int limit = (last_ts && !penultimate_ts) ? *it : *it + 1;
            disable(logits, v, tb, limit);
            break;
        }
    }
    // When the timestamps together are likelier than any single other token, a timestamp comes next.
    const float timestamps_mass = log_sum_exp(logits, tb, te + 1);
    const float best_other = max_of(logits, 0, tb);
    if (timestamps_mass != kNegInf && timestamps_mass > best_other) disable(logits, v, 0, tb);
}

}  // namespace talmirone::whisper
