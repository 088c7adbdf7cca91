#include "engine/hallucination_filter.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/text_words.h"

namespace talmirone {

const std::array<std::string_view, 31> kHallucinationPhrases = {
    "vielen dank",
    "bis zum nächsten mal",
    "auf wiedersehen",
    "das war",
    "für heute",
    "tschüss",
    "ciao",
    "servus",
    "untertitel",
    "für funk",
    "zdf",
    "aufmerksamkeit",
    "zuhören",
    "zuschauen",
    "mehr dazu",
    "nächste folge",
    "thank you",
    "thanks for watching",
    "please subscribe",
    "like and subscribe",
    "don't forget",
    "see you next time",
    "see you soon",
    "goodbye",
    "bye bye",
    "music",
    "applause",
    "laughter",
    "that's it",
    "that's all",
    "for today",
};

std::optional<std::string_view> find_hallucination(std::string_view text) {
    if (utf8_length(text) >= kHallucinationMaxLength) return std::nullopt;
    const std::string lowered = fold_case(text);
    for (std::string_view phrase : kHallucinationPhrases) {
        if (lowered.find(phrase) != std::string::npos) return phrase;
    }
    return std::nullopt;
}

}  // namespace talmirone

namespace talmirone {

namespace {

// Letters and digits: ASCII, and the Latin, Greek and Cyrillic letters from U+00C0 on (umlauts, ß).
bool is_word_character(char32_t c) {
    if (c < 0x80) return std::isalnum(static_cast<int>(c)) != 0;
    return c >= 0xC0 && c <= 0x52F && c != 0xD7 && c != 0xF7;
}

// The words of a text as letters and digits only, lower case ("Tschüss!" -> "tschüss"); an apostrophe
// inside a word stays ("don't"). Punctuation and symbols ("…", emoji) make no word.
std::vector<std::string> plain_words(std::string_view text) {
    std::vector<std::string> words;
    for (const std::string& w : split_words(fold_case(text))) {
        std::string plain;
        for (std::size_t i = 0; i < w.size();) {
            const unsigned char b = static_cast<unsigned char>(w[i]);
            const std::size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
            char32_t c = len == 1 ? b : b & (0x7F >> len);
            for (std::size_t k = 1; k < len && i + k < w.size(); ++k)
                c = (c << 6) | (static_cast<unsigned char>(w[i + k]) & 0x3F);
            if (is_word_character(c))
                plain.append(w, i, len);
            else if (c == '\'' && !plain.empty() && i + 1 < w.size())
                plain += '\'';
            i += len;
        }
        if (!plain.empty()) words.push_back(plain);
    }
    return words;
}

// How often the most repeated run of at least two words follows itself back to back
// ("a b a b a b" -> 3). Single words do not count: people say "okay, okay, okay".
int longest_repeat(const std::vector<std::string>& words) {
    int best = 1;
    const std::size_t n = words.size();
    for (std::size_t len = 2; len <= n / 2; ++len) {
        for (std::size_t start = 0; start + 2 * len <= n; ++start) {
            const auto first = words.begin() + static_cast<std::ptrdiff_t>(start);
            if (std::all_of(first, first + static_cast<std::ptrdiff_t>(len),
                            [&](const std::string& w) { return w == *first; }))
                continue;  // "zu zu" is one word said again
            int count = 1;
            for (std::size_t next = start + len; next + len <= n; next += len) {
                if (!std::equal(first, first + static_cast<std::ptrdiff_t>(len),
                                words.begin() + static_cast<std::ptrdiff_t>(next)))
                    break;
                ++count;
            }
            best = std::max(best, count);
        }
    }
    return best;
}

// The longest run of one word said again and again ("abteil abteil abteil" -> 3).
int longest_same_word(const std::vector<std::string>& words) {
    int best = words.empty() ? 0 : 1, run = 1;
    for (std::size_t i = 1; i < words.size(); ++i) {
        run = words[i] == words[i - 1] ? run + 1 : 1;
        best = std::max(best, run);
    }
    return best;
}

std::string fixed2(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

}  // namespace

std::string_view gate_rule_name(GateRule rule) {
    switch (rule) {
        case GateRule::no_words:
            return "no words";
        case GateRule::barely_voiced:
            return "barely voiced";
        case GateRule::too_many_words:
            return "words per second";
        case GateRule::unsure:
            return "log probability";
        case GateRule::repetition:
            return "repetition";
    }
    return "?";
}

HallucinationVerdict judge_text(std::string_view text, const TextEvidence& e,
                                std::optional<GateRule> without) {
    const std::vector<std::string> words = plain_words(text);
    auto asks = [&](GateRule rule) { return rule != without; };
    auto drop = [](GateRule rule, std::string reason) {
        return HallucinationVerdict{true, std::move(reason), rule};
    };

    if (words.empty()) {
        // Nothing below can judge a text without words; left out, it is kept.
        if (asks(GateRule::no_words)) return drop(GateRule::no_words, "keine Wörter");
        return {};
    }
    // Speech runs at up to about 4 words per voiced second; even a quick "Tschüss" is voiced for
    // several blocks. A text that the voice detector heard almost nothing of is not what was said.
    if (asks(GateRule::barely_voiced) && e.voiced_seconds < kGateMinVoicedSeconds)
        return drop(GateRule::barely_voiced, "kaum Sprache erkannt (" + fixed2(e.voiced_seconds) + " s)");
    const double rate = static_cast<double>(words.size()) / std::max(e.voiced_seconds, 1e-3);
    if (asks(GateRule::too_many_words) && rate > kGateMaxWordsPerSecond)
        return drop(GateRule::too_many_words,
                    "zu viele Wörter für die Sprechzeit (" + fixed2(rate) + " pro s)");
    if (asks(GateRule::unsure) && e.avg_logprob < kGateMinLogProb)
        return drop(GateRule::unsure, "sehr unsicher (" + fixed2(e.avg_logprob) + ")");
    // Reached only at the last temperature: no reading at a lower one passed the recogniser's limits.
    const bool last_temperature = e.temperature >= kGateLastTemperature;
    const int same_word = longest_same_word(words);
    // At the last temperature the recogniser samples, and a run of one word is its sampler looping,
    // whatever stands around it.
    const bool one_word_over_and_over =
        same_word >= kGateMaxSameWord &&
        (words.size() - static_cast<std::size_t>(same_word) < kGateSameWordMinOthers || last_temperature);
    if (asks(GateRule::repetition) && (longest_repeat(words) >= kGateMaxRepeats || one_word_over_and_over))
        return drop(GateRule::repetition, "Wiederholung");
    return {};
}

}  // namespace talmirone
