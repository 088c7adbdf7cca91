// A conversation's records keep when they were spoken, and a saved conversation holds those times in
// the records' order.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/archive/conversation_archive.h"
#include "app/window/conversation.h"
#include "core/iso_time.h"
#include "engine/clock.h"

namespace talmirone {
namespace {

TEST(Conversation, RecordsKeepTheirSpokenTimesInTheSavedFile) {
    Conversation c;
    const double now = SteadyClock().now();
    const auto before = std::chrono::system_clock::now();
    // The user's short answer arrives first; the caller's greeting, spoken before it, goes above it.
    c.insert(0, "user", "Ja!", SpokenTime{2, now - 2.0, now - 1.5});
    c.insert(0, "caller", "Guten Tag, hier ist die Praxis.", SpokenTime{1, now - 8.0, now - 5.0});
    c.add("user", "Ohne Sprechzeit.");
    EXPECT_FALSE(c.saved);
    ASSERT_EQ(c.messages.size(), 3u);
    EXPECT_EQ(c.messages[0].text, "Guten Tag, hier ist die Praxis.");

    // The steady clock's seconds as local times: eight seconds before now, to the clocks' agreement.
    const auto started = parse_iso_time(c.messages[0].spoken_start);
    ASSERT_TRUE(started);
    EXPECT_NEAR(std::chrono::duration<double>(before - *started).count(), 8.0, 0.5);
    EXPECT_LT(c.messages[0].spoken_start, c.messages[0].spoken_end);
    EXPECT_LT(c.messages[0].spoken_end, c.messages[1].spoken_start);

    // Saved in that order; a record without a spoken time is written as before.
    const auto json = archive::ConversationArchive::to_json(std::nullopt, c.messages);
    ASSERT_EQ(json["messages"].size(), 3u);
    std::vector<std::string> keys;
    for (const auto& [key, value] : json["messages"][0].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"channel", "text", "timestamp", "spoken_start", "spoken_end"}));
    EXPECT_EQ(json["messages"][1]["text"], "Ja!");
    keys.clear();
    for (const auto& [key, value] : json["messages"][2].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"channel", "text", "timestamp"}));
}

}  // namespace
}  // namespace talmirone
