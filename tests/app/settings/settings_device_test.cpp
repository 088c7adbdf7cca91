// The device tests of the settings dialog with real PortAudio streams on the virtual devices: the
// level meter on the cable (a full-scale sine) and the microphone (silence), the melody reaching the
// speaker, one stop ending every test, the dialog's closing ending them all, the warnings and errors
// of devices that are not there, and an input that disappears while it is tested.
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <cmath>
#include <numbers>

#include "app/settings/audio_tab.h"
#include "app/settings/device_tests.h"
#include "app/ui/dialogs.h"
#include "audio/devices/device_discovery.h"
#include "audio/devices/portaudio_streams.h"
#include "settings_fixture.h"
#include "support/virtual_audio.h"

using namespace talmirone;
using namespace talmirone::settings;
using namespace std::chrono_literals;
using talmirone::test::SettingsEnv;
using talmirone::test::settle_until;
using talmirone::ui::Dialogs;

namespace {

std::optional<int> index_of(const std::string& name) {
    for (const auto& d : audio::list_devices())
        if (d.name == name) return d.index;
    return std::nullopt;
}

DeviceTestWindow* test_window(QWidget* dialog, const char* name) {
    return dialog->findChild<DeviceTestWindow*>(QString::fromLatin1(name));
}

std::vector<float> sine(double seconds, double amplitude) {
    std::vector<float> s(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<float>(
            amplitude * std::sin(2.0 * std::numbers::pi * 500.0 * static_cast<double>(i) / 16000.0));
    return s;
}

bool shows_level(DeviceTestWindow* w, const QString& text) { return w && w->level_label->text() == text; }

}  // namespace

class SettingsDeviceTest : public QObject {
    Q_OBJECT
    std::unique_ptr<test::ScratchDir> audio_dir;
    std::unique_ptr<test::VirtualAudio> audio;
    std::unique_ptr<SettingsEnv> env;
    int cable = -1, microphone = -1, speaker = -1;

    QPointer<SettingsDialog> open_dialog() {
        return new SettingsDialog(nullptr, *env->config, {}, env->dir / "no_resources");
    }

private slots:
    void initTestCase() {
        audio_dir = std::make_unique<test::ScratchDir>("settings_device_audio");
        audio = std::make_unique<test::VirtualAudio>(audio_dir->path());
        // The files back-end repeats the end of a file, so the sine goes on as long as it is read.
        audio->write_input(test::kCableOutputName, sine(60.0, 1.0), 0.0);
        audio->write_input(test::kMicrophoneName, std::vector<float>(16000, 0.0f), 600.0);
        audio::refresh_devices();
        cable = index_of(test::kCableOutputName).value_or(-1);
        microphone = index_of(test::kMicrophoneName).value_or(-1);
        speaker = index_of(test::kSpeakerName).value_or(-1);
        QVERIFY(cable >= 0 && microphone >= 0 && speaker >= 0);
    }
    void init() {
        env =
            std::make_unique<SettingsEnv>(QTest::currentTestFunction(), audio::portaudio_device_discovery());
        env->config->audio.caller_device = cable;
        env->config->audio.user_device = microphone;
        env->config->audio.output_device = speaker;
        Dialogs::script();
    }
    void cleanup() {
        Dialogs::stop_scripting();
        QVERIFY(settle_until([] { return DeviceTests::open_streams() == 0; }, 5s));
        env.reset();
    }

