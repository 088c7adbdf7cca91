// Calls with the real transcription service (base model from the test hub, Silero, virtual audio
// devices fed with silence), and model provisioning at start-up against a local stand-in for the
// hub. The first functions share one window, so the service is built once for them.
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <thread>

#include "app/ui/dialogs.h"
#include "app/window/loading_dialog.h"
#include "app/window/transcription_window.h"
#include "support/window_access.h"
#include "audio/devices/portaudio_streams.h"
#include "core/config.h"
#include "engine/audio_service_dual.h"
#include "support/fake_hub_server.h"
#include "support/virtual_audio.h"
#include "window_fixture.h"

using namespace talmirone;
using namespace std::chrono_literals;
using talmirone::test::wait_until;
using talmirone::test::WindowEnv;
using talmirone::ui::DialogAnswer;
using talmirone::ui::Dialogs;

namespace {
constexpr auto kBuildLimit = 180s;

LoadingDialog* open_loading_dialog() {
    return qobject_cast<LoadingDialog*>(QApplication::activeModalWidget());
}

bool capturing(TranscriptionWindow& w) {
    AudioServiceDual* s = w.audio_service();
    return s && s->caller_channel->is_listening && s->user_channel->is_listening;
}
}  // namespace

class WindowServiceTest : public QObject {
    Q_OBJECT
    std::unique_ptr<test::ScratchDir> audio_dir;
    std::unique_ptr<test::VirtualAudio> audio;
    std::unique_ptr<WindowEnv> env;
    std::unique_ptr<TranscriptionWindow> window;

    void use_virtual_devices(Config& c) {
        c.audio.caller_device = test::device_index(test::kCableOutputName);
        c.audio.user_device = test::device_index(test::kMicrophoneName);
        QVERIFY(c.audio.caller_device.get() && c.audio.user_device.get());
    }

private slots:
    void initTestCase() {
        audio_dir = std::make_unique<test::ScratchDir>("window_service_audio");
        audio = std::make_unique<test::VirtualAudio>(audio_dir->path());
        const std::vector<float> nothing(16000, 0.0f);
        audio->write_input(test::kCableOutputName, nothing, 600.0);
        audio->write_input(test::kMicrophoneName, nothing, 600.0);
        audio::refresh_devices();
        Dialogs::script();
    }
    void cleanupTestCase() {
        window.reset();
        env.reset();
        Dialogs::stop_scripting();
    }

    // -- one window for the following functions --------------------------------------------------

    void call_start_within_two_seconds_builds_without_a_dialog() {
        env = std::make_unique<WindowEnv>("window_service_shared");
        use_virtual_devices(*env->config);
        window = std::make_unique<TranscriptionWindow>(*env->config);
        QVERIFY(wait_until([&] { return window->model_preloaded.load(); }, 2s));
        window->start_call();  // well before the pre-initialisation at 2000 ms
        QVERIFY(!open_loading_dialog());
        QVERIFY(wait_until([&] { return window->is_listening.load(); }, kBuildLimit));
        QVERIFY(capturing(*window));
        QVERIFY(in(*window).status_label()->text().startsWith("Gespräch läuft (seit "));
        QCOMPARE(window->indicator_colour(), QString("green"));
        QVERIFY(!in(*window).load_button()->isEnabled());
        env->skip(std::chrono::milliseconds(
            2300));  // past the pre-initialisation: it finds the service and builds nothing
        QCOMPARE(env->log_count("Initialisiere Audio-Service..."), std::size_t(1));
        QCOMPARE(env->log_count("🚀 Vorinitialisiere Audio-Service..."), std::size_t(0));
        QCOMPARE(env->log_count("✓ Transkription aktiv"), std::size_t(1));
        QVERIFY(Dialogs::shown().empty());
    }

