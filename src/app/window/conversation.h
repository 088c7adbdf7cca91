#pragma once
// Conversation: the messages shown in the main window, in order, with the start time of the call (or
// of the loaded conversation) they belong to. What "Save" writes and a clear empties.
//
// Threads: GUI thread only.
#include <QDateTime>
#include <optional>
#include <string>
#include <vector>

#include "core/message_record.h"
#include "engine/utterance_event.h"

namespace talmirone {

struct Conversation {
    std::vector<MessageRecord> messages;
    std::optional<QDateTime> start_time;
    // True once the shown records are in a file (saved, or loaded from one) and none came since.
    bool saved = false;

    // Appends a record stamped with the current local time (the conversation is unsaved again).
    const MessageRecord& add(const std::string& channel, const std::string& text);
    // A record of a text spoken at `spoken` (the service's audio time, the steady clock), put at
    // `index` (the place its bubble took: the window orders by when speech began); kept with its
    // spoken times as local times (the conversation is unsaved again).
    const MessageRecord& insert(std::size_t index, const std::string& channel, const std::string& text,
                                const SpokenTime& spoken);
    // Empties the messages and forgets the start time.
    void clear();
    bool empty() const { return messages.empty(); }
    // Records that would be lost by clearing: some exist and they are not in a file.
    bool unsaved() const { return !messages.empty() && !saved; }
};

}  // namespace talmirone
