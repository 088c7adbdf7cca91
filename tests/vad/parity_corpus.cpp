#include "parity_corpus.h"

#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "audio/files/wav_file.h"
#include "corpus.h"
#include "support/call_audio.h"

namespace talmirone::test {
namespace {

void append(std::vector<float>& to, const std::vector<float>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

// espeak-ng and sox for many lines: a few child processes at once.
std::vector<std::vector<float>> synthesize_all(const std::vector<bench::CallLine>& lines,
                                               const std::filesystem::path& scratch) {
    std::vector<std::vector<float>> out(lines.size());
    std::vector<std::string> failed;
    std::mutex failed_mutex;
    std::vector<std::thread> workers;
    const unsigned n = 4;
    for (unsigned w = 0; w < n; ++w)
        workers.emplace_back([&, w] {
            for (std::size_t i = w; i < lines.size(); i += n) {
                const auto wav = scratch / ("line" + std::to_string(lines[i].index) + ".wav");
                if (!synthesize_call_speech(lines[i].text, lines[i].voice, lines[i].speed, lines[i].telephone,
                                            wav)) {
                    std::lock_guard lock(failed_mutex);
                    failed.push_back(lines[i].text);
                    continue;
                }
                out[i] = audio::read_wav(wav).samples;
            }
        });
    for (auto& t : workers) t.join();
    if (!failed.empty()) throw std::runtime_error("espeak-ng or sox failed for: " + failed.front());
    return out;
}

// Every second sample of audio already limited to the telephone band (below 3.4 kHz).
std::vector<float> to_8k(const std::vector<float>& wide) {
    std::vector<float> narrow;
    narrow.reserve(wide.size() / 2);
    for (std::size_t i = 0; i < wide.size(); i += 2) narrow.push_back(wide[i]);
    return narrow;
}

}  // namespace

std::vector<ParityStream> parity_streams(const std::filesystem::path& scratch) {
    std::filesystem::create_directories(scratch);
    std::vector<bench::CallLine> lines;
    // The reference was recorded on the first 220 call lines; lines added to the corpus later are
    // not in it.
    constexpr int kRecordedLines = 220;
    for (const auto& l : bench::call_lines())
        if (l.index < kRecordedLines && (l.index % 3 == 0 || l.telephone)) lines.push_back(l);
    const auto speech = synthesize_all(lines, scratch);

    ParityStream wide{"speech, wide and telephone band", 16000, {}};
    ParityStream mixed{"speech over room noise and music on hold", 16000, {}};
    ParityStream narrow{"telephone band at 8 kHz", 8000, {}};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto seed = static_cast<std::uint32_t>(lines[i].index);
        if (lines[i].telephone && lines[i].index % 4 == 1) {
            std::vector<float> track = line_floor(0.4, seed);
            append(track, speech[i]);
            append(track, line_floor(0.8, seed + 1));
            append(narrow.samples, to_8k(track));
        } else if (!lines[i].telephone && lines[i].index % 12 == 0) {
            std::vector<float> track = line_floor(0.3, seed);
            append(track, speech[i]);
            append(track, line_floor(1.0, seed + 1));
            const auto kind = lines[i].index % 24 == 0 ? NoiseKind::room_noise : NoiseKind::music_on_hold;
            const auto noise = call_noise(kind, track.size() / 16000.0 + 0.1, -30.0, seed + 2);
            for (std::size_t s = 0; s < track.size(); ++s) track[s] += noise[s];
            append(mixed.samples, track);
        } else if (!lines[i].telephone || lines[i].index % 4 == 3) {
            append(wide.samples, line_floor(0.5, seed));
            append(wide.samples, speech[i]);
            append(wide.samples, line_floor(1.0, seed + 1));
        }
    }

    // The hallucination corpus's noises: every seventh stretch, at most 12 s of it.
    ParityStream noise{"non-speech of the hallucination corpus", 16000, {}};
    for (const auto& e : bench::noise_episodes()) {
        if (e.index % 7 != 0) continue;
        append(noise.samples, line_floor(0.5, e.seed));
        append(noise.samples, call_noise(e.kind, std::min(e.seconds, 12.0), e.level_db, e.seed));
    }
    return {std::move(wide), std::move(noise), std::move(mixed), std::move(narrow)};
}

std::uint64_t samples_fingerprint(const std::vector<float>& samples) {
    std::uint64_t h = 1469598103934665603ull;
    for (float v : samples) {
        std::uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        for (int b = 0; b < 4; ++b) {
            h ^= (bits >> (8 * b)) & 0xffu;
            h *= 1099511628211ull;
        }
    }
    return h;
}

}  // namespace talmirone::test
