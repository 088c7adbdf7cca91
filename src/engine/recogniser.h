#pragma once
// The recogniser behind the service's text path: what turns one utterance's audio into a recognition
// result (segments with their text and evidence). The service's own is Whisper on the model in
// service; a replay test puts a scripted one in its place, so everything after recognition (the gate,
// the adaptive updates, the echo filter, the order of delivery) runs as in a call.
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "engine/utterance_event.h"
#include "whisper/transcribe.h"

namespace talmirone {

namespace whisper {
class WhisperModel;
}

struct RecognitionRequest {
    std::string channel;
    SpokenTime spoken;
    std::filesystem::path wav;       // the utterance as a temporary WAV file (16-bit, the channel's rate)
    std::span<const float> samples;  // the same samples in memory
    int sample_rate = 16000;
    whisper::TranscribeOptions options;
    // Started at a short silence, before the pause has ended the utterance: its result is used only
    // if no speech comes back before the pause ends.
    bool speculative = false;
};

class Recogniser {
public:
    virtual ~Recogniser() = default;
    // Called on the channels' utterance workers, both at once; throws on failure.
    virtual whisper::TranscriptionResult recognise(const RecognitionRequest& request) = 0;
};

// Whisper on the model that `model` returns for the request's channel at the start of each recognition
// (null: throws).
using ModelSource = std::function<std::shared_ptr<const whisper::WhisperModel>(const std::string& channel)>;
std::shared_ptr<Recogniser> whisper_recogniser(ModelSource model);

}  // namespace talmirone
