#include "app/window/conversation.h"

#include "core/iso_time.h"

namespace talmirone {

const MessageRecord& Conversation::add(const std::string& channel, const std::string& text) {
    messages.push_back(MessageRecord{channel, text, iso_time_now(), nullptr});
    saved = false;
    return messages.back();
}

void Conversation::clear() {
    messages.clear();
    start_time.reset();
    saved = false;
}

}  // namespace talmirone
