// Our Silero network against the probabilities the TorchScript model gave on the same audio
// (fixtures/silero_reference.txt, recorded with LibTorch 1.13 by this test's recording mode:
// TALMIRONE_RECORD_VAD_REFERENCE=<file>). Per 30-ms block the probabilities agree within 1e-4 and
// the speech decisions at every shipped threshold are the same, so the channel cuts the same
// utterances.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "parity_corpus.h"
#include "support/scratch_dir.h"
#include "vad/silero_vad.h"

namespace talmirone {
namespace {
namespace fs = std::filesystem;

constexpr double kScale = 1e6;  // the fixture holds probabilities as whole multiples of 1e-6

struct RecordedStream {
    int sample_rate = 0;
    std::uint64_t fingerprint = 0;
    std::string name;
    std::vector<double> probabilities;
};

std::vector<RecordedStream> read_reference(const fs::path& file) {
    std::ifstream in(file);
    std::vector<RecordedStream> streams;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line.rfind("stream ", 0) == 0) {
            std::istringstream head(line.substr(7));
            RecordedStream s;
            std::size_t blocks = 0;
            head >> s.sample_rate >> blocks >> std::hex >> s.fingerprint >> std::ws;
            std::getline(head, s.name);
            s.probabilities.reserve(blocks);
            streams.push_back(std::move(s));
        } else if (!streams.empty()) {
            streams.back().probabilities.push_back(std::stod(line) / kScale);
        }
    }
    return streams;
}

std::unique_ptr<SileroVAD> release_model(const test::ScratchDir& dir) {
    const fs::path hub = dir / "torch_hub";
    fs::create_directories(SileroVAD::model_path(hub).parent_path());
    fs::copy_file(fs::path(test::env_or("TALMIRONE_SHARED_DIR", "")) / "models" / "silero_vad.jit",
                  SileroVAD::model_path(hub));
    return std::make_unique<SileroVAD>(0.45, SileroVadSource{hub, "", {}});
}

// The probability of every block of the stream, from a fresh state, as the channel asks for them.
std::vector<double> judge(SileroVAD& vad, const test::ParityStream& stream) {
    vad.reset_states();
    std::vector<double> out;
    const std::size_t block = stream.block();
    for (std::size_t at = 0; at + block <= stream.samples.size(); at += block)
        out.push_back(vad.speech_probability(std::span<const float>(stream.samples).subspan(at, block),
                                             stream.sample_rate));
    return out;
}

TEST(SileroParityTest, ProbabilitiesAndDecisionsMatchTheTorchScriptModel) {
    test::ScratchDir dir("vad_parity");
    const auto streams = test::parity_streams(dir / "lines");
    auto vad = release_model(dir);

    if (const char* record = std::getenv("TALMIRONE_RECORD_VAD_REFERENCE"); record && *record) {
        std::ofstream out(record);
        out << "# Speech probability per 30-ms block (times 1e6, rounded) of the Silero VAD release 6.2,\n"
               "# TorchScript model run by LibTorch 1.13, on the streams of tests/vad/parity_corpus.cpp.\n"
               "# stream <sample rate> <blocks> <fingerprint of the samples> <name>\n";
        for (const auto& s : streams) {
            const auto p = judge(*vad, s);
            char head[64];
            std::snprintf(head, sizeof head, "%d %zu %016llx ", s.sample_rate, p.size(),
                          static_cast<unsigned long long>(test::samples_fingerprint(s.samples)));
            out << "stream " << head << s.name << "\n";
            for (double v : p) {
                ASSERT_TRUE(std::isfinite(v)) << s.name;
                out << std::llround(v * kScale) << "\n";
            }
        }
        GTEST_SKIP() << "reference recorded into " << record;
    }

    const auto reference = read_reference(fs::path(test::env_or("TALMIRONE_SOURCE_DIR", "")) /
                                          "tests/vad/fixtures/silero_reference.txt");
    ASSERT_EQ(reference.size(), streams.size());
    double seconds = 0;
    for (std::size_t i = 0; i < streams.size(); ++i) {
        const auto& s = streams[i];
        const auto& r = reference[i];
        SCOPED_TRACE(s.name);
        ASSERT_EQ(r.name, s.name);
        ASSERT_EQ(r.sample_rate, s.sample_rate);
        // Another espeak-ng or sox gives other audio: then the fixture says nothing about the model.
        ASSERT_EQ(r.fingerprint, test::samples_fingerprint(s.samples))
            << "the corpus audio is not the recorded one";
        const auto ours = judge(*vad, s);
        ASSERT_EQ(ours.size(), r.probabilities.size());
        seconds += ours.size() * 0.03;

        double worst = 0;
        std::size_t worst_at = 0;
        int speech = 0;
        for (std::size_t b = 0; b < ours.size(); ++b) {
            const double d = std::abs(ours[b] - r.probabilities[b]);
            if (std::isnan(d) || d > worst) worst = d, worst_at = b;
            speech += r.probabilities[b] > 0.45;
            for (int level = 0; level <= 3; ++level) {
                const double threshold = 0.2 + level * 0.125;
                ASSERT_EQ(exceeds_threshold(ours[b], threshold),
                          exceeds_threshold(r.probabilities[b], threshold))
                    << "block " << b << " at level " << level << ": " << ours[b] << " vs "
                    << r.probabilities[b];
            }
        }
        EXPECT_LE(worst, 1e-4) << "block " << worst_at << ": " << ours[worst_at] << " vs "
                               << r.probabilities[worst_at];
        std::printf("%-45s %6zu blocks, %5d speech, max difference %.2e\n", s.name.c_str(), ours.size(),
                    speech, worst);
    }
    EXPECT_GE(seconds, 600.0);
}

}  // namespace
}  // namespace talmirone
