// The hallucination gate on recorded rows: texts the base model wrote, with their evidence, on
// non-speech call audio (through the channel, or handed straight to the utterance worker as a false
// start of the voice detector would) and on short call lines spoken with espeak-ng voices, as the
// gate benchmark (bench/gate) collected them. Non-speech is dropped, every spoken line is kept but
// for misreadings that have nothing of the line left (the sampler looping on one word).
#include <gtest/gtest.h>

#include <string>

#include "engine/hallucination_filter.h"

namespace talmirone {
namespace {

struct Row {
    const char* text;
    double no_speech_prob, avg_logprob, compression_ratio, temperature, voiced_seconds;
    bool invented;
};

TextEvidence evidence(const Row& r) {
    TextEvidence e;
    e.no_speech_prob = r.no_speech_prob;
    e.avg_logprob = r.avg_logprob;
    e.compression_ratio = r.compression_ratio;
    e.temperature = r.temperature;
    e.voiced_seconds = r.voiced_seconds;
    e.segments = 1;
    return e;
}

TEST(HallucinationGate, RecordedRowsFromBothCorpora) {
    // text, no-speech probability, log probability, compression ratio, temperature, voiced seconds,
    // invented; the comment says where the row comes from and, for a spoken line, what was said.
    const Row rows[] = {
        {"...", 0.57, -1.66, 0.27, 1.0, 0.03, true},  // channel: line_noise
        {"Das ist ein Problem. Das ist ein Problem.", 0.59, -1.40, 1.28, 1.0, 0.12,
         true},                                                                   // channel: line_noise
        {"Der von uns.", 0.49, -2.84, 0.60, 1.0, 0.06, true},                     // channel: comfort_noise
        {"Und das ist jetzt nicht so gut.", 0.60, -2.01, 0.79, 1.0, 0.06, true},  // channel: comfort_noise
        {"Wir sind heute in der Welt. Wir sind heute in der Welt. Wir sind heute in der Welt.", 0.59, -1.01,
         2.13, 1.0, 0.15, true},                                                // channel: mains_hum
        {"Und so. Und so.", 0.57, -1.70, 0.83, 1.0, 0.06, true},                // channel: breathing
        {"Die Erinnerung des Erkrankens", 0.49, -1.69, 0.83, 1.0, 0.15, true},  // channel: breathing
        {"UwKweil, UwKweil, UwKweil, UwKweil, UwKweil.", 0.56, -1.28, 2.10, 1.0, 0.03,
         true},                                                                 // channel: breathing
        {"Die Erinnerung des Erkennens.", 0.58, -1.83, 0.85, 1.0, 0.12, true},  // channel: breathing
        {"Das ist ein Problem, das ist ein Problem, das ist ein Problem.", 0.59, -1.44, 1.88, 1.0, 0.09,
         true},                                                   // channel: breathing
        {"... ... ... ...", 0.65, -1.00, 1.07, 0.0, 0.03, true},  // channel: keyboard
        {"Das ist ein sehr leckeres Tag. Das ist ein sehr leckeres Tag.", 0.51, -1.42, 1.45, 1.0, 0.03,
         true},                                                        // past_vad: line_noise
        {"Ich bin in der Nähe!", 0.58, -1.82, 0.78, 1.0, 0.03, true},  // past_vad: comfort_noise
        {"und", 0.56, -1.97, 0.27, 1.0, 0.03, true},                   // past_vad: comfort_noise
        {"Und es ist ein bisschen der Der Der Der Der Der Der Der Der Der Der Der Der Der Der Der", 0.51,
         -1.05, 2.23, 1.0, 0.03, true},  // past_vad: breathing
        {"Schau mal, dass du siehst, dass du siehst.", 0.55, -1.63, 1.17, 1.0, 0.03,
         true},                                                                 // past_vad: paper
        {"Wir sind heute wieder für die", 0.56, -2.54, 0.79, 1.0, 0.03, true},  // past_vad: room_noise
        {"bis zum nächsten Mal und bis zum nächsten Mal.", 0.56, -1.63, 1.26, 1.0, 0.03,
         true},                                         // past_vad: room_noise
        {"Pfff!", 0.54, -1.38, 0.38, 1.0, 0.03, true},  // past_vad: hang_up
        {"Das ist der erste. Das ist der erste. Der erste.", 0.50, -1.35, 1.50, 1.0, 0.03,
         true},  // past_vad: line_noise
        {"Es ist ein Problem. Es ist ein Problem. Es ist ein Problem.", 0.55, -0.98, 1.90, 0.0, 0.03,
         true},                                       // past_vad: line_noise
        {"Ja.", 0.60, -1.83, 0.27, 1.0, 0.03, true},  // past_vad: comfort_noise
        {"Das ist nicht so. Das ist nicht so.", 0.54, -1.34, 1.21, 1.0, 0.03,
         true},                                                                   // past_vad: comfort_noise
        {"Wir sind auf der anderen Seite.", 0.58, -1.49, 0.84, 1.0, 0.03, true},  // past_vad: room_noise
        {"Gckckckckckckckk", 0.50, -1.17, 1.23, 1.0, 0.03, true},                 // past_vad: hang_up
        {"Und das ist jetzt die ganze Zeit, die ganze Zeit.", 0.60, -1.85, 1.11, 1.0, 0.03,
         true},  // past_vad: comfort_noise
        {"3. 5. 5. 5. 6. 10. 5. 7. 5. 7. 9. 9. 6. 7. 7. 6. 9. 9. 7. 7. 7. 7. 7. 7. 7. 7. 7. 7.", 0.71, -0.86,
         2.40, 0.8, 0.03, true},                                                   // past_vad: mouse
        {"I'm sorry, I'm sorry. I'm sorry.", 0.50, -1.13, 1.33, 1.0, 0.03, true},  // past_vad: line_noise
        {"Thank you very much.", 0.51, -1.18, 0.71, 1.0, 0.03, true},              // past_vad: line_noise
        {"I'm sorry, I'm sorry.", 0.58, -1.47, 0.95, 1.0, 0.03, true},             // past_vad: comfort_noise
        {". . . .", 0.80, -0.85, 0.58, 0.0, 0.03, true},                           // past_vad: mains_hum
        {"This is the end of this video.", 0.51, -1.56, 0.88, 1.0, 0.03, true},    // past_vad: breathing
        {"I'm not going to do this. I'm not going to do this. I'm not going to do this.", 0.69, -0.97, 2.08,
         0.2, 0.03, true},  // past_vad: mouse
        {"I'm not sure if I can do it. I'm not sure if I can do it. I'm not sure if I can do it.", 0.65,
         -0.84, 2.15, 0.2, 0.03, true},                       // past_vad: mouse
        {"you", 0.60, -1.51, 0.27, 1.0, 0.03, true},          // past_vad: paper
        {"Click!", 0.50, -1.21, 0.43, 1.0, 0.03, true},       // past_vad: hang_up
        {"Pfft", 0.56, -1.07, 0.33, 1.0, 0.03, true},         // past_vad: hang_up
        {"Yeah, yeah.", 0.56, -2.19, 0.65, 1.0, 0.03, true},  // past_vad: comfort_noise
        {"🔔🔔🔔🔔🔔🔔🔔🔔🔔", 0.57, -1.16, 2.40, 1.0, 0.03, true},    // past_vad: paper
        {"Thank you very much for your time, and I'll see you in the next video.", 0.56, -1.20, 0.96, 1.0,
         0.03, true},                                       // past_vad: music_on_hold
        {"I", 0.60, -1.12, 0.11, 1.0, 0.03, true},          // past_vad: hang_up
        {"Hallo!", 0.43, -0.70, 0.43, 0.0, 0.24, false},    // line: Hallo?
        {"an.", 0.51, -1.53, 0.27, 1.0, 1.47, false},       // line: Hallo, ich rufe wegen meines Termins an.
        {"und dann", 0.39, -1.22, 0.50, 1.0, 0.51, false},  // line: Vielen Dank.
        {"Vielen Dank.", 0.69, -0.79, 0.60, 0.0, 0.33, false},    // line: Vielen Dank.
        {"Ciao, Max Gut.", 0.13, -1.03, 0.64, 1.0, 0.81, false},  // line: Ciao, mach's gut.
        {"ein.", 0.58, -1.47, 0.33, 1.0, 0.27, false},            // line: Nein.
        {"9.", 0.30, -1.10, 0.20, 1.0, 0.39, false},              // line: Nein.
        {"Ja, blau!", 0.25, -0.89, 0.53, 0.0, 1.08, false},       // line: Ja, genau.
        {"Nein, das war ein Missverständnis.", 0.46, -0.83, 0.83, 0.0, 1.26,
         false},  // line: Nein, das war ein Missverständnis.
        {"bis zum nächsten Mal.", 0.36, -1.13, 0.73, 1.0, 1.14,
         false},  // line: Das war schon letzte Woche erledigt.
        {"Das ist mir gut. Vielen Dank.", 0.32, -0.89, 0.78, 0.0, 1.23,
         false},  // line: Das passt mir gut, vielen Dank.
        {"Das war's von meiner Seite.", 0.52, -1.18, 0.77, 1.0, 1.23,
         false},  // line: Das war's von meiner Seite.
        {"und es reicht für heute.", 0.31, -1.20, 0.76, 1.0, 1.02,
         false},  // line: Das reicht für heute, danke.
        {"die nächste Folge der Pandemie ist am Freitag.", 0.21, -0.54, 0.87, 0.0, 1.56,
         false},  // line: Die nächste Folge der Behandlung ist am Freitag.
        {"die nächste Folge, die man nicht komplett hat.", 0.52, -1.52, 0.87, 1.0, 1.20,
         false},  // line: Die nächste Folge der Behandlung ist am Freitag.
        {"Sieben, ab und zu, zu, zu, zu, zu, zu, zu, zu, zu, zu.", 0.28, -1.09, 1.86, 1.0, 1.38,
         true},  // line: Zimmer dreihundertzwölf, zweiter Stock. (misread: the sampler looping)
        {"Okay, bis später.", 0.51, -1.25, 0.69, 1.0, 0.96, false},  // line: Okay, bis später.
        {"Okay, okay, okay.", 0.34, -1.00, 1.00, 0.0, 0.54, false},  // line: Okay, bis später.
        {"in der anderen Seite. Vielen Dank.", 0.57, -1.32, 0.87, 1.0, 0.81,
         false},  // line: Ich bin gerade beim Einkaufen.
        {"amachen wir es vor. Tschüss!", 0.53, -1.00, 0.78, 0.0, 1.11,
         false},                                              // line: Gut, dann machen wir es so. Tschüss!
        {"Hello.", 0.52, -1.01, 0.43, 1.0, 0.24, false},      // line: Hello?
        {"Thank you.", 0.08, -0.66, 0.56, 0.0, 0.45, false},  // line: Thank you.
        {"Thank you for watching.", 0.37, -0.82, 0.74, 0.0, 1.02, false},  // line: Thank you, goodbye.
        {"Thank you. Bye.", 0.39, -0.81, 0.65, 0.0, 0.57, false},          // line: Thank you, goodbye.
        {"Thanks for watching, have a nice day.", 0.20, -0.84, 0.82, 0.0, 1.29,
         false},                                            // line: Thanks for calling, have a nice day.
        {"Bye.", 0.15, -0.75, 0.33, 0.0, 0.27, false},      // line: Goodbye!
        {"Tschüss!", 0.36, -0.97, 0.53, 0.0, 0.21, false},  // line: Tschüss.
        {"Bye bye, talk to you soon.", 0.47, -0.68, 0.76, 0.0, 1.14,
         false},                                                 // line: Bye bye, talk to you soon.
        {"See you soon.", 0.32, -0.71, 0.62, 0.0, 0.60, false},  // line: See you soon.
        {"See you next time at the office.", 0.16, -0.48, 0.84, 0.0, 1.38,
         false},  // line: See you next time at the office.
        {"That's it for me, thanks.", 0.10, -0.65, 0.76, 0.0, 0.87,
         false},  // line: That's it for me, thanks.
        {"and that's all I needed to know.", 0.31, -0.61, 0.82, 0.0, 0.99,
         false},  // line: That's all I needed to know.
        {"I think that's it for today.", 0.22, -0.41, 0.82, 0.0, 1.02,
         false},  // line: I think that's it for today.
        {"Don't forget to write comments on Friday.", 0.37, -0.69, 0.84, 0.0, 1.17,
         false},                                         // line: Don't forget your appointment on Friday.
        {"Yes.", 0.35, -0.77, 0.33, 0.0, 0.39, false},   // line: Yes.
        {"Yeah.", 0.53, -0.89, 0.38, 0.0, 0.15, false},  // line: Yes.
        {"No.", 0.36, -1.03, 0.27, 1.0, 0.27, false},    // line: No.
        {"No problem.", 0.59, -1.06, 0.58, 1.0, 0.87, false},  // line: Sure, no problem.
        {"Thank you for listening to my problem.", 0.43, -0.51, 0.83, 0.0, 1.14,
         false},  // line: Thank you for listening to my problem.
        {"I like the music in your bedroom.", 0.39, -0.55, 0.80, 0.0, 1.02,
         false},  // line: I like the music in your waiting room.
        {"Okay, talk to you tomorrow.", 0.28, -0.64, 0.82, 0.0, 1.17,
         false},  // line: Okay, talk to you tomorrow.
        {"All right, thank you again, bye.", 0.43, -0.66, 0.80, 0.0, 1.05,
         false},  // line: All right, thanks again, bye.
    };
    for (const Row& r : rows) {
        const HallucinationVerdict v = judge_text(r.text, evidence(r));
        EXPECT_EQ(v.drop, r.invented) << r.text << (v.reason.empty() ? "" : " -> " + v.reason);
        EXPECT_EQ(v.reason.empty(), !v.drop) << r.text;
    }
}

// One rule at a time on a text that passes every other one.
TEST(HallucinationGate, EachRuleOnItsOwn) {
    TextEvidence speech;
    speech.no_speech_prob = 0.2;
    speech.avg_logprob = -0.6;
    speech.compression_ratio = 0.9;
    speech.voiced_seconds = 1.2;
    struct Case {
        const char* what;
        std::string text;
        TextEvidence e;
        bool dropped;
    };
    auto with = [&](auto change) {
        TextEvidence e = speech;
        change(e);
        return e;
    };
    const Case cases[] = {
        {"spoken line", "Das war am Montag.", speech, false},
        {"only punctuation", "… ...", speech, true},
        {"only symbols", "\xF0\x9F\x94\x94\xF0\x9F\x94\x94", speech, true},
        {"one voiced block", "Das war am Montag.", with([](TextEvidence& e) { e.voiced_seconds = 0.06; }),
         true},
        {"just enough voice for one word", "Ja.", with([](TextEvidence& e) { e.voiced_seconds = 0.12; }),
         false},
        {"16 words a voiced second",
         "eins zwei drei vier fünf sechs sieben acht neun zehn elf zwölf dreizehn vierzehn "
         "fünfzehn sechzehn",
         with([](TextEvidence& e) { e.voiced_seconds = 1.0; }), true},
        {"very unsure", "Das war am Montag.", with([](TextEvidence& e) { e.avg_logprob = -3.2; }), true},
        {"as unsure at a lower temperature", "Das war am Montag.",
         with([](TextEvidence& e) { e.avg_logprob = -2.1, e.temperature = 0.8; }), false},
        {"a sentence three times",
         "Wir sind jetzt auf der anderen Seite. Wir sind jetzt auf der anderen Seite. "
         "Wir sind jetzt auf der anderen Seite.",
         with([](TextEvidence& e) { e.voiced_seconds = 6.0; }), true},
        {"a sentence twice", "Ja genau. Ja genau.", speech, false},
        {"one word again and again", "Hallo hallo hallo hallo", speech, false},
        {"one word five times on noise", "Dach, Abteil, Abteil, Abteil, Abteil, Abteil", speech, true},
        {"a run inside other words", "3. 3. 4. 5. 5. 5. 5. 5. 5. 5.", speech, false},
        {"a run inside other words at the last temperature", "3. 3. 4. 5. 5. 5. 5. 5. 5. 5.",
         with([](TextEvidence& e) { e.temperature = 1.0; }), true},
        // A stock phrase is judged like other words: alone and spoken, or inside a line, it is kept.
        {"phrase alone, spoken", "Vielen Dank.", with([](TextEvidence& e) { e.voiced_seconds = 0.33; }),
         false},
        {"a quick farewell, spoken", "Tschüss!", with([](TextEvidence& e) { e.voiced_seconds = 0.18; }),
         false},
        {"phrase alone at the last temperature, sure enough", "Auf Wiedersehen!",
         with([](TextEvidence& e) { e.temperature = 1.0, e.avg_logprob = -1.2; }), false},
        {"phrase in a sentence, silent measure", "Das passt mir gut, vielen Dank.",
         with([](TextEvidence& e) { e.no_speech_prob = 0.7, e.avg_logprob = -1.2; }), false},
        // Words about sounds inside a line are words of the line.
        {"sound word in a line", "Die Musik in der Warteschleife nervt.", speech, false},
        {"brackets inside a line", "Ich bin (noch) da.", speech, false},
        {"phrases inside words", "Das waren Servusbrote",
         with([](TextEvidence& e) { e.voiced_seconds = 0.2; }), false},
    };
    for (const Case& c : cases) {
        const HallucinationVerdict v = judge_text(c.text, c.e);
        EXPECT_EQ(v.drop, c.dropped) << c.what;
        EXPECT_EQ(v.rule.has_value(), v.drop) << c.what;
        // The gate without the rule that dropped it (the benchmark's measure of each rule) no
        // longer drops it by that rule.
        if (v.rule) {
            EXPECT_NE(judge_text(c.text, c.e, *v.rule).rule, v.rule) << c.what;
        }
    }
}

}  // namespace
}  // namespace talmirone
