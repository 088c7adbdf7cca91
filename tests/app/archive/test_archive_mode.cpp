// Saving through the dialogs, loading a conversation into a host window, and the archive view.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/archive/archive_mode.h"
#include "app/archive/conversation_archive.h"
#include "app/archive/conversation_card.h"
#include "app/archive/load_conversation_dialog.h"
#include "app/ui/dialogs.h"
#include "support/scratch_dir.h"
#include "test_host.h"
#include "tests.h"

namespace talmirone::archive::test {
namespace {

using nlohmann::ordered_json;
using ui::DialogAnswer;
using ui::DialogKind;
using ui::Dialogs;

const QString kLegalText = QStringLiteral(
    "Bitte beachten Sie:\n\nDas Speichern des Gesprächs erfordert die Zustimmung aller "
    "Gesprächspartner.\n\nMöchten Sie fortfahren?");

void add_live(TestHost& host, const std::string& channel, const std::string& text, const std::string& ts) {
    host.messages.push_back({channel, text, ts, nullptr});
}

QLabel* banner_label(const ArchiveMode& archive, const char* name) {
    return archive.archive_info_banner() ? archive.archive_info_banner()->findChild<QLabel*>(name) : nullptr;
}

// A saved conversation with one record.
ordered_json conversation(const ordered_json& start_time, const std::string& first_text) {
    ordered_json content{{"messages", {{{"channel", "caller"}, {"text", first_text}}}}};
    if (!start_time.is_null()) content["start_time"] = start_time;
    return content;
}

// A loaded file and the banner title and preview it must give.
struct BannerCase {
    ordered_json content;
    QString title;
    std::optional<QString> preview;
};

}  // namespace

class ArchiveModeTest : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { Dialogs::stop_scripting(); }

    void save_without_records_only_informs() {
        TestHost host("/nonexistent");
        ArchiveMode archive(host);
        Dialogs::script();
        archive.save_conversation();
        QCOMPARE(Dialogs::shown().size(), size_t(1));
        QCOMPARE(Dialogs::shown()[0].kind, DialogKind::Information);
        QCOMPARE(Dialogs::shown()[0].title, QStringLiteral("Info"));
        QCOMPARE(Dialogs::shown()[0].text, QStringLiteral("Kein Gespräch zum Speichern vorhanden."));
    }

    void declining_the_legal_question_saves_nothing() {
        talmirone::test::ScratchDir dir("archive-decline");
        TestHost host(qt_path(dir / "conversations"));
        add_live(host, "caller", "Hallo", "2025-05-17T14:03:15");
        ArchiveMode archive(host);
        Dialogs::script({DialogAnswer::No()});
        archive.save_conversation();
        QCOMPARE(Dialogs::shown().size(), size_t(1));
        QCOMPARE(Dialogs::shown()[0].title, QStringLiteral("Rechtlicher Hinweis"));
        QCOMPARE(Dialogs::shown()[0].text, kLegalText);
        QVERIFY(Dialogs::shown()[0].warning_sign);
        QVERIFY(!std::filesystem::exists(dir / "conversations"));
    }

    void save_offers_the_default_name_and_writes_the_chosen_form() {
        talmirone::test::ScratchDir dir("archive-save");
        const QString folder = qt_path(dir / "conversations");
        TestHost host(folder);
        host.start_time = QDateTime(QDate(2025, 5, 17), QTime(14, 3, 12));
        add_live(host, "caller", "Grüß Gott, hier ist Frau Müller.", "2025-05-17T14:03:15.123456");
        ArchiveMode archive(host);

        const QString path = folder + "/gespraech_20250517_140312.json";
        Dialogs::script({DialogAnswer::Yes(), DialogAnswer::File(path)});
        archive.save_conversation();
        const auto& shown = Dialogs::shown();
        QCOMPARE(shown.size(), size_t(3));
        QCOMPARE(shown[1].kind, DialogKind::SaveFile);
        QCOMPARE(shown[1].text, path);  // start folder (created) and proposed name
        QCOMPARE(shown[1].filter, QStringLiteral("JSON (*.json);;Text (*.txt);;Alle Dateien (*.*)"));
        QCOMPARE(shown[2].title, QStringLiteral("Erfolg"));
        QCOMPARE(shown[2].text, "Gespräch gespeichert:\n" + path);
        const std::string json =
            talmirone::test::read_file_bytes((dir / "conversations" / "gespraech_20250517_140312.json"));
        QVERIFY(json.rfind("{\r\n  \"start_time\": \"2025-05-17T14:03:12\",\r\n  \"messages\": [\r\n", 0) ==
                0);

        // Another extension in the same dialog gives the text export; the conversation stays shown.
        Dialogs::script({DialogAnswer::Yes(), DialogAnswer::File(folder + "/export.TXT")});
        archive.save_conversation();
        QVERIFY(talmirone::test::read_file_bytes(dir / "conversations" / "export.TXT")
                    .rfind("Gespräch vom 17.05.2025 14:03:12\r\n", 0) == 0);
        QCOMPARE(host.messages.size(), size_t(1));

        // Cancelling the file dialog writes nothing and shows nothing more.
        Dialogs::script({DialogAnswer::Yes(), DialogAnswer::Cancel()});
        archive.save_conversation();
        QCOMPARE(Dialogs::shown().size(), size_t(2));
    }

