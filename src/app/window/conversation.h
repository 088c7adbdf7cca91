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

namespace talmirone {

struct Conversation {
    std::vector<MessageRecord> messages;
    std::optional<QDateTime> start_time;
    // True once the shown records are in a file (saved, or loaded from one) and none came since.
    bool saved = false;

    // Appends a record stamped with the current local time (the conversation is unsaved again).
    const MessageRecord& add(const std::string& channel, const std::string& text);
    // A record spoken at these local times (ISO, as iso_time() writes them), placed in speaking
    // order: after every record whose speech began no later (records without a spoken time count as
    // spoken when they arrived). A text whose transcription took longer than a later one's still
    // takes its place above it. Returns the index it took.
    std::size_t add_spoken(const std::string& channel, const std::string& text,
                           const std::string& spoken_start, const std::string& spoken_end);
    // Empties the messages and forgets the start time.
    void clear();
    bool empty() const { return messages.empty(); }
    // Records that would be lost by clearing: some exist and they are not in a file.
    bool unsaved() const { return !messages.empty() && !saved; }
};

}  // namespace talmirone
