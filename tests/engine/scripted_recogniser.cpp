#include "scripted_recogniser.h"

#include <memory>
#include <thread>

namespace talmirone::test {

whisper::TranscriptionResult ScriptedRecogniser::recognise(const RecognitionRequest& request) {
    std::unique_lock lock(mutex_);
    const std::size_t index = requests_.size();
    requests_.push_back(
        {request.channel, request.spoken, request.speculative, request.options.beam_size, {}, false});
    changed_.notify_all();
    changed_.wait(lock, [&] { return held_.count(request.channel) == 0; });
    if (delay_) {
        const auto time = delay_();
        lock.unlock();
        std::this_thread::sleep_for(time);
        lock.lock();
    }

    whisper::TranscriptionResult result;
    result.language = "de";
    for (const Line& line : lines_) {
        if (line.channel != request.channel || request.spoken.started < line.from ||
            request.spoken.started >= line.to || request.spoken.ended < line.ended_from)
            continue;
        whisper::Segment segment;
        segment.text = " " + line.text;
        segment.avg_logprob = line.avg_logprob;
        segment.no_speech_prob = line.no_speech_prob;
        segment.compression_ratio = 1.2;
        result.segments.push_back(segment);
        requests_[index].answer = line.text;
        break;
    }
    requests_[index].answered = true;
    changed_.notify_all();
    return result;
}

void ScriptedRecogniser::take(std::function<std::chrono::milliseconds()> delay) {
    std::lock_guard lock(mutex_);
    delay_ = std::move(delay);
}

void ScriptedRecogniser::hold(const std::string& channel) {
    std::lock_guard lock(mutex_);
    held_.insert(channel);
}

void ScriptedRecogniser::release(const std::string& channel) {
    {
        std::lock_guard lock(mutex_);
        held_.erase(channel);
    }
    changed_.notify_all();
}

std::vector<ScriptedRecogniser::Request> ScriptedRecogniser::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool ScriptedRecogniser::wait_until_answered(const std::function<bool(const Request&)>& fits,
                                             std::chrono::seconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
        for (const Request& r : requests_)
            if (r.answered && fits(r)) return true;
        return false;
    });
}

bool ScriptedRecogniser::asked(const std::function<bool(const Request&)>& fits) const {
    std::lock_guard lock(mutex_);
    for (const Request& r : requests_)
        if (fits(r)) return true;
    return false;
}

UtteranceHook EventLog::hook() {
    return [this](const UtteranceEvent& e) {
        {
            std::lock_guard lock(mutex_);
            events_.push_back(e);
        }
        changed_.notify_all();
    };
}

std::vector<UtteranceEvent> EventLog::all() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<UtteranceEvent> EventLog::of(const std::string& channel, UtteranceEvent::Kind kind) const {
    std::vector<UtteranceEvent> out;
    for (const auto& e : all())
        if (e.channel == channel && e.kind == kind) out.push_back(e);
    return out;
}

bool EventLog::wait_for(const std::function<bool(const UtteranceEvent&)>& fits,
                        std::chrono::seconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
        for (const auto& e : events_)
            if (fits(e)) return true;
        return false;
    });
}

}  // namespace talmirone::test
