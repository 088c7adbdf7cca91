// Adaptive pause: lengthens the silence that ends an utterance for slow speakers and shortens it
// for fast ones, from the words per second of the channel's recent utterances.
//
// The state is the channel's own (speech rate history, pause_timeout). The channel holds its adaptive
// lock around update_speech_rate_history(), so appending, trimming and averaging the history and
// writing the pause timeout are one step. The capture thread cuts with the pause that PauseSchedule
// says is in effect at each block's audio time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string_view>

namespace talmirone {

// One entry of the speech rate history.
struct SpeechRateEntry {
    double length_seconds = 0.0;
    int word_count = 0;
    double words_per_second = 0.0;
};

struct PauseSettings {
    bool enabled = true;   // enable_adaptive_pause
    int history_size = 5;  // adaptive_pause_history_size; values below 1 keep one entry
    double base = 2.0;     // pause_timeout of the configuration, seconds
    double min = 1.2;      // adaptive_pause_min
    double max = 3.0;      // adaptive_pause_max
};

struct PauseUpdate {
    bool measured = false;  // false: switched off, no words, or a length of 0 or less
    bool changed = false;   // pause_timeout was set to new_timeout
    double old_timeout = 0.0;
    double new_timeout = 0.0;  // the computed timeout (also when it was not taken)
    double average_rate = 0.0;
    std::size_t count = 0;  // history entries the average is based on
};

// The factor for an average speaking rate: 0.8, 0.9, 1.0, 1.15 or 1.3.
double pause_factor_for_rate(double words_per_second);

// base × factor, limited first to `max`, then to `min` (the lower bound wins if they cross).
double adapted_pause(double average_rate, const PauseSettings& settings);

// True when `next` differs from `current` by strictly more than 10 % of `current`. A current
// timeout of 0 or less takes any different value.
bool pause_change_is_significant(double current, double next);

// Records one delivered text (words counted between runs of white space) and adapts the timeout.
// Nothing happens when switched off, without words, or with a length of 0 or less.
PauseUpdate update_speech_rate_history(std::deque<SpeechRateEntry>& history,
                                       std::atomic<double>& pause_timeout, double length_seconds,
                                       std::string_view text, const PauseSettings& settings);

// How long after an utterance was handed over (in audio time) the pause its text decides takes
// effect, at the earliest. Shorter than the shortest adapted pause (adaptive_pause_min, 1.2 s by
// default), so the next utterance, which begins after the hand-over, cannot reach its pause before:
// the cuts are those of a text that came at once. A replay holds its track before that point until
// the text path is through, so the same call is cut at the same points however fast the machine.
inline constexpr double kPauseUpdateDelaySeconds = 1.0;

// When the pause decisions of the texts take effect for the capture thread: an utterance handed over
// at audio time t changes the pause from t + kPauseUpdateDelaySeconds on, once its text path has
// decided (later, at its first block after the decision, when the text comes after that point: the
// capture never waits for a transcription). Decisions take effect in the order of the hand-overs.
// Not thread-safe: the channel guards it with its adaptive lock.
class PauseSchedule {
public:
    // An utterance was handed over (capture thread); `in_effect` is the pause that applies until then.
    void expect(std::uint64_t utterance, double effective_at, double in_effect);
    // Its text path is through and left the pause at `pause` (worker). Unknown utterances are ignored.
    void decide(std::uint64_t utterance, double pause);
    // The pause for a block at audio time `now` (capture thread); `latest` is the last decision, which
    // applies when none is waiting to take effect.
    double in_effect(double now, double latest);
    // Audio time before which no decision still to come takes effect (infinite when none is awaited).
    double fixed_before() const;

private:
    struct Entry {
        std::uint64_t utterance = 0;
        double effective_at = 0.0;
        bool decided = false;
        double pause = 0.0;
    };
    std::deque<Entry> entries_;  // in the order of the hand-overs
    double in_effect_ = 0.0;     // while entries_ is not empty
};

}  // namespace talmirone
