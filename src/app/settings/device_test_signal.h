#pragma once
// The numbers behind the device tests: the level of one captured block and how the meter shows it,
// and the test melody for the speaker. No Qt, no audio library.
#include <array>
#include <span>
#include <string>
#include <vector>

namespace talmirone::settings {

// Capture format of the input test: mono float at 16000 Hz in blocks of 0.1 s.
inline constexpr int kInputTestRate = 16000;
inline constexpr int kInputTestBlock = 1600;
// Playback format of the output test: mono float at 44100 Hz.
inline constexpr int kOutputTestRate = 44100;

// 20 log10(rms + 1e-10) of the block, in dB of full scale; silence gives -200.
double block_level_db(std::span<const float> block);
// The bar's fill, 0 at -60 dB and below, 1 at 0 dB and above.
double level_bar_fraction(double level_db);
// "green" above -40 dB, "yellow" above -60 dB, "red" at -60 dB and below.
const char* level_colour(double level_db);
// "-23.4 dB": one decimal.
std::string level_text(double level_db);

struct Note {
    double frequency;  // Hz
    double seconds;
    const char* glyph;
};
// C4, E4, G4, C5: a rising C major arpeggio, the last note longer.
inline constexpr std::array<Note, 4> kTestMelody{{
    {261.63, 0.3, "♩"},
    {329.63, 0.3, "♪"},
    {392.0, 0.3, "♫"},
    {523.25, 0.5, "♬"},
}};

// One note at amplitude 0.3: floor(rate * seconds) samples of a sine over time points spread evenly
// from 0 to `seconds` (both ends included), faded in and out over a tenth of the note each.
std::vector<float> generate_note(double frequency, double seconds, int rate = kOutputTestRate);

}  // namespace talmirone::settings
