#pragma once
// Non-speech sounds that a telephone line carries, synthesised at 16 kHz (mono, -1..1) from a seed:
// line and comfort noise, mains hum, breathing, keyboard and mouse clicks, paper, music on hold,
// room noise, a far end that hangs up (a click, then near silence) and the quiet tail after an
// utterance. Used to feed the engine with audio that holds no words. Deterministic per seed.
// And speech as it comes down a line: espeak-ng at a chosen speed, optionally cut to the telephone
// band (300-3400 Hz, through 8 kHz). Repeatable: sox dithers with a fixed seed (-R), so equal
// arguments give equal samples.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace talmirone::test {

enum class NoiseKind {
    line_noise,
    comfort_noise,
    mains_hum,
    breathing,
    keyboard,
    mouse,
    paper,
    music_on_hold,
    room_noise,
    hang_up,
    speech_tail,
};

const std::vector<NoiseKind>& all_noise_kinds();
std::string noise_kind_name(NoiseKind kind);

// `seconds` of the sound, scaled so that its RMS level is `level_db` dBFS (hang_up: the click's
// stretch; the silence after it stays near -70 dB).
std::vector<float> call_noise(NoiseKind kind, double seconds, double level_db, std::uint32_t seed);

// A quiet line floor (about -65 dBFS white noise) between sounds.
std::vector<float> line_floor(double seconds, std::uint32_t seed);

// `seconds` of every noise kind in turn (9 s each at -30 to -14 dBFS, 1.5 s of line floor between
// them), as a call without words brings them.
std::vector<float> call_noise_track(double seconds, std::uint32_t seed);

// Speech made with espeak-ng (`voice` like "de" or "en-us+f3", `speed` in words per minute), resampled
// by sox to mono 16-bit at 16 kHz and, with `telephone`, band-limited like a phone line. False when a
// tool fails.
bool synthesize_call_speech(const std::string& text, const std::string& voice, int speed, bool telephone,
                            const std::filesystem::path& wav);

// RMS level in dBFS of a stretch of samples (-200 for silence).
double rms_db(const std::vector<float>& samples);

}  // namespace talmirone::test
