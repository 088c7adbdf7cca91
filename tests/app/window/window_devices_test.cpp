// Calls whose inputs fail, in the real window with the real service on virtual devices (paced by a
// PulseAudio server of the test's own): a caller device number that no list holds, the cable taken
// away between two starts of the program, an input that stops delivering during a call, a
// transcription that falls behind, and a call without any caller device.
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/ui/dialogs.h"
#include "audio/devices/device_names.h"
#include "app/window/transcription_window.h"
#include "audio/devices/portaudio_streams.h"
#include "engine/audio_service_dual.h"
#include "support/virtual_audio.h"
#include "support/window_access.h"
#include "support/log_recorder.h"
#include "window_fixture.h"

using namespace talmirone;
using namespace std::chrono_literals;
using talmirone::test::wait_until;
using talmirone::test::WindowEnv;
using talmirone::ui::Dialogs;

namespace {
constexpr auto kBuildLimit = 180s;
const std::string kCableGone = "Gerät '" + std::string(test::kCableOutputName) + "' ist nicht mehr vorhanden";

QString boxes() {
    QString all;
    for (const auto& b : Dialogs::shown()) all += "\n[" + b.title + "] " + b.text;
    return all;
}

// The screenshots go beside the test's scratch folders, for the README.
void save_screenshot(QWidget& w, const std::string& name) {
    const std::filesystem::path dir =
        std::filesystem::path(test::env_or("TALMIRONE_TEST_TMP", ".")) / "screenshots";
    std::filesystem::create_directories(dir);
    w.grab().save(QString::fromStdString((dir / (name + ".png")).string()));
}
}  // namespace

class WindowDevicesTest : public QObject {
    Q_OBJECT
    std::unique_ptr<test::ScratchDir> audio_dir;
    std::unique_ptr<test::VirtualAudio> audio;
    std::filesystem::path speech;

private slots:
    void initTestCase() {
        audio_dir = std::make_unique<test::ScratchDir>("window_devices_audio");
        audio = std::make_unique<test::VirtualAudio>(audio_dir->path(), test::VirtualAudio::Backend::pulse);
        audio::refresh_devices();
        speech = audio_dir->path() / "speech.wav";
        QVERIFY(test::synthesize_speech("Guten Tag, hier spricht die Praxis am Marktplatz.", "de", speech));
    }
    void init() {
        Dialogs::script();
        Dialogs::clear_shown();
    }
    void cleanupTestCase() {
        Dialogs::stop_scripting();
        audio.reset();
    }

    void caller_number_no_list_holds_shows_the_failing_side_in_red() {
        WindowEnv env("window_devices_missing");
        env.config->audio.caller_device = 99;
        env.config->audio.user_device = test::device_index(test::kMicrophoneName);
        TranscriptionWindow w(*env.config);
        w.resize(900, 300);
        w.show();
        QVERIFY(wait_until([&] { return w.model_preloaded.load(); }, 5s));
        w.start_call();
        QVERIFY2(wait_until([&] { return w.indicator_colour() == "red"; }, kBuildLimit),
                 env.log_text().c_str());
        QCOMPARE(
            in(w).status_label()->text(),
            QString(
                "Anrufer-Eingang nicht verfügbar – Gerät Nr. 99 ist nicht vorhanden. Bitte Gerät prüfen."));
        // The microphone side goes on; the caller side opened nothing.
        AudioServiceDual* service = w.audio_service();
        QVERIFY(service && service->user_channel->is_listening && !service->caller_channel->is_listening);
        QVERIFY(w.is_listening);
        env.skip(3s);
        QCOMPARE(Dialogs::shown().size(), std::size_t(1));
        QCOMPARE(Dialogs::shown()[0].title, QString("Audio-Gerät nicht verfügbar"));
        QVERIFY(Dialogs::shown()[0].text.startsWith(
            "Anrufer-Eingang nicht verfügbar:\n\nGerät Nr. 99 ist nicht vorhanden"));
        QVERIFY(!Dialogs::shown()[0].text.contains("Internet"));
        save_screenshot(w, "caller_device_missing");

        // A second call start with a device that exists: the status recovers.
        env.config->audio.caller_device = test::device_index(test::kCableOutputName);
        w.end_call();
        w.start_call();
        QVERIFY(wait_until([&] { return service->caller_channel->is_listening.load(); }, 10s));
        env.skip(1s);
        QCOMPARE(w.indicator_colour(), QString("green"));
        QVERIFY(in(w).status_label()->text().startsWith("Gespräch läuft (seit "));
        QCOMPARE(Dialogs::shown().size(), std::size_t(1));
        w.end_call();
    }

