#include "engine/adaptive_beam.h"

#include <algorithm>

namespace talmirone {

int adapted_beam_size(double average, int current, const BeamSettings& s) {
    int next = current;
    if (average >= -0.3) {
        next = s.min;
    } else if (average >= s.threshold) {
        next = std::max(current - 1, s.min);
    } else if (average < -0.8) {
        next = std::min(current + 1, s.max);
    }
    // Same order as the pause bounds: upper first, then lower.
    next = std::min(next, s.max);
    next = std::max(next, s.min);
    return next;
}

BeamUpdate update_confidence_history(std::deque<double>& history, std::optional<double>& last_adaptation,
                                     std::atomic<int>& current_beam_size, double confidence, double now,
                                     const BeamSettings& s) {
    BeamUpdate out;
    if (!s.enabled) return out;

    history.push_back(confidence);
    const std::size_t keep = static_cast<std::size_t>(std::max(1, s.history_size));
    while (history.size() > keep) history.pop_front();
    out.count = history.size();
    out.old_size = current_beam_size.load();
    out.new_size = out.old_size;

    if (last_adaptation && now - *last_adaptation < s.interval) {
        out.kind = BeamUpdate::Kind::too_soon;
        out.elapsed = now - *last_adaptation;
        return out;
    }
    if (history.size() < kMinConfidenceValues) {
        out.kind = BeamUpdate::Kind::too_few;
        return out;
    }

    double sum = 0.0;
    for (double c : history) sum += c;
    out.average = sum / static_cast<double>(history.size());
    out.new_size = adapted_beam_size(out.average, out.old_size, s);
    last_adaptation = now;
    if (out.new_size != out.old_size) {
        current_beam_size.store(out.new_size);
        out.kind = BeamUpdate::Kind::changed;
    } else {
        out.kind = BeamUpdate::Kind::unchanged;
    }
    return out;
}

}  // namespace talmirone
