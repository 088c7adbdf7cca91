// The saved-conversation browser on a folder holding files of every kind: order, card values,
// files that get no card, selection and hover colours, deleting, "Laden" and cancelling.
#include <QEnterEvent>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "app/archive/conversation_card.h"
#include "app/archive/load_conversation_dialog.h"
#include "app/ui/dialogs.h"
#include "support/scratch_dir.h"
#include "tests.h"

namespace talmirone::archive::test {
namespace {

using nlohmann::ordered_json;
using ui::DialogAnswer;
using ui::DialogKind;
using ui::Dialogs;

void put(const talmirone::test::ScratchDir& dir, const std::string& name, const std::string& bytes,
         const QDateTime& modified = QDateTime::currentDateTime()) {
    talmirone::test::write_file_bytes(dir / name, bytes);
    QFile file(qt_path(dir / name));
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

QDateTime day(int y, int m, int d) { return QDateTime(QDate(y, m, d), QTime(12, 0)); }

std::string huge_conversation(int records) {
    ordered_json messages = ordered_json::array();
    for (int i = 0; i < records; ++i)
        messages.push_back({{"channel", i % 2 ? "user" : "caller"},
                            {"text", "Satz Nummer " + std::to_string(i) + " mit etwas mehr Text darin."},
                            {"timestamp", "2021-01-01T00:00:00"}});
    messages.back()["timestamp"] = "2021-01-01T01:02:03.900000";
    return ordered_json{{"start_time", nullptr}, {"messages", messages}}.dump();
}

QString card_name(const ConversationCard* card) { return QFileInfo(card->file_path()).fileName(); }

QPoint centre(const QWidget* w) { return w->rect().center(); }

void hover(QWidget* w, bool inside) {
    if (inside) {
        QEnterEvent enter(centre(w), w->mapToGlobal(centre(w)), w->mapToGlobal(centre(w)));
        QCoreApplication::sendEvent(w, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(w, &leave);
    }
}

}  // namespace

class LoadConversationDialogTest : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { Dialogs::stop_scripting(); }

    void folder_of_every_kind_of_file() {
        talmirone::test::ScratchDir dir("browser-kinds");
        const std::string eighty(80, 'x');
        // Valid files whose modification times contradict their names.
        put(dir, "gespraech_20250101_090000.json",
            R"({"messages": [{"channel": "caller", "text": ")" + eighty +
                R"(", "timestamp": "2025-01-01T09:00:00"}, {"channel": "user", "text": "b", "timestamp": "2025-01-01T09:12:05.7"}]})",
            QDateTime::currentDateTime());
        put(dir, "gespraech_20250517_140312.json",
            R"({"start_time": "2025-05-17T14:03:12", "messages": [{"text": ")" + eighty +
                R"(!", "timestamp": "2025-05-17T14:03:15"}]})",
            day(2020, 1, 1));
        put(dir, "notizen.json", R"({"messages": [{"text": "ohne Unterstrich"}, {"text": "zwei"}]})",
            day(2025, 3, 1));
        put(dir, "gespraech_20240101_120000.json", R"({"start_time": "2023-02-03T04:05:06", "messages": []})",
            day(2019, 1, 1));
        put(dir, "gespraech_20230101_000000.json", R"({"start_time": 0})", day(2030, 1, 1));
        put(dir, "gespraech_20220101_000000.json", R"({"messages": [1, "zwei", null]})", day(2030, 1, 1));
        put(dir, "gespraech_20210101_000000.json", huge_conversation(40000), day(2030, 1, 1));
        put(dir, "gespraech_20200101_000000.json", "{}", day(2030, 1, 1));
        put(dir, "datum_kaputt_x.json",
            R"({"start_time": "gestern", "messages": [{"timestamp": "nie"}, {"timestamp": "2025-01-01T00:00:00"}]})",
            day(2019, 6, 1));
        put(dir, "gespraech_20991301_000000.json", R"({"messages": []})", day(2018, 1, 1));
        // Files that get no card.
        put(dir, "gespraech_20260101_000000.json", "{\"messages\": [");
        put(dir, "gespraech_20260102_000000.json", "{\"messages\": [{\"text\": \"\xff\"}]}");
        put(dir, "gespraech_20260103_000000.json", "[1, 2]");
        put(dir, "liste.txt", "{}");
        std::filesystem::create_directories(dir / "unterordner");
        put(dir, "unterordner/gespraech_20270101_000000.json", "{}");

        LoadConversationDialog browser(nullptr, qt_path(dir.path()));
        QCOMPARE(browser.windowTitle(), QStringLiteral("Gespräch laden"));
        QCOMPARE(browser.size(), QSize(700, 600));
        QVERIFY(!browser.empty_label());

        struct Row {
            const char* file;
            QString date, time;
            int count;
            QString duration, preview;
        };
        const QString unknown = QStringLiteral("Unbekannt");
        const std::vector<Row> expected{
            {"gespraech_20250517_140312.json", "17.05.2025", "14:03", 1, unknown,
             QString::fromStdString(eighty) + "..."},
            {"notizen.json", unknown, "", 2, unknown, "ohne Unterstrich"},
            {"gespraech_20250101_090000.json", "01.01.2025", "09:00", 2, "12:05 Min.",
             QString::fromStdString(eighty)},
            {"gespraech_20240101_120000.json", "03.02.2023", "04:05", 0, unknown, ""},
            {"gespraech_20230101_000000.json", "01.01.2023", "00:00", 0, unknown, ""},
            {"gespraech_20220101_000000.json", "01.01.2022", "00:00", 3, unknown, ""},
            {"gespraech_20210101_000000.json", "01.01.2021", "00:00", 40000, "62:03 Min.",
             "Satz Nummer 0 mit etwas mehr Text darin."},
            {"gespraech_20200101_000000.json", "01.01.2020", "00:00", 0, unknown, ""},
            {"datum_kaputt_x.json", unknown, "", 2, unknown, ""},
            {"gespraech_20991301_000000.json", unknown, "", 0, unknown, ""},
        };
        const auto cards = browser.cards();
        QCOMPARE(cards.size(), expected.size());
        for (size_t i = 0; i < cards.size(); ++i) {
            const Row& row = expected[i];
            const CardSummary& s = cards[i]->summary();
            QCOMPARE(card_name(cards[i]), QString(row.file));
            QCOMPARE(s.date, row.date);
            QCOMPARE(s.time, row.time);
            QCOMPARE(s.count, row.count);
            QCOMPARE(s.duration, row.duration);
            QCOMPARE(s.preview, row.preview);
            QCOMPARE(cards[i]->date_label()->text(), "📅 " + row.date + "  " + row.time);
            QCOMPARE(cards[i]->count_label()->text(),
                     QStringLiteral("💬 %1 Nachrichten, ⏱️ %2").arg(row.count).arg(row.duration));
            QCOMPARE(cards[i]->preview_label() != nullptr, !row.preview.isEmpty());
            if (cards[i]->preview_label())
                QCOMPARE(cards[i]->preview_label()->text(), "\"" + row.preview + "\"");
            QCOMPARE(cards[i]->colour(), QString(ConversationCard::kNormalColour));
        }
    }

    void empty_or_missing_folder_shows_the_empty_label() {
        talmirone::test::ScratchDir dir("browser-empty");
        std::filesystem::create_directories(dir / "sub");
        put(dir, "sub/gespraech_20250101_090000.json", "{}");
        put(dir, "notes.txt", "{}");
        for (const QString& folder : {qt_path(dir.path()), qt_path(dir / "fehlt")}) {
            LoadConversationDialog browser(nullptr, folder);
            QVERIFY(browser.cards().empty());
            QVERIFY(browser.empty_label());
            QCOMPARE(browser.empty_label()->text(), QStringLiteral("📭 Noch keine Gespräche gespeichert"));
        }
    }

    void selection_hover_and_choice() {
        talmirone::test::ScratchDir dir("browser-select");
        put(dir, "gespraech_20250517_140312.json",
            R"({"start_time": "2025-05-17T14:03:12", "messages": [{"text": "Mai"}]})");
        put(dir, "gespraech_20250101_090000.json", R"({"messages": [{"text": "Januar"}]})");
        LoadConversationDialog browser(nullptr, qt_path(dir.path()));
        browser.show();
        const auto cards = browser.cards();
        QCOMPARE(cards.size(), size_t(2));

        // "Laden" without a selection: the box, and the dialog stays open.
        Dialogs::script();
        QTest::mouseClick(browser.load_button(), Qt::LeftButton);
        QCOMPARE(Dialogs::shown().size(), size_t(1));
        QCOMPARE(Dialogs::shown()[0].title, QStringLiteral("Keine Auswahl"));
        QCOMPARE(Dialogs::shown()[0].text,
                 QStringLiteral("Bitte wählen Sie erst ein Gespräch aus der Liste."));
        QVERIFY(browser.isVisible());

        // The delete button does not select; the preview does.
        Dialogs::script({DialogAnswer::No()});
        QTest::mouseClick(cards[1]->delete_button(), Qt::LeftButton);
        QVERIFY(!browser.selected_file);
        QTest::mouseClick(cards[1]->preview_label(), Qt::LeftButton);
        QCOMPARE(browser.selected_file, std::optional<QString>(cards[1]->file_path()));
        QCOMPARE(cards[1]->colour(), QString(ConversationCard::kSelectedColour));
        QTest::mouseClick(cards[0]->count_label(), Qt::LeftButton);
        QCOMPARE(cards[0]->colour(), QString(ConversationCard::kSelectedColour));
        QCOMPARE(cards[1]->colour(), QString(ConversationCard::kNormalColour));

        // Hover after selection: the selected card gets its colour back, the other its normal one.
        for (ConversationCard* card : cards) {
            hover(card, true);
            QCOMPARE(card->colour(), QString(ConversationCard::kHoverColour));
            hover(card, false);
        }
        QCOMPARE(cards[0]->colour(), QString(ConversationCard::kSelectedColour));
        QCOMPARE(cards[1]->colour(), QString(ConversationCard::kNormalColour));

        QTest::mouseClick(browser.load_button(), Qt::LeftButton);
        QVERIFY(!browser.isVisible());
        const auto [content, path] = browser.get_conversation_data();
        QVERIFY(content);
        QVERIFY((*content)["messages"][0]["text"] == "Mai");
        QCOMPARE(path, cards[0]->file_path());
    }

    void cancel_and_close_hand_back_nothing() {
        talmirone::test::ScratchDir dir("browser-cancel");
        put(dir, "gespraech_20250517_140312.json", R"({"messages": [{"text": "Mai"}]})");
        for (bool title_bar : {false, true}) {
            LoadConversationDialog browser(nullptr, qt_path(dir.path()));
            browser.show();
            QTest::mouseClick(browser.cards()[0]->date_label(), Qt::LeftButton);
            QVERIFY(browser.selected_file);
            if (title_bar)
                browser.close();
            else
                QTest::mouseClick(browser.cancel_button(), Qt::LeftButton);
            QVERIFY(!browser.isVisible());
            QVERIFY(!browser.get_conversation_data().first);
        }
    }

    void deleting_cards() {
        talmirone::test::ScratchDir dir("browser-delete");
        put(dir, "gespraech_20250517_140312.json",
            R"({"start_time": "2025-05-17T14:03:12", "messages": []})");
        put(dir, "notizen.json", R"({"messages": []})", day(2020, 1, 1));
        LoadConversationDialog browser(nullptr, qt_path(dir.path()));
        auto cards = browser.cards();
        QCOMPARE(cards.size(), size_t(2));
        QTest::mouseClick(cards[0]->date_label(), Qt::LeftButton);

        Dialogs::script({DialogAnswer::No()});
        QTest::mouseClick(cards[0]->delete_button(), Qt::LeftButton);
        QCOMPARE(Dialogs::shown()[0].kind, DialogKind::Question);
        QCOMPARE(Dialogs::shown()[0].title, QStringLiteral("Gespräch löschen"));
        QVERIFY(Dialogs::shown()[0].warning_sign);
        QCOMPARE(Dialogs::shown()[0].text,
                 QStringLiteral("Möchten Sie das Gespräch vom 17.05.2025 14:03 wirklich löschen?\n\n"
                                "Dieser Vorgang kann nicht rückgängig gemacht werden!"));
        QCOMPARE(browser.cards().size(), size_t(2));
        QVERIFY(std::filesystem::exists(dir / "gespraech_20250517_140312.json"));

        // Yes: the file and the card go, and with them the selection.
        Dialogs::script({DialogAnswer::Yes()});
        QTest::mouseClick(cards[0]->delete_button(), Qt::LeftButton);
        QCOMPARE(Dialogs::shown().back().title, QStringLiteral("Erfolg"));
        QCOMPARE(Dialogs::shown().back().text,
                 QStringLiteral("Gespräch vom 17.05.2025 14:03 wurde gelöscht."));
        QVERIFY(!std::filesystem::exists(dir / "gespraech_20250517_140312.json"));
        QCOMPARE(browser.cards().size(), size_t(1));
        QVERIFY(!browser.selected_file && !browser.conversation_data);

        // A file that vanished meanwhile cannot be deleted: the error box, the card stays.
        cards = browser.cards();
        std::filesystem::remove(dir / "notizen.json");
        Dialogs::script({DialogAnswer::Yes()});
        QTest::mouseClick(cards[0]->delete_button(), Qt::LeftButton);
        QCOMPARE(Dialogs::shown()[0].text,
                 QStringLiteral("Möchten Sie das Gespräch vom notizen.json wirklich löschen?\n\n"
                                "Dieser Vorgang kann nicht rückgängig gemacht werden!"));
        QCOMPARE(Dialogs::shown().back().kind, DialogKind::Critical);
        QVERIFY(Dialogs::shown().back().text.startsWith("Konnte Gespräch nicht löschen:\n"));
        QCOMPARE(browser.cards().size(), size_t(1));

        // Deleting the last card leaves an empty list, without the empty-folder label.
        put(dir, "notizen.json", R"({"messages": []})");
        Dialogs::script({DialogAnswer::Yes()});
        QTest::mouseClick(cards[0]->delete_button(), Qt::LeftButton);
        QVERIFY(browser.cards().empty());
        QVERIFY(!browser.empty_label());
    }
};

std::unique_ptr<QObject> load_conversation_dialog_tests() {
    return std::make_unique<LoadConversationDialogTest>();
}

}  // namespace talmirone::archive::test

#include "test_load_conversation_dialog.moc"
