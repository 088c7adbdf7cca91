// Echo filter: when the caller's voice comes out of a loudspeaker, the microphone hears it and the
// user channel transcribes the caller's words again (and the other way round). A new text that
// begins with at least three of the same words as a text that the other channel delivered, spoken
// within the time window of it, loses that beginning, or is dropped when nothing else is left.
//
// Time is audio time: each text carries when its speech began and ended, and two texts are as far
// apart as the silence between their spoken times (none when they overlap, as an echo overlaps its
// source). When each transcription finishes plays no part, so a text that waited in a backlog is
// judged as it was spoken.
//
// EchoFilter owns the history of delivered texts (both channels, oldest first). Every access to it
// is serialised on one mutex, so utterance workers of both channels may call it at the same time.
// It does no logging: it returns what it did and the caller writes the log lines.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/utterance_event.h"

namespace talmirone {

// An entry stays in the history this long after its speech ended beyond the time window: a text
// spoken before it may still be delivered after it (it waited for the other channel, or in a backlog)
// and must find it then.
inline constexpr double kEchoHistoryKeepSeconds = 60.0;

struct HistoryEntry {
    SpokenTime spoken;  // when the delivered text was spoken (audio time)
    std::string channel;
    std::string text;
};

// Seconds of silence between two spoken times; 0 when they overlap.
double spoken_gap(const SpokenTime& a, const SpokenTime& b);

struct EchoSettings {
    bool enabled = true;  // enable_echo_filter
    double time_window =
        5.0;  // echo_time_window, seconds of silence between the two; exactly this still counts
};

struct EchoResult {
    enum class Kind {
        disabled,  // filter off: text unchanged, history not looked at
        no_echo,   // text unchanged
        partial,   // the repeated beginning was cut off: `text` is the rest
        complete,  // the whole text is an echo: nothing to deliver
    };
    Kind kind = Kind::disabled;
    std::string text;              // what to deliver (empty for `complete`)
    std::string removed;           // `partial`: the dropped words as received, joined by spaces
    std::string other_channel;     // the channel whose texts were compared
    std::string earlier;           // `partial`/`complete`: the history text that matched
    double age = 0.0;              // seconds between that text's speech and this one's (spoken_gap)
    std::size_t pruned = 0;        // entries dropped from the history as too old
    std::size_t history_size = 0;  // entries left after pruning (both channels)

    bool delivers() const { return kind != Kind::complete; }
};

// The channel whose texts a new text of `channel` is compared with: "user" for "caller", "caller"
// for every other name.
std::string other_channel_of(std::string_view channel);

// Number of leading words equal in both lists (exact comparison).
std::size_t common_prefix_length(const std::vector<std::string>& a, const std::vector<std::string>& b);

class EchoFilter {
public:
    // Prunes the history (entries whose speech ended more than the window and kEchoHistoryKeepSeconds
    // before this text's began), then compares `text` with the other channel's entries spoken within
    // the window of it, oldest first; the first entry that shares at least three distinct words and a
    // common beginning of at least three words decides.
    EchoResult filter(std::string_view channel, std::string_view text, const SpokenTime& spoken,
                      const EchoSettings& settings);

    // filter() and, when something is left to deliver, the append of (spoken, channel, result text),
    // as one step, so two workers that deliver at the same moment still see each other in order.
    EchoResult filter_and_record(std::string_view channel, std::string_view text, const SpokenTime& spoken,
                                 const EchoSettings& settings);

    // Appends one delivered text. Old entries are dropped here too, so the history stays small while
    // the filter is switched off.
    void record(const SpokenTime& spoken, std::string_view channel, std::string_view text,
                double time_window);

    std::vector<HistoryEntry> entries() const;

private:
    EchoResult filter_locked(std::string_view channel, std::string_view text, const SpokenTime& spoken,
                             const EchoSettings& settings);
    std::size_t prune_locked(const SpokenTime& spoken, double time_window);

    mutable std::mutex mutex_;
    std::deque<HistoryEntry> history_;
};

}  // namespace talmirone
