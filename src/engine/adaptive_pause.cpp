#include "engine/adaptive_pause.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/text_words.h"

namespace talmirone {

double pause_factor_for_rate(double r) {
    if (r >= 3.5) return 0.8;
    if (r >= 2.8) return 0.9;
    if (r >= 2.0) return 1.0;
    if (r >= 1.5) return 1.15;
    return 1.3;
}

double adapted_pause(double average_rate, const PauseSettings& s) {
    double t = s.base * pause_factor_for_rate(average_rate);
    t = std::min(t, s.max);
    t = std::max(t, s.min);
    return t;
}

bool pause_change_is_significant(double current, double next) {
    if (current <= 0.0) return next != current;
    // A hair of tolerance so that an exact 10 % step (2.0 -> 1.8) is not taken through rounding.
    return std::abs(next - current) > 0.1 * current + 1e-9;
}

PauseUpdate update_speech_rate_history(std::deque<SpeechRateEntry>& history,
                                       std::atomic<double>& pause_timeout, double length_seconds,
                                       std::string_view text, const PauseSettings& s) {
    PauseUpdate out;
    if (!s.enabled) return out;
    const std::size_t words = split_words(text).size();
    if (words == 0 || !(length_seconds > 0.0)) return out;

    history.push_back({length_seconds, static_cast<int>(words), static_cast<double>(words) / length_seconds});
    const std::size_t keep = static_cast<std::size_t>(std::max(1, s.history_size));
    while (history.size() > keep) history.pop_front();

    double sum = 0.0;
    for (const auto& e : history) sum += e.words_per_second;
    out.measured = true;
    out.count = history.size();
    out.average_rate = sum / static_cast<double>(out.count);
    out.old_timeout = pause_timeout.load();
    out.new_timeout = adapted_pause(out.average_rate, s);
    if (pause_change_is_significant(out.old_timeout, out.new_timeout)) {
        pause_timeout.store(out.new_timeout);
        out.changed = true;
    }
    return out;
}

void PauseSchedule::expect(std::uint64_t utterance, double effective_at, double in_effect) {
    if (entries_.empty()) in_effect_ = in_effect;
    entries_.push_back({utterance, effective_at, false, 0.0});
}

void PauseSchedule::decide(std::uint64_t utterance, double pause) {
    for (Entry& e : entries_)
        if (e.utterance == utterance && !e.decided) {
            e.decided = true;
            e.pause = pause;
            return;
        }
}

double PauseSchedule::in_effect(double now, double latest) {
    while (!entries_.empty() && entries_.front().decided && entries_.front().effective_at <= now) {
        in_effect_ = entries_.front().pause;
        entries_.pop_front();
    }
    return entries_.empty() ? latest : in_effect_;
}

double PauseSchedule::fixed_before() const {
    for (const Entry& e : entries_)
        if (!e.decided) return e.effective_at;
    return std::numeric_limits<double>::infinity();
}

}  // namespace talmirone
