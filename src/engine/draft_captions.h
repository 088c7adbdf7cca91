#pragma once
// DraftCaptions: provisional texts of the utterances while they are being spoken. The channels'
// capture threads say when an utterance opens and is handed over and, when asked whether a draft is
// due, give a copy of the blocks recorded so far; one worker thread of its own recognises the newest
// copy of each channel (the caller's first) and reports the text as a draft of that utterance. A copy
// that waits is replaced by a newer one, so drafts never pile up; how often they are due is the
// DraftGovernor's answer for the current load. A draft is reported only while its utterance is still
// open: once the final work has it, no draft of it comes any more.
//
// Drafts only show: nothing here saves, logs or remembers their words.
//
// Threads: opened, closed, wants_draft and offer on the capture threads (any number); set_enabled on
// any thread; the recogniser and the hook run on the worker. The destructor waits for the worker.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/draft_governor.h"
#include "engine/segmenter.h"
#include "engine/utterance_event.h"

namespace talmirone {

// Recognises the samples (mono, the channel's rate) of a recording so far; `voiced_seconds` of it were
// taken for speech. Gives the text that passes the gate, or nothing. Throws on a failed recognition.
using DraftRecogniser =
    std::function<std::optional<std::string>(const std::vector<float>& samples, double voiced_seconds)>;

class DraftCaptions {
public:
    DraftCaptions(DraftRecogniser recognise, std::function<DraftLoad()> load, UtteranceHook hook,
                  DraftGovernorSettings governor = {});
    ~DraftCaptions();
    DraftCaptions(const DraftCaptions&) = delete;
    DraftCaptions& operator=(const DraftCaptions&) = delete;

    // Drafts for one channel's utterances on or off (default: off).
    void set_enabled(const std::string& channel, bool enabled);
    bool enabled(const std::string& channel) const;

    void opened(const std::string& channel, std::uint64_t id, double started);
    void closed(const std::string& channel, std::uint64_t id);
    // Whether a draft of the open utterance `id` is due at audio time `now`; a yes counts as taken.
    bool wants_draft(const std::string& channel, std::uint64_t id, double now);
    // The recording so far, heard up to audio time `now`.
    void offer(const std::string& channel, RecordingSnapshot snapshot, double now);

    // Drafts reported since construction (benchmarks).
    long drafts_reported() const;
    // No copy waits and none is being recognised (a replay waits for this to pace itself).
    bool idle() const;

private:
    struct Side {
        bool enabled = false;
        std::uint64_t open = 0;  // the open utterance, 0: none
        double started = 0.0;
        double last_offer = 0.0;
        std::optional<RecordingSnapshot> waiting;
        double waiting_heard_until = 0.0;
    };
    void _loop();
    // The next copy to recognise, the caller's first; under mutex_.
    std::optional<std::string> _next_side() const;

    DraftRecogniser recognise_;
    std::function<DraftLoad()> load_;
    UtteranceHook hook_;
    DraftGovernor governor_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, Side> sides_;
    double last_draft_seconds_ = 0.0;
    std::string pace_reason_;  // the governor's last reason, logged when it changes
    long reported_ = 0;
    bool recognising_ = false;
    bool closing_ = false;
    std::thread worker_;
};

}  // namespace talmirone
