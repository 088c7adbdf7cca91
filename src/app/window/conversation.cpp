#include "app/window/conversation.h"

#include <algorithm>

#include "core/iso_time.h"
#include "engine/clock.h"

namespace talmirone {

const MessageRecord& Conversation::add(const std::string& channel, const std::string& text) {
    messages.push_back(MessageRecord{channel, text, iso_time_now(), nullptr});
    saved = false;
    return messages.back();
}

const MessageRecord& Conversation::insert(std::size_t index, const std::string& channel,
                                          const std::string& text, const SpokenTime& spoken) {
    MessageRecord record{channel,
                         text,
                         iso_time_now(),
                         nullptr,
                         iso_time(wall_time_of_steady(spoken.started)),
                         iso_time(wall_time_of_steady(spoken.ended))};
    index = std::min(index, messages.size());
    saved = false;
    return *messages.insert(messages.begin() + static_cast<std::ptrdiff_t>(index), std::move(record));
}

void Conversation::clear() {
    messages.clear();
    start_time.reset();
    saved = false;
}

}  // namespace talmirone