    void level_meter_on_the_cable_and_the_microphone() {
        QPointer<SettingsDialog> d = open_dialog();
        QTest::mouseClick(d->audio_tab->caller_test_button, Qt::LeftButton);
        DeviceTestWindow* w = test_window(d, "input_test");
        QVERIFY(w && w->isVisible());
        QCOMPARE(w->windowTitle(), QString("Test: Anrufer-Eingang"));
        QCOMPARE(w->size(), QSize(400, 200));
        // Nobody speaks into the cable: the caller side asks for sound from the softphone.
        QCOMPARE(w->status_label->text(),
                 QString("Teste den Anrufer-Eingang...\nSpielen Sie im Softphone einen "
                         "Ton ab oder starten Sie einen Testanruf."));
        QCOMPARE(w->level_label->text(), QString("—"));  // nothing measured yet
        QCOMPARE(w->stop_button->text(), QString("Test beenden"));
        QVERIFY(d->device_tests->testing_active->load());
        QVERIFY(settle_until([&] { return shows_level(w, "-3.0 dB"); }, 10s));
        QCOMPARE(w->level_label->property("level_colour").toString(), QString("green"));
        QCOMPARE(w->level_bar->value(), 950);
        QTest::mouseClick(w->stop_button, Qt::LeftButton);
        QVERIFY(!d->device_tests->testing_active->load());
        QVERIFY(settle_until([&] { return !test_window(d, "input_test"); }, 2s));
        QVERIFY(settle_until([] { return DeviceTests::open_streams() == 0; }, 2s));

        QTest::mouseClick(d->audio_tab->user_test_button, Qt::LeftButton);
        w = test_window(d, "input_test");
        QCOMPARE(w->windowTitle(), QString("Test: Mikrofon"));
        QCOMPARE(w->status_label->text(),
                 QString("Teste das Mikrofon...\nSprechen Sie oder machen Sie Geräusche!"));
        QVERIFY(settle_until([&] { return shows_level(w, "-200.0 dB"); }, 10s));
        QCOMPARE(w->level_label->property("level_colour").toString(), QString("red"));
        QCOMPARE(w->level_bar->value(), 0);
        w->close();  // the title bar's button stops like "Test beenden"
        QVERIFY(!d->device_tests->testing_active->load());
        QVERIFY(Dialogs::shown().empty());
    }

    void melody_reaches_the_speaker_and_one_stop_ends_both_tests() {
        test::write_file_bytes(audio->raw_file(test::kSpeakerName), "");
        QPointer<SettingsDialog> d = open_dialog();
        QTest::mouseClick(d->audio_tab->output_test_button, Qt::LeftButton);
        DeviceTestWindow* out = test_window(d, "output_test");
        QVERIFY(out);
        QCOMPARE(out->windowTitle(), QString("Test: Lautsprecher"));
        QCOMPARE(out->size(), QSize(400, 180));
        QCOMPARE(out->status_label->text(),
                 QString("🎵 Spiele Test-Melodie ab...\nSie sollten eine kleine Tonfolge hören!"));
        // The notes' glyphs appear in turn.
        QVERIFY(settle_until([&] { return out->glyph_label->text() == "♫"; }, 10s));
        QTest::mouseClick(d->audio_tab->user_test_button, Qt::LeftButton);
        DeviceTestWindow* in = test_window(d, "input_test");
        QVERIFY(settle_until([] { return DeviceTests::open_streams() == 2; }, 5s));

        QTest::mouseClick(in->stop_button, Qt::LeftButton);
        // The melody ends after the note being written: well within the time of the longest note
        // and the rest.
        QVERIFY(settle_until([] { return DeviceTests::open_streams() == 0; }, 5s));
        QVERIFY(out->isVisible());  // the other window stays, frozen, until closed
        const QString frozen = out->glyph_label->text();
        QTest::qWait(700);
        QCOMPARE(out->glyph_label->text(), frozen);

        // What reached the speaker: tones at amplitude 0.3.
        const std::vector<float> played = audio->read_output(test::kSpeakerName);
        QVERIFY(played.size() > 16000 * 0.3);
        float peak = 0.0f;
        for (float s : played) peak = std::max(peak, std::abs(s));
        QVERIFY2(std::abs(peak - 0.3f) < 0.05f, qPrintable(QString::number(peak)));
        out->close();
        QVERIFY(settle_until([&] { return !test_window(d, "output_test"); }, 2s));
    }

    void closing_the_dialog_ends_every_test() {
        for (bool cancel : {true, false}) {
            QPointer<SettingsDialog> d = open_dialog();
            QTest::mouseClick(d->audio_tab->output_test_button, Qt::LeftButton);
            QTest::mouseClick(d->audio_tab->caller_test_button, Qt::LeftButton);
            QPointer<DeviceTestWindow> in = test_window(d, "input_test");
            QPointer<DeviceTestWindow> out = test_window(d, "output_test");
            QVERIFY(settle_until([] { return DeviceTests::open_streams() == 2; }, 5s));
            auto flag = d->device_tests->testing_active;
            if (cancel)
                QTest::mouseClick(d->cancel_button, Qt::LeftButton);
            else
                QTest::mouseClick(d->save_button, Qt::LeftButton);
            QVERIFY(!flag->load());
            QVERIFY(settle_until([&] { return d.isNull() && in.isNull() && out.isNull(); }, 2s));
            QVERIFY(settle_until([] { return DeviceTests::open_streams() == 0; }, 5s));
        }
    }

