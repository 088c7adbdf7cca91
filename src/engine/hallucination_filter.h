// The hallucination filter. Recognisers invent text for noise and near-silence: stock phrases
// ("Vielen Dank", "Untertitel ...", "thanks for watching"), but more often ordinary sentences, said
// again and again, on audio the voice detector barely took for speech. judge_text() decides from the
// text and the recogniser's own evidence; the phrase search below is one of its inputs (and, alone,
// the older rule the gate benchmark compares against). Characters are counted as Unicode code
// points, not UTF-8 bytes, so umlauts count once. Pure functions; any thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace talmirone {

// The phrases, lower case, in the order in which they are compared.
extern const std::array<std::string_view, 31> kHallucinationPhrases;

// The phrase search looks at texts shorter than this many characters only.
inline constexpr std::size_t kHallucinationMaxLength = 100;

// The first phrase that the lower-cased text contains (anywhere, also inside a longer word) when the
// text is shorter than the limit; empty otherwise.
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

// The gate's rules in the order judge_text() asks them.
enum class GateRule {
    no_words,
    sound_only,
    barely_voiced,
    too_many_words,
    unsure,
    unsure_last_temperature,
    repetition,
    compression,
    lone_stock_phrase,
};
inline constexpr std::array<GateRule, 9> kGateRules = {
    GateRule::no_words,       GateRule::sound_only,  GateRule::barely_voiced,
    GateRule::too_many_words, GateRule::unsure,      GateRule::unsure_last_temperature,
    GateRule::repetition,     GateRule::compression, GateRule::lone_stock_phrase,
};
// A short English name of the rule, for the benchmark's report.
std::string_view gate_rule_name(GateRule rule);

struct HallucinationVerdict {
    bool drop = false;
    std::string reason;            // why it is dropped, for the log and the benchmark; empty when kept
    std::optional<GateRule> rule;  // the rule that dropped it
};

// The hallucination gate: whether a recognised text is to be dropped as an invention of the
// recogniser, decided from the text and its evidence, in this order: no words; only the description
// of a sound ("Musik", "[Applaus]", "(lacht)"), which the recogniser writes for music on hold; almost no
// voiced audio; more words than the voiced time can hold; a very unsure decoding; a run of words repeated
// back to back; a stock phrase with (next to) nothing else that lacks the evidence of speech.
// A stock phrase inside other words is kept. The limits come from the gate benchmark (bench/gate):
// real call lines against non-speech through the channel and service with the base model.
// `without` leaves one rule out (the benchmark's measure of what each rule adds).
HallucinationVerdict judge_text(std::string_view text, const TextEvidence& evidence,
                                std::optional<GateRule> without = std::nullopt);

// Fewer voiced seconds than this: dropped whatever the text. Real lines down to a quick "Ja." were
// voiced for at least 0.15 s; a false start of the voice detector on noise is one or two blocks.
inline constexpr double kGateMinVoicedSeconds = 0.1;
// Words per voiced second above this are dropped. The voice detector counts only the loudest part of
// each syllable, so real lines reach about 13 (invented continuations of a real line: 19 and more);
// texts on noise that the detector barely heard reach 26 to thousands.
inline constexpr double kGateMaxWordsPerSecond = 15.0;
// Mean log probability below this is dropped (real lines went down to -2.4, noise to -4.9).
inline constexpr double kGateMinLogProb = -3.0;
// A text the recogniser reached only at its last decoding temperature (no reading at a lower one
// passed its own limits) with a mean log probability below this is dropped: on call noise at the
// shipped level it wrote fragments such as "Da ist der" (-2.45) and "Das ist ein" (-2.11) that way.
inline constexpr double kGateLastTemperature = 1.0;
inline constexpr double kGateLastTemperatureMinLogProb = -2.0;
// The same run of two or more words this many times back to back is dropped ("Wir sind ... Wir
// sind ... Wir sind ...").
inline constexpr int kGateMaxRepeats = 3;
// A text that is little but one word this many times back to back is dropped ("Dach, Abteil, Abteil,
// Abteil, Abteil, Abteil" on line noise); people do say "ja, ja, ja" or "okay, okay, okay, okay", so
// fewer stay, and so does a line with at least kGateSameWordMinOthers other words around the run,
// unless it was reached only at the last temperature, where such a run is the sampler looping ("3. 3.
// 4. 5. 5. 5. 5. 5. 5. 5." on microphone noise, "Sieben, ab und zu, zu, zu, …" for "Zimmer
// dreihundertzwölf").
inline constexpr int kGateMaxSameWord = 5;
inline constexpr std::size_t kGateSameWordMinOthers = 3;
// Above the recogniser's own failed-decoding limit (2.4): repetition it did not manage to avoid.
inline constexpr double kGateMaxCompression = 2.4;
// A stock phrase counts as alone with fewer other words than this ("Vielen Dank fürs Zuschauen").
inline constexpr std::size_t kGateMinOtherWords = 2;
// A lone stock phrase is kept only with speech evidence: not (no-speech probability above the
// first and log probability below the second), and at least this much voiced time: five blocks.
// bench_gate, 2 Jan 2027 (base, full windows): no text on noise held a lone stock phrase voiced for
// 0.1 s or more, while a real "Tschüss." is voiced for 0.18-0.21 s; with 0.25 s the rule removed no
// invented text and dropped both takes of "Tschüss" (real lines kept 97.3 % -> 98.2 %).
inline constexpr double kGateStockMaxNoSpeech = 0.6;
inline constexpr double kGateStockMinLogProb = -1.0;
inline constexpr double kGateStockMinVoicedSeconds = 0.145;
// Nor is one that the recogniser reached only at its last temperature with a log probability below
// this ("Auf Wiedersehen!" came at -1.97 out of microphone noise).
inline constexpr double kGateStockGuessedLogProb = -1.5;

}  // namespace talmirone
