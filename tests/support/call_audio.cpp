#include "support/call_audio.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>
#include <cstdlib>

namespace talmirone::test {

namespace {

constexpr double kRate = 16000.0;
constexpr double kPi = std::numbers::pi;

using Samples = std::vector<float>;

std::size_t frames(double seconds) { return static_cast<std::size_t>(std::max(0.0, seconds) * kRate); }

// Second-order sections after the usual cookbook formulas (unity gain in the pass band).
class Biquad {
public:
    static Biquad lowpass(double f, double q = 0.707) { return make(f, q, 0); }
    static Biquad highpass(double f, double q = 0.707) { return make(f, q, 1); }
    static Biquad bandpass(double f, double q) { return make(f, q, 2); }
    float operator()(float x) {
        const double y = b0_ * x + b1_ * x1_ + b2_ * x2_ - a1_ * y1_ - a2_ * y2_;
        x2_ = x1_, x1_ = x, y2_ = y1_, y1_ = y;
        return static_cast<float>(y);
    }
    void run(Samples& s) {
        for (float& v : s) v = (*this)(v);
    }

private:
    static Biquad make(double f, double q, int type) {
        const double w = 2 * kPi * f / kRate, cw = std::cos(w), alpha = std::sin(w) / (2 * q);
        double b0, b1, b2;
        if (type == 0)
            b0 = (1 - cw) / 2, b1 = 1 - cw, b2 = (1 - cw) / 2;
        else if (type == 1)
            b0 = (1 + cw) / 2, b1 = -(1 + cw), b2 = (1 + cw) / 2;
        else
            b0 = alpha, b1 = 0, b2 = -alpha;
        const double a0 = 1 + alpha;
        Biquad b;
        b.b0_ = b0 / a0, b.b1_ = b1 / a0, b.b2_ = b2 / a0, b.a1_ = -2 * cw / a0, b.a2_ = (1 - alpha) / a0;
        return b;
    }
    double b0_ = 1, b1_ = 0, b2_ = 0, a1_ = 0, a2_ = 0, x1_ = 0, x2_ = 0, y1_ = 0, y2_ = 0;
};

void telephone_band(Samples& s) {
    auto hp = Biquad::highpass(300), lp = Biquad::lowpass(3400);
    hp.run(s);
    lp.run(s);
}

struct Noise {
    explicit Noise(std::uint32_t seed) : rng(seed) {}
    std::mt19937 rng;
    std::normal_distribution<float> gauss{0.0f, 1.0f};
    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }
    bool chance(double p) { return uniform(0, 1) < p; }

