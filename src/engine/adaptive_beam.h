// Adaptive beam: narrows the recogniser's beam search while a channel's recent transcriptions are
// confident and widens it when they are not, at most once per adaptation interval.
//
// The state is the channel's own (confidence_history, last_beam_adaptation, current_beam_size). The
// caller holds the channel's adaptive_mutex around update_confidence_history(), so the history, the
// time stamp and the width change as one step. Workers read the width atomic without the lock when
// their transcription starts.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <optional>

namespace talmirone {

struct BeamSettings {
    bool enabled = true;      // enable_adaptive_beam
    int history_size = 10;    // beam_history_size; values below 1 keep one entry
    double interval = 60.0;   // beam_adaptation_interval, seconds
    double threshold = -0.5;  // beam_confidence_threshold
    int min = 1;              // beam_size_min
    int max = 5;              // beam_size_max
};

struct BeamUpdate {
    enum class Kind {
        disabled,   // switched off: nothing recorded
        too_soon,   // within the interval of the last decision
        too_few,    // fewer than three confidences so far
        changed,    // current_beam_size was set to new_size
        unchanged,  // a decision that kept the width
    };
    Kind kind = Kind::disabled;
    int old_size = 0;
    int new_size = 0;
    double average = 0.0;
    std::size_t count = 0;  // confidences in the history
    double elapsed = 0.0;   // too_soon: seconds since the last decision
};

// Confidences needed before the first decision.
inline constexpr std::size_t kMinConfidenceValues = 3;

// The width for an average confidence, from the rows tested top-down, then limited to min..max.
int adapted_beam_size(double average, int current, const BeamSettings& settings);

// Records one confidence (mean avg_logprob of a transcription, -1.0 when the recogniser gave none)
// at `now` (seconds on the engine clock) and decides on the width when the interval allows.
BeamUpdate update_confidence_history(std::deque<double>& history, std::optional<double>& last_adaptation,
                                     std::atomic<int>& current_beam_size, double confidence, double now,
                                     const BeamSettings& settings);

}  // namespace talmirone
