#include "engine/recogniser.h"

#include "engine/errors.h"

namespace talmirone {

namespace {

class WhisperRecogniser final : public Recogniser {
public:
    explicit WhisperRecogniser(ModelSource model) : model_(std::move(model)) {}

    whisper::TranscriptionResult recognise(const RecognitionRequest& request) override {
        // The transcription holds its own reference: a model switch never pulls the weights from under it.
        auto model = model_(request.channel);
        if (!model) throw ServiceError("Kein Whisper-Modell geladen");
        return whisper::transcribe_file(std::move(model), request.wav, request.options);
    }

private:
    ModelSource model_;
};

}  // namespace

std::shared_ptr<Recogniser> whisper_recogniser(ModelSource model) {
    return std::make_shared<WhisperRecogniser>(std::move(model));
}

const char* drop_reason_name(DropReason reason) {
    switch (reason) {
        case DropReason::too_short:
            return "too_short";
        case DropReason::too_quiet:
            return "too_quiet";
        case DropReason::no_speech:
            return "no_speech";
        case DropReason::invented:
            return "invented";
        case DropReason::echo:
            return "echo";
        case DropReason::failed:
            return "failed";
    }
    return "unknown";
}

}  // namespace talmirone
