// Hallucination and echo filters and the word helpers they share.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "engine/echo_filter.h"
#include "engine/hallucination_filter.h"
#include "engine/text_words.h"

namespace talmirone {
namespace {

TEST(TextWords, FoldsCaseAndFormsAndCountsCodePoints) {
    EXPECT_EQ(fold_case("ÄÖÜ ẞ Straße ÉÇ ŁŹ ΣΩ ДЖ"), "äöü ss strasse éç łź σω дж");
    EXPECT_EQ(fold_case("×"), "×");  // not a letter
    // Texts that read alike fold alike: a decomposed umlaut, upper case, a ligature.
    EXPECT_EQ(fold_case("Gru\u0308\u00dfe"), fold_case("GRÜSSE"));
    EXPECT_EQ(fold_case("\ufb01nden"), "finden");
    EXPECT_EQ(utf8_length("Grüße"), 5u);
    EXPECT_EQ(utf8_prefix("Grüße aus", 3), "Grü");
    EXPECT_EQ(fold_case(std::string("a\xff") + "B"), std::string("a\xff") + "b");        // invalid byte kept
    EXPECT_EQ(fold_case(std::string("\xe2\x82") + "Ä"), std::string("\xe2\x82") + "ä");  // cut-off sequence
    EXPECT_EQ(split_words("  eins\tzwei \r\n drei\xc2\xa0vier "),
              (std::vector<std::string>{"eins", "zwei", "drei", "vier"}));
    EXPECT_TRUE(split_words(" \t ").empty());
}

TEST(HallucinationFilter, PhrasesAreInTheFoldedFormTheyAreComparedIn) {
    for (std::string_view phrase : kHallucinationPhrases) EXPECT_EQ(fold_case(phrase), phrase);
}

TEST(HallucinationFilter, PhraseListIsComplete) {
    ASSERT_EQ(kHallucinationPhrases.size(), 31u);
    EXPECT_EQ(kHallucinationPhrases.front(), "vielen dank");
    EXPECT_EQ(kHallucinationPhrases[1], "bis zum nächsten mal");
    EXPECT_EQ(kHallucinationPhrases.back(), "for today");
}

TEST(HallucinationFilter, ShortTextsWithAPhraseAreDropped) {
    struct Case {
        const char* text;
        bool dropped;
    };
    const Case cases[] = {
        {"Vielen Dank.", true},
        {"VIELEN DANK für Ihre Geduld", true},
        {"Das waren noch Zeiten", true},  // runs on into a longer word
        {"Mehr im ZDFneo", true},
        {"Ein Musical", true},
        {"FÜR HEUTE reicht es", true},  // upper-case umlaut must lower-case to match
        {"TSCHÜSS", true},
        {"Don't forget the milk", true},
        {"Guten Morgen, ich rufe wegen der Rechnung an.", false},
        {"Vielen herzlichen Dank", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_hallucination(c.text), c.dropped) << c.text;
}

TEST(HallucinationFilter, HundredCharactersOrMoreAreAlwaysKept) {
    const std::string phrase = "vielen dank ";
    const std::string ninety_nine = phrase + std::string(99 - phrase.size(), 'x');
    const std::string hundred = phrase + std::string(100 - phrase.size(), 'x');
    EXPECT_TRUE(is_hallucination(ninety_nine));
    EXPECT_FALSE(is_hallucination(hundred));

    // 99 characters but more than 100 bytes: characters count, not bytes.
    std::string umlauts = phrase;
    while (utf8_length(umlauts) < 99) umlauts += "ü";
    ASSERT_GT(umlauts.size(), 100u);
    EXPECT_TRUE(is_hallucination(umlauts));
    EXPECT_FALSE(is_hallucination(umlauts + "ü"));
}

// A text spoken in a moment (speech began and ended at `t`, audio time).
SpokenTime at(double t) { return SpokenTime{0, t, t}; }

class EchoFilterTest : public ::testing::Test {
protected:
    EchoResult check(const std::string& channel, const std::string& text, const SpokenTime& spoken) {
        return filter.filter(channel, text, spoken, settings);
    }
    EchoFilter filter;
    EchoSettings settings;
};

TEST_F(EchoFilterTest, WholeTextRepeatedByTheOtherChannelIsDropped) {
    filter.record(at(10.0), "caller", "Ich hätte gern einen Termin am Montag", 5.0);
    const auto r = check("user", "ich HÄTTE gern einen termin am montag", at(12.0));
    EXPECT_EQ(r.kind, EchoResult::Kind::complete);
    EXPECT_FALSE(r.delivers());
    EXPECT_EQ(r.other_channel, "caller");
    EXPECT_EQ(r.earlier, "Ich hätte gern einen Termin am Montag");
    EXPECT_DOUBLE_EQ(r.age, 2.0);
}

TEST_F(EchoFilterTest, RepeatedBeginningIsCutOffKeepingLetterCase) {
    filter.record(at(10.0), "caller", "eins zwei drei vier fünf sechs sieben", 5.0);
    const auto r = check("user", "Eins Zwei Drei Vier Fünf Sechs Sieben Ja Das Passt Gut", at(12.0));
    EXPECT_EQ(r.kind, EchoResult::Kind::partial);
    EXPECT_EQ(r.text, "Ja Das Passt Gut");
    EXPECT_EQ(r.removed, "Eins Zwei Drei Vier Fünf Sechs Sieben");
    EXPECT_EQ(r.history_size, 1u);
}

TEST_F(EchoFilterTest, AnEchoWrittenInOtherFormsIsStillAnEcho) {
    // The recogniser may write an umlaut as a letter with a combining mark, or "ss" for "ß".
    filter.record(at(10.0), "caller", "Schöne Grüße aus München", 5.0);
    const auto r = check("user", "Scho\u0308ne GRÜSSE aus Mu\u0308nchen und bis bald", at(12.0));
    EXPECT_EQ(r.kind, EchoResult::Kind::partial);
    EXPECT_EQ(r.text, "und bis bald");
}

TEST_F(EchoFilterTest, EntriesAreComparedWithinTheWindowOfTheirSpokenTime) {
    filter.record({1, 10.0, 14.0}, "caller", "eins zwei drei vier fünf sechs sieben", 5.0);
    // The echo overlaps its source (a loudspeaker's delay): no time between them.
    const auto overlapping = check("user", "eins zwei drei vier fünf sechs sieben", {1, 10.2, 14.2});
    EXPECT_EQ(overlapping.kind, EchoResult::Kind::complete);
    EXPECT_DOUBLE_EQ(overlapping.age, 0.0);
    EXPECT_EQ(check("user", "eins zwei drei vier fünf sechs sieben", {2, 19.0, 20.0}).kind,
              EchoResult::Kind::complete);  // exactly the window after its speech ended: still compared
    const auto later = check("user", "eins zwei drei vier fünf sechs sieben", {3, 19.5, 20.0});
    EXPECT_EQ(later.kind, EchoResult::Kind::no_echo);
    EXPECT_EQ(later.pruned, 0u);  // kept for texts spoken earlier that are still to come
    // A text spoken before the entry, delivered after a later-spoken one, still finds it.
    filter.record(at(40.0), "caller", "ganz etwas anderes gesagt", 5.0);
    EXPECT_EQ(check("user", "eins zwei drei vier fünf sechs sieben", {4, 10.1, 14.1}).kind,
              EchoResult::Kind::complete);
    const auto gone = check("user", "eins zwei drei vier", at(14.0 + 5.0 + kEchoHistoryKeepSeconds + 0.5));
    EXPECT_EQ(gone.kind, EchoResult::Kind::no_echo);
    EXPECT_EQ(gone.pruned, 1u);
    EXPECT_EQ(filter.entries().size(), 1u);
}

TEST_F(EchoFilterTest, NoEchoWithoutThreeLeadingWordsInCommon) {
    struct Case {
        const char* earlier;
        const char* text;
    };
    const Case cases[] = {
        {"wir treffen uns morgen früh", "morgen früh treffen wir uns"},  // shared words, other order
        {"ja genau", "ja genau"},                                        // two words only
        {"hallo wie geht es", "hallo wie gehts dir"},                    // two leading words
        {"hallo wie geht es", "hallo, wie geht es"},                     // trailing comma
        {"ja ja ja ja", "ja ja ja ja"},                                  // one distinct word
        {"eins zwei drei", ""},
    };
    for (const auto& c : cases) {
        EchoFilter f;
        f.record(at(1.0), "caller", c.earlier, 5.0);
        const auto r = f.filter("user", c.text, at(2.0), settings);
        EXPECT_EQ(r.kind, EchoResult::Kind::no_echo) << c.earlier << " / " << c.text;
        EXPECT_EQ(r.text, c.text);
    }
}

TEST_F(EchoFilterTest, ComparesOnlyWithTheOtherChannel) {
    filter.record(at(1.0), "user", "eins zwei drei vier", 5.0);
    EXPECT_EQ(check("user", "eins zwei drei vier", at(2.0)).kind, EchoResult::Kind::no_echo);
    EXPECT_EQ(check("Ich", "eins zwei drei vier", at(2.0)).kind, EchoResult::Kind::no_echo);
    // A caller text is compared with the user's entries.
    const auto r = check("caller", "eins zwei drei vier fünf", at(2.0));
    EXPECT_EQ(r.kind, EchoResult::Kind::partial);
    EXPECT_EQ(r.other_channel, "user");
    EXPECT_EQ(r.text, "fünf");
}

TEST_F(EchoFilterTest, OldestMatchingEntryDecides) {
    filter.record(at(1.0), "caller", "eins zwei drei", 5.0);
    filter.record(at(2.0), "caller", "eins zwei drei vier fünf", 5.0);
    const auto r = check("user", "eins zwei drei vier fünf sechs", at(3.0));
    EXPECT_EQ(r.text, "vier fünf sechs");
    EXPECT_EQ(r.earlier, "eins zwei drei");
}

TEST_F(EchoFilterTest, SwitchedOffPassesEverything) {
    filter.record(at(1.0), "caller", "eins zwei drei vier", 5.0);
    settings.enabled = false;
    const auto r = check("user", "eins zwei drei vier", at(2.0));
    EXPECT_EQ(r.kind, EchoResult::Kind::disabled);
    EXPECT_EQ(r.text, "eins zwei drei vier");
}

TEST_F(EchoFilterTest, RecordsWhatIsDeliveredNotWhatWasHeard) {
    filter.filter_and_record("caller", "eins zwei drei vier fünf", at(1.0), settings);
    filter.filter_and_record("user", "Eins zwei drei vier fünf", at(2.0), settings);           // dropped
    filter.filter_and_record("user", "eins zwei drei vier fünf und mehr", at(3.0), settings);  // shortened
    const auto entries = filter.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].channel, "caller");
    EXPECT_EQ(entries[1].channel, "user");
    EXPECT_EQ(entries[1].text, "und mehr");
    EXPECT_DOUBLE_EQ(entries[1].spoken.started, 3.0);
}

TEST_F(EchoFilterTest, SimultaneousDeliveriesOfOneSentenceLetExactlyOneThrough) {
    // Both channels hear the same sentence and deliver it at the same moment: checking and recording
    // are one step, so the second one always finds the first in the history.
    for (int round = 0; round < 200; ++round) {
        EchoFilter f;
        std::atomic<int> delivered{0};
        std::atomic<int> ready{0};
        auto deliver = [&](const char* channel) {
            ++ready;
            while (ready.load() < 2) {
            }
            if (f.filter_and_record(channel, "eins zwei drei vier", at(1.0), settings).delivers())
                ++delivered;
        };
        std::thread a(deliver, "caller"), b(deliver, "user");
        a.join();
        b.join();
        ASSERT_EQ(delivered.load(), 1) << "round " << round;
        ASSERT_EQ(f.entries().size(), 1u);
    }
}

}  // namespace
}  // namespace talmirone
