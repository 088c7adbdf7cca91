// The dual-channel service with the real base Whisper model and the real Silero model: construction
// and its two error kinds, the steps after recognition (empty texts, hallucinations, adaptive updates,
// the user delay, the echo filter), transcription of real speech, the model switch and the speaker
// switch without an output device.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <mutex>
#include <condition_variable>

#include "core/config.h"
#include "engine/audio_service_dual.h"
#include "engine_access.h"
#include "core/log.h"
#include "service_fixture.h"
#include "support/scoped_env.h"
#include "support/scratch_dir.h"
#include "vad/silero_vad.h"

namespace talmirone {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Deliveries;
using test::LogRecorder;
using test::ServiceEnv;

whisper::TranscriptionResult result_of(std::vector<std::pair<std::string, double>> segments) {
    whisper::TranscriptionResult r;
    for (auto& [text, logprob] : segments) {
        whisper::Segment s;
        s.text = text;
        s.avg_logprob = logprob;
        r.segments.push_back(s);
    }
    return r;
}

TEST(ServiceText, JoinsTrimmedSegmentsAndAveragesConfidence) {
    const auto r = result_of({{"  Guten Tag, ", -0.2}, {"\twie  geht es?\n", -0.4}, {"   ", -0.6}});
    EXPECT_EQ(joined_text(r), "Guten Tag, wie  geht es?");
    EXPECT_NEAR(mean_confidence(r), -0.4, 1e-12);
    EXPECT_EQ(joined_text(result_of({})), "");
    EXPECT_DOUBLE_EQ(mean_confidence(result_of({})), -1.0);
}

TEST(ServiceConstruction, RefusesUnusableSettingsAsConfigurationErrors) {
    using Edit = std::function<void(AudioConfig&)>;
    const std::pair<const char*, Edit> cases[] = {
        {"unknown model", [](AudioConfig& a) { a.whisper_model = std::string("huge"); }},
        {"model as a path", [](AudioConfig& a) { a.whisper_model = std::string("../base"); }},
        {"sample rate", [](AudioConfig& a) { a.sample_rate = 0; }},
        {"beam minimum", [](AudioConfig& a) { a.beam_size_min = 0; }},
        {"crossed beam bounds", [](AudioConfig& a) { a.beam_size_max = 0; }},
        {"user beam", [](AudioConfig& a) { a.user_beam_size = 0; }},
        {"pause", [](AudioConfig& a) { a.pause_timeout = 0.0; }},
        {"vad level", [](AudioConfig& a) { a.vad_aggressiveness = 4; }},
    };
    for (const auto& [what, edit] : cases) {
        ServiceEnv env("service-invalid");
        edit(env.config->audio);
        bool loaded = false;
        ServiceParts parts;
        parts.load_model = [&](const std::string& name) {
            loaded = true;
            return load_whisper_model_by_name(name);
        };
        EXPECT_THROW(AudioServiceDual(*env.config, {}, std::move(parts)), InvalidConfigError) << what;
        EXPECT_FALSE(loaded) << what << ": nothing is loaded for a refused configuration";
    }
}

TEST(ServiceConstruction, MissingModelOrVoiceModelIsAGeneralError) {
    {
        ServiceEnv env("service-missing-model");
        env.config->audio.whisper_model = std::string("large-v1");  // not in the test hub cache
        try {
            AudioServiceDual service(*env.config, {});
            FAIL() << "built without a model";
        } catch (const InvalidConfigError&) {
            FAIL() << "a missing model is no configuration error";
        } catch (const ServiceError& e) {
            EXPECT_NE(std::string(e.what()).find("large-v1"), std::string::npos) << e.what();
        }
    }
    {
        ServiceEnv env("service-broken-vad");
        const fs::path jit = SileroVAD::model_path(env.config->audio.temp_dir.get() / "torch_hub");
        std::ofstream(jit, std::ios::trunc) << "not a model";
        ::setenv("TALMIRONE_SILERO_VAD_URL", "http://127.0.0.1:9/silero_vad.jit", 1);
        try {
            AudioServiceDual service(*env.config, {});
            FAIL() << "built with a broken voice-activity model";
        } catch (const InvalidConfigError&) {
            FAIL() << "a broken voice-activity model is no configuration error";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find("Silero VAD Initialisierung fehlgeschlagen"),
                      std::string::npos)
                << e.what();
        }
        ::unsetenv("TALMIRONE_SILERO_VAD_URL");
    }
}

