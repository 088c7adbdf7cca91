// Saved-conversation files: the JSON layout and the plain-text export against files written by
// Python's json module, reading dates, and failures that must leave an existing file untouched.
#include <QTest>

#include "app/archive/archive_time.h"
#include "app/archive/conversation_archive.h"
#include "support/scratch_dir.h"
#include "tests.h"

namespace talmirone::archive::test {
namespace {

using nlohmann::ordered_json;

// The conversation of the golden files: two live records and one loaded with extra keys.
std::vector<MessageRecord> golden_records(bool with_loaded) {
    std::vector<MessageRecord> records{
        {"caller", "Grüß Gott, hier ist Frau Müller.", "2025-05-17T14:03:15.123456", nullptr},
        {"user", "Er sagte: \"Hallo\" \\ C:\\Pfad\tTab\nZeile\x01 Ende", "2025-05-17T14:03:20", nullptr},
    };
    if (with_loaded) {
        const ordered_json loaded = ordered_json::parse(
            R"({"channel": "caller", "text": "Äpfel 😀", "timestamp": "2025-05-17T14:04:01", "confidence": 0.85,
                "speaker_id": 3, "tags": [], "meta": {"a": null, "b": true, "c": [1, "x"]}})");
        records.push_back(ConversationArchive::record_from_json(loaded));
    }
    return records;
}

const LocalTime kStart{QDate(2025, 5, 17), QTime(14, 3, 12), 0};

}  // namespace

class ConversationFilesTest : public QObject {
    Q_OBJECT
private slots:
    void json_and_text_match_the_reference_files() {
        talmirone::test::ScratchDir dir("archive-golden");
        struct Case {
            const char* file;
            std::optional<LocalTime> start;
            std::vector<MessageRecord> records;
            const char* golden;
        };
        const std::vector<MessageRecord> first_only{golden_records(false)[0]};
        const std::vector<Case> cases{
            {"a.json", kStart, golden_records(true), "with_start.json"},
            {"a.txt", kStart, golden_records(true), "with_start.txt"},
            {"a.JSON", kStart, golden_records(true),
             "with_start.txt"},  // the extension test is case-sensitive
            {"a", kStart, golden_records(true), "with_start.txt"},
            {"b.json", std::nullopt, first_only, "without_start.json"},
            {"b.txt", std::nullopt, first_only, "without_start.txt"},
            {"c.json", std::nullopt, {}, "empty.json"},
        };
        for (const Case& c : cases) {
            const QString path = qt_path(dir / c.file);
            ConversationArchive::save(path, c.start, c.records);
            QCOMPARE(talmirone::test::read_file_bytes(dir / c.file), golden(c.golden));
        }
    }

    void spoken_times_are_read_when_present_and_old_records_stay_as_they_were() {
        const MessageRecord spoken = ConversationArchive::record_from_json(ordered_json::parse(
            R"({"channel": "user", "text": "Ja", "timestamp": "2027-01-02T14:00:09",
                "spoken_start": "2027-01-02T14:00:06.5", "spoken_end": "2027-01-02T14:00:07"})"));
        QCOMPARE(spoken.spoken_start, std::string("2027-01-02T14:00:06.5"));
        QCOMPARE(spoken.spoken_end, std::string("2027-01-02T14:00:07"));
        // Files from before, and values that are no times, give no spoken time.
        for (const char* element :
             {R"({"channel": "user", "text": "Ja", "timestamp": "2027-01-02T14:00:09"})",
              R"({"text": "Ja", "spoken_start": 17, "spoken_end": "gestern"})"}) {
            const MessageRecord old = ConversationArchive::record_from_json(ordered_json::parse(element));
            QVERIFY(old.spoken_start.empty());
            QVERIFY(old.spoken_end.empty());
        }
    }

