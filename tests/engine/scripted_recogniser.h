#pragma once
// A recogniser that answers from a script, for calls replayed in audio time: each utterance whose
// speech began within a line's span gets that line's text and evidence (the first line that fits),
// every other utterance no words. Every request is kept (channel, spoken time, speculative or not,
// answered or not), and a channel's recognitions can be held until released, so a test can put the
// two channels' work into the order it wants to try.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/recogniser.h"

namespace talmirone::test {

class ScriptedRecogniser final : public Recogniser {
public:
    struct Line {
        std::string channel;
        double from = 0.0;  // the utterance's speech began at or after this audio time ...
        double to = std::numeric_limits<double>::infinity();  // ... and before this one
        std::string text;
        // Only an utterance (or snapshot) whose speech ended at or after this time fits.
        double ended_from = -std::numeric_limits<double>::infinity();
        double avg_logprob = -0.3;
        double no_speech_prob = 0.05;
    };
    struct Request {
        std::string channel;
        SpokenTime spoken;
        bool speculative = false;
        int beam_size = 0;
        std::string answer;
        bool answered = false;
    };

    explicit ScriptedRecogniser(std::vector<Line> lines) : lines_(std::move(lines)) {}

    whisper::TranscriptionResult recognise(const RecognitionRequest& request) override;

    // Each recognition takes as long as `delay` says (called once per request, in the order they
    // come), as a machine of that speed would; none by default.
    void take(std::function<std::chrono::milliseconds()> delay);
    // Recognitions of `channel` wait from now on until release(channel).
    void hold(const std::string& channel);
    void release(const std::string& channel);

    std::vector<Request> requests() const;
    // Waits until a request that `fits` has been answered (false after `limit`).
    bool wait_until_answered(const std::function<bool(const Request&)>& fits,
                             std::chrono::seconds limit = std::chrono::seconds(60)) const;
    // Whether a request that `fits` has come (answered or still held).
    bool asked(const std::function<bool(const Request&)>& fits) const;

private:
    const std::vector<Line> lines_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::set<std::string> held_;
    std::function<std::chrono::milliseconds()> delay_;
    std::vector<Request> requests_;
};

// The events of a service (its utterance_hook), kept in the order they came.
class EventLog {
public:
    UtteranceHook hook();
    std::vector<UtteranceEvent> all() const;
    std::vector<UtteranceEvent> of(const std::string& channel, UtteranceEvent::Kind kind) const;
    // Waits until an event that `fits` came (false after `limit`).
    bool wait_for(const std::function<bool(const UtteranceEvent&)>& fits,
                  std::chrono::seconds limit = std::chrono::seconds(60)) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<UtteranceEvent> events_;
};

}  // namespace talmirone::test
