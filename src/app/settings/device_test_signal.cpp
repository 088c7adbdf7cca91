#include "app/settings/device_test_signal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace talmirone::settings {

double block_level_db(std::span<const float> block) {
    double sum = 0.0;
    for (float s : block) sum += static_cast<double>(s) * s;
    const double rms = block.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(block.size()));
    return 20.0 * std::log10(rms + 1e-10);
}

double level_bar_fraction(double level_db) { return std::clamp((level_db + 60.0) / 60.0, 0.0, 1.0); }

const char* level_colour(double level_db) {
    if (level_db > -40.0) return "green";
    if (level_db > -60.0) return "yellow";
    return "red";
}

std::string level_text(double level_db) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f dB", level_db);
    return text;
}

std::vector<float> generate_note(double frequency, double seconds, int rate) {
    const auto n = static_cast<std::size_t>(static_cast<double>(rate) * seconds);
    std::vector<float> note(n);
    // Computed in double and converted at the end, as the samples are specified.
    std::vector<double> samples(n);
    const double step = n > 1 ? seconds / static_cast<double>(n - 1) : 0.0;
    for (std::size_t i = 0; i < n; ++i)
        samples[i] = 0.3 * std::sin(2.0 * std::numbers::pi * frequency * (static_cast<double>(i) * step));
    const auto fade = static_cast<std::size_t>(static_cast<double>(n) * 0.1);
    for (std::size_t i = 0; i < fade && fade > 1; ++i) {  // ramps of F points, both ends included
        const double ramp = static_cast<double>(i) / static_cast<double>(fade - 1);
        samples[i] *= ramp;                   // rises 0 -> 1
        samples[n - fade + i] *= 1.0 - ramp;  // falls 1 -> 0
    }
    std::transform(samples.begin(), samples.end(), note.begin(),
                   [](double s) { return static_cast<float>(s); });
    return note;
}

}  // namespace talmirone::settings
