#include "app/window/conversation.h"

#include "core/iso_time.h"

namespace talmirone {

const MessageRecord& Conversation::add(const std::string& channel, const std::string& text) {
    messages.push_back(MessageRecord{channel, text, iso_time_now(), nullptr});
    saved = false;
    return messages.back();
}

std::size_t Conversation::add_spoken(const std::string& channel, const std::string& text,
                                     const std::string& spoken_start, const std::string& spoken_end) {
    // The stored form compares as text in time order (fixed-width fields; a left-out fraction is a
    // prefix of any longer one). Late texts are rare and land near the end: look from there.
    auto began = [](const MessageRecord& r) -> const std::string& {
        return r.spoken_start.empty() ? r.timestamp : r.spoken_start;
    };
    std::size_t at = messages.size();
    while (at > 0 && began(messages[at - 1]) > spoken_start) --at;
    MessageRecord record{channel, text, iso_time_now(), nullptr, spoken_start, spoken_end};
    messages.insert(messages.begin() + static_cast<std::ptrdiff_t>(at), std::move(record));
    saved = false;
    return at;
}

void Conversation::clear() {
    messages.clear();
    start_time.reset();
    saved = false;
}

}  // namespace talmirone