    void default_name_without_start_time_uses_the_time_of_saving() {
        talmirone::test::ScratchDir dir("archive-now");
        TestHost host(qt_path(dir.path()));
        add_live(host, "user", "Tschüss", "2025-05-17T14:03:15");
        ArchiveMode archive(host);
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        Dialogs::script({DialogAnswer::Yes(), DialogAnswer::Cancel()});
        archive.save_conversation();
        const QDateTime after = QDateTime::currentDateTime().addSecs(1);
        const QString proposed = Dialogs::shown()[1].text.section('/', -1);
        const QDateTime named =
            QDateTime::fromString(proposed, QStringLiteral("'gespraech_'yyyyMMdd_HHmmss'.json'"));
        QVERIFY2(named.isValid() && named >= before.addMSecs(-before.time().msec()) && named <= after,
                 qPrintable(proposed));
    }

    void save_folder_is_made_but_not_its_parent_and_failures_are_shown() {
        talmirone::test::ScratchDir dir("archive-folder");
        TestHost host(qt_path(dir / "missing" / "conversations"));
        add_live(host, "caller", "Hallo", "2025-05-17T14:03:15");
        ArchiveMode archive(host);
        Dialogs::script(
            {DialogAnswer::Yes(), DialogAnswer::File(qt_path(dir / "missing" / "conversations" / "x.json"))});
        archive.save_conversation();
        QVERIFY(!std::filesystem::exists(dir / "missing"));
        QCOMPARE(Dialogs::shown().back().kind, DialogKind::Critical);
        QCOMPARE(Dialogs::shown().back().title, QStringLiteral("Fehler"));
        QVERIFY(Dialogs::shown().back().text.startsWith("Konnte Gespräch nicht speichern:\n"));
        QCOMPARE(host.messages.size(), size_t(1));
    }

    void export_of_a_loaded_record_without_channel_fails_and_keeps_the_old_file() {
        talmirone::test::ScratchDir dir("archive-export-error");
        talmirone::test::write_file_bytes(dir / "gespraech.txt", "vorher");
        TestHost host(qt_path(dir.path()));
        ArchiveMode archive(host);
        archive.show_loaded_conversation(ordered_json::parse(R"({"messages": [{"text": "ohne Kanal"}]})"),
                                         qt_path(dir / "in.json"));
        QCOMPARE(host.bubbles.size(), size_t(1));
        QVERIFY(host.bubbles[0]->property("caller").toBool());  // missing channel: the caller's side
        Dialogs::script({DialogAnswer::Yes(), DialogAnswer::File(qt_path(dir / "gespraech.txt"))});
        archive.save_conversation();
        QCOMPARE(Dialogs::shown().back().text,
                 QStringLiteral("Konnte Gespräch nicht speichern:\nNachricht 1 hat kein Feld \"channel\""));
        QCOMPARE(talmirone::test::read_file_bytes(dir / "gespraech.txt"), std::string("vorher"));
    }

    void loading_shows_bubbles_and_the_archive_banner() {
        TestHost host("/unused");
        ArchiveMode archive(host);
        host.start_time = QDateTime::currentDateTime();
        add_live(host, "caller", "alter Anruf", "2025-01-01T10:00:00");
        archive.show_loaded_conversation(ordered_json::parse(R"({
            "start_time": "2025-05-17T14:03:12.500000",
            "messages": [
              {"channel": "caller", "text": "Hallo, wer ist da?", "timestamp": "2025-05-17T14:03:15", "extra": 1},
              {"channel": "user", "text": "Ich bin es."},
              {"channel": "anderer", "text": "Dritter"},
              {"text": "ohne Kanal"}
            ]})"),
                                         "/somewhere/gespraech_20250517_140312.json");