    void missing_default_and_broken_devices() {
        // Nothing selected for the caller: only the warning.
        env->config->audio.caller_device = std::nullopt;
        env->config->audio.user_device = std::nullopt;
        env->config->audio.output_device = 9999;
        QPointer<SettingsDialog> d = open_dialog();
        d->values.caller_device = kNoDevice;
        d->audio_tab->on_test_input(kNoDevice, "Caller");
        QCOMPARE(Dialogs::shown().size(), std::size_t(1));
        QCOMPARE(Dialogs::shown()[0].kind, ui::DialogKind::Warning);
        QCOMPARE(Dialogs::shown()[0].title, QString("Kein Gerät"));
        QCOMPARE(Dialogs::shown()[0].text, QString("Bitte wählen Sie erst ein Gerät aus."));
        QVERIFY(!test_window(d, "input_test"));

        // A device number that no device has: the library's error, then the window closes; the
        // running flag stays as it was.
        Dialogs::clear_shown();
        QTest::mouseClick(d->audio_tab->output_test_button, Qt::LeftButton);
        QVERIFY(settle_until([] { return Dialogs::shown().size() == 1; }, 5s));
        QCOMPARE(Dialogs::shown()[0].title, QString("Fehler"));
        QVERIFY(Dialogs::shown()[0].text.startsWith("Konnte Gerät nicht öffnen:\nInvalid device index 9999"));
        QVERIFY(settle_until([&] { return !test_window(d, "output_test"); }, 2s));
        QVERIFY(d->device_tests->testing_active->load());

        // "Systemstandard" of the microphone tests the system's default input, whatever it is here.
        Dialogs::clear_shown();
        QTest::mouseClick(d->audio_tab->user_test_button, Qt::LeftButton);
        if (audio::default_input_device()) {
            QVERIFY(settle_until(
                [&] {
                    DeviceTestWindow* w = test_window(d, "input_test");
                    return w && w->level_label->text().endsWith(" dB") && w->level_label->text() != "—";
                },
                10s));
        } else {
            QVERIFY(settle_until([] { return Dialogs::shown().size() == 1; }, 5s));
            QCOMPARE(Dialogs::shown()[0].text,
                     QString("Konnte Gerät nicht öffnen:\nNo default input device"));
        }
        QVERIFY(std::none_of(Dialogs::shown().begin(), Dialogs::shown().end(),
                             [](const ui::ShownDialog& s) { return s.title == "Kein Gerät"; }));
        d->reject();
    }

    // Last, as it changes the process's devices: the real-time cable goes away while it is tested.
    void an_input_that_disappears_ends_its_test_with_a_message() {
        audio.reset();
        test::ScratchDir pulse_dir("settings_device_pulse");
        auto pulse =
            std::make_unique<test::VirtualAudio>(pulse_dir.path(), test::VirtualAudio::Backend::pulse);
        audio::refresh_devices();
        const std::optional<int> live_cable = index_of(test::kCableOutputName);
        QVERIFY(live_cable);
        env->config->audio.caller_device = *live_cable;
        env->config->audio.output_device = index_of(test::kSpeakerName);
        QVERIFY(env->config->audio.output_device.get());
        QPointer<SettingsDialog> d = open_dialog();
        QTest::mouseClick(d->audio_tab->caller_test_button, Qt::LeftButton);
        QTest::mouseClick(d->audio_tab->output_test_button, Qt::LeftButton);
        QPointer<DeviceTestWindow> w = test_window(d, "input_test");
        QPointer<DeviceTestWindow> out = test_window(d, "output_test");
        QVERIFY(settle_until([&] { return w && w->level_label->text() != "—"; }, 10s));
        QVERIFY(settle_until([] { return DeviceTests::open_streams() == 2; }, 5s));
        pulse.reset();  // the sound server ends: both devices are gone
        QVERIFY(settle_until([] { return Dialogs::shown().size() == 2; }, 15s));
        for (const ui::ShownDialog& box : Dialogs::shown()) {
            QCOMPARE(box.title, QString("Fehler"));
            QVERIFY(box.text.startsWith("Konnte Gerät nicht öffnen:\n"));
        }
        QVERIFY(settle_until([&] { return w.isNull() && out.isNull(); }, 2s));
        QVERIFY(settle_until([] { return DeviceTests::open_streams() == 0; }, 10s));
        d->reject();
    }
};

QTEST_MAIN(SettingsDeviceTest)
#include "settings_device_test.moc"
