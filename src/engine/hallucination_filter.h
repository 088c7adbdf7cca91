// The hallucination filter. Recognisers invent text for noise and near-silence: stock phrases
// ("Vielen Dank", "Untertitel ...", "thanks for watching"), but more often ordinary sentences, said
// again and again, on audio the voice detector barely took for speech. judge_text() decides from the
// text and the recogniser's own evidence; the phrase search below is the older rule that the gate
// benchmark compares it with. Characters are counted as Unicode code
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

// The gate's rules in the order judge_text() asks them. Each is there because the corpora of the gate
// benchmark say so: without it fewer invented texts are removed. Four earlier rules (a text that only
// describes a sound, unsure at the last temperature, a compression ratio above 2.4, a lone stock
// phrase without the evidence of speech) removed nothing on either corpus that these leave, and no
// real line (bench_gate, 2 Jan 2027: 97.7 % of 133 invented texts removed and 98.2 % of 225 real
// lines kept with them and without them), so they were taken out.
enum class GateRule {
    no_words,
    barely_voiced,
    too_many_words,
    unsure,
    repetition,
};
inline constexpr std::array<GateRule, 5> kGateRules = {
    GateRule::no_words, GateRule::barely_voiced, GateRule::too_many_words,
    GateRule::unsure,   GateRule::repetition,
};
// A short English name of the rule, for the benchmark's report.
std::string_view gate_rule_name(GateRule rule);

struct HallucinationVerdict {
    bool drop = false;
    std::string reason;            // why it is dropped, for the log and the benchmark; empty when kept
    std::optional<GateRule> rule;  // the rule that dropped it
};

// The hallucination gate: whether a recognised text is to be dropped as an invention of the
// recogniser, decided from the text and its evidence, in this order: no words; almost no voiced audio;
// more words than the voiced time can hold; a very unsure decoding; a run of words repeated back to
// back. A stock phrase is judged like any other text. The limits come from the gate benchmark (bench/gate):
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
// The recogniser's last decoding temperature: a text reached only there passed none of its own
// limits at a lower one (see kGateMaxSameWord).
inline constexpr double kGateLastTemperature = 1.0;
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

}  // namespace talmirone