        QCOMPARE(host.messages.size(), size_t(4));
        QVERIFY(host.messages[0].extra["extra"] == ordered_json(1));  // kept exactly as read
        std::vector<bool> sides;
        for (QLabel* b : host.bubbles) sides.push_back(b->property("caller").toBool());
        QCOMPARE(sides, (std::vector<bool>{true, false, false, true}));
        QCOMPARE(host.start_time,
                 std::optional<QDateTime>(QDateTime(QDate(2025, 5, 17), QTime(14, 3, 12, 500))));
        QCOMPARE(host.background, QStringLiteral("#2a2a2a"));
        QCOMPARE(host.status, QStringLiteral("Archiv: Gespräch vom 17.05.2025 14:03"));
        QCOMPARE(host.dot, QStringLiteral("#856404"));
        QVERIFY(archive.archive_info_banner());
        QCOMPARE(banner_label(archive, "archive_title")->text(),
                 QStringLiteral("📂 Gespeichertes Gespräch vom 17.05.2025 14:03 • 4 Nachrichten"));
        QCOMPARE(banner_label(archive, "archive_preview")->text(), QStringLiteral("\"Hallo, wer ist da?\""));
        QVERIFY(archive.archive_info_banner()->findChild<QPushButton*>("archive_close"));
    }

    void banner_date_and_preview_rules() {
        const std::string fifty(50, 'a');
        const QString quoted_fifty = "\"" + QString::fromStdString(fifty) + "\"";
        const std::string umlauts =
            "äöüÄÖÜßäöüÄÖÜßäöüÄÖÜßäöüÄÖÜßäöüÄÖÜßäöüÄÖÜßäöüÄÖÜß😀";  // 50 characters, one outside the BMP
        const std::vector<BannerCase> cases{
            {conversation("2025-05-17T14:03:12", fifty),
             "📂 Gespeichertes Gespräch vom 17.05.2025 14:03 • 1 Nachrichten", quoted_fifty},
            {conversation(nullptr, fifty + "b"), "📂 Gespeichertes Gespräch vom Unbekannt • 1 Nachrichten",
             "\"" + QString::fromStdString(fifty) + "...\""},
            {conversation("gestern", umlauts), "📂 Gespeichertes Gespräch vom Unbekannt • 1 Nachrichten",
             "\"" + QString::fromStdString(umlauts) + "\""},
            // A wall-clock time that the local clock skips (daylight saving starts) is shown as written.
            {conversation("2025-03-30T02:30:00", "x"),
             "📂 Gespeichertes Gespräch vom 30.03.2025 02:30 • 1 Nachrichten", QStringLiteral("\"x\"")},
            {ordered_json{{"start_time", ""}}, "📂 Gespeichertes Gespräch vom Unbekannt • 0 Nachrichten",
             std::nullopt},
            {ordered_json::object(), "📂 Gespeichertes Gespräch vom Unbekannt • 0 Nachrichten", std::nullopt},
            {ordered_json{{"messages", {{{"channel", "user"}}}}},
             "📂 Gespeichertes Gespräch vom Unbekannt • 1 Nachrichten", std::nullopt},
        };
        TestHost host("/unused");
        ArchiveMode archive(host);
        for (const BannerCase& c : cases) {
            archive.show_loaded_conversation(c.content, "/x/y.json");
            QCOMPARE(banner_label(archive, "archive_title")->text(), c.title);
            QLabel* preview = banner_label(archive, "archive_preview");
            QCOMPARE(preview != nullptr, c.preview.has_value());
            if (preview) QCOMPARE(preview->text(), *c.preview);
            if (c.title.contains("Unbekannt")) {
                QCOMPARE(host.status, QStringLiteral("Archiv: Gespräch vom Unbekannt"));
                QVERIFY(!host.start_time);
            }
        }
        // Each load replaced the banner: one container is left once the removed ones are deleted.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(host.findChildren<QWidget*>("archive_banner_container").size(), qsizetype(1));
    }

    void a_record_that_is_not_an_object_stops_the_load() {
        TestHost host("/unused");
        ArchiveMode archive(host);
        archive.show_loaded_conversation(conversation("2024-01-01T10:00:00", "vorher geladen"),
                                         "/x/alt.json");
        QVERIFY(archive.archive_info_banner());
        // The banner of the earlier file goes too: it would describe another conversation.
        archive.show_loaded_conversation(
            ordered_json::parse(
                R"({"start_time": "2025-05-17T14:03:12", "messages": [{"text": "eins"}, 7, {"text": "drei"}]})"),
            "/x/y.json");
        QCOMPARE(host.bubbles.size(), size_t(1));
        QCOMPARE(host.messages.size(), size_t(1));
        QVERIFY(!archive.archive_info_banner());
        QCOMPARE(host.status, QString(TestHost::kWaiting));
        QCOMPARE(host.background, QString(TestHost::kBgColour));

        archive.show_loaded_conversation(ordered_json::parse(R"({"messages": "keine Liste"})"), "/x/y.json");
        QVERIFY(host.bubbles.empty());
        QVERIFY(!archive.archive_info_banner());
    }

    void closing_the_banner_asks_then_clears() {
        TestHost host("/unused");
        ArchiveMode archive(host);
        archive.show_loaded_conversation(ordered_json::parse(R"({"messages": [{"text": "eins"}]})"),
                                         "/x/y.json");
        QPushButton* close = archive.archive_info_banner()->findChild<QPushButton*>("archive_close");

        Dialogs::script({DialogAnswer::No()});
        QTest::mouseClick(close, Qt::LeftButton);
        QCOMPARE(Dialogs::shown().at(0).title, QStringLiteral("Archiv schließen"));
        QCOMPARE(Dialogs::shown().at(0).text, QStringLiteral("Möchten Sie das geladene Gespräch schließen?"));
        QVERIFY(!Dialogs::shown().at(0).warning_sign);
        QVERIFY(archive.archive_info_banner());
        QCOMPARE(host.bubbles.size(), size_t(1));

        Dialogs::script({DialogAnswer::Yes()});
        QTest::mouseClick(close, Qt::LeftButton);
        QVERIFY(!archive.archive_info_banner());
        QCOMPARE(host.background, QString(TestHost::kBgColour));
        QVERIFY(host.bubbles.empty() && host.messages.empty());
        QCOMPARE(host.status, QString(TestHost::kWaiting));
        QCOMPARE(host.dot, QStringLiteral("gray"));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(host.findChildren<QWidget*>("archive_banner_container").isEmpty());
    }

    void saved_conversation_comes_back_through_the_browser() {
        talmirone::test::ScratchDir dir("archive-through-browser");
        const QString folder = qt_path(dir / "conversations");
        TestHost host(folder);
        host.show();
        host.start_time = QDateTime(QDate(2025, 5, 17), QTime(14, 3, 12, 250));
        add_live(host, "caller", "Guten Tag, Praxis Dr. Weber.", "2025-05-17T14:03:15.123456");
        add_live(host, "user", "Ich hätte gern einen Termin.", "2025-05-17T14:03:21");
        const std::vector<MessageRecord> shown_before = host.messages;
        ArchiveMode archive(host);
        Dialogs::script(
            {DialogAnswer::Yes(), DialogAnswer::File(folder + "/gespraech_20250517_140312.json")});
        archive.save_conversation();
        Dialogs::script();  // nothing else may ask while the browser is open

        // Pick the one card in the real, modal browser and press "Laden".
        bool picked = false;
        QTimer::singleShot(0, [&] {
            auto* browser = qobject_cast<LoadConversationDialog*>(QApplication::activeModalWidget());
            if (!browser || browser->cards().size() != 1) {
                if (browser) browser->reject();
                return;
            }
            QTest::mouseClick(browser->cards()[0]->date_label(), Qt::LeftButton);
            QTest::mouseClick(browser->load_button(), Qt::LeftButton);
            picked = true;
        });
        archive.load_conversation();
        QVERIFY(picked);
        QCOMPARE(host.messages.size(), shown_before.size());
        for (size_t i = 0; i < shown_before.size(); ++i) {
            QCOMPARE(host.messages[i].channel, shown_before[i].channel);
            QCOMPARE(host.messages[i].text, shown_before[i].text);
            QCOMPARE(host.messages[i].timestamp, shown_before[i].timestamp);
            QCOMPARE(host.bubbles[i]->text(), QString::fromStdString(shown_before[i].text));
        }
        QCOMPARE(banner_label(archive, "archive_title")->text(),
                 QStringLiteral("📂 Gespeichertes Gespräch vom 17.05.2025 14:03 • 2 Nachrichten"));
        QCOMPARE(banner_label(archive, "archive_preview")->text(),
                 QStringLiteral("\"Guten Tag, Praxis Dr. Weber.\""));

        // Saved again, the loaded conversation gives the same file under the name of its start time.
        const std::string first =
            talmirone::test::read_file_bytes(dir / "conversations" / "gespraech_20250517_140312.json");
        Dialogs::script({DialogAnswer::Yes(), DialogAnswer::File(folder + "/again.json")});
        archive.save_conversation();
        QCOMPARE(Dialogs::shown()[1].text, folder + "/gespraech_20250517_140312.json");
        QCOMPARE(talmirone::test::read_file_bytes(dir / "conversations" / "again.json"), first);
    }
};

std::unique_ptr<QObject> archive_mode_tests() { return std::make_unique<ArchiveModeTest>(); }

}  // namespace talmirone::archive::test

#include "test_archive_mode.moc"