TEST(ServiceModelSwitch, AnUtteranceThatArrivesDuringTheSwitchWaitsForTheNewModel) {
    ServiceEnv env("service-switch-wait");
    test::ScratchDir dir("service-switch-wait-audio");
    const fs::path wav = dir / "satz.wav";
    test::speech_wav("Guten Morgen, ich möchte einen Termin beim Zahnarzt vereinbaren.", wav);
    // The switch's load is held until the utterance is known to be waiting.
    std::mutex m;
    std::condition_variable cv;
    int loads = 0;
    bool release = false;
    ServiceParts parts;
    parts.load_model = [&](const std::string& name) {
        std::unique_lock lock(m);
        if (++loads == 2) {
            cv.notify_all();
            cv.wait(lock, [&] { return release; });
        }
        lock.unlock();
        return load_whisper_model_by_name(name);
    };
    Deliveries deliveries;
    LogRecorder log;
    AudioServiceDual service(
        *env.config,
        [&](const std::string& channel, const std::string& text) { deliveries.add(channel, text); },
        std::move(parts));
    std::thread switcher([&] { EXPECT_TRUE(service.reload_model("base")); });
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return loads == 2; }));
    }
    std::thread utterance(
        [&] { AudioServiceDualTestAccess(service)._transcribe(wav.string(), "caller", 4.0); });
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!log.contains("⏳ caller: wartet auf das neue Modell") &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    const bool waited = log.contains("⏳ caller: wartet auf das neue Modell");
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    switcher.join();
    utterance.join();
    ASSERT_TRUE(waited) << log.dump();
    EXPECT_FALSE(log.contains("Transcription error")) << log.dump();
    ASSERT_EQ(deliveries.all().size(), 1u) << log.dump();
    EXPECT_NE(test::normalized(deliveries.all()[0].second).find("termin"), std::string::npos)
        << deliveries.all()[0].second;
}

// One service with the real models for the rest of the tests; built once (the model takes seconds).
class ServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        env_ = new ServiceEnv("service");
        service_ =
            new AudioServiceDual(*env_->config, [](const std::string& channel, const std::string& text) {
                if (sink_) sink_->add(channel, text);
            });
    }
    static void TearDownTestSuite() {
        delete service_;
        delete env_;
    }
    void SetUp() override {
        sink_ = &deliveries;
        AudioConfig& a = env_->config->audio;
        a.enable_echo_filter = true;
        a.enable_adaptive_beam = true;
        a.enable_adaptive_pause = true;
        a.echo_time_window = 5.0;
    }
    void TearDown() override { sink_ = nullptr; }

    static AudioServiceDual& service() { return *service_; }
    static AudioConfig& audio() { return env_->config->audio; }

    Deliveries deliveries;
    LogRecorder log;

    static inline ServiceEnv* env_ = nullptr;
    static inline AudioServiceDual* service_ = nullptr;
    static inline Deliveries* sink_ = nullptr;
};

TEST_F(ServiceTest, BuiltWithBothChannelsAndTheConfiguredModel) {
    EXPECT_EQ(service().transcription_model(), "base");
    ASSERT_TRUE(service().whisper_model());
    EXPECT_EQ(service().caller_channel->name, "caller");
    EXPECT_EQ(service().user_channel->name, "user");
    EXPECT_TRUE(service().caller_channel->enable_output);  // enable_speaker_output defaults to true
    EXPECT_FALSE(service().user_channel->enable_output);
    EXPECT_EQ(&service().channel_for("Ich"), service().user_channel.get());
}