    Samples white(std::size_t n) {
        Samples s(n);
        for (float& v : s) v = gauss(rng);
        return s;
    }
    // Pink by Paul Kellet's economy filter.
    Samples pink(std::size_t n) {
        Samples s(n);
        double b0 = 0, b1 = 0, b2 = 0;
        for (float& v : s) {
            const double w = gauss(rng);
            b0 = 0.99765 * b0 + w * 0.0990460;
            b1 = 0.96300 * b1 + w * 0.2965164;
            b2 = 0.57000 * b2 + w * 1.0526913;
            v = static_cast<float>(b0 + b1 + b2 + w * 0.1848);
        }
        return s;
    }
    // Leaky integrated white noise.
    Samples brown(std::size_t n) {
        Samples s(n);
        double y = 0;
        for (float& v : s) {
            y = 0.998 * y + 0.05 * gauss(rng);
            v = static_cast<float>(y);
        }
        return s;
    }
};

// Adds a decaying burst of filtered noise plus a damped resonance at `at` (a click).
void add_click(Samples& s, Noise& n, std::size_t at, float amplitude, double tau_ms, double ring_hz,
               double ring_ms) {
    const std::size_t len = frames(std::max(tau_ms, ring_ms) * 6 / 1000.0);
    auto hp = Biquad::highpass(1200);
    const double phase = n.uniform(0, 2 * kPi);
    for (std::size_t i = 0; i < len && at + i < s.size(); ++i) {
        const double t = i / kRate * 1000.0;
        const double burst = hp(n.gauss(n.rng)) * std::exp(-t / tau_ms);
        const double ring = std::sin(2 * kPi * ring_hz * t / 1000.0 + phase) * std::exp(-t / ring_ms);
        s[at + i] += static_cast<float>(amplitude * (0.7 * burst + 0.6 * ring));
    }
}

void add_envelope(Samples& dst, const Samples& src, std::size_t at, double attack, double release) {
    const std::size_t len = src.size();
    for (std::size_t i = 0; i < len && at + i < dst.size(); ++i) {
        const double t = static_cast<double>(i) / static_cast<double>(len);
        double env = t < attack ? t / attack : (t > 1 - release ? (1 - t) / release : 1.0);
        env = std::sin(env * kPi / 2);
        dst[at + i] += static_cast<float>(src[i] * env * env);
    }
}

// A voiced sound without words (a hum, a sigh, a sung vowel): a jittered glottal pulse train with a
// gliding pitch through three vowel formants, faded in and out.
void add_voiced(Samples& dst, Noise& n, std::size_t at, double seconds, double f0, double glide,
                float amplitude) {
    static const double kVowels[][3] = {
        {700, 1200, 2500}, {300, 870, 2250}, {500, 1000, 2400}, {400, 2000, 2600}};
    const auto& v = kVowels[static_cast<int>(n.uniform(0, 4)) % 4];
    Biquad f1 = Biquad::bandpass(v[0], 5), f2 = Biquad::bandpass(v[1], 6), f3 = Biquad::bandpass(v[2], 8);
    const std::size_t len = frames(seconds);
    double phase = 0;
    for (std::size_t i = 0; i < len && at + i < dst.size(); ++i) {
        const double t = static_cast<double>(i) / static_cast<double>(len);
        const double f = f0 * (1 + glide * t) * (1 + 0.01 * n.gauss(n.rng));
        phase += f / kRate;
        const float pulse = static_cast<float>(phase - std::floor(phase) - 0.5) + 0.05f * n.gauss(n.rng);
        const float y = f1(pulse) + 0.6f * f2(pulse) + 0.3f * f3(pulse);
        const double env = std::sin(std::min(1.0, std::min(t, 1 - t) * 6) * kPi / 2);
        dst[at + i] += static_cast<float>(amplitude * env * env * y);
    }
}

Samples line_noise(Noise& n, std::size_t len) {
    Samples s = n.pink(len);
    telephone_band(s);
    // Crackle on the line now and then.
    for (std::size_t at = 0; at < len; at += frames(n.uniform(0.1, 0.6)))
        add_click(s, n, at, 2.0f, 0.4, 2500, 0.5);
    return s;
}

Samples comfort_noise(Noise& n, std::size_t len) {
    Samples s = n.white(len);
    auto lp = Biquad::lowpass(3400);
    lp.run(s);
    // The generator updates its level every 20 ms and now and then pauses (discontinuous transmission).
    const std::size_t frame = frames(0.02);
    double db = 0;
    for (std::size_t f = 0; f * frame < len; ++f) {
        db = std::clamp(db + n.uniform(-1.5, 1.5), -6.0, 6.0);
        const bool off = n.chance(0.05);
        const float g = off ? 0.05f : static_cast<float>(std::pow(10.0, db / 20));
        for (std::size_t i = f * frame; i < std::min(len, (f + 1) * frame); ++i) s[i] *= g;
    }
    return s;
}

Samples mains_hum(Noise& n, std::size_t len) {
    Samples s(len);
    const double base = n.chance(0.8) ? 50.0 : 60.0;
    double phases[10];
    for (double& p : phases) p = n.uniform(0, 2 * kPi);
    const double wobble = n.uniform(0.2, 1.0);
    for (std::size_t i = 0; i < len; ++i) {
        const double t = i / kRate;
        double v = 0;
        for (int k = 1; k <= 10; ++k)
            v += std::sin(2 * kPi * base * k * t + phases[k - 1]) / std::pow(k, 0.8);
        s[i] = static_cast<float>(v * (1 + 0.15 * std::sin(2 * kPi * wobble * t)));
    }
    Samples hiss = n.white(len);
    for (std::size_t i = 0; i < len; ++i) s[i] += 0.08f * hiss[i];
    return s;
}

Samples breathing(Noise& n, std::size_t len) {
    Samples s(len);
    std::size_t at = frames(n.uniform(0.0, 0.5));
    while (at < len) {
        const bool inhale = n.chance(0.5);
        const std::size_t d = frames(inhale ? n.uniform(0.6, 1.2) : n.uniform(0.8, 1.7));
        Samples b = inhale ? n.white(d) : n.pink(d);
        auto bp = Biquad::bandpass(inhale ? n.uniform(900, 1800) : n.uniform(400, 900), inhale ? 0.8 : 0.6);
        bp.run(b);
        add_envelope(s, b, at, inhale ? 0.5 : 0.25, inhale ? 0.2 : 0.6);
        // Now and then the exhale is voiced: a sigh or a hum.
        if (!inhale && n.chance(0.35)) add_voiced(s, n, at, d / kRate, n.uniform(90, 220), -0.3, 0.8f);
        at += d + frames(n.uniform(0.2, 1.3));
    }
    return s;
}

Samples keyboard(Noise& n, std::size_t len) {
    Samples s(len);
    std::size_t at = frames(n.uniform(0.0, 0.4));
    while (at < len) {
        const int keys = static_cast<int>(n.uniform(4, 30));
        for (int k = 0; k < keys && at < len; ++k) {
            const bool space = n.chance(0.15);
            const float a = static_cast<float>(n.uniform(0.5, 1.0));
            add_click(s, n, at, a, space ? 2.5 : 1.2, space ? n.uniform(250, 500) : n.uniform(2000, 5000),
                      3.0);
            add_click(s, n, at + frames(n.uniform(0.05, 0.11)), 0.6f * a, 1.0, n.uniform(2500, 5000), 2.0);
            at += frames(n.uniform(0.08, 0.28));
        }
        at += frames(n.uniform(0.4, 2.0));
    }
    return s;
}

Samples mouse(Noise& n, std::size_t len) {
    Samples s(len);
    std::size_t at = frames(n.uniform(0.0, 0.8));
    while (at < len) {
        if (n.chance(0.25)) {  // the wheel's ratchet
            const int ticks = static_cast<int>(n.uniform(5, 16));
            const double rate = n.uniform(20, 40);
            for (int k = 0; k < ticks; ++k) add_click(s, n, at + frames(k / rate), 0.3f, 0.5, 4000, 0.8);
        } else {
            const int clicks = n.chance(0.3) ? 2 : 1;
            for (int c = 0; c < clicks; ++c) {
                const std::size_t t = at + frames(c * n.uniform(0.08, 0.15));
                add_click(s, n, t, 1.0f, 0.8, n.uniform(3000, 6000), 1.0);
                add_click(s, n, t + frames(n.uniform(0.06, 0.12)), 0.6f, 0.6, n.uniform(3000, 6000), 0.8);
            }
        }
        at += frames(n.uniform(0.4, 3.0));
    }
    return s;
}

Samples paper(Noise& n, std::size_t len) {
    Samples s(len);
    // Rustling: many small crackles whose density follows the hand's movement.
    double density = 0;
    auto bp = Biquad::bandpass(3500, 0.7);
    for (std::size_t i = 0; i < len; ++i) {
        if (i % frames(0.05) == 0) density = std::clamp(density + n.uniform(-0.4, 0.4), 0.0, 1.0);
        if (n.chance(density * 0.08))
            add_click(s, n, i, static_cast<float>(n.uniform(0.1, 1.0)), 0.3, 3000, 0.3);
    }
    Samples hiss = n.white(len);
    for (std::size_t i = 0; i < len; ++i) s[i] += 0.05f * bp(hiss[i]);
    auto hp = Biquad::highpass(700);
    hp.run(s);
    return s;
}

Samples music_on_hold(Noise& n, std::size_t len) {
    Samples s(len);
    // Two octaves and a step: the highest chord note (degree 6 plus two thirds) is degree 10.
    const int scale[] = {0, 2, 4, 5, 7, 9, 11, 12, 14, 16, 17};
    const double root = 220.0 * std::pow(2.0, static_cast<int>(n.uniform(0, 7)) / 12.0);
    const double beat = 60.0 / n.uniform(80, 130);
    auto note = [&](std::size_t at, double freq, double seconds, float amplitude, int harmonics) {
        const std::size_t d = frames(seconds);
        for (std::size_t i = 0; i < d && at + i < len; ++i) {
            const double t = i / kRate;
            const double env = std::min(1.0, t / 0.01) * std::exp(-t / (seconds * 0.6));
            double v = 0;
            for (int h = 1; h <= harmonics; ++h)
                v += std::sin(2 * kPi * freq * h * t) * std::pow(0.6, h - 1) / h;
            s[at + i] += static_cast<float>(amplitude * env * v);
        }
    };
    std::size_t at = 0;
    int degree = 4;
    const bool sung = n.chance(0.5);  // many hold tunes carry a voice-like lead (choir pad, sax, vocals)
    while (at < len) {
        // One bar: a bass note, a soft chord and a melody over four beats.
        const int chord = static_cast<int>(n.uniform(0, 4)) * 2 % 7;
        note(at, root / 2 * std::pow(2.0, scale[chord] / 12.0), 4 * beat, 0.5f, 3);
        for (int c = 0; c < 3; ++c)
            note(at, root * std::pow(2.0, scale[chord + 2 * c] / 12.0), 4 * beat, 0.15f, 2);
        double used = 0;
        while (used < 4 * beat - 1e-6) {
            const double d = beat * (n.chance(0.5) ? 1.0 : (n.chance(0.5) ? 0.5 : 2.0));
            degree = std::clamp(degree + static_cast<int>(n.uniform(-2, 3)), 0, 9);
            const double freq = 2 * root * std::pow(2.0, scale[degree] / 12.0);
            if (sung)
                add_voiced(s, n, at + frames(used), std::min(d, 4 * beat - used), freq / 2, 0.0, 1.2f);
            else
                note(at + frames(used), freq, std::min(d, 4 * beat - used), 0.4f, 5);
            used += d;
        }
        at += frames(4 * beat);
    }
    telephone_band(s);
    for (float& v : s) v = std::tanh(1.5f * v);
    return s;
}

Samples room_noise(Noise& n, std::size_t len) {
    Samples s = n.brown(len);
    auto lp = Biquad::lowpass(500);
    lp.run(s);
    Samples air = n.pink(len);
    auto lp2 = Biquad::lowpass(4000);
    lp2.run(air);
    for (std::size_t i = 0; i < len; ++i)
        s[i] = 3.0f * s[i] + 0.25f * air[i] + 0.05f * static_cast<float>(std::sin(2 * kPi * 100 * i / kRate));
    // Distant thumps (a door, a chair).
    for (std::size_t at = frames(n.uniform(0.5, 3)); at < len; at += frames(n.uniform(2, 6)))
        add_click(s, n, at, 3.0f, 8.0, n.uniform(80, 200), 25.0);
    // Someone in the room clears the throat or hums a note.
    for (std::size_t at = frames(n.uniform(1, 4)); at < len; at += frames(n.uniform(3, 9)))
        add_voiced(s, n, at, n.uniform(0.2, 0.8), n.uniform(100, 250), n.uniform(-0.3, 0.2), 2.0f);
    return s;
}

Samples hang_up(Noise& n, std::size_t len) {
    Samples s(len);
    const std::size_t at = frames(n.uniform(0.05, 0.3));
    add_click(s, n, at, 1.0f, 1.5, n.uniform(150, 300), 12.0);
    if (n.chance(0.6))
        add_click(s, n, at + frames(n.uniform(0.03, 0.08)), 0.7f, 1.0, n.uniform(1000, 2500), 3.0);
    return s;
}

Samples speech_tail(Noise& n, std::size_t len) {
    // What follows the last word: the room's decay, a fading exhale, the line.
    Samples s = n.pink(len);
    auto lp = Biquad::lowpass(n.uniform(1500, 3000));
    lp.run(s);
    const double tau = n.uniform(0.25, 0.7), rate = n.uniform(3, 6);
    for (std::size_t i = 0; i < len; ++i) {
        const double t = i / kRate;
        const double ripple = t < 0.6 ? 0.6 + 0.4 * std::sin(2 * kPi * rate * t) : 1.0;
        s[i] *= static_cast<float>(std::exp(-t / tau) * ripple);
    }
    if (n.chance(0.4))
        add_voiced(s, n, frames(n.uniform(0.0, 0.2)), n.uniform(0.2, 0.5), n.uniform(90, 180), -0.2, 1.0f);
    if (n.chance(0.5)) {
        const std::size_t d = frames(n.uniform(0.5, 1.0));
        Samples b = n.pink(d);
        auto bp = Biquad::bandpass(600, 0.7);
        bp.run(b);
        for (float& v : b) v *= 0.3f;
        add_envelope(s, b, frames(n.uniform(0.2, 0.8)), 0.3, 0.6);
    }
    return s;
}

std::string shell_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

void scale_to(Samples& s, std::size_t first, std::size_t count, double level_db) {
    count = std::min(count, s.size() - std::min(first, s.size()));
    double sum = 0;
    for (std::size_t i = first; i < first + count; ++i) sum += double(s[i]) * s[i];
    if (count == 0 || sum <= 0) return;
    const double gain = std::pow(10.0, level_db / 20) / std::sqrt(sum / count);
    for (float& v : s) v = std::clamp(static_cast<float>(v * gain), -1.0f, 1.0f);
}

}  // namespace