    void second_call_start_restarts_the_clock_and_keeps_capturing() {
        in(*window).add_message("caller", "Hallo");
        window->conversation_start_time = QDateTime::currentDateTime().addSecs(-30);
        AudioServiceDual* service = window->audio_service();
        window->start_call();
        QCOMPARE(window->audio_service(), service);
        QVERIFY(window->messages.empty() && window->bubbles().empty());
        QVERIFY(window->conversation_start_time->secsTo(QDateTime::currentDateTime()) < 5);
        QCOMPARE(env->log_count("⚡ Audio-Service bereits bereit - starte sofort!"), std::size_t(1));
        QVERIFY(capturing(*window));
    }

    void close_during_a_call_minimises_and_the_call_goes_on() {
        window->show();
        QCloseEvent close;
        QCoreApplication::sendEvent(window.get(), &close);
        QVERIFY(window->isMinimized());
        QVERIFY(!window->isHidden());
        QVERIFY(capturing(*window));
        QCOMPARE(env->log_count("Verstecke Fenster im System Tray"), std::size_t(0));
        in(*window).show_from_tray();  // a "/callstart" while minimised restores it within 50 ms
        QVERIFY(wait_until([&] { return !window->isMinimized(); }, 200ms));
    }

    void speaker_switch_during_a_call_reaches_the_service() {
        in(*window).toggle_speaker();
        QVERIFY(window->speaker_enabled);
        QVERIFY(window->audio_service()->caller_channel->enable_output);
        in(*window).toggle_speaker();
        QVERIFY(!window->audio_service()->caller_channel->enable_output);
    }

    void model_switch_during_a_call_records_on_and_shows_one_notice() {
        Config& cfg = *env->config;
        // No question, no loading dialog, no box: capture goes on, the status line says what happens.
        Dialogs::clear_shown();
        cfg.audio.whisper_model = std::string("base");
        in(*window).reload_whisper_model("base");
        QVERIFY(!open_loading_dialog());
        QVERIFY(Dialogs::shown().empty());
        QVERIFY(window->audio_service()->caller_channel->is_listening);
        QCOMPARE(in(*window).status_label()->toolTip(),
                 QString("🔄 Modell 'base' wird geladen – die Aufnahme läuft weiter"));
        QVERIFY(wait_until([&] { return env->log_count("✅ Modell 'base' erfolgreich geladen") == 1; },
                           kBuildLimit));
        QVERIFY(wait_until(
            [&] { return in(*window).status_label()->toolTip() == "✅ Modell 'base' ist aktiv"; }, 2s));
        QVERIFY(Dialogs::shown().empty());
        QVERIFY(capturing(*window));
        QCOMPARE(env->log_count("Transkription fortgesetzt"), std::size_t(0));  // never paused
        QCOMPARE(test::controls_that_do_not_answer(*window), QString());

        // Failed: "tiny" is in no cache and the hub cannot be reached. One box; the old model stays,
        // the configuration keeps the new name, capture never stopped.
        Dialogs::clear_shown();
        cfg.audio.whisper_model = std::string("tiny");
        cfg.save();
        in(*window).reload_whisper_model("tiny");
        QVERIFY(wait_until([] { return Dialogs::shown().size() == 1; }, kBuildLimit));
        QCOMPARE(Dialogs::shown().back().title, QString("Fehler"));
        QVERIFY(Dialogs::shown().back().text.startsWith("Konnte Modell 'tiny' nicht laden:\n\n"));
        QVERIFY(Dialogs::shown().back().text.endsWith("\n\nDas alte Modell bleibt aktiv."));
        QVERIFY(capturing(*window));
        QCOMPARE(window->audio_service()->transcription_model(), std::string("base"));
        QCOMPARE(env->reread_config()->audio.whisper_model.get(), std::string("tiny"));
        QCOMPARE(env->log_count("❌ Fehler beim Modell-Laden: "), std::size_t(1));
        cfg.audio.whisper_model = std::string("base");
        cfg.save();
    }

