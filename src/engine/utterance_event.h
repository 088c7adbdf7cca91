#pragma once
// What happens to each utterance of a channel, as typed events for the window and for tests: its
// speech began, a draft of its words so far, the final text delivered, or no text delivered and why.
// Every event carries the utterance's spoken time in audio time, so a receiver can place a text by
// when it was said, not by when its transcription finished.
#include <cstdint>
#include <functional>
#include <string>

namespace talmirone {

// When an utterance was spoken, on its channel's clock (seconds): the first and the last block the
// voice-activity model took for speech. `utterance` is the channel's number for it (a piece of long
// speech has a number of its own).
struct SpokenTime {
    std::uint64_t utterance = 0;
    double started = 0.0;
    double ended = 0.0;
};

// Why an utterance that was handed over delivered no text.
enum class DropReason {
    too_short,  // shorter than the channel's minimum, never transcribed
    too_quiet,  // below the channel's minimum level, never transcribed
    no_speech,  // the recogniser found no words
    invented,   // the hallucination gate took the text for an invention of the recogniser
    echo,       // the whole text repeats what the other channel said
    failed,     // the transcription failed (logged as an error)
};
const char* drop_reason_name(DropReason reason);

struct UtteranceEvent {
    enum class Kind {
        began,       // speech began (spoken.started is known, spoken.ended not yet)
        draft,       // the words so far of an utterance still being spoken (provisional); spoken.ended
                     // is the last speech block it heard
        final_text,  // the text delivered for the utterance (after the echo filter)
        no_text,     // the utterance delivers nothing: `reason`
    };
    Kind kind = Kind::began;
    std::string channel;  // "caller" / "user"
    SpokenTime spoken;
    std::string text;  // draft, final_text; no_text: the dropped text (empty when none)
    DropReason reason = DropReason::no_speech;  // no_text
    std::string detail;                         // no_text: the gate's reason, the error
    double voiced_seconds = 0.0;  // final_text, no_text: seconds the voice-activity model took for speech
    bool trace = false;           // no_text: the side shows that something was said
    double heard_until = 0.0;     // draft: audio time of the last block the draft heard
    // draft: the text of the final transcription started early, in the silence after the speech
    // (spoken.ended: the last speech block before that silence). It is the final text of the speech so
    // far: it becomes the delivered text when the pause ends the utterance, unless speech comes back
    // first; then drafts that heard more speech (a later spoken.ended) take its place.
    bool early_final = false;
};

// Called on the thread where the event happens (capture thread, a worker); must not block long.
using UtteranceHook = std::function<void(const UtteranceEvent&)>;

}  // namespace talmirone
