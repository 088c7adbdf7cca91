// A trace of speech without text: when the voice-activity model heard an utterance long enough to
// hold a word but no text of it is shown (the recogniser gave none, or the hallucination gate dropped
// it), the window shows a short provisional marker on that side, so that the user knows something
// was said. Noise must leave none: the limit comes from the gate benchmark (bench/gate), which
// counts the traces on its hallucination corpus and on its real call lines.
#pragma once

#include <string_view>

namespace talmirone {

// The marker's text.
inline constexpr std::string_view kNoTextMarker = "… (nicht verstanden)";

// Voiced seconds from which an utterance without text leaves a trace. bench_gate, 2 Jan 2027 (base,
// full windows): at 0.8 s no trace on the hallucination corpus at the shipped voice-detector level
// (0 of 57 utterances) nor on its false starts (0 of 376), 7 of 171 at the most permissive level
// (music on hold); every real line that gave no text (6 of 227, voiced 1.2-2.7 s) is traced. At
// 0.4 s music on hold left 2 of 57 traces at the shipped level, at 0.6 s 1.
inline constexpr double kTraceMinVoicedSeconds = 0.8;

// Whether an utterance with this many voiced seconds that delivered no text leaves a trace. An
// utterance the echo filter took whole never does: the other side's bubble holds its words.
inline bool leaves_trace(double voiced_seconds) { return voiced_seconds >= kTraceMinVoicedSeconds - 1e-9; }

}  // namespace talmirone