const std::vector<NoiseKind>& all_noise_kinds() {
    static const std::vector<NoiseKind> kinds{
        NoiseKind::line_noise, NoiseKind::comfort_noise, NoiseKind::mains_hum,   NoiseKind::breathing,
        NoiseKind::keyboard,   NoiseKind::mouse,         NoiseKind::paper,       NoiseKind::music_on_hold,
        NoiseKind::room_noise, NoiseKind::hang_up,       NoiseKind::speech_tail,
    };
    return kinds;
}

std::string noise_kind_name(NoiseKind kind) {
    switch (kind) {
        case NoiseKind::line_noise:
            return "line_noise";
        case NoiseKind::comfort_noise:
            return "comfort_noise";
        case NoiseKind::mains_hum:
            return "mains_hum";
        case NoiseKind::breathing:
            return "breathing";
        case NoiseKind::keyboard:
            return "keyboard";
        case NoiseKind::mouse:
            return "mouse";
        case NoiseKind::paper:
            return "paper";
        case NoiseKind::music_on_hold:
            return "music_on_hold";
        case NoiseKind::room_noise:
            return "room_noise";
        case NoiseKind::hang_up:
            return "hang_up";
        case NoiseKind::speech_tail:
            return "speech_tail";
    }
    return "unknown";
}

