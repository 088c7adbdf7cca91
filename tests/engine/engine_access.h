#pragma once
// The tests' way into the engine's private steps: the capture thread's block step and the recording
// state of AudioChannel, and the transcription steps of AudioServiceDual. Each class names its access
// class as a friend; nothing else reaches these members.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/audio_channel.h"
#include "engine/audio_service_dual.h"

namespace talmirone {

class AudioChannelTestAccess {
public:
    explicit AudioChannelTestAccess(AudioChannel& channel) : c_(channel) {}

    // One block through the capture thread's step (speech test, pass-through, state machine), on the
    // calling thread.
    void block(std::span<const float> samples) {
        std::lock_guard lock(c_.recording_mutex_);
        c_._handle_block(std::vector<float>(samples.begin(), samples.end()), true);
    }
    void process(std::vector<std::vector<float>> blocks,
                 std::optional<double> voiced_seconds = std::nullopt) {
        c_._process_utterance(std::move(blocks), voiced_seconds);
    }

    bool is_recording() const { return c_.segmenter_.recording(); }
    // The same from another thread than the capture thread's.
    bool recording_now() const {
        std::lock_guard lock(c_.recording_mutex_);
        return c_.segmenter_.recording();
    }
    bool utterance_handed_over() const { return c_.segmenter_.handed_over(); }
    std::optional<double> last_speech_time() const { return c_.segmenter_.last_speech_time(); }
    std::size_t buffered_blocks() const { return c_.segmenter_.buffered_blocks(); }
    std::size_t pre_roll_blocks() const { return c_.segmenter_.pre_roll_blocks(); }
    std::size_t inbox_blocks() const {
        std::lock_guard lock(c_.inbox_mutex_);
        return c_.inbox_.size();
    }
    // Forgets the adaptive histories and the last beam decision.
    void reset_adaptive() {
        std::lock_guard lock(c_.adaptive_mutex_);
        c_.speech_rate_history.clear();
        c_.confidence_history.clear();
        c_.last_beam_adaptation.reset();
    }

private:
    AudioChannel& c_;
};

class AudioServiceDualTestAccess {
public:
    explicit AudioServiceDualTestAccess(AudioServiceDual& service) : s_(service) {}

    void _transcribe(const std::string& wav_path, const std::string& channel, double duration_seconds,
                     std::optional<double> voiced_seconds = std::nullopt) {
        s_._transcribe(wav_path, channel, duration_seconds, voiced_seconds);
    }
    void _deliver_result(const std::string& channel, const whisper::TranscriptionResult& result,
                         double duration_seconds, double transcription_seconds,
                         std::optional<double> voiced_seconds = std::nullopt) {
        s_._deliver_result(channel, result, duration_seconds, transcription_seconds, voiced_seconds);
    }
    void _on_transcription(const std::string& channel, const std::string& text) {
        s_._on_transcription(channel, text);
    }

private:
    AudioServiceDual& s_;
};

}  // namespace talmirone
