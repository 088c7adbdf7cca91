// The archive in the real main window: a conversation shown in the window is saved through "Save",
// loaded again through "Load" and the modal browser, and comes back as the same bubbles under the
// archive banner; closing the banner returns the window to waiting.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include "app/archive/archive_mode.h"
#include "app/archive/conversation_card.h"
#include "app/archive/load_conversation_dialog.h"
#include "app/ui/dialogs.h"
#include "app/window/chat_bubble.h"
#include "app/window/transcription_window.h"
#include "support/window_access.h"
#include "core/config.h"
#include "platform/paths.h"
#include "support/scratch_dir.h"

namespace talmirone::archive::test {

using ui::DialogAnswer;
using ui::Dialogs;

// "Load", and in the browser (a child of the window) the one card and "Laden"; whether it was picked.
bool load_the_only_file(TranscriptionWindow& window) {
    bool picked = false;
    QTimer::singleShot(0, [&] {
        auto* browser = qobject_cast<LoadConversationDialog*>(QApplication::activeModalWidget());
        if (!browser) return;
        if (browser->parent() == &window && browser->cards().size() == 1) {
            QTest::mouseClick(browser->cards()[0]->preview_label(), Qt::LeftButton);
            QTest::mouseClick(browser->load_button(), Qt::LeftButton);
            picked = true;
        }
        if (browser->isVisible()) browser->reject();
    });
    QTest::mouseClick(in(window).load_button(), Qt::LeftButton);
    return picked;
}

class WindowArchiveTest : public QObject {
    Q_OBJECT
private slots:
    void saved_conversation_loads_back_into_the_window() {
        talmirone::test::ScratchDir dir("window-archive");
        Config cfg(dir / "Talmirone");
        Dialogs::script();  // every box is recorded; nothing may block
        TranscriptionWindow window(cfg);
        window.show();

        window.conversation_start_time = QDateTime(QDate(2025, 5, 17), QTime(14, 3, 12, 345));
        const std::vector<std::pair<std::string, std::string>> said{
            {"caller", "Guten Tag, hier ist die Praxis Dr. Weber. Sie hatten um Rückruf gebeten?"},
            {"user", "Ja, ich hätte gern einen Termin."},
            {"caller", "Passt Ihnen Dienstag um 10 Uhr?"},
        };
        for (const auto& [channel, text] : said) in(window).add_message(channel, text);

        const QString folder = QString::fromStdString(platform::path_to_utf8(cfg.audio.save_dir.get()));
        const QString file = folder + "/gespraech_20250517_140312.json";
        Dialogs::script({DialogAnswer::Yes(), DialogAnswer::File(file)});
        QTest::mouseClick(in(window).save_button(), Qt::LeftButton);
        QCOMPARE(Dialogs::shown().at(1).text, file);  // proposed in save_dir under the start time
        QCOMPARE(Dialogs::shown().back().title, QStringLiteral("Erfolg"));

        in(window).clear_without_asking();
        QVERIFY(window.bubbles().empty());

        Dialogs::script();
        QVERIFY(load_the_only_file(window));

        const auto bubbles = window.bubbles();
        QCOMPARE(bubbles.size(), said.size());
        for (size_t i = 0; i < said.size(); ++i) {
            QCOMPARE(bubbles[i]->is_caller(), said[i].first == "caller");
            QCOMPARE(bubbles[i]->text_label()->text(), QString::fromStdString(said[i].second));
        }
        QCOMPARE(window.messages.size(), said.size());
        QWidget* banner = window.archive_info_banner();
        QVERIFY(banner && banner->isVisible());
        QCOMPARE(banner->findChild<QLabel*>("archive_title")->text(),
                 QStringLiteral("📂 Gespeichertes Gespräch vom 17.05.2025 14:03 • 3 Nachrichten"));
        QCOMPARE(banner->findChild<QLabel*>("archive_preview")->text(),
                 QStringLiteral("\"Guten Tag, hier ist die Praxis Dr. Weber. Sie hatt...\""));
        QCOMPARE(in(window).status_label()->text(), QStringLiteral("Archiv: Gespräch vom 17.05.2025 14:03"));
        QCOMPARE(window.indicator_colour(), QStringLiteral("#856404"));
        QVERIFY(in(window).chat_frame()->styleSheet().contains("#2a2a2a"));
        QCOMPARE(window.conversation_start_time,
                 std::optional<QDateTime>(QDateTime(QDate(2025, 5, 17), QTime(14, 3, 12, 345))));

        Dialogs::script({DialogAnswer::Yes()});
        QTest::mouseClick(banner->findChild<QPushButton*>("archive_close"), Qt::LeftButton);
        QVERIFY(!window.archive_info_banner());
        QVERIFY(window.bubbles().empty() && window.messages.empty());
        QCOMPARE(in(window).status_label()->text(), QStringLiteral("Bereit - Warte auf Anruf..."));
        QCOMPARE(window.indicator_colour(), QStringLiteral("gray"));
        QVERIFY(!in(window).chat_frame()->styleSheet().contains("#2a2a2a"));
        Dialogs::stop_scripting();
    }