std::vector<float> call_noise(NoiseKind kind, double seconds, double level_db, std::uint32_t seed) {
    Noise n(seed * 2654435761u + static_cast<std::uint32_t>(kind));
    const std::size_t len = frames(seconds);
    Samples s;
    switch (kind) {
        case NoiseKind::line_noise:
            s = line_noise(n, len);
            break;
        case NoiseKind::comfort_noise:
            s = comfort_noise(n, len);
            break;
        case NoiseKind::mains_hum:
            s = mains_hum(n, len);
            break;
        case NoiseKind::breathing:
            s = breathing(n, len);
            break;
        case NoiseKind::keyboard:
            s = keyboard(n, len);
            break;
        case NoiseKind::mouse:
            s = mouse(n, len);
            break;
        case NoiseKind::paper:
            s = paper(n, len);
            break;
        case NoiseKind::music_on_hold:
            s = music_on_hold(n, len);
            break;
        case NoiseKind::room_noise:
            s = room_noise(n, len);
            break;
        case NoiseKind::hang_up:
            s = hang_up(n, len);
            break;
        case NoiseKind::speech_tail:
            s = speech_tail(n, len);
            break;
    }
    if (kind == NoiseKind::hang_up) {
        // The level is that of the click; the silence after it is the line floor.
        std::size_t first = 0;
        while (first < s.size() && s[first] == 0.0f) ++first;
        scale_to(s, first, frames(0.2), level_db);
        const Samples floor = line_floor(seconds, seed);
        for (std::size_t i = 0; i < s.size(); ++i) s[i] += floor[i] * 0.3f;
    } else if (kind == NoiseKind::speech_tail) {
        scale_to(s, 0, frames(0.6), level_db);
    } else {
        scale_to(s, 0, s.size(), level_db);
    }
    return s;
}