TEST_F(ServiceTest, EmptyAndHallucinatedTextsAreNotDeliveredNorCounted) {
    AudioChannel& caller = *service().caller_channel;
    const auto rates_before = caller.speech_rate_count();
    const auto confidences_before = caller.confidence_count();

    AudioServiceDualTestAccess(service())._deliver_result("caller", result_of({}), 2.0, 0.1);
    AudioServiceDualTestAccess(service())._deliver_result("caller", result_of({{"  ", -0.3}, {"", -0.2}}),
                                                          2.0, 0.1);
    EXPECT_EQ(log.count("caller: No speech detected in audio"), 2u);

    // A stock phrase on an utterance the voice detector heard one block of (as noise gives). The
    // log names the dropped words only with the diagnostic switch.
    auto invented = result_of({{"Vielen Dank fürs Zuschauen!", -0.9}});
    invented.segments[0].no_speech_prob = 0.7;
    AudioServiceDualTestAccess(service())._deliver_result("caller", invented, 2.0, 0.1, 0.03);
    EXPECT_TRUE(log.contains("caller: Moegliche Halluzination erkannt, ignoriere: 4 Wörter")) << log.dump();
    {
        test::ScopedEnv diagnostic;
        diagnostic.set(log::kTranscriptSwitch, "1");
        AudioServiceDualTestAccess(service())._deliver_result("caller", invented, 2.0, 0.1, 0.03);
    }
    EXPECT_TRUE(
        log.contains("caller: Moegliche Halluzination erkannt, ignoriere: 'Vielen Dank fürs Zuschauen!'"));
    EXPECT_TRUE(deliveries.all().empty());
    EXPECT_EQ(caller.speech_rate_count(), rates_before);
    EXPECT_EQ(caller.confidence_count(), confidences_before);

    // A short farewell that was spoken is delivered, and so is a phrase in a long text.
    AudioServiceDualTestAccess(service())._deliver_result(
        "caller", result_of({{"Vielen Dank für Ihren Anruf, auf Wiederhören.", -0.7}}), 3.5, 0.1, 1.6);
    ASSERT_EQ(deliveries.all().size(), 1u);
    const std::string long_text =
        "Vielen Dank, dass Sie so schnell zurückrufen, ich wollte noch einmal über den Termin am Montag "
        "sprechen.";
    ASSERT_GE(long_text.size(), 100u);
    AudioServiceDualTestAccess(service())._deliver_result("caller", result_of({{long_text, -0.2}}), 8.0, 0.1);
    ASSERT_EQ(deliveries.all().size(), 2u);
    EXPECT_EQ(deliveries.all()[1], (std::pair<std::string, std::string>{"caller", long_text}));
    EXPECT_EQ(caller.speech_rate_count(), rates_before + 2);
}

TEST_F(ServiceTest, EchoOfTheCallerOnTheUserChannelIsCutOrDropped) {
    test::ScopedEnv diagnostic;  // the lines checked below quote the words
    diagnostic.set(log::kTranscriptSwitch, "1");
    AudioServiceDualTestAccess(service())._on_transcription(
        "caller", "Können Sie mir die Rechnung noch einmal schicken");
    AudioServiceDualTestAccess(service())._on_transcription(
        "user", "können sie mir die rechnung noch einmal schicken");
    AudioServiceDualTestAccess(service())._on_transcription(
        "user", "Können Sie mir die Rechnung bitte per Post senden");
    AudioServiceDualTestAccess(service())._on_transcription("user", "Ja natürlich mache ich das gerne");
    const auto got = deliveries.all();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].first, "caller");
    EXPECT_EQ(got[1], (std::pair<std::string, std::string>{"user", "bitte per Post senden"}));
    EXPECT_EQ(got[2].second, "Ja natürlich mache ich das gerne");
    EXPECT_EQ(log.count("KOMPLETTES ECHO ERKANNT auf 'user'"), 1u);
    EXPECT_TRUE(log.contains(
        "🔇 KOMPLETTES ECHO ERKANNT auf 'user': 'können sie mir die rechnung noch einmal schicken...' "
        "ist identisch mit 'Können Sie mir die Rechnung noch einmal schicken...' vom 'caller' (vor "))
        << log.dump();
    EXPECT_TRUE(log.contains("s) → IGNORIERE KOMPLETT"));
    EXPECT_TRUE(log.contains("user: Prüfe 'können sie mir die rechnung no...' gegen "));
    EXPECT_TRUE(log.contains(
        "🔇 ECHO-TEIL ENTFERNT auf 'user': Entfernt: 'Können Sie mir die Rechnung' (vom caller, vor "));
    const auto history = service().transcription_history();
    ASSERT_GE(history.size(), 3u);
    EXPECT_EQ(history[history.size() - 2].text, "bitte per Post senden");
    EXPECT_FALSE(service().remove_echo_from_text("user", "Können Sie mir die Rechnung noch einmal schicken"));

    // An echo dropped after recognition has still fed the user's adaptive pause and beam.
    AudioChannel& user = *service().user_channel;
    const auto rates = user.speech_rate_count();
    const auto confidences = user.confidence_count();
    AudioServiceDualTestAccess(service())._deliver_result(
        "user", result_of({{"Können Sie mir die Rechnung noch einmal schicken", -0.5}}), 3.0, 0.1);
    EXPECT_EQ(deliveries.all().size(), 3u);
    EXPECT_EQ(user.speech_rate_count(), std::min<std::size_t>(rates + 1, 5));
    EXPECT_EQ(user.confidence_count(), std::min<std::size_t>(confidences + 1, 10));
}

