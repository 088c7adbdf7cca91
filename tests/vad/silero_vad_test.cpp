// SileroVAD with the real model: speech versus silence, the 480-sample blocks, the torch_hub cache,
// the download from a local server and the refusal of files with an unknown checksum.
#include "vad/silero_vad.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "support/log_recorder.h"
#include "audio/files/wav_file.h"
#include "local_http_server.h"
#include "support/scratch_dir.h"
#include "support/virtual_audio.h"

namespace talmirone {
namespace {
namespace fs = std::filesystem;
using log::Level;

fs::path shared_model() {
    return fs::path(test::env_or("TALMIRONE_SHARED_DIR", "")) / "models" / "silero_vad.jit";
}

// A torch_hub folder holding the release model at its place in the cache.
fs::path seeded_hub(const test::ScratchDir& dir) {
    const fs::path hub = dir / "torch_hub";
    fs::create_directories(SileroVAD::model_path(hub).parent_path());
    fs::copy_file(shared_model(), SileroVAD::model_path(hub));
    return hub;
}

// Share of 480-sample blocks judged as speech.
double speech_share(SileroVAD& vad, const std::vector<float>& signal) {
    int speech = 0, blocks = 0;
    for (std::size_t at = 0; at + 480 <= signal.size(); at += 480, ++blocks)
        speech += vad.is_speech(std::span<const float>(signal).subspan(at, 480), 16000);
    return blocks ? static_cast<double>(speech) / blocks : 0.0;
}

TEST(SileroVadTest, ThresholdIsStrictlyExceeded) {
    struct Case {
        double probability, threshold;
        bool speech;
    } cases[] = {{0.45, 0.45, false},
                 {0.4500001, 0.45, true},
                 {0.2, 0.2, false},
                 {0.0, 0.0, false},
                 {1.0, 0.575, true}};
    for (const auto& c : cases)
        EXPECT_EQ(exceeds_threshold(c.probability, c.threshold), c.speech)
            << c.probability << " vs " << c.threshold;
}

TEST(SileroVadTest, TellsSpeechFromSilenceOnThirtyMillisecondBlocks) {
    test::ScratchDir dir("vad_speech");
    const fs::path wav = dir / "speech.wav";
    ASSERT_TRUE(
        test::synthesize_speech("Guten Tag, hier spricht die Praxis. Wie kann ich Ihnen helfen?", "de", wav));
    const auto speech = audio::read_wav(wav).samples;

    log::LineRecorder log;
    SileroVAD vad(0.45, {seeded_hub(dir), "", {}});
    EXPECT_TRUE(log.has(Level::info, "Initialisiere Silero VAD (threshold=0.45)..."));
    EXPECT_TRUE(log.has(Level::info, "Torch Hub Verzeichnis: " + fs::absolute(dir / "torch_hub").string()));
    EXPECT_TRUE(log.has(Level::info, "✓ Silero VAD erfolgreich geladen"));

    const std::vector<float> silence(16000 * 2, 0.0f);
    EXPECT_EQ(speech_share(vad, silence), 0.0);
    EXPECT_GT(speech_share(vad, speech), 0.5);
    vad.reset_states();
    EXPECT_EQ(speech_share(vad, silence), 0.0);
}

// The model has branches for 16 and 8 kHz only; any other rate is an error of the model, which the
// channel answers with its level fallback.
TEST(SileroVadTest, RefusesSampleRatesWithoutABranch) {
    test::ScratchDir dir("vad_rates");
    SileroVAD vad(0.45, {seeded_hub(dir), "", {}});
    const std::vector<float> block(480, 0.01f);
    for (int rate : {48000, 44100, 32000, 22050, 0}) {
        SCOPED_TRACE(rate);
        EXPECT_THROW(vad.is_speech(block, rate), std::invalid_argument);
    }
    EXPECT_NO_THROW(vad.is_speech(block, 16000));
    EXPECT_NO_THROW(vad.is_speech(std::span<const float>(block).first(240), 8000));
}

TEST(SileroVadTest, DownloadsMissingModelOnceAndKeepsItInTheCache) {
    test::ScratchDir dir("vad_download");
    test::LocalHttpServer server;
    server.set_body(test::read_file_bytes(shared_model()));
    const fs::path hub = dir / "torch_hub";

    { SileroVAD first(0.45, {hub, server.url("/silero_vad.jit"), {}}); }
    EXPECT_EQ(server.requests(), 1);
    ASSERT_TRUE(fs::exists(SileroVAD::model_path(hub)));
    EXPECT_EQ(fs::path(SileroVAD::model_path(hub)).lexically_relative(hub),
              fs::path("snakers4_silero-vad_master/src/silero_vad/data/silero_vad.jit"));

    SileroVAD second(0.45, {hub, server.url("/silero_vad.jit"), {}});
    EXPECT_EQ(server.requests(), 1);
}

// The pinned file shipped beside the programs fills an empty cache without a download; a shipped
// file that is not the pinned model is never used, and the download takes its place.
TEST(SileroVadTest, ShippedFileSeedsAnEmptyCacheBeforeAnyDownload) {
    const std::string good = test::read_file_bytes(shared_model());
    std::string tampered = good;
    tampered[tampered.size() / 2] ^= 0x55;
    for (const auto& [shipped_bytes, downloads] : {std::pair{good, 0}, {tampered, 1}}) {
        test::ScratchDir dir("vad_shipped");
        const fs::path shipped = dir / "program" / "silero_vad.jit";
        test::write_file_bytes(shipped, shipped_bytes);
        test::LocalHttpServer server;
        server.set_body(good);
        const fs::path hub = dir / "torch_hub";
        SileroVAD vad(0.45, {hub, server.url("/silero_vad.jit"), shipped});
        EXPECT_EQ(server.requests(), downloads);
        EXPECT_EQ(test::read_file_bytes(SileroVAD::model_path(hub)), good);
        EXPECT_EQ(test::read_file_bytes(shipped), shipped_bytes);  // the program's own copy stays
    }
}

// Every way of getting no usable model ends in the construction error, logged, with nothing unchecked
// left in the cache; the error names the file and the folder where it belongs, not an address.
TEST(SileroVadTest, RefusesMissingTamperedTruncatedOrUnreachableModels) {
    const std::string good = test::read_file_bytes(shared_model());
    std::string tampered = good;
    tampered[tampered.size() / 2] ^= 0x55;
    struct Case {
        const char* label;
        std::optional<std::string> served;  // nullopt: 404
        std::optional<std::string> cached;  // a file already in the cache
        bool server_up;
    } cases[] = {
        {"tampered download", tampered, std::nullopt, true},
        {"truncated download", good.substr(0, good.size() / 3), std::nullopt, true},
        {"not on the server", std::nullopt, std::nullopt, true},
        {"damaged cache, no server", std::nullopt, good.substr(0, 1000), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::ScratchDir dir("vad_refuse");
        const fs::path hub = dir / "torch_hub";
        const fs::path file = SileroVAD::model_path(hub);
        if (c.cached) test::write_file_bytes(file, *c.cached);
        test::LocalHttpServer server;
        server.set_body(c.served);
        const std::string url =
            c.server_up ? server.url("/silero_vad.jit") : "http://127.0.0.1:9/silero_vad.jit";

        log::LineRecorder log;
        try {
            SileroVAD vad(0.45, {hub, url, {}});
            ADD_FAILURE() << "model accepted";
        } catch (const VadInitError& e) {
            const std::string text = e.what();
            EXPECT_EQ(text.rfind("Silero VAD Initialisierung fehlgeschlagen: ", 0), 0u) << text;
            EXPECT_NE(
                text.find("'silero_vad.jit' fehlt im Ordner " + fs::absolute(file).parent_path().string()),
                std::string::npos)
                << text;
            EXPECT_EQ(text.find("http"), std::string::npos) << text;
        }
        EXPECT_TRUE(log.has(Level::error, "❌ Silero VAD konnte nicht geladen werden: "));
        EXPECT_FALSE(fs::exists(file));
        EXPECT_TRUE(fs::is_empty(file.parent_path()));
    }
}

}  // namespace
}  // namespace talmirone