std::vector<float> line_floor(double seconds, std::uint32_t seed) {
    Noise n(seed ^ 0x5bd1e995u);
    Samples s = n.white(frames(seconds));
    const float g = static_cast<float>(std::pow(10.0, -65.0 / 20));
    for (float& v : s) v *= g;
    return s;
}

bool synthesize_call_speech(const std::string& text, const std::string& voice, int speed, bool telephone,
                            const std::filesystem::path& wav) {
    const std::filesystem::path raw = wav.string() + ".espeak.wav";
    const std::string speak = "espeak-ng -v " + shell_quote(voice) + " -s " + std::to_string(speed) + " -w " +
                              shell_quote(raw.string()) + " " + shell_quote(text) + " >/dev/null 2>&1";
    if (std::system(speak.c_str()) != 0) return false;
    const std::string convert =
        "sox -R " + shell_quote(raw.string()) + " -c 1 -b 16 " + shell_quote(wav.string()) +
        (telephone ? " sinc 300-3400 rate 8000 rate 16000" : " rate 16000") + " >/dev/null 2>&1";
    const bool ok = std::system(convert.c_str()) == 0;
    std::error_code ec;
    std::filesystem::remove(raw, ec);
    return ok;
}

double rms_db(const std::vector<float>& samples) {
    if (samples.empty()) return -200.0;
    double sum = 0;
    for (float v : samples) sum += double(v) * v;
    if (sum <= 0) return -200.0;
    return 10 * std::log10(sum / samples.size());
}

std::vector<float> call_noise_track(double seconds, std::uint32_t seed) {
    const auto length = static_cast<std::size_t>(seconds * 16000);
    std::vector<float> track;
    int i = 0;
    while (track.size() < length) {
        for (NoiseKind kind : all_noise_kinds()) {
            const double level = -30.0 + (i++ % 5) * 4.0;
            const auto sound = call_noise(kind, 9.0, level, seed + i);
            track.insert(track.end(), sound.begin(), sound.end());
            const auto floor = line_floor(1.5, seed + i);
            track.insert(track.end(), floor.begin(), floor.end());
        }
    }
    track.resize(length);
    return track;
}

}  // namespace talmirone::test
