#pragma once
// LiveBubbles: the running call's bubbles in speaking order. Every utterance gets one bubble, placed
// by when its speech began (a text that arrives late goes above the bubbles of later speech); the
// bubble appears when the speech begins (with "…" until a draft comes) on the sides that show drafts,
// shows each draft lighter in place, and is settled by the final text in the same bubble, so the
// chat neither jumps nor gets a second bubble. Its record joins the conversation at the same place.
// The early final text (the chosen model's text, computed in the short silence after the speech)
// shows in the settled look as soon as it comes, but becomes a record only with the final text; if
// the speaker goes on, the next draft (which heard more) takes its place in the same bubble.
// An utterance that gives no text takes its bubble away again, unless the engine says something was
// said there (the event's trace): then the bubble keeps a provisional "… (nicht verstanden)", which is
// no record. Final texts of sides without drafts
// (or without an utterance id) get their bubble when they arrive, still placed by spoken time.
//
// The live bubbles are the last rows of the chat and their records the last records of the
// conversation: rows and records of before (an earlier call kept on screen) stay above them.
//
// Threads: GUI thread only.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/window/chat_view.h"
#include "app/window/conversation.h"
#include "engine/speech_trace.h"
#include "engine/utterance_event.h"

namespace talmirone {

class LiveBubbles {
public:
    // `look` gives the bubble look and row spacing of the moment; `shows_drafts` whether a side's
    // bubbles open at the start of speech.
    struct Style {
        BubbleLook look;
        int row_spacing = 8;
    };
    LiveBubbles(ChatView& view, Conversation& conversation, std::function<Style()> style,
                std::function<bool(const std::string& channel)> shows_drafts);

    // One event of the service; true when it changed what the chat shows.
    bool show(const UtteranceEvent& event);
    // Forgets the bubbles (after the chat was emptied).
    void reset() { entries_.clear(); }
    // Bubbles still waiting for their final text.
    std::size_t open_bubbles() const;

    static constexpr const char* kPlaceholder = "…";

private:
    struct Entry {
        std::string channel;
        std::uint64_t utterance = 0;
        double started = 0.0;
        ChatBubble* bubble = nullptr;
        bool settled = false;
        bool record = true;         // a settled entry's text is in the conversation (a marker is not)
        bool early_final = false;   // it shows the early final text
        double speech_until = 0.0;  // the last speech block its shown text heard
    };
    Entry* _find(const std::string& channel, std::uint64_t utterance);
    // Opens a bubble at its place by spoken time; gives its entry.
    Entry& _open(const UtteranceEvent& event, const std::string& text, bool provisional);
    // The place in the conversation for the record of entry `index`.
    std::size_t _record_index(std::size_t entry_index) const;

    ChatView& view_;
    Conversation& conversation_;
    std::function<Style()> style_;
    std::function<bool(const std::string&)> shows_drafts_;
    std::vector<Entry> entries_;  // in chat order
};

}  // namespace talmirone
