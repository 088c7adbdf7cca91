#include "corpus.h"

#include <random>

namespace talmirone::bench {

namespace {

// Greetings, closings, yes/no answers, numbers, and sentences in which a stock phrase of the filter
// sits inside real content.
const char* const kGerman[] = {
    "Hallo?",
    "Guten Tag, hier ist Müller.",
    "Guten Morgen, Praxis Doktor Weber, was kann ich für Sie tun?",
    "Ja, hallo, hier spricht Frau Schneider.",
    "Hallo, ich rufe wegen meines Termins an.",
    "Servus, wie geht's dir?",
    "Grüß Gott, ist Herr Bauer zu sprechen?",
    "Vielen Dank.",
    "Vielen Dank für Ihren Anruf, auf Wiederhören.",
    "Auf Wiedersehen!",
    "Tschüss!",
    "Tschüss, bis morgen.",
    "Ciao, mach's gut.",
    "Bis zum nächsten Mal, und grüßen Sie Ihre Frau.",
    "Danke, schönen Tag noch.",
    "Auf Wiederhören.",
    "Ja.",
    "Nein.",
    "Ja, genau.",
    "Nein, leider nicht.",
    "Ja, das stimmt.",
    "Nein, das war ein Missverständnis.",
    "Das war am Montag.",
    "Das war schon letzte Woche erledigt.",
    "Das passt mir gut, vielen Dank.",
    "Das war's von meiner Seite.",
    "Für heute habe ich keine Fragen mehr.",
    "Das reicht für heute, danke.",
    "Vielen Dank für Ihre Aufmerksamkeit bei der Rechnung.",
    "Ich habe Ihnen gut zugehört.",
    "Können Sie bitte genauer zuhören?",
    "Mehr dazu erzähle ich Ihnen morgen.",
    "Die nächste Folge der Behandlung ist am Freitag.",
    "Meine Nummer ist null eins sieben zwei, drei vier fünf, sechs sieben acht.",
    "Die Postleitzahl ist zwei null eins vier vier.",
    "Es kostet neunundvierzig Euro neunzig.",
    "Der Termin ist am dreizehnten März um vierzehn Uhr.",
    "Ich bin ab halb neun erreichbar.",
    "Die Kundennummer lautet vier sieben elf.",
    "Zimmer dreihundertzwölf, zweiter Stock.",
    "Einen Moment bitte, ich verbinde Sie.",
    "Können Sie das bitte wiederholen?",
    "Ich habe Sie leider nicht verstanden.",
    "Ist gut, ich schreibe es mir auf.",
    "Wann haben Sie Zeit?",
    "Am Dienstag geht es bei mir nicht.",
    "Das Paket kommt morgen früh.",
    "Ich rufe Sie später zurück.",
    "Die Rechnung ist schon bezahlt.",
    "Mein Arzt hat gesagt, ich soll mich schonen.",
    "Das Wetter soll am Wochenende schön werden.",
    "Haben Sie meine E-Mail bekommen?",
    "Ich komme dann um drei vorbei.",
    "Wir sehen uns am Samstag.",
    "Schönes Wochenende!",
    "Alles klar, danke schön.",
    "Okay, bis später.",
    "Moment, ich hole schnell einen Stift.",
    "Der Zug hat zwanzig Minuten Verspätung.",
    "Können Sie mir die Adresse schicken?",
    "Ich bin gerade beim Einkaufen.",
    "Mir geht es gut, und Ihnen?",
    "Das ist sehr nett, vielen Dank.",
    "Nein danke, ich brauche nichts.",
    "Genau, so machen wir das.",
    "Ich warte auf Ihren Rückruf.",
    "Die Heizung ist schon wieder kaputt.",
    "Sagen Sie bitte Ihren Namen.",
    "Wie war das noch mal?",
    "Gut, dann machen wir es so. Tschüss!",
};

const char* const kEnglish[] = {
    "Hello?",
    "Hi, this is Sarah from the clinic.",
    "Good morning, how can I help you?",
    "Thank you.",
    "Thank you, goodbye.",
    "Thanks for calling, have a nice day.",
    "Goodbye!",
    "Bye bye, talk to you soon.",
    "See you soon.",
    "See you next time at the office.",
    "That's it for me, thanks.",
    "That's all I needed to know.",
    "I think that's it for today.",
    "Don't forget your appointment on Friday.",
    "Yes.",
    "No.",
    "Yes, that's right.",
    "No, I'm afraid not.",
    "Sure, no problem.",
    "My number is five five five, one two three four.",
    "The total is forty two dollars.",
    "We open at nine thirty.",
    "Room two hundred and six.",
    "Could you say that again, please?",
    "Sorry, I didn't catch that.",
    "I'll call you back later.",
    "Can we move the meeting to Tuesday?",
    "The package arrived this morning.",
    "Please hold the line.",
    "I'm sending you the address now.",
    "Thank you for listening to my problem.",
    "I like the music in your waiting room.",
    "The applause at the concert was loud.",
    "Okay, talk to you tomorrow.",
    "What time works for you?",
    "My flight lands at six.",
    "I'll be there in ten minutes.",
    "Is this a good time to talk?",
    "Have a great weekend!",
    "All right, thanks again, bye.",
};

// Short answers, after the lists above so that those keep their voices and speeds.
const char* const kGermanShort[] = {
    "Tschüss.",
    "Gut.",
    "Ja, gut.",
    "Okay.",
};

const char* const kGermanVoices[] = {"de", "de+f2", "de+m3", "de+f4", "de+m7"};
const char* const kEnglishVoices[] = {"en", "en-us", "en+f3", "en-us+m3", "en+f2"};
const int kSpeeds[] = {135, 160, 180, 205};

}  // namespace

std::vector<NoiseEpisode> noise_episodes() {
    std::vector<NoiseEpisode> episodes;
    std::mt19937 rng(20261225);
    auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    constexpr double kSecondsPerKind = 170.0;
    for (test::NoiseKind kind : test::all_noise_kinds()) {
        double total = 0;
        while (total < kSecondsPerKind) {
            NoiseEpisode e;
            e.index = static_cast<int>(episodes.size());
            e.kind = kind;
            e.seed = static_cast<std::uint32_t>(rng());
            switch (kind) {
                case test::NoiseKind::music_on_hold:
                    e.seconds = uniform(20, 45), e.level_db = uniform(-30, -14);
                    break;
                case test::NoiseKind::hang_up:
                    e.seconds = uniform(3, 5), e.level_db = uniform(-22, -8);
                    break;
                case test::NoiseKind::speech_tail:
                    e.seconds = uniform(2, 4), e.level_db = uniform(-32, -20);
                    break;
                default:
                    e.seconds = uniform(3, 15), e.level_db = uniform(-34, -14);
                    break;
            }
            total += e.seconds;
            episodes.push_back(e);
        }
    }
    return episodes;
}

std::vector<CallLine> call_lines() {
    std::vector<CallLine> lines;
    int variant = 0;
    auto add = [&](const char* text, const std::string& language, const char* const* voices) {
        for (int v = 0; v < 2; ++v, ++variant) {
            CallLine l;
            l.index = static_cast<int>(lines.size());
            l.text = text;
            l.language = language;
            l.voice = voices[(variant * 3 + v) % 5];
            l.speed = kSpeeds[(variant * 7 / 3) % 4];
            l.telephone = variant % 2 == 1;
            lines.push_back(l);
        }
    };
    for (const char* t : kGerman) add(t, "de", kGermanVoices);
    for (const char* t : kEnglish) add(t, "en", kEnglishVoices);
    for (const char* t : kGermanShort) add(t, "de", kGermanVoices);
    return lines;
}

}  // namespace talmirone::bench
