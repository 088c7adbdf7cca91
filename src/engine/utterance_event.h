#pragma once
// UtteranceEvent: what the service tells the window about one utterance of a channel, so that the
// window can give it one bubble from the start of speech, place the bubble by when the speech began,
// show drafts of its words in it while it is spoken, and settle it with the final text (or take it
// away when the utterance gives none). Audio times are the channel clock's seconds.
#include <cstdint>
#include <functional>
#include <string>

namespace talmirone {

// When an utterance was spoken: the channel's utterance id (unique per channel and service) and the
// audio times of its first speech block and of the block that ended it.
struct SpokenTime {
    std::uint64_t utterance = 0;  // 0: not known (a text that came without its utterance)
    double started = 0.0;
    double ended = 0.0;
};

struct UtteranceEvent {
    enum class Kind {
        began,       // speech started (capture thread)
        draft,       // a provisional text of the words so far (draft worker)
        final_text,  // the delivered text, after every filter (utterance worker)
        no_text,     // the utterance was handed over and delivered nothing (utterance worker)
    };
    Kind kind = Kind::began;
    std::string channel;  // "caller" or "user"
    SpokenTime spoken;
    std::string text;  // draft and final_text
    // draft: the audio time of the last block the draft heard (how far behind the speech it is).
    double heard_until = 0.0;
};

// Called on the thread named with each kind; must return quickly (post to the GUI thread).
using UtteranceHook = std::function<void(const UtteranceEvent& event)>;

}  // namespace talmirone