TEST_F(ServiceTest, ConfidentUserTextsNarrowTheBeamAndSaveIt) {
    AudioChannel& user = *service().user_channel;
    AudioChannelTestAccess(user).reset_adaptive();
    user.current_beam_size = 5;
    audio().user_beam_size = 5;
    for (const char* text :
         {"Erster sicherer Satz hier", "Zweiter sicherer Satz hier", "Dritter sicherer Satz hier"})
        AudioServiceDualTestAccess(service())._deliver_result("user", result_of({{text, -0.1}}), 2.0, 0.1);
    EXPECT_EQ(user.current_beam_size.load(), 1);
    EXPECT_EQ(audio().user_beam_size.get(), 1);
    EXPECT_TRUE(
        log.contains("user: 🎯 Beam-Size angepasst: 5 → 1 (Ø Confidence: -0.10, basierend auf 3 Messungen)"));
    EXPECT_TRUE(log.contains("user: User-Beam-Size für nächstes Gespräch gespeichert: 1"));
    const std::string file = test::read_file_bytes(env_->config->config_file);
    EXPECT_NE(file.find("\"user_beam_size\": 1,"), std::string::npos);
    EXPECT_EQ(service().transcribe_options(user).beam_size, 1);

    // The next text falls inside the interval of that decision.
    AudioServiceDualTestAccess(service())._deliver_result(
        "user", result_of({{"Vierter sicherer Satz hier", -0.1}}), 2.0, 0.1);
    EXPECT_TRUE(log.contains("user: Beam-Anpassung übersprungen (letzte Anpassung vor 0s, Intervall: 60s)"))
        << log.dump();
}

TEST_F(ServiceTest, AdaptedPauseIsLoggedWithItsValues) {
    AudioChannel& caller = *service().caller_channel;
    AudioChannelTestAccess(caller).reset_adaptive();
    caller.pause_timeout = 2.0;
    audio().pause_timeout = 2.0;
    const std::string twelve_words = "eins zwei drei vier fünf sechs sieben acht neun zehn elf zwölf";
    service().update_speech_rate(caller, 3.0, twelve_words);  // 4.0 words per second
    EXPECT_DOUBLE_EQ(caller.pause_timeout.load(), 1.6);
    EXPECT_TRUE(
        log.contains("caller: 🔄 Adaptive Pause angepasst: 2.00s → 1.60s (Sprechgeschwindigkeit: 4.0 "
                     "Wörter/s, basierend auf 1 Messungen)"))
        << log.dump();
    service().update_speech_rate(caller, 3.0, twelve_words);
    EXPECT_TRUE(log.contains("caller: Sprechgeschwindigkeit: 4.0 Wörter/s, Pause bleibt bei 1.60s"))
        << log.dump();
}

TEST_F(ServiceTest, TranscribesRealSpeechAndSurvivesABadFile) {
    test::ScratchDir dir("service-speech");
    const fs::path wav = dir / "satz.wav";
    test::speech_wav("Guten Morgen, ich möchte einen Termin beim Zahnarzt vereinbaren.", wav);
    AudioServiceDualTestAccess(service())._transcribe(wav.string(), "caller", 4.0);
    ASSERT_EQ(deliveries.all().size(), 1u) << "nothing delivered";
    EXPECT_EQ(deliveries.all()[0].first, "caller");
    EXPECT_NE(test::normalized(deliveries.all()[0].second).find("termin"), std::string::npos)
        << deliveries.all()[0].second;
    EXPECT_TRUE(log.contains("caller: Starting transcription (beam_size="));
    EXPECT_TRUE(log.contains("caller: Transcription completed in "));

    AudioServiceDualTestAccess(service())._transcribe((dir / "missing.wav").string(), "user",
                                                      1.0);  // must not throw
    EXPECT_TRUE(log.contains("user: Transcription error: "));
    EXPECT_EQ(deliveries.all().size(), 1u);
}

