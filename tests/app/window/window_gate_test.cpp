// A live call on the real-time virtual devices (PulseAudio) with the real service (base model,
// Silero): what people say at the end of a call reaches the window as bubbles, although it holds
// stock phrases. (That call noise gives no text is checked on a replayed call, where every run cuts
// the same stretches: engine_call_replay_test.) With TALMIRONE_SCREENSHOT set, the window with the
// two bubbles is saved there.
#include <QTest>
#include <cstdlib>
#include <thread>

#include "app/ui/dialogs.h"
#include "app/window/transcription_window.h"
#include "support/log_recorder.h"
#include "audio/portaudio_streams.h"
#include "audio/wav_file.h"
#include "engine/audio_service_dual.h"
#include "engine/hallucination_filter.h"
#include "support/call_audio.h"
#include "support/virtual_audio.h"
#include "window_fixture.h"

using namespace talmirone;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::string lower_letters(const std::string& text) {
    std::string out;
    for (unsigned char c : text) out += static_cast<char>(c < 0x80 ? std::tolower(c) : c);
    return out;
}

std::string shown(const TranscriptionWindow& w) {
    std::string all;
    for (const auto& m : w.messages) all += "\n  " + m.channel + ": " + m.text;
    return all;
}

}  // namespace

class WindowGateTest : public QObject {
    Q_OBJECT

private slots:
    void farewells_with_stock_phrases_are_shown() {
        test::ScratchDir audio_dir("window_gate_audio");
        test::VirtualAudio audio(audio_dir.path(), test::VirtualAudio::Backend::pulse);
        audio::refresh_devices();
        ui::Dialogs::script();
        test::WindowEnv env("window_gate");
        Config& c = *env.config;
        c.audio.caller_device = test::device_index(test::kCableOutputName);
        c.audio.user_device = test::device_index(test::kMicrophoneName);
        QVERIFY(c.audio.caller_device.get() && c.audio.user_device.get());

        // The voice and speed the base model reads these sentences best from.
        const fs::path farewell = audio_dir / "farewell.wav", monday = audio_dir / "monday.wav";
        QVERIFY(test::synthesize_call_speech("Vielen Dank für Ihren Anruf, auf Wiederhören.", "de+m3", 130,
                                             false, farewell));
        QVERIFY(test::synthesize_call_speech("Das war am Montag.", "de+m3", 130, false, monday));

        log::LineRecorder engine;  // the gate's evidence for every text, shown when the test fails
        auto evidence = [&] {
            std::string all;
            for (const auto& l : engine.lines())
                if (l.message.find("Behalten: ") != std::string::npos ||
                    l.message.find("Grund: ") != std::string::npos ||
                    l.message.find("Transcription completed") != std::string::npos)
                    all += "\n  " + l.message;
            return all;
        };
        TranscriptionWindow window(c);
        window.start_call();
        QVERIFY2(test::wait_until([&] { return window.is_listening.load(); }, 180s), env.log_text().c_str());
        // Speech played before the input streams are open is never heard.
        QVERIFY2(test::wait_until([&] { return engine.count("Audio stream successfully opened") == 2; }, 20s),
                 env.log_text().c_str());

        // The two lines, each followed by more than the pause.
        audio.play_into_cable(farewell);
        QTest::qWait(3000);
        audio.play_into_cable(monday);
        const bool both = test::wait_until([&] { return window.messages.size() >= 2; }, 90s);
        const std::string texts = shown(window);
        QVERIFY2(both, (texts + evidence() + env.log_text()).c_str());
        QCOMPARE(window.messages[0].channel, std::string("caller"));
        QCOMPARE(window.messages[1].channel, std::string("caller"));
        // Each bubble is known by the word base reads in every take of its line (the rest varies with
        // where the live stream cuts: "auf Wiederhören" came out as "auf die Behörden" too).
        QVERIFY2(lower_letters(window.messages[0].text).find("anruf") != std::string::npos, texts.c_str());
        QVERIFY2(lower_letters(window.messages[1].text).find("montag") != std::string::npos, texts.c_str());
        // What was shown holds stock phrases ("vielen dank", "das war"): the phrase search alone would
        // have dropped it.
        QVERIFY2(is_hallucination(window.messages[0].text) || is_hallucination(window.messages[1].text),
                 texts.c_str());
        QCOMPARE(window.bubbles().size(), std::size_t(2));
        if (const char* shot = std::getenv("TALMIRONE_SCREENSHOT")) {
            window.show();
            QTest::qWait(300);
            window.grab().save(QString::fromUtf8(shot));
        }

        window.end_call();
        ui::Dialogs::stop_scripting();
    }
};

QTEST_MAIN(WindowGateTest)
#include "window_gate_test.moc"
