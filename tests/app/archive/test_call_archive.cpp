// A real test call in the real window, saved and loaded again: speech played into the virtual cable
// becomes caller bubbles through the real Silero and Whisper models; after the call the conversation
// is saved with "Save", the chat cleared, and "Load" with the browser brings back the same bubbles
// under the archive banner with the call's date, the number of messages and the first words.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <thread>

#include "app/archive/conversation_card.h"
#include "app/archive/load_conversation_dialog.h"
#include "app/ui/dialogs.h"
#include "app/window/chat_bubble.h"
#include "app/window/transcription_window.h"
#include "support/window_access.h"
#include "audio/devices/portaudio_streams.h"
#include "platform/paths.h"
#include "service_fixture.h"
#include "support/log_recorder.h"
#include "support/virtual_audio.h"

namespace talmirone::archive::test {

using ui::DialogAnswer;
using ui::Dialogs;

std::optional<int> device_index(const std::string& name) {
    for (const auto& device : audio::list_devices())
        if (device.name == name) return device.index;
    return std::nullopt;
}

class CallArchiveTest : public QObject {
    Q_OBJECT
private slots:
    void conversation_of_a_call_is_saved_and_loaded_again() {
        talmirone::test::ServiceEnv env("archive-call");
        talmirone::test::VirtualAudio va(env.dir / "audio", talmirone::test::VirtualAudio::Backend::pulse);
        audio::refresh_devices();
        const auto cable = device_index(talmirone::test::kCableOutputName);
        const auto microphone = device_index(talmirone::test::kMicrophoneName);
        QVERIFY2(cable && microphone, "virtual devices not listed");
        Config& cfg = *env.config;
        cfg.audio.caller_device = cable;
        cfg.audio.user_device = microphone;
        cfg.audio.output_device = std::nullopt;
        cfg.audio.enable_speaker_output = false;
        const std::filesystem::path wav = env.dir / "caller.wav";
        talmirone::test::speech_wav(
            "Guten Tag, hier ist die Praxis Doktor Weber. Sie hatten um einen Rückruf gebeten.", wav);

        Dialogs::script();  // a failure box is recorded instead of blocking the test
        log::LineRecorder engine;
        TranscriptionWindow window(cfg);
        window.show();
        window.start_call();
        QTRY_VERIFY2_WITH_TIMEOUT(window.is_listening, qPrintable(shown_boxes()), 180000);
        // Speech played before both input streams are open is never heard.
        QTRY_VERIFY_WITH_TIMEOUT(engine.count("Audio stream successfully opened") == 2, 20000);
        std::atomic<bool> played{false};
        std::string play_error;
        std::thread player([&] {
            try {
                va.play_into_cable(wav);
            } catch (const std::exception& e) {
                play_error = e.what();
            }
            played = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(played.load(), 60000);  // the GUI thread keeps running meanwhile
        player.join();
        QVERIFY2(play_error.empty(), play_error.c_str());
        // The sentence ends in the clip's own silence; its text arrives once transcribed.
        QTRY_VERIFY2_WITH_TIMEOUT(!window.messages.empty(), qPrintable(shown_boxes()), 120000);
        QTRY_VERIFY_WITH_TIMEOUT(window.audio_service()->caller_channel->pending_utterances() == 0, 120000);
        window.end_call();

        std::vector<std::pair<bool, QString>> shown;
        for (ChatBubble* b : window.bubbles()) shown.emplace_back(b->is_caller(), b->text_label()->text());
        for (const auto& [caller, text] : shown) qInfo().noquote() << (caller ? "caller:" : "user:") << text;
        QVERIFY(!shown.empty() && shown[0].first && !shown[0].second.isEmpty());
        const QDateTime start = *window.conversation_start_time;

        const QString folder = QString::fromStdString(platform::path_to_utf8(cfg.audio.save_dir.get()));
        const QString file = folder + "/" + start.toString("'gespraech_'yyyyMMdd_HHmmss'.json'");
        Dialogs::script({DialogAnswer::Yes(), DialogAnswer::File(file)});
        QTest::mouseClick(in(window).save_button(), Qt::LeftButton);
        QCOMPARE(Dialogs::shown().at(1).text, file);
        QCOMPARE(Dialogs::shown().back().title, QStringLiteral("Erfolg"));
        in(window).clear_without_asking();

        Dialogs::script();
        QTimer::singleShot(0, [&] {
            auto* browser = qobject_cast<LoadConversationDialog*>(QApplication::activeModalWidget());
            if (!browser) return;
            if (browser->cards().size() == 1) {
                QTest::mouseClick(browser->cards()[0]->date_label(), Qt::LeftButton);
                QTest::mouseClick(browser->load_button(), Qt::LeftButton);
            }
            if (browser->isVisible()) browser->reject();
        });
        QTest::mouseClick(in(window).load_button(), Qt::LeftButton);

        std::vector<std::pair<bool, QString>> loaded;
        for (ChatBubble* b : window.bubbles()) loaded.emplace_back(b->is_caller(), b->text_label()->text());
        QCOMPARE(loaded, shown);
        QWidget* banner = window.archive_info_banner();
        QVERIFY(banner);
        QCOMPARE(banner->findChild<QLabel*>("archive_title")->text(),
                 QStringLiteral("📂 Gespeichertes Gespräch vom %1 • %2 Nachrichten")
                     .arg(start.toString("dd.MM.yyyy HH:mm"))
                     .arg(shown.size()));
        QCOMPARE(banner->findChild<QLabel*>("archive_preview")->text(),
                 "\"" + shorten(shown[0].second, 50) + "\"");
        Dialogs::stop_scripting();
    }

private:
    static QString shown_boxes() {
        QString text;
        for (const auto& d : Dialogs::shown()) text += d.title + ": " + d.text + "\n";
        return text;
    }
};

}  // namespace talmirone::archive::test

QTEST_MAIN(talmirone::archive::test::CallArchiveTest)
#include "test_call_archive.moc"
