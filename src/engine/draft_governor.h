#pragma once
// DraftGovernor: how often drafts of the words being spoken may be made, so that they never hold up
// the final texts. Drafts are extra work on the same CPUs: they pause while a final utterance waits
// for its worker (the final work is late), stay off on a machine with too few CPUs for both, come
// at longer intervals while a final transcription runs, and never take more than half of the time
// between two drafts. Pure: the caller measures the load and asks.
#include <string>

namespace talmirone {

struct DraftLoad {
    int cpus = 1;                     // CPUs the process may use
    int finals_waiting = 0;           // utterances queued behind the ones being transcribed (both channels)
    int finals_running = 0;           // final transcriptions in work (both channels)
    double last_draft_seconds = 0.0;  // how long the latest draft took (0: none yet)
};

struct DraftPace {
    bool enabled = false;
    double interval = 0.0;  // seconds of audio between two drafts of one utterance
    std::string reason;     // why drafts are off or slowed (for the log); empty at the normal pace
};

struct DraftGovernorSettings {
    double interval = 0.8;      // the normal pace
    double max_interval = 3.0;  // slower than this a draft shows nothing a reader can follow
    int min_cpus = 2;           // below: the final work alone needs the machine
    // At most this many CPUs: a running final transcription stops the drafts altogether.
    int exclusive_cpus = 2;
};

class DraftGovernor {
public:
    explicit DraftGovernor(DraftGovernorSettings settings = {}) : settings_(settings) {}
    DraftPace pace(const DraftLoad& load) const;
    const DraftGovernorSettings& settings() const { return settings_; }

private:
    DraftGovernorSettings settings_;
};

}  // namespace talmirone