    void loaded_file_is_written_back_unchanged() {
        // Every key of every record survives, and a start time keeps its microseconds.
        std::string original = golden("with_start.json");
        original.replace(original.find("14:03:12\""), 9, "14:03:12.000042\"");
        talmirone::test::ScratchDir dir("archive-roundtrip");
        talmirone::test::write_file_bytes(dir / "in.json", original);
        const ordered_json content = ConversationArchive::read(qt_path(dir / "in.json"));
        std::vector<MessageRecord> records;
        for (const auto& element : content["messages"])
            records.push_back(ConversationArchive::record_from_json(element));
        ConversationArchive::save(qt_path(dir / "out.json"), ConversationArchive::start_time_of(content),
                                  records);
        QCOMPARE(talmirone::test::read_file_bytes(dir / "out.json"), original);
    }

    void failed_save_leaves_the_existing_file() {
        talmirone::test::ScratchDir dir("archive-failed-save");
        talmirone::test::write_file_bytes(dir / "old.txt", "old conversation");
        const std::vector<MessageRecord> records{
            ConversationArchive::record_from_json(ordered_json::parse(R"({"text": "ohne Kanal"})"))};
        try {
            ConversationArchive::save(qt_path(dir / "old.txt"), kStart, records);
            QFAIL("export of a record without channel must fail");
        } catch (const ArchiveError& e) {
            QCOMPARE(std::string(e.what()), std::string("Nachricht 1 hat kein Feld \"channel\""));
        }
        QCOMPARE(talmirone::test::read_file_bytes(dir / "old.txt"), std::string("old conversation"));
        QCOMPARE(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

        // As JSON the same record is written back as it was read.
        ConversationArchive::save(qt_path(dir / "old.json"), kStart, records);
        QVERIFY(talmirone::test::read_file_bytes(dir / "old.json").find("\"text\": \"ohne Kanal\"\r\n") !=
                std::string::npos);

        QVERIFY_THROWS_EXCEPTION(ArchiveError,
                                 ConversationArchive::save(qt_path(dir / "missing/x.json"), kStart, records));
    }

    void reading_refuses_what_is_not_a_conversation_object() {
        talmirone::test::ScratchDir dir("archive-read");
        const std::vector<std::pair<const char*, std::string>> bad{
            {"invalid.json", "{\"messages\": ["},
            {"utf8.json", "{\"messages\": [{\"text\": \"\xff\xfe\"}]}"},
            {"array.json", "[]"},
            {"deep.json", std::string(100000, '[') + std::string(100000, ']')},
            {"empty.json", ""},
        };
        for (const auto& [name, bytes] : bad) {
            talmirone::test::write_file_bytes(dir / name, bytes);
            QVERIFY_THROWS_EXCEPTION(ArchiveError, ConversationArchive::read(qt_path(dir / name)));
        }
        QVERIFY_THROWS_EXCEPTION(ArchiveError, ConversationArchive::read(qt_path(dir / "absent.json")));
        // Far beyond any conversation: refused before it is read into memory.
        talmirone::test::write_file_bytes(dir / "giant.json",
                                          "{\"messages\": []" + std::string(65 * 1024 * 1024, ' ') + "}");
        QVERIFY_THROWS_EXCEPTION(ArchiveError, ConversationArchive::read(qt_path(dir / "giant.json")));
#ifndef _WIN32
        // A link to an endless file reports no size: the limit counts what is read.
        std::filesystem::create_symlink("/dev/zero", dir / "endless.json");
        try {
            ConversationArchive::read(qt_path(dir / "endless.json"));
            QFAIL("an endless file was read");
        } catch (const ArchiveError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Datei zu groß (mehr als 64 MB)"));
        }
#endif
        talmirone::test::write_file_bytes(dir / "ok.json", "{}");
        QVERIFY(ConversationArchive::read(qt_path(dir / "ok.json")) == ordered_json::object());
    }

    void records_from_a_file() {
        const auto r =
            ConversationArchive::record_from_json(ordered_json::parse(R"({"text": "Hallo", "x": 1})"));
        QCOMPARE(r.channel, std::string("caller"));  // missing channel: the caller's side
        QCOMPARE(r.text, std::string("Hallo"));
        QCOMPARE(r.extra.dump(), std::string(R"({"text":"Hallo","x":1})"));
        QCOMPARE(ConversationArchive::record_from_json(ordered_json::parse(R"({"channel": "user"})")).text,
                 std::string());
        QVERIFY_THROWS_EXCEPTION(ArchiveError, ConversationArchive::record_from_json(ordered_json("text")));
    }

    void iso_times_are_read_like_stored_times() {
        struct Case {
            const char* text;
            bool ok;
            QDateTime value;
            int micro;
        };
        const QDate d(2025, 5, 17);
        const std::vector<Case> cases{
            {"2025-05-17T14:03:12", true, QDateTime(d, QTime(14, 3, 12)), 0},
            {"2025-05-17T14:03:12.123456", true, QDateTime(d, QTime(14, 3, 12, 123)), 123456},
            {"2025-05-17 14:03:12.5", true, QDateTime(d, QTime(14, 3, 12, 500)), 500000},
            {"2025-05-17T14:03", true, QDateTime(d, QTime(14, 3)), 0},
            {"2025-05-17", true, QDateTime(d, QTime(0, 0)), 0},
            {"20250517T140312", true, QDateTime(d, QTime(14, 3, 12)), 0},
            {"2025-05-17T14:03:12+02:00", true, QDateTime(d, QTime(14, 3, 12)), 0},
            {"2025-02-30T10:00:00", false, {}, 0},
            {"2025-05-17T24:00:00", false, {}, 0},
            {"2025-05-17T14:03:", false, {}, 0},
            {"17.05.2025", false, {}, 0},
            {"gestern", false, {}, 0},
            {"", false, {}, 0},
        };
        for (const Case& c : cases) {
            const auto parsed = parse_iso_time(std::string_view(c.text));
            QVERIFY2(parsed.has_value() == c.ok, c.text);
            if (!parsed) continue;
            QCOMPARE(parsed->to_qdatetime(), c.value);
            QCOMPARE(parsed->microsecond, c.micro);
        }
        QVERIFY(!parse_iso_value(ordered_json(20250517)));
        QCOMPARE(format_iso_time({d, QTime(14, 3, 12, 123), 123456}),
                 std::string("2025-05-17T14:03:12.123456"));
        QCOMPARE(format_iso_time({d, QTime(14, 3, 12), 0}), std::string("2025-05-17T14:03:12"));
    }

    void dates_from_file_names() {
        const std::vector<std::pair<const char*, std::optional<QDateTime>>> cases{
            {"gespraech_20250517_140312", QDateTime(QDate(2025, 5, 17), QTime(14, 3, 12))},
            {"x_20250101_090000_kopie", QDateTime(QDate(2025, 1, 1), QTime(9, 0))},
            {"notizen", std::nullopt},
            {"gespraech_20250517", std::nullopt},
            {"gespraech_20251317_140312", std::nullopt},
            {"gespraech_2025517_140312", std::nullopt},
            {"gespraech_heute_morgen", std::nullopt},
        };
        for (const auto& [name, expected] : cases) {
            const auto got = time_from_file_name(QString::fromUtf8(name));
            QVERIFY2(got.has_value() == expected.has_value(), name);
            if (got) QCOMPARE(got->to_qdatetime(), *expected);
        }
        QCOMPARE(default_file_name({QDate(2025, 5, 17), QTime(14, 3, 12, 999), 999000}),
                 QStringLiteral("gespraech_20250517_140312.json"));
    }
};

std::unique_ptr<QObject> conversation_files_tests() { return std::make_unique<ConversationFilesTest>(); }

}  // namespace talmirone::archive::test

#include "test_conversation_files.moc"
