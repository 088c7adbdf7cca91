// Adaptive pause: lengthens the silence that ends an utterance for slow speakers and shortens it
// for fast ones, from the words per second of the channel's recent utterances.
//
// The state is the channel's own (speech rate history, pause_timeout). The channel holds its adaptive
// lock around update_speech_rate_history(), so appending, trimming and averaging the history and
// writing the pause timeout are one step. The capture thread reads the timeout atomic without the
// lock.
#pragma once

#include <atomic>
#include <cstddef>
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

}  // namespace talmirone
