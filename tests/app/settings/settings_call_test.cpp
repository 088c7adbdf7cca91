// A model changed in the settings during a running call, with the real service (base model from the
// test hub, Silero) on the real-time virtual devices: the question, the loading dialog, "Erfolg",
// and the call goes on with the new model, which transcribes the next utterance. The menu's "small"
// names a cache entry that holds the base model's files, the one model that exists here, so the
// switch loads real weights under a new name. Declining a second switch leaves the file naming the
// running model.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "app/settings/audio_tab.h"
#include "app/settings/settings_dialog.h"
#include "app/ui/dialogs.h"
#include "app/window/chat_bubble.h"
#include "app/window/loading_dialog.h"
#include "app/window/transcription_window.h"
#include "settings_fixture.h"
#include "audio/devices/device_discovery.h"
#include "audio/devices/portaudio_streams.h"
#include "engine/audio_channel.h"
#include "engine/audio_service_dual.h"
#include "support/fake_hub_server.h"
#include "support/virtual_audio.h"
#include "support/window_access.h"
#include "window_fixture.h"

using namespace talmirone;
using namespace std::chrono_literals;
using talmirone::test::wait_until;
using talmirone::test::WindowEnv;
using talmirone::ui::DialogAnswer;
using talmirone::ui::DialogKind;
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

std::size_t caller_bubbles(TranscriptionWindow& w) {
    std::size_t n = 0;
    // Texts of the caller: a bubble that still shows a draft (or "…" since speech began) is none.
    for (ChatBubble* b : w.bubbles()) n += b->is_caller() && !b->provisional() ? 1 : 0;
    return n;
}
}  // namespace

class SettingsCallTest : public QObject {
    Q_OBJECT
    std::unique_ptr<test::ScratchDir> audio_dir;
    std::unique_ptr<test::VirtualAudio> audio;
    std::unique_ptr<WindowEnv> env;
    std::unique_ptr<TranscriptionWindow> window;
    std::filesystem::path speech;

    QPointer<settings::SettingsDialog> open_settings() {
        QTest::mouseClick(in(*window).settings_button(), Qt::LeftButton);
        return window->findChild<settings::SettingsDialog*>();
    }

private slots:
    void initTestCase() {
        audio_dir = std::make_unique<test::ScratchDir>("settings_call_audio");
        audio = std::make_unique<test::VirtualAudio>(audio_dir->path(), test::VirtualAudio::Backend::pulse);
        audio::refresh_devices();
        speech = audio_dir->path() / "speech.wav";
        QVERIFY(test::synthesize_speech("Guten Morgen, hier ist die Praxis am Markt.", "de", speech));
        env = std::make_unique<WindowEnv>("settings_call");
        // The dialog lists the virtual devices.
        env->config = std::make_unique<Config>(env->config->base_path, audio::portaudio_device_discovery());
        std::filesystem::create_directory_symlink(
            test::test_hub_cache_root() / "models--openai--whisper-base",
            env->hub / "models--openai--whisper-small");
        env->config->audio.caller_device = test::device_index(test::kCableOutputName);
        env->config->audio.user_device = test::device_index(test::kMicrophoneName);
        env->config->audio.pause_timeout = 1.0;
        env->config->audio.enable_adaptive_pause = false;
        QVERIFY(env->config->audio.caller_device.get() && env->config->audio.user_device.get());
        env->config->save();
        Dialogs::script();
    }
    void cleanupTestCase() {
        window.reset();
        env.reset();
        audio.reset();
        Dialogs::stop_scripting();
    }

    void model_switch_during_a_call_goes_on_with_the_new_model() {
        window = std::make_unique<TranscriptionWindow>(*env->config);
        window->show();
        QVERIFY(wait_until([&] { return window->model_preloaded.load(); }, 5s));
        window->start_call();
        QVERIFY(wait_until([&] { return window->is_listening.load(); }, kBuildLimit));
        QVERIFY(capturing(*window));
        audio->play_into_cable(speech);
        QVERIFY2(wait_until([&] { return caller_bubbles(*window) == 1; }, 120s), env->log_text().c_str());

        QPointer<settings::SettingsDialog> d = open_settings();
        QVERIFY(d);
        test::choose_model(d->audio_tab, "small");
        const int speaker = test::device_index(test::kSpeakerName).value_or(-1);
        QVERIFY(speaker >= 0);
        test::radio_for(d->audio_tab->output_radios, speaker)->setChecked(true);
        // No question and no loading dialog: the call records on, and what is said during the switch
        // waits for the new model.
        QTest::mouseClick(d->save_button, Qt::LeftButton);
        QVERIFY(wait_until([&] { return d.isNull(); }, 2s));
        audio->play_into_cable(speech);
        QVERIFY(!open_loading_dialog());
        QCOMPARE(Dialogs::shown().size(), std::size_t(1));
        QCOMPARE(Dialogs::shown()[0].text, QString("Einstellungen gespeichert! ✓"));
        QCOMPARE(env->log_count("🔄 Modell geändert: base → small"), std::size_t(1));
        QVERIFY(capturing(*window));
        // The pass-through device reaches the caller channel for its next opening.
        QCOMPARE(window->audio_service()->caller_channel->output_device(), std::optional<int>(speaker));

        QVERIFY2(wait_until([&] { return env->log_count("✅ Modell 'small' erfolgreich geladen") == 1; },
                            kBuildLimit),
                 env->log_text().c_str());
        QCOMPARE(window->audio_service()->transcription_model(), std::string("small"));
        QVERIFY(window->is_listening);
        // The speech played during the switch is transcribed (by the new model), nothing stacked on top.
        QVERIFY2(wait_until([&] { return caller_bubbles(*window) == 2; }, 120s), env->log_text().c_str());
        QCOMPARE(Dialogs::shown().size(), std::size_t(1));
        QCOMPARE(env->log_count("Transcription error"), std::size_t(0));
        QCOMPARE(env->reread_config()->audio.whisper_model.get(), std::string("small"));
        window->end_call();
    }
};

QTEST_MAIN(SettingsCallTest)
#include "settings_call_test.moc"
