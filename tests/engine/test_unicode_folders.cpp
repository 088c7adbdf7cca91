// A call whose user-data folder and temporary folder carry letters that no single Windows code page
// holds together ("ü", "Ł", "Д"): the voice-activity model loads from the user-data folder, the
// utterance file is written to the temporary folder, read back by the speech runtime and removed.
// Real Silero model, real base model, virtual devices (files back-end, unpaced).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "audio/devices/portaudio_streams.h"
#include "engine/audio_service_dual.h"
#include "platform/paths.h"
#include "service_fixture.h"
#include "support/scoped_env.h"

namespace talmirone {
namespace {

namespace fs = std::filesystem;

TEST(UnicodeFolders, ACallIsRecordedTranscribedAndCleanedUp) {
    test::ServiceEnv env("Łukasz Дмитрий Jürgen");
    const fs::path temp = env.dir / "Temp Łódź Дом ü";
    fs::create_directories(temp);
    test::ScopedEnv vars;
    vars.set("TMPDIR", temp.string());
    std::vector<float> caller(8000, 0.0f);
    const auto speech = test::speech_samples(
        "Guten Morgen, ich möchte einen Termin beim Zahnarzt vereinbaren.", env.dir.path());
    caller.insert(caller.end(), speech.begin(), speech.end());
    caller.resize(caller.size() + 3 * 16000, 0.0f);  // the pause that ends the sentence
    // The call is replayed from the track in audio time.
    test::ReplayedCall call = test::replayed_call(env.config->audio, caller);

    test::LogRecorder log;
    test::Deliveries deliveries;
    AudioServiceDual service(
        *env.config,
        [&](const std::string& channel, const std::string& text) { deliveries.add(channel, text); },
        std::move(call.parts));
    ASSERT_EQ(test::replay_call(service, *call.caller_clock, *call.user_clock, caller.size() / 16000.0), "")
        << log.dump();
    ASSERT_EQ(deliveries.all().size(), 1u) << log.dump();
    EXPECT_EQ(deliveries.all()[0].first, "caller");
    // That words of the sentence came through the files is what counts here.
    const std::string heard = test::normalized(deliveries.all()[0].second);
    bool word_heard = false;
    for (const char* word : {"morgen", "möchte", "termin", "zahnarzt", "vereinbaren"})
        word_heard = word_heard || heard.find(word) != std::string::npos;
    EXPECT_TRUE(word_heard) << deliveries.all()[0].second;
    EXPECT_TRUE(log.contains("Saved temp audio: " + platform::path_to_utf8(temp))) << log.dump();
    EXPECT_FALSE(log.contains("error")) << log.dump();
    for (const auto& e : fs::directory_iterator(temp))
        EXPECT_NE(e.path().extension(), ".wav") << "utterance file left: " << e.path();
}

}  // namespace
}  // namespace talmirone