    void call_ended_during_a_switch_stays_ended() {
        Dialogs::clear_shown();
        const std::size_t loaded = env->log_count("✅ Modell 'base' erfolgreich geladen");
        in(*window).reload_whisper_model("base");
        window->end_call();
        QVERIFY(
            wait_until([&] { return env->log_count("✅ Modell 'base' erfolgreich geladen") == loaded + 1; },
                       kBuildLimit));
        env->skip(std::chrono::milliseconds(300));
        QVERIFY(!window->audio_service()->caller_channel->is_listening);
        QVERIFY(!window->is_listening);
        QVERIFY(Dialogs::shown().empty());
        QVERIFY(!in(*window).status_label()->toolTip().startsWith("✅ Modell"));
    }

    void clear_during_a_call_then_end_shows_no_duration() {
        window->start_call();
        QVERIFY(capturing(*window));
        in(*window).add_message("user", "Test");
        in(*window).clear_without_asking();
        QVERIFY(in(*window).status_label()->text().startsWith("Gespräch läuft (seit "));  // capture runs
        QCOMPARE(window->indicator_colour(), QString("green"));
        window->end_call();
        QCOMPARE(in(*window).status_label()->text(), QString("Gespräch beendet"));
        QVERIFY(!capturing(*window) && !window->is_listening);
    }

    void quit_during_a_call_asks_first() {
        window->start_call();
        QVERIFY(capturing(*window));
        QSignalSpy quit(window.get(), &TranscriptionWindow::quit_requested);
        Dialogs::script({DialogAnswer::No()});
        Dialogs::clear_shown();
        in(*window).quit_application();
        QCOMPARE(Dialogs::shown().size(), std::size_t(1));
        QCOMPARE(Dialogs::shown()[0].title, QString("Gespräch aktiv"));
        QCOMPARE(Dialogs::shown()[0].text,
                 QString("Ein Gespräch ist noch aktiv.\nMöchten Sie wirklich beenden?"));
        QVERIFY(!Dialogs::shown()[0].warning_sign);
        QCOMPARE(quit.count(), 0);
        QVERIFY(capturing(*window) && !window->shutdown_requested);

        Dialogs::script({DialogAnswer::Yes()});
        in(*window).quit_application();
        QCOMPARE(quit.count(), 1);
        QVERIFY(window->shutdown_requested);
        QVERIFY(!capturing(*window) && !window->is_listening);
        window.reset();
        env.reset();
    }

    // -- windows of their own -----------------------------------------------------------------------

    void failed_build_shows_its_box_and_the_next_call_builds() {
        WindowEnv own("window_service_failed_build");
        use_virtual_devices(*own.config);
        own.config->audio.pause_timeout = 0.0;  // refused by the service
        TranscriptionWindow w(*own.config);
        QVERIFY(wait_until([&] { return w.model_preloaded.load(); }, 2s));
        Dialogs::script();
        Dialogs::clear_shown();
        w.start_call();
        QVERIFY(wait_until([] { return !Dialogs::shown().empty(); }, 30s));
        QCOMPARE(Dialogs::shown()[0].title, QString("Konfigurationsfehler"));
        QVERIFY(Dialogs::shown()[0].text.startsWith(
            "Audio-Geräte sind nicht korrekt konfiguriert:\n\nUngültige Pausenlänge"));
        QVERIFY(Dialogs::shown()[0].text.endsWith(
            "\n\nTipp: Unter 'Settings → Audio' sehen Sie alle verfügbaren\nGeräte mit Namen und "
            "können jedes testen."));
        QCOMPARE(own.log_count("Konfigurations-Fehler: Ungültige Pausenlänge"), std::size_t(1));
        QVERIFY(!w.audio_service());
        QVERIFY(!w.is_listening);
        QCOMPARE(in(w).status_label()->text(),
                 QString("Keine Transkription – Einstellungen fehlerhaft (siehe Meldung)"));
        QCOMPARE(w.indicator_colour(), QString("red"));
        w.end_call();

        own.config->audio.pause_timeout = 2.0;
        w.start_call();
        QVERIFY(wait_until([&] { return w.is_listening.load(); }, kBuildLimit));
        QVERIFY(capturing(w));
        QCOMPARE(Dialogs::shown().size(), std::size_t(1));
        w.end_call();
    }

