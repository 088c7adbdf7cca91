#include "app/window/conversation.h"

#include <algorithm>

#include "core/iso_time.h"

namespace talmirone {

const MessageRecord& Conversation::add(const std::string& channel, const std::string& text) {
    return insert(messages.size(), channel, text);
}

const MessageRecord& Conversation::insert(std::size_t index, const std::string& channel,
                                          const std::string& text) {
    index = std::min(index, messages.size());
    const auto it = messages.insert(messages.begin() + static_cast<std::ptrdiff_t>(index),
                                    MessageRecord{channel, text, iso_time_now(), nullptr});
    saved = false;
    return *it;
}

void Conversation::clear() {
    messages.clear();
    start_time.reset();
    saved = false;
}

}  // namespace talmirone
