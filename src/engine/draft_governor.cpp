#include "engine/draft_governor.h"

#include <algorithm>

namespace talmirone {

DraftPace DraftGovernor::pace(const DraftLoad& load) const {
    DraftPace p;
    if (load.cpus < settings_.min_cpus) {
        p.reason = "zu wenige Prozessorkerne";
        return p;
    }
    if (load.finals_waiting > 0) {
        p.reason = "Transkription im Rückstand";
        return p;
    }
    if (load.finals_running > 0 && load.cpus <= settings_.exclusive_cpus) {
        p.reason = "Transkription läuft";
        return p;
    }
    p.enabled = true;
    p.interval = settings_.interval;
    if (load.finals_running > 0) {
        p.interval *= 2.0;
        p.reason = "Transkription läuft";
    }
    // A draft may take at most half of the time between two: the rest belongs to the final work.
    if (2.0 * load.last_draft_seconds > p.interval) {
        p.interval = 2.0 * load.last_draft_seconds;
        p.reason = "Entwurf langsam";
    }
    p.interval = std::min(p.interval, settings_.max_interval);
    return p;
}

}  // namespace talmirone