    void cable_removed_between_two_starts_never_makes_the_microphone_the_caller() {
        WindowEnv env("window_devices_cable_removed");
        const auto cable = test::device_index(test::kCableOutputName);
        env.config->audio.caller_device = cable;
        env.config->audio.user_device = test::device_index(test::kMicrophoneName);
        env.config->save();
        {
            // First start: the names of the chosen numbers are remembered beside config.json.
            TranscriptionWindow first(*env.config);
            QVERIFY(wait_until([&] { return first.model_preloaded.load(); }, 5s));
            first.start_call();
            QVERIFY(wait_until([&] { return first.is_listening.load(); }, kBuildLimit));
            first.end_call();
        }
        QVERIFY(DeviceNames(DeviceNames::file_in(env.config->base_path)).get("caller_device"));

        // The cable is taken away; the next start of the program sees the shifted numbers.
        audio->remove_devices({test::kCableOutputName, test::kCableInputName});
        audio::refresh_devices();
        const std::vector<audio::DeviceInfo> now = audio::list_devices();
        std::string listing;
        for (const auto& d : now) listing += "\n  " + std::to_string(d.index) + " " + d.name;
        // The fault this guards against: the cable's old number now names the microphone.
        QVERIFY2(cable && test::device_index(test::kMicrophoneName) == cable, listing.c_str());
        auto reread = env.reread_config();
        log::LineRecorder engine;  // the engine's lines from here on
        TranscriptionWindow second(*reread);
        QVERIFY(wait_until([&] { return second.model_preloaded.load(); }, 5s));
        second.start_call();
        QVERIFY2(wait_until([&] { return second.indicator_colour() == "red"; }, kBuildLimit),
                 (env.log_text() + listing).c_str());
        QCOMPARE(in(second).status_label()->text(),
                 QString::fromStdString("Anrufer-Eingang nicht verfügbar – " + kCableGone +
                                        ". Bitte Gerät prüfen."));
        QVERIFY(wait_until([&] { return second.audio_service()->user_channel->is_listening.load(); }, 10s));
        QVERIFY(!second.audio_service()->caller_channel->is_listening);
        // Speech played before the stream is open is never heard.
        QVERIFY2(wait_until([&] { return engine.count("user: Audio stream successfully opened") == 1; }, 20s),
                 env.log_text().c_str());

        // The microphone's words arrive as the user's, never as the caller's.
        std::thread player([&] { audio->play_into_microphone(speech); });
        const bool arrived = wait_until([&] { return !second.messages.empty(); }, 120s);
        player.join();
        env.skip(3s);
        QVERIFY2(arrived, qPrintable(QString::fromStdString(env.log_text()) + boxes()));
        for (const auto& m : second.messages) QCOMPARE(m.channel, std::string("user"));
        second.end_call();
        audio->restore_devices();
        audio::refresh_devices();
    }

    void input_that_stops_delivering_turns_red_and_recovers() {
        WindowEnv env("window_devices_stall");
        env.config->audio.caller_device = test::device_index(test::kCableOutputName);
        env.config->audio.user_device = test::device_index(test::kMicrophoneName);
        log::LineRecorder engine;
        TranscriptionWindow w(*env.config);
        QVERIFY(wait_until([&] { return w.model_preloaded.load(); }, 5s));
        w.start_call();
        QVERIFY(wait_until([&] { return w.is_listening.load(); }, kBuildLimit));
        QVERIFY2(wait_until([&] { return engine.count("Audio stream successfully opened") == 2; }, 20s),
                 env.log_text().c_str());
        QCOMPARE(w.indicator_colour(), QString("green"));

        audio->suspend(test::kMicrophoneName, true);
        QVERIFY2(wait_until([&] { return w.indicator_colour() == "red"; }, 20s), env.log_text().c_str());
        QCOMPARE(in(w).status_label()->text(),
                 QString("Mikrofon-Eingang nicht verfügbar – keine Audiodaten mehr (Gerät "
                         "entfernt?). Bitte Gerät prüfen."));
        QVERIFY(w.audio_service()->caller_channel->is_listening);
        audio->suspend(test::kMicrophoneName, false);
        QVERIFY2(wait_until([&] { return w.indicator_colour() == "green"; }, 20s), env.log_text().c_str());
        QVERIFY(in(w).status_label()->text().startsWith("Gespräch läuft (seit "));
        QCOMPARE(Dialogs::shown().size(), std::size_t(1));
        QCOMPARE(Dialogs::shown()[0].title, QString("Audio-Gerät nicht verfügbar"));
        QVERIFY(Dialogs::shown()[0].text.contains("• Das Gerät wurde während des Gesprächs entfernt"));
        w.end_call();
    }

