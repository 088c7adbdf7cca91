#pragma once
// The two corpora of the gate benchmark: non-speech stretches of a call (noise kind, length, level,
// seed) and short real call lines (text, language, espeak-ng voice and speed, telephone band).
#include <cstdint>
#include <string>
#include <vector>

#include "support/call_audio.h"

namespace talmirone::bench {

struct NoiseEpisode {
    int index = 0;
    test::NoiseKind kind{};
    double seconds = 0.0;
    double level_db = 0.0;
    std::uint32_t seed = 0;
};

struct CallLine {
    int index = 0;
    std::string text;
    std::string language;  // "de" or "en"
    std::string voice;     // espeak-ng voice
    int speed = 175;       // words per minute
    bool telephone = false;
};

// About 31 minutes of non-speech, 170 s per kind.
std::vector<NoiseEpisode> noise_episodes();
// 220 lines: every German and English sentence in two voice, speed and band variants.
std::vector<CallLine> call_lines();

}  // namespace talmirone::bench