    void missing_model_is_fetched_at_start_up_and_a_call_waits_for_it() {
        WindowEnv own("window_service_fetch", WindowEnv::Model::absent);
        use_virtual_devices(*own.config);
        test::FakeHubServer hub(test::test_hub_cache_root(), own.dir / "hub_requests.log");
        ::setenv("HF_ENDPOINT", hub.endpoint().c_str(), 1);
        Dialogs::script();
        Dialogs::clear_shown();
        {
            TranscriptionWindow w(*own.config);
            QVERIFY(wait_until([] { return open_loading_dialog() != nullptr; }, 3s));
            QVERIFY(w.isVisible());
            LoadingDialog* first = open_loading_dialog();
            QCOMPARE(first->main_label->text(), QString("Bereite Sprachmodell 'base' vor!"));
            QVERIFY(first->status_label->text().startsWith(
                "Dies geschieht einmalig und kann einige Minuten dauern."));
            QCOMPARE(own.log_count("Whisper-Modell 'base' wird beim ersten Start heruntergeladen"),
                     std::size_t(1));

            // A call during the load waits for it instead of loading the model a second time.
            w.start_call();
            QVERIFY(wait_until([&] { return w.is_listening.load(); }, kBuildLimit));
            QVERIFY(w.model_preloaded);
            QCOMPARE(own.log_count("Lade Whisper-Modell 'base' im Hintergrund..."), std::size_t(1));
            QCOMPARE(own.log_count("✓ Modell erfolgreich vorgeladen"), std::size_t(1));
            int model_fetches = 0;
            for (const auto& r : hub.requests())
                model_fetches += r.rfind("GET /cdn/", 0) == 0 && r.find("model.bin") != std::string::npos;
            QCOMPARE(model_fetches, 1);
            QVERIFY(Dialogs::shown().empty());
            QVERIFY(wait_until([] { return open_loading_dialog() == nullptr; }, 5s));
            // The end of the load does not hide the window while the call runs.
            own.skip(std::chrono::milliseconds(700));
            QVERIFY(w.isVisible());
            QCOMPARE(test::controls_that_do_not_answer(w), QString());
            w.end_call();
        }
        // The next start finds the model: no dialog, the window stays hidden.
        TranscriptionWindow again(*own.config);
        QVERIFY(wait_until([&] { return again.model_preloaded.load(); }, 2s));
        QVERIFY(!open_loading_dialog());
        QVERIFY(again.isHidden());
        ::setenv("HF_ENDPOINT", "http://127.0.0.1:9", 1);
    }

    void start_up_fetch_shows_progress_and_hides_the_window_afterwards() {
        WindowEnv own("window_service_progress", WindowEnv::Model::absent);
        test::FakeHubServer hub(test::test_hub_cache_root(), own.dir / "hub_requests.log");
        ::setenv("HF_ENDPOINT", hub.endpoint().c_str(), 1);
        TranscriptionWindow w(*own.config);
        QVERIFY(wait_until([] { return open_loading_dialog() != nullptr; }, 3s));
        QPointer<LoadingDialog> dialog = open_loading_dialog();
        bool progress_seen = false;
        QVERIFY(wait_until(
            [&] {
                if (dialog && dialog->status_label->text().contains(" MB von ")) progress_seen = true;
                return dialog.isNull();
            },
            kBuildLimit));
        QVERIFY(progress_seen);
        QVERIFY(w.model_preloaded);
        QVERIFY(wait_until([&] { return w.isHidden(); }, 2s));
        Dialogs::script();
        QCOMPARE(test::controls_that_do_not_answer(w), QString());
        ::setenv("HF_ENDPOINT", "http://127.0.0.1:9", 1);
    }
};

QTEST_MAIN(WindowServiceTest)
#include "window_service_test.moc"