    // The caller's worker is held at its first utterance (as a model too slow for the machine would
    // hold it) while four more are spoken: the status says so in orange, and once the queue is
    // worked off the call is green again and every line is shown.
    void transcription_that_falls_behind_says_so_and_recovers() {
        WindowEnv env("window_devices_behind");
        env.config->audio.caller_device = test::device_index(test::kCableOutputName);
        env.config->audio.user_device = test::device_index(test::kMicrophoneName);
        env.config->audio.enable_adaptive_pause = false;
        const std::filesystem::path hello = audio_dir->path() / "hello.wav";
        QVERIFY(test::synthesize_speech("Hallo, guten Tag.", "de", hello));
        log::LineRecorder engine;
        TranscriptionWindow w(*env.config);
        QVERIFY(wait_until([&] { return w.model_preloaded.load(); }, 5s));
        w.start_call();
        QVERIFY(wait_until([&] { return w.is_listening.load(); }, kBuildLimit));
        QVERIFY2(wait_until([&] { return engine.count("Audio stream successfully opened") == 2; }, 20s),
                 env.log_text().c_str());
        AudioChannel& caller = *w.audio_service()->caller_channel;
        std::mutex m;
        std::condition_variable cv;
        bool released = false;
        // What reached the worker and what the service delivered: the gate may drop a text of its own
        // accord (how base reads a line depends on where the block phase cut it), so the window is held
        // to the texts the service delivered, not to a count of spoken lines.
        std::atomic<int> handed{0};
        std::atomic<int> delivered{0};
        auto deliver = w.audio_service()->transcription_callback;
        w.audio_service()->transcription_callback = [&, deliver](const std::string& channel,
                                                                 const std::string& text) {
            if (channel == "caller") ++delivered;
            deliver(channel, text);
        };
        auto real = caller.transcription_hook;
        caller.transcription_hook = [&, real](const UtteranceAudio& a) {
            ++handed;
            {
                std::unique_lock lock(m);
                cv.wait(lock, [&] { return released; });
            }
            return real(a);
        };
        auto release = [&] {
            std::lock_guard lock(m);
            released = true;
            cv.notify_all();
        };
        std::thread player([&] {
            for (int i = 0; i < 5; ++i) {
                audio->play_into_cable(hello);
                std::this_thread::sleep_for(3s);  // past the pause: one utterance each
            }
        });
        const bool behind = wait_until([&] { return w.indicator_colour() == "orange"; }, 60s);
        player.join();
        const QString status = in(w).status_label()->text();
        if (behind) save_screenshot(w, "transcription_behind");
        release();
        QVERIFY2(behind, env.log_text().c_str());
        QVERIFY2(status.startsWith("Gespräch läuft (seit "), qPrintable(status));
        QVERIFY2(status.endsWith(" – ⏳ Transkription kommt nicht nach (Anrufer-Eingang): Texte erscheinen "
                                 "verspätet, ein kleineres Modell in den Settings hilft"),
                 qPrintable(status));
        QVERIFY2(wait_until([&] { return w.indicator_colour() == "green"; }, 120s), env.log_text().c_str());
        QVERIFY(in(w).status_label()->text().startsWith("Gespräch läuft (seit "));
        QVERIFY(!in(w).status_label()->text().contains("⏳"));
        // The backlog took one utterance held and more than three waiting; every text the service
        // delivered meanwhile is a bubble.
        QVERIFY2(handed.load() >= 5, qPrintable(QString::number(handed.load())));
        QVERIFY2(delivered.load() >= 1, env.log_text().c_str());
        QVERIFY2(
            wait_until([&] { return w.messages.size() == std::size_t(delivered.load()); }, 30s),
            qPrintable(QString("%1 bubbles, %2 delivered").arg(w.messages.size()).arg(delivered.load())));
        QCOMPARE(Dialogs::shown().size(), std::size_t(0));
        w.end_call();
    }

    void no_caller_device_warns_in_the_window_once() {
        WindowEnv env("window_devices_no_cable");
        env.config->audio.caller_device = std::nullopt;
        env.config->audio.user_device = test::device_index(test::kMicrophoneName);
        TranscriptionWindow w(*env.config);
        QVERIFY(wait_until([&] { return w.model_preloaded.load(); }, 5s));
        for (int call = 0; call < 2; ++call) {
            w.start_call();
            QVERIFY(wait_until([&] { return w.indicator_colour() == "orange"; }, kBuildLimit));
            QVERIFY(in(w).status_label()->text().endsWith(
                " – ⚠ Kein Virtual Cable: Anrufer-Gerät in den Settings wählen"));
            w.end_call();
        }
        QCOMPARE(Dialogs::shown().size(), std::size_t(1));
        QCOMPARE(Dialogs::shown()[0].title, QString("Kein Virtual Cable"));
        QVERIFY(Dialogs::shown()[0].text.startsWith(
            "⚠️ WARNUNG: Kein Virtual Cable gefunden! Bitte Virtual Cable installieren."));
    }
};

QTEST_MAIN(WindowDevicesTest)
#include "window_devices_test.moc"
