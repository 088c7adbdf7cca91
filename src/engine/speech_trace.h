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

// Voiced seconds from which an utterance without text leaves a trace.
inline constexpr double kTraceMinVoicedSeconds = 0.4;

// Whether an utterance with this many voiced seconds that delivered no text leaves a trace. An
// utterance the echo filter took whole never does: the other side's bubble holds its words.
inline bool leaves_trace(double voiced_seconds) { return voiced_seconds >= kTraceMinVoicedSeconds - 1e-9; }

}  // namespace talmirone