    // A call of hours: 20 000 records. The window shows the first ones at once and the rest on
    // demand, a step per press of the "more" row; every record is there for saving.
    void a_long_conversation_is_shown_in_steps() {
        talmirone::test::ScratchDir dir("window-archive-long");
        Config cfg(dir / "Talmirone");
        Dialogs::script();
        TranscriptionWindow window(cfg);
        window.show();
        constexpr std::size_t kRecords = 20000;
        nlohmann::ordered_json messages = nlohmann::ordered_json::array();
        for (std::size_t i = 0; i < kRecords; ++i)
            messages.push_back({{"channel", i % 2 ? "user" : "caller"},
                                {"text", "Nachricht " + std::to_string(i + 1) + " über das Rezept"},
                                {"timestamp", "2025-05-17T14:03:12"}});
        const nlohmann::ordered_json content = {{"start_time", "2025-05-17T14:03:12"},
                                                {"messages", messages}};
        const std::filesystem::path file = cfg.audio.save_dir.get() / "gespraech_20250517_140312.json";
        talmirone::test::write_file_bytes(file, content.dump(2));

        QVERIFY(load_the_only_file(window));

        constexpr std::size_t kStep = ArchiveMode::kBubblesPerStep;
        QCOMPARE(window.messages.size(), kRecords);
        QCOMPARE(window.bubbles().size(), kStep);
        QCOMPARE(window.bubbles().back()->text_label()->text(),
                 QStringLiteral("Nachricht 200 über das Rezept"));
        QCOMPARE(window.archive_info_banner()->findChild<QLabel*>("archive_title")->text(),
                 QStringLiteral("📂 Gespeichertes Gespräch vom 17.05.2025 14:03 • 20000 Nachrichten"));
        auto* more = in(window).chat_frame()->findChild<QPushButton*>("archive_more");
        QVERIFY(more && more->isVisible());
        QCOMPARE(more->text(),
                 QStringLiteral("⬇️ Weitere 200 Nachrichten anzeigen (noch 19800 von 20000)"));
        QApplication::processEvents();
        if (const char* shots = std::getenv("TALMIRONE_SCREENSHOTS")) {
            in(window).chat_frame()->verticalScrollBar()->setValue(
                in(window).chat_frame()->verticalScrollBar()->maximum());
            window.grab().save(QString::fromUtf8(shots) + "/archive_long.png");
        }

        QTest::mouseClick(more, Qt::LeftButton);
        QApplication::processEvents();
        QCOMPARE(window.bubbles().size(), 2 * kStep);
        QCOMPARE(window.bubbles().back()->text_label()->text(),
                 QStringLiteral("Nachricht 400 über das Rezept"));
        more = nullptr;
        for (auto* b : in(window).chat_frame()->findChildren<QPushButton*>("archive_more"))
            if (b->isVisible()) more = b;
        QVERIFY(more);
        QCOMPARE(more->text(),
                 QStringLiteral("⬇️ Weitere 200 Nachrichten anzeigen (noch 19600 von 20000)"));

        // Closing the archive takes the row with the bubbles.
        Dialogs::script({DialogAnswer::Yes()});
        QTest::mouseClick(window.archive_info_banner()->findChild<QPushButton*>("archive_close"),
                          Qt::LeftButton);
        QApplication::processEvents();
        QVERIFY(window.bubbles().empty());
        for (auto* b : in(window).chat_frame()->findChildren<QPushButton*>("archive_more"))
            QVERIFY(!b->isVisible());
        Dialogs::stop_scripting();
    }

    // A call just held, then "Load" and a saved conversation picked: the save question comes
    // before the call's records are replaced; "Abbrechen" keeps them, "Verwerfen" loads.
    void loading_over_an_unsaved_call_asks_first() {
        talmirone::test::ScratchDir dir("window-archive-unsaved");
        Config cfg(dir / "Talmirone");
        Dialogs::script();
        TranscriptionWindow window(cfg);
        window.show();
        in(window).add_message("caller", "Alte Aufnahme");
        const QString folder = QString::fromStdString(platform::path_to_utf8(cfg.audio.save_dir.get()));
        Dialogs::script(
            {DialogAnswer::Yes(), DialogAnswer::File(folder + "/gespraech_20250517_140312.json")});
        QTest::mouseClick(in(window).save_button(), Qt::LeftButton);
        in(window).clear_without_asking();

        in(window).add_message("caller", "Der Anruf von eben");  // as a call delivers it
        auto load_the_saved_one = [&](std::deque<DialogAnswer> answers) {
            QTimer::singleShot(0, [&] {
                auto* browser = qobject_cast<LoadConversationDialog*>(QApplication::activeModalWidget());
                if (!browser) return;
                QTest::mouseClick(browser->cards()[0]->preview_label(), Qt::LeftButton);
                QTest::mouseClick(browser->load_button(), Qt::LeftButton);
            });
            Dialogs::script(std::move(answers));
            QTest::mouseClick(in(window).load_button(), Qt::LeftButton);
        };
        load_the_saved_one({DialogAnswer::Abort()});
        QCOMPARE(Dialogs::shown().back().kind, ui::DialogKind::SaveQuestion);
        QCOMPARE(window.messages.size(), std::size_t(1));
        QCOMPARE(window.messages[0].text, std::string("Der Anruf von eben"));
        QVERIFY(!window.archive_info_banner());

        load_the_saved_one({DialogAnswer::No()});
        QCOMPARE(window.messages.size(), std::size_t(1));
        QCOMPARE(window.messages[0].text, std::string("Alte Aufnahme"));
        QVERIFY(window.archive_info_banner());
        // What was loaded is in a file: closing the banner asks only whether to close it.
        Dialogs::script({DialogAnswer::Yes()});
        QTest::mouseClick(window.archive_info_banner()->findChild<QPushButton*>("archive_close"),
                          Qt::LeftButton);
        QCOMPARE(Dialogs::shown().size(), std::size_t(1));
        Dialogs::stop_scripting();
    }
};

}  // namespace talmirone::archive::test

QTEST_MAIN(talmirone::archive::test::WindowArchiveTest)
#include "test_window_archive.moc"
