// Recognisers tend to invent stock phrases ("Vielen Dank", "Untertitel ...", "thanks for watching")
// for noise and near-silence. A short text that contains one of these phrases anywhere (also
// inside a longer word) is taken for such an invention and not delivered. Texts of 100 or more
// characters are always kept. Characters are counted as Unicode code points, not UTF-8 bytes, so
// umlauts count once. Pure functions; any thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace talmirone {

// The phrases, lower case, in the order in which they are compared.
extern const std::array<std::string_view, 31> kHallucinationPhrases;

// Texts of at least this many characters are never taken for a hallucination.
inline constexpr std::size_t kHallucinationMaxLength = 100;

// The first phrase that the lower-cased text contains when the text is shorter than the limit;
// empty when the text is to be delivered.
std::optional<std::string_view> find_hallucination(std::string_view text);

inline bool is_hallucination(std::string_view text) { return find_hallucination(text).has_value(); }

// What the recogniser and the voice-activity model say about one recognised text.
struct TextEvidence {
    double no_speech_prob = 0.0;     // highest no-speech probability of the segments
    double avg_logprob = -1.0;       // mean average log probability of the segments
    double compression_ratio = 0.0;  // highest compression ratio of the segments
    double temperature = 0.0;        // highest decoding temperature the segments needed
    double voiced_seconds = 0.0;     // seconds of the utterance the voice-activity model took for speech
    int segments = 0;
};

struct HallucinationVerdict {
    bool drop = false;
    std::string reason;  // why it is dropped, for the log and the benchmark; empty when kept
};

// The hallucination gate: whether a recognised text is to be dropped as an invention of the
// recogniser, decided from the text and its evidence.
HallucinationVerdict judge_text(std::string_view text, const TextEvidence& evidence);

}  // namespace talmirone