TEST_F(ServiceTest, FailedModelSwitchKeepsThePreviousModel) {
    test::ScratchDir dir("service-reload");
    const fs::path wav = dir / "satz.wav";
    // A sentence the base model gets right at every thread count the runtime picks under load.
    test::speech_wav("Guten Morgen, ich möchte einen Termin beim Zahnarzt vereinbaren.", wav);

    EXPECT_FALSE(service().reload_model("large-v1"));  // not in the test hub cache
    EXPECT_TRUE(log.contains("❌ Fehler beim Laden des Modells: "));
    EXPECT_EQ(service().transcription_model(), "base");
    ASSERT_TRUE(service().whisper_model());
    service().caller_channel->current_beam_size = 5;  // not whatever earlier tests adapted it to
    AudioServiceDualTestAccess(service())._transcribe(wav.string(), "caller", 4.0);
    ASSERT_EQ(deliveries.all().size(), 1u) << log.dump();
    EXPECT_NE(test::normalized(deliveries.all()[0].second).find("termin"), std::string::npos)
        << deliveries.all()[0].second;

    // A name that is no model size fails without giving up the model in service.
    const auto kept = service().whisper_model();
    log.clear();
    EXPECT_FALSE(service().reload_model("huge"));
    EXPECT_EQ(service().whisper_model(), kept);
    EXPECT_FALSE(log.contains("Gebe altes Modell frei"));
    EXPECT_TRUE(log.contains("❌ Fehler beim Laden des Modells: Unbekanntes Whisper-Modell: 'huge'"));
    // The trace line names the error type readably.
    EXPECT_TRUE(log.contains("Traceback: talmirone::InvalidConfigError: Unbekanntes Whisper-Modell: 'huge'"))
        << log.dump();

    // A switch that works releases the old model first.
    const auto before = service().whisper_model();
    log.clear();
    EXPECT_TRUE(service().reload_model("base"));
    EXPECT_TRUE(log.contains("🗑️  Gebe altes Modell frei..."));
    EXPECT_TRUE(log.contains("✅ Modell 'base' erfolgreich geladen!"));
    EXPECT_NE(service().whisper_model(), before);
}

TEST_F(ServiceTest, SpeakerSwitchWithoutOutputDeviceOpensNothing) {
    AudioChannel& caller = *service().caller_channel;
    caller.enable_output = false;
    audio().output_device = std::nullopt;
    service().enable_speaker_output(true);
    service().enable_speaker_output(true);
    EXPECT_TRUE(caller.enable_output);
    EXPECT_FALSE(caller.has_output_stream());
    EXPECT_EQ(log.count("🔊 Aktiviere Lautsprecher-Passthrough..."), 1u);
    EXPECT_FALSE(log.contains("Fehler beim Öffnen"));
    service().enable_speaker_output(false);
    service().enable_speaker_output(false);
    EXPECT_FALSE(caller.enable_output);
    EXPECT_EQ(log.count("🔇 Deaktiviere Lautsprecher-Passthrough..."), 1u);
}

TEST_F(ServiceTest, StartBannerNamesTheDevices) {
    audio().caller_device = 3;
    audio().enable_speaker_output = false;
    service().start_listening();
    service().stop_listening();
    audio().caller_device = std::nullopt;
    audio().enable_speaker_output = true;
    const auto lines = log.lines();
    std::vector<std::string> texts;
    for (const auto& [level, line] : lines) texts.push_back(line);
    const std::string rule(70, '=');
    const std::vector<std::string> banner{rule,
                                          "🎵 STARTE AUDIO-AUFNAHME",
                                          rule,
                                          "Caller-Device: 3",
                                          "User-Device: None",
                                          "Output-Device: None",
                                          "Lautsprecher: AUS",
                                          rule};
    ASSERT_GE(texts.size(), banner.size());
    EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + banner.size()), banner);
    EXPECT_TRUE(log.contains("Stopping both audio channels"));
}

}  // namespace
}  // namespace talmirone
