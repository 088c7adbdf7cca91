// Token suppression before each decoding step: the configured suppressed tokens, the blank
// suppression of the first step, and the timestamp rules that keep timestamps paired, increasing
// and first. Immutable; any thread.
#pragma once

#include <vector>

namespace talmirone::whisper {

struct LogitRulesConfig {
    std::vector<int> suppress;        // disabled at every step
    std::vector<int> suppress_begin;  // disabled at the first step only (blank and end of text)
    bool timestamps = true;
    int eot = 0;
    int no_timestamps = 0;
    int timestamp_begin = 0;
    int timestamp_end = 0;                 // last id of the vocabulary
    int max_initial_timestamp_index = 50;  // < 0: no limit on the first timestamp
};

class LogitRules {
public:
    explicit LogitRules(LogitRulesConfig config) : c_(std::move(config)) {}

    // Sets the logits of tokens that may not follow `generated` (the tokens sampled so far for this
    // sequence; its size is the step index) to minus infinity. Throws std::out_of_range when a
    // suppressed id lies outside [0, vocabulary_size).
    void apply(const std::vector<int>& generated, float* logits, int vocabulary_size) const;

private:
    LogitRulesConfig c_;
};

// Natural-log softmax of one row, in place. Rows whose entries are all minus infinity stay so.
void log_softmax(float* row, int n);

}  // namespace talmirone::whisper
