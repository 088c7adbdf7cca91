#include "engine/hallucination_filter.h"

#include <string>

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
    const std::string lowered = utf8_lower(text);
    for (std::string_view phrase : kHallucinationPhrases) {
        if (lowered.find(phrase) != std::string::npos) return phrase;
    }
    return std::nullopt;
}

}  // namespace talmirone

namespace talmirone {

HallucinationVerdict judge_text(std::string_view text, const TextEvidence& evidence) {
    (void)evidence;
    HallucinationVerdict v;
    if (auto phrase = find_hallucination(text)) {
        v.drop = true;
        v.reason = std::string(*phrase);
    }
    return v;
}

}  // namespace talmirone
