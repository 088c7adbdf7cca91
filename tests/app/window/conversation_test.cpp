// The conversation's records in speaking order, whatever order their texts arrived in, and saved so.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/archive/conversation_archive.h"
#include "app/window/conversation.h"

namespace talmirone {
namespace {

std::vector<std::string> texts(const Conversation& c) {
    std::vector<std::string> out;
    for (const auto& r : c.messages) out.push_back(r.text);
    return out;
}

TEST(Conversation, RecordsTakeTheirPlaceBySpokenStart) {
    Conversation c;
    // The caller's greeting takes long to transcribe; the user's short answer, spoken after it,
    // arrives first. A second of fraction-free time sorts before its fractions.
    EXPECT_EQ(c.add_spoken("user", "Ja!", "2027-01-02T14:00:06.500000", "2027-01-02T14:00:07"), 0u);
    EXPECT_EQ(c.add_spoken("caller", "Guten Tag, hier ist die Praxis.", "2027-01-02T14:00:01.250000",
                           "2027-01-02T14:00:04.100000"),
              0u);
    EXPECT_EQ(c.add_spoken("caller", "Es geht um Ihren Termin.", "2027-01-02T14:00:08", "2027-01-02T14:00:09.5"),
              2u);
    EXPECT_EQ(c.add_spoken("user", "Mhm.", "2027-01-02T14:00:06", "2027-01-02T14:00:06.4"), 1u);
    EXPECT_EQ(c.add_spoken("user", "Gleichzeitig.", "2027-01-02T14:00:08", "2027-01-02T14:00:08.9"),
              4u);  // spoken at the same moment as a shown one: after it
    EXPECT_EQ(texts(c), (std::vector<std::string>{"Guten Tag, hier ist die Praxis.", "Mhm.", "Ja!",
                                                  "Es geht um Ihren Termin.", "Gleichzeitig."}));
    EXPECT_FALSE(c.saved);

    // Saved in that order, each with its spoken times after the arrival stamp.
    const auto json = archive::ConversationArchive::to_json(std::nullopt, c.messages);
    ASSERT_EQ(json["messages"].size(), 5u);
    const auto& first = json["messages"][0];
    std::vector<std::string> keys;
    for (const auto& [key, value] : first.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"channel", "text", "timestamp", "spoken_start", "spoken_end"}));
    EXPECT_EQ(first["spoken_start"], "2027-01-02T14:00:01.250000");
    EXPECT_EQ(first["spoken_end"], "2027-01-02T14:00:04.100000");
}

}  // namespace
}  // namespace talmirone
