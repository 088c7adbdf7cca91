// The main window's own behaviour under the offscreen platform: bubbles, status lines and
// durations, clearing, the speaker switch, visibility, quitting, the loading dialog and the tray
// icon. The model's cache entry exists but is empty, so the model counts as present while every
// service build fails fast (the hub is unreachable): no test here waits for a model load.
#include <QCloseEvent>
#include <QAbstractButton>
#include <QDir>
#include <QTimer>
#include <QMessageBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <regex>

#include "app/settings/settings_dialog.h"
#include "app/ui/contrast.h"
#include "app/ui/dialogs.h"
#include "app/ui/look.h"
#include "app/window/call_status.h"
#include "app/window/chat_bubble.h"
#include "app/window/failure_messages.h"
#include "app/window/loading_dialog.h"
#include "app/call/model_provisioning.h"
#include "app/window/transcription_window.h"
#include "support/window_access.h"
#include "app/window/tray_icon.h"
#include "core/iso_time.h"
#include "core/log.h"
#include "support/fake_hub_server.h"
#include "support/scoped_env.h"
#include "window_fixture.h"

using namespace talmirone;
using talmirone::test::wait_until;
using talmirone::test::WindowEnv;
using talmirone::ui::DialogAnswer;
using talmirone::ui::Dialogs;

namespace {
// Rows keep 20 px on both sides: the caller's bubble starts at the left margin, the user's ends at
// the right one.
bool at_left(ChatBubble* bubble) { return bubble->geometry().left() == 20; }
// The folder hint for "base": the cache entry of every source, then the cache root.
const QString kBaseEntries = QStringLiteral(
    "'models--Systran--faster-whisper-base'\n'models--guillaumekln--faster-whisper-base'\n"
    "'models--openai--whisper-base'\nim Modell-Ordner\n");

bool at_right(ChatBubble* bubble) {
    return bubble->parentWidget()->width() - 1 - bubble->geometry().right() == 20 &&
           bubble->geometry().left() > 20;
}
}  // namespace

class WindowTest : public QObject {
    Q_OBJECT
    std::unique_ptr<WindowEnv> env;
    std::unique_ptr<TranscriptionWindow> window;

    void make_window(bool test_buttons = false) {
        env->config->gui.show_test_buttons = test_buttons;
        window = std::make_unique<TranscriptionWindow>(*env->config);
        window->resize(900, 700);
        // The start-up check (500 ms) finds the entry; let it run so the window's state is settled.
        QVERIFY(wait_until([&] { return window->model_preloaded.load(); }, std::chrono::seconds(5)));
    }

private slots:
    void init() {
        env = std::make_unique<WindowEnv>(QTest::currentTestFunction(), WindowEnv::Model::empty_entry);
        Dialogs::script();
        Dialogs::clear_shown();
    }
    void cleanup() {
        window.reset();
        Dialogs::stop_scripting();
        env.reset();
    }

    // A stored size beyond the screen gives a window that fits its available area, not one of
    // 32767 × 32767 and gigabytes.
    void stored_size_is_held_to_the_screen() {
        const QSize area = QGuiApplication::primaryScreen()->availableGeometry().size();
        const struct {
            int width, height;
            QSize expected;
        } cases[] = {
            {100000, 100000, area},
            {100000, 500, QSize(area.width(), 500)},
            {600, area.height() + 1, QSize(600, area.height())},
        };
        for (const auto& c : cases) {
            env->config->gui.window_width = c.width;
            env->config->gui.window_height = c.height;
            window = std::make_unique<TranscriptionWindow>(*env->config);
            QCOMPARE(window->size(), c.expected);
        }
    }

    void constructed_window_has_its_title_size_and_first_texts() {
        env->config->gui.window_width = 700;  // the offscreen screen is 800 × 800
        env->config->gui.window_height = 640;
        window = std::make_unique<TranscriptionWindow>(*env->config);
        QCOMPARE(window->windowTitle(), QString("Talmirone - Live Call Transcription"));
        QCOMPARE(window->size(), QSize(700, 640));
        QCOMPARE(in(*window).status_label()->text(), QString("Bereit - Warte auf Anruf..."));
        QCOMPARE(in(*window).indicator_label()->text(), QString("●"));
        QCOMPARE(window->indicator_colour(), QString("gray"));
        QVERIFY(!in(*window).start_test_button() && !in(*window).stop_test_button());
        for (auto [button, text] : {std::pair{in(*window).clear_button(), "Clear"},
                                    {in(*window).load_button(), "Load"},
                                    {in(*window).save_button(), "Save"},
                                    {in(*window).settings_button(), "Settings"}}) {
            QCOMPARE(button->text(), QString(text));
            QCOMPARE(button->width(), 80);
        }
        QCOMPARE(in(*window).speaker_button()->text(), QString("🔇"));  // enable_speaker_output false
        QCOMPARE(in(*window).speaker_button()->size(), QSize(40, 40));
        QVERIFY(!window->audio_service());
        QVERIFY(!window->is_listening && !window->model_preloaded && !window->shutdown_requested);
    }

    void colour_names_are_the_x11_ones() {
        // Where X11 and Qt's SVG names differ, the window shows the X11 colour.
        for (auto [name, rgb] : {std::pair{"gray", "#bebebe"},
                                 {"grey", "#bebebe"},
                                 {"green", "#00ff00"},
                                 {"darkgreen", "#006400"},
                                 {"gray30", "#4d4d4d"},
                                 {"gray40", "#666666"},
                                 {"red", "#ff0000"},
                                 {"darkred", "#8b0000"},
                                 {"#856404", "#856404"}})
            QCOMPARE(ui::named_colour(name).name(), QString(rgb));
        QVERIFY(!ui::named_colour("no such colour").isValid());

        make_window();
        QVERIFY(in(*window).indicator_label()->styleSheet().contains("#bebebe"));
        window->start_call();
        QVERIFY(in(*window).indicator_label()->styleSheet().contains("#00ff00"));
        QPointer<LoadingDialog> d = new LoadingDialog(window.get(), "base");
        QVERIFY(d->status_label->styleSheet().contains("#bebebe"));
        d->close_dialog();
        QVERIFY(wait_until([] { return !Dialogs::shown().empty(); }));  // the failed build's box
        window->end_call();
    }

    void test_buttons_follow_the_call() {
        make_window(true);
        QCOMPARE(in(*window).start_test_button()->text(), QString("▶ Start Test"));
        QCOMPARE(in(*window).stop_test_button()->text(), QString("⏹ Stop Test"));
        QVERIFY(in(*window).start_test_button()->isEnabled() && !in(*window).stop_test_button()->isEnabled());
        QTest::mouseClick(in(*window).start_test_button(), Qt::LeftButton);
        QVERIFY(window->call_active());
        QVERIFY(!in(*window).load_button()->isEnabled());
        // The build fails (empty model entry, no hub): its one box names the model's folder and no
        // audio-device cause, the status line says that nothing is transcribed, the dot is red, and
        // the buttons are back.
        QVERIFY(wait_until([] { return !Dialogs::shown().empty(); }));
        const auto box = Dialogs::shown()[0];
        QCOMPARE(box.title, QString("Sprachmodell nicht verfügbar"));
        QVERIFY(
            box.text.startsWith("Das Sprachmodell 'base' konnte nicht geladen werden:\n\nDas Sprachmodell "));
        QVERIFY(box.text.contains("Bitte prüfen Sie die Internetverbindung"));
        QVERIFY2(box.text.contains(kBaseEntries + QString::fromStdString(env->hub.string())),
                 qPrintable(box.text));
        for (const char* audio_cause : {"Device", "Audio-Geräte", "Audio-Treiber"})
            QVERIFY2(!box.text.contains(audio_cause), audio_cause);
        QCOMPARE(env->log_count("Fehler beim Initialisieren: Das Sprachmodell"), std::size_t(1));
        QVERIFY(wait_until([&] { return in(*window).start_test_button()->isEnabled(); }));
        QVERIFY(!in(*window).stop_test_button()->isEnabled());
        QCOMPARE(
            in(*window).status_label()->text(),
            QString("Keine Transkription – Sprachmodell 'base' fehlt: keine Verbindung zum Modell-Server "
                    "(siehe Meldung) – zum Anzeigen klicken"));
        QCOMPARE(window->indicator_colour(), QString("red"));
        env->skip(std::chrono::seconds(3));
        QCOMPARE(Dialogs::shown().size(), std::size_t(1));
        QVERIFY(!in(*window).load_button()->isEnabled());
        QTest::mouseClick(in(*window).stop_test_button(), Qt::LeftButton);  // disabled: nothing happens
        QVERIFY(window->call_active());
        window->end_call();
        QVERIFY(in(*window).load_button()->isEnabled());
    }

    void bubbles_sit_on_the_speakers_side_with_records() {
        env->config->gui.user_name = std::string("Jürgen");
        make_window();
        window->show();
        const std::string before = iso_time_now();
        in(*window).add_message("caller", "Guten Tag");
        in(*window).add_message("user", "Hallo, hier ist Jürgen");
        in(*window).add_message("headset", "Ein anderer Kanal");
        env->skip(std::chrono::milliseconds(150));
        const auto bubbles = window->bubbles();
        QCOMPARE(bubbles.size(), std::size_t(3));
        QVERIFY(bubbles[0]->is_caller());
        QCOMPARE(bubbles[0]->speaker_label()->text(), QString("Anrufer"));
        QVERIFY(!bubbles[1]->is_caller() && !bubbles[2]->is_caller());
        QCOMPARE(bubbles[1]->speaker_label()->text(), QString("Jürgen"));
        QCOMPARE(bubbles[2]->text_label()->text(), QString("Ein anderer Kanal"));
        QVERIFY(at_left(bubbles[0]) && !at_right(bubbles[0]));
        QVERIFY(at_right(bubbles[1]));
        QVERIFY(at_right(bubbles[2]));
        QVERIFY(bubbles[0]->styleSheet().contains("#3b82f6"));
        // 10 px around the header frame and around the chat area: 20 px between the two.
        const auto* header = window->findChild<QWidget*>("header_frame");
        const QRect header_rect(header->mapTo(window.get(), QPoint(0, 0)), header->size());
        const QPoint chat_at = in(*window).chat_frame()->mapTo(window.get(), QPoint(0, 0));
        QCOMPARE(header_rect.topLeft(), QPoint(10, 10));
        QCOMPARE(chat_at.x(), 10);
        QCOMPARE(chat_at.y() - (header_rect.bottom() + 1), 20);
        QVERIFY(bubbles[1]->styleSheet().contains("#10b981"));

        QCOMPARE(window->messages.size(), std::size_t(3));
        QCOMPARE(window->messages[2].channel, std::string("headset"));
        QCOMPARE(window->messages[1].text, std::string("Hallo, hier ist Jürgen"));
        static const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?)");
        for (const auto& m : window->messages) {
            QVERIFY2(std::regex_match(m.timestamp, iso), m.timestamp.c_str());
            QVERIFY(m.timestamp.substr(0, 19) >= before.substr(0, 19));
        }
    }

    // Each utterance has one bubble from the start of its speech, in speaking order: a draft shows
    // lighter in it and the final text settles the same bubble; a text that comes late goes above the
    // bubbles of later speech, and so does its record; an utterance without text takes its bubble
    // away. The early final text shows settled but is recorded only with the final text, and gives way
    // to a draft that heard more speech. The user's side opens no bubble at the start of speech unless
    // its drafts are switched on.
    // Pictures of a bubble with a draft and of the same bubble settled go to TALMIRONE_TEST_TMP.
    void drafts_settle_in_their_bubble_in_speaking_order() {
        make_window();
        window->show();
        using Kind = UtteranceEvent::Kind;
        auto event = [](Kind kind, const char* channel, std::uint64_t id, double started,
                        const char* text = "") {
            UtteranceEvent e;
            e.kind = kind;
            e.channel = channel;
            e.spoken = SpokenTime{id, started, started + 2.0};
            e.text = text;
            return e;
        };
        auto shown = [&] {
            QStringList texts;
            for (ChatBubble* b : window->bubbles())
                texts << (b->provisional() ? "~" : "") + b->text_label()->text();
            return texts.join(" | ");
        };
        const QString dir =
            QString::fromStdString(test::env_or("TALMIRONE_TEST_TMP", env->dir.path().string()));
        QDir().mkpath(dir);

        in(*window).show_utterance(event(Kind::began, "caller", 1, 10.0));
        in(*window).show_utterance(event(Kind::began, "user", 1, 11.0));  // no user drafts by default
        QCOMPARE(shown(), QString("~…"));
        in(*window).show_utterance(event(Kind::draft, "caller", 1, 10.0, "Guten Tag, hier ist die"));
        ChatBubble* caller_bubble = window->bubbles().at(0);
        env->skip(std::chrono::milliseconds(150));
        QVERIFY(window->grab().save(dir + "/window_draft_bubble.png"));
        // The user's short answer (spoken later) is transcribed first: below the caller's bubble.
        in(*window).show_utterance(event(Kind::final_text, "user", 1, 14.0, "Ja?"));
        in(*window).show_utterance(
            event(Kind::draft, "caller", 1, 10.0, "Guten Tag, hier ist die Praxis Weber"));
        QCOMPARE(shown(), QString("~Guten Tag, hier ist die Praxis Weber | Ja?"));
        const QColor draft_colour = caller_bubble->text_label()->palette().color(QPalette::WindowText);
        // The early final text of the speech so far shows settled at once, but is no record yet; a
        // quick draft that heard no more speech does not replace it.
        auto early = event(Kind::draft, "caller", 1, 10.0, "Guten Tag, hier ist die Praxis.");
        early.early_final = true;
        in(*window).show_utterance(early);
        in(*window).show_utterance(event(Kind::draft, "caller", 1, 10.0, "Guten Tag, hier ist die Pracht"));
        QCOMPARE(shown(), QString("Guten Tag, hier ist die Praxis. | Ja?"));
        QCOMPARE(window->messages.size(), std::size_t(1));
        // The caller goes on: the draft that heard more takes the place of the early text, and the
        // early text of the shorter speech, finishing late, does not come back.
        auto more = event(Kind::draft, "caller", 1, 10.0, "Guten Tag, hier ist die Praxis Dr. Weber");
        more.spoken.ended = early.spoken.ended + 1.5;
        in(*window).show_utterance(more);
        in(*window).show_utterance(early);
        QCOMPARE(shown(), QString("~Guten Tag, hier ist die Praxis Dr. Weber | Ja?"));
        auto early_whole = event(Kind::draft, "caller", 1, 10.0, "Guten Tag, hier ist die Praxis Dr. Weber.");
        early_whole.spoken.ended = more.spoken.ended;
        early_whole.early_final = true;
        in(*window).show_utterance(early_whole);
        QCOMPARE(shown(), QString("Guten Tag, hier ist die Praxis Dr. Weber. | Ja?"));
        QCOMPARE(window->messages.size(), std::size_t(1));
        in(*window).show_utterance(
            event(Kind::final_text, "caller", 1, 10.0, "Guten Tag, hier ist die Praxis Dr. Weber."));
        QCOMPARE(window->bubbles().at(0), caller_bubble);
        QCOMPARE(shown(), QString("Guten Tag, hier ist die Praxis Dr. Weber. | Ja?"));
        QVERIFY(caller_bubble->text_label()->palette().color(QPalette::WindowText) != draft_colour);
        env->skip(std::chrono::milliseconds(150));
        QVERIFY(window->grab().save(dir + "/window_draft_settled.png"));
        // A late draft or a second final of a settled utterance changes nothing.
        in(*window).show_utterance(event(Kind::draft, "caller", 1, 10.0, "Guten"));
        in(*window).show_utterance(event(Kind::final_text, "caller", 1, 10.0, "noch einmal"));
        QCOMPARE(shown(), QString("Guten Tag, hier ist die Praxis Dr. Weber. | Ja?"));

        // Speech that gives no text leaves no bubble; a text of speech that began before the
        // user's answer goes above it, in the chat and in the records.
        in(*window).show_utterance(event(Kind::began, "caller", 2, 20.0));
        in(*window).show_utterance(event(Kind::no_text, "caller", 2, 20.0));
        in(*window).show_utterance(event(Kind::final_text, "caller", 3, 12.5, "Einen Moment."));
        QCOMPARE(shown(), QString("Guten Tag, hier ist die Praxis Dr. Weber. | Einen Moment. | Ja?"));
        std::vector<std::string> records;
        for (const auto& m : window->messages) records.push_back(m.text);
        QCOMPARE(records, (std::vector<std::string>{"Guten Tag, hier ist die Praxis Dr. Weber.",
                                                    "Einen Moment.", "Ja?"}));

        // Speech worth a word that gave no text leaves a provisional marker, which is no record.
        auto trace = event(Kind::no_text, "user", 3, 22.0);
        trace.trace = true;
        in(*window).show_utterance(trace);
        QCOMPARE(shown(),
                 QString("Guten Tag, hier ist die Praxis Dr. Weber. | Einen Moment. | Ja? | ~… (nicht "
                         "verstanden)"));
        QCOMPARE(window->messages.size(), std::size_t(3));

        // With the Live-Vorschau off the caller's speech opens no bubble before its text either.
        env->config->gui.live_preview = false;
        in(*window).show_utterance(event(Kind::began, "caller", 4, 30.0));
        in(*window).show_utterance(event(Kind::draft, "caller", 4, 30.0, "Auf"));
        QCOMPARE(window->bubbles().size(), std::size_t(4));
        // The user's drafts with their own switch.
        env->config->gui.live_preview = std::nullopt;
        env->config->gui.live_preview_user = true;
        in(*window).show_utterance(event(Kind::draft, "user", 2, 31.0, "Danke"));
        QCOMPARE(window->bubbles().size(), std::size_t(5));
        QVERIFY(window->bubbles().at(4)->provisional());
        QCOMPARE(window->messages.size(), std::size_t(3));
    }

    // A delivered text reaches the chat; the log says which side spoke and how much, and holds the
    // words only with the diagnostic switch.
    void delivered_texts_show_while_the_log_keeps_only_their_size() {
        make_window();
        in(*window).on_transcription("caller", "Guten Tag, mein Kontostand bitte");
        QVERIFY(wait_until([&] { return window->messages.size() == 1; }, std::chrono::seconds(2)));
        QCOMPARE(window->bubbles()[0]->text_label()->text(), QString("Guten Tag, mein Kontostand bitte"));
        QCOMPARE(env->log_count("Transkription [caller]: 5 Wörter"), std::size_t(1));
        QCOMPARE(env->log_count("Kontostand"), std::size_t(0));
        {
            test::ScopedEnv diagnostic;
            diagnostic.set(log::kTranscriptSwitch, "1");
            in(*window).on_transcription("user", "Einen Moment");
        }
        in(*window).on_transcription("user", "Ja");
        QVERIFY(wait_until([&] { return window->messages.size() == 3; }, std::chrono::seconds(2)));
        QCOMPARE(env->log_count("Transkription [user]: Einen Moment"), std::size_t(1));
        QCOMPARE(env->log_count("Transkription [user]: 1 Wort"), std::size_t(1));
    }

    // The text on each bubble is readable: the contrast is computed from the rendered pixels (the
    // bubble's fill beside the text, the glyph pixel farthest from it), for the defaults and for
    // colours a user may choose; a colour that is no colour falls back for its own side alone.
    void bubble_text_contrast_from_the_rendered_bubble() {
        struct Case {
            const char* name;
            const char *caller, *user, *text;
            QColor caller_fill, user_fill;
        };
        const Case cases[] = {
            {"defaults", "#3b82f6", "#10b981", "#ffffff", QColor("#3b82f6"), QColor("#10b981")},
            {"own dark text on grey", "#808080", "#a0a0a0", "#777777", QColor("#808080"), QColor("#a0a0a0")},
            {"own readable yellow", "#000080", "#000080", "#ffff00", QColor("#000080"), QColor("#000080")},
            {"one colour broken", "nonsense", "#7c3aed", "#ffffff", QColor("#3b82f6"), QColor("#7c3aed")},
        };
        for (const Case& c : cases) {
            env->config->gui.caller_color = std::string(c.caller);
            env->config->gui.user_color = std::string(c.user);
            env->config->gui.text_color = std::string(c.text);
            make_window();
            window->show();
            in(*window).add_message("caller", "Guten Tag, hier Praxis Weber");
            in(*window).add_message("user", "Hallo, hier ist Jürgen");
            env->skip(std::chrono::milliseconds(150));
            const auto bubbles = window->bubbles();
            for (ChatBubble* b : bubbles) {
                const QImage shot = b->grab().toImage();
                const QRect text_area = b->text_label()->geometry();
                const QColor fill = shot.pixelColor(text_area.left() + 2, text_area.top() + 1);
                QCOMPARE(fill.name(), (b->is_caller() ? c.caller_fill : c.user_fill).name());
                QColor glyph = fill;
                for (int y = text_area.top(); y <= text_area.bottom(); ++y)
                    for (int x = text_area.left(); x <= text_area.right(); ++x) {
                        const QColor p = shot.pixelColor(x, y);
                        if (ui::contrast_ratio(p, fill) > ui::contrast_ratio(glyph, fill)) glyph = p;
                    }
                const double ratio = ui::contrast_ratio(glyph, fill);
                QVERIFY2(ratio >= 4.5, qPrintable(QString("%1: %2 on %3 is %4:1")
                                                      .arg(c.name, glyph.name(), fill.name())
                                                      .arg(ratio, 0, 'f', 2)));
            }
            if (std::string(c.name) == "own readable yellow")
                QCOMPARE(bubbles[0]->text_colour(), QColor("#ffff00"));  // the user's choice stays
            window.reset();
        }
    }

    void changed_font_size_reaches_the_bubbles_already_shown() {
        make_window();
        in(*window).add_message("caller", "Vorher geschrieben");
        env->config->gui.font_size = 26;
        env->config->gui.caller_color = std::string("#000000");
        in(*window).apply_settings_changes();
        ChatBubble* bubble = window->bubbles().at(0);
        QCOMPARE(bubble->text_label()->font().pointSize(), 26);
        QCOMPARE(bubble->fill_colour(), QColor("#000000"));
        QCOMPARE(bubble->text_colour(), QColor("#ffffff"));
    }

    // A long status keeps the window's width and the buttons in place: it ends in "…" and shows
    // whole in its tooltip.
    void long_status_is_cut_not_widening_the_window() {
        make_window();
        window->show();
        QVERIFY(wait_until([&] { return window->windowHandle()->isExposed(); }, std::chrono::seconds(2)));
        const QPoint settings_at = in(*window).settings_button()->mapTo(window.get(), QPoint(0, 0));
        const QString long_text =
            "Anrufer-Eingang nicht verfügbar – Gerät 'CABLE Output (VB-Audio Virtual Cable)' ist nicht mehr "
            "vorhanden | Mikrofon-Eingang nicht verfügbar – Gerät lässt sich nicht öffnen. Bitte Gerät "
            "prüfen.";
        in(*window).header()->set_status(long_text);
        env->skip(std::chrono::milliseconds(50));
        QCOMPARE(window->width(), 900);
        QVERIFY(window->minimumSizeHint().width() <= 900);
        QCOMPARE(in(*window).settings_button()->mapTo(window.get(), QPoint(0, 0)), settings_at);
        QCOMPARE(in(*window).status_label()->text(), long_text);
        QCOMPARE(in(*window).status_label()->toolTip(), long_text);
        QVERIFY(in(*window).header()->status_label->elided());
    }

    void download_progress_fills_the_bar_in_german_numbers() {
        make_window();
        window->show();
        QPointer<LoadingDialog> d = new LoadingDialog(window.get(), "medium");
        QCOMPARE(german_decimals("0.5 MB von 1531.6 MB · 4.1 MB/s · noch etwa 6 min"),
                 QString("0,5 MB von 1531,6 MB · 4,1 MB/s · noch etwa 6 min"));
        QCOMPARE(german_decimals("Datei v2.bin. 12.3 MB"), QString("Datei v2.bin. 12,3 MB"));
        d->show_progress(765'800'000, 1'531'600'000);
        QCOMPARE(d->progress->maximum(), 1000);
        QCOMPARE(d->progress->value(), 500);
        d->show_progress(1'531'600'000, 1'531'600'000);
        QCOMPARE(d->progress->value(), 1000);
        d->show_progress(10, 0);  // total unknown: the bar runs
        QCOMPARE(d->progress->maximum(), 0);
        d->close_dialog();
        QVERIFY(wait_until([&] { return d.isNull(); }, std::chrono::seconds(2)));
    }

    // The real boxes (not scripted) carry their ways forward as buttons; the pictures of the save
    // question, the model message, the default bubbles and a filling download go to the test's
    // scratch folder (the README shows them).
    void real_boxes_have_their_buttons_and_are_pictured() {
        make_window();
        window->show();
        in(*window).add_message("caller", "Guten Tag, Praxis Dr. Weber, was kann ich für Sie tun?");
        in(*window).add_message("user", "Ich hätte gern einen Termin am Montag.");
        env->skip(std::chrono::milliseconds(150));
        const QString dir =
            QString::fromStdString(test::env_or("TALMIRONE_TEST_TMP", env->dir.path().string()));
        QDir().mkpath(dir);
        QVERIFY(window->grab().save(dir + "/window_default_bubbles.png"));

        Dialogs::stop_scripting();
        QStringList buttons;
        auto picture_and_close = [&](const QString& file) {
            QTimer::singleShot(300, [&, file] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (!box) return;
                box->grab().save(dir + "/" + file);
                for (QAbstractButton* b : box->buttons()) buttons << b->text();
                buttons.sort();
                box->reject();
            });
        };
        picture_and_close("save_question.png");
        QCOMPARE(ui::Dialogs::save_discard_cancel(window.get(), "Gespräch speichern?",
                                                  "Das Gespräch im Fenster (2 Nachrichten) ist noch nicht "
                                                  "gespeichert.\n\n„Clear“ entfernt es aus dem Fenster.\n\n"
                                                  "Möchten Sie es vorher speichern?"),
                 ui::SaveChoice::cancel);  // Escape / the title bar: nothing goes
        QCOMPARE(buttons, (QStringList{"&Abbrechen", "&Speichern", "&Verwerfen"}));
        buttons.clear();
        const FailureMessage m = missing_model_message(
            "medium", ModelLoadOutcome{false, "keine Verbindung", hub::FailureKind::unreachable});
        picture_and_close("model_message.png");
        QCOMPARE(ui::Dialogs::model_message(window.get(), m.title, m.text), ui::ModelChoice::close);
        QCOMPARE(buttons, (QStringList{"Anderes Modell wählen…", "Erneut versuchen", "Schließen"}));
        Dialogs::script();

        QPointer<LoadingDialog> d = new LoadingDialog(window.get(), "medium");
        d->update_main_text("Bereite Sprachmodell 'medium' vor!");
        d->show_progress(918'960'000, 1'531'600'000);
        d->update_status("Dies geschieht einmalig und kann einige Minuten dauern.\nDownload: " +
                         german_decimals("919.0 MB von 1531.6 MB · 4.1 MB/s · noch etwa 2 min"));
        QVERIFY(d->grab().save(dir + "/download_dialog.png"));
        d->close_dialog();
    }

    void long_text_wraps_and_the_chat_scrolls_to_the_end() {
        make_window();
        window->show();
        const std::string long_text(400, 'x');
        for (int i = 0; i < 12; ++i)
            in(*window).add_message(i % 2 ? "user" : "caller", long_text.substr(0, 40 + i) + " " + long_text);
        auto* bar = in(*window).chat_frame()->verticalScrollBar();
        QVERIFY(wait_until([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); },
                           std::chrono::seconds(3)));
        QLabel* text = window->bubbles().back()->text_label();
        QVERIFY(text->wordWrap());
        QVERIFY(text->width() <= ChatBubble::kWrapWidth + 2 * 10);
    }

    void status_lines_follow_the_call() {
        make_window();
        window->end_call();  // without a start
        QCOMPARE(in(*window).status_label()->text(), QString("Gespräch beendet"));

        window->start_call();
        QVERIFY(window->conversation_start_time);
        QCOMPARE(in(*window).status_label()->text(),
                 "Gespräch läuft (seit " + window->conversation_start_time->toString("HH:mm:ss") + ")");
        QCOMPARE(window->indicator_colour(), QString("green"));
        in(*window).set_call_started(QDateTime::currentDateTime().addMSecs(-61'500));
        window->end_call();
        QCOMPARE(in(*window).status_label()->text(), QString("Gespräch beendet - Dauer: 1:01"));
        QCOMPARE(window->indicator_colour(), QString("gray"));
        QVERIFY(window->isHidden());  // the end of a call does not show or hide the window
    }

    void clear_asks_only_with_messages_and_resets_the_start_time() {
        make_window();
        in(*window).clear_conversation();  // nothing to clear: no question
        QVERIFY(Dialogs::shown().empty());

        window->start_call();
        QVERIFY(wait_until([] { return !Dialogs::shown().empty(); }));  // the failed build's box
        in(*window).add_message("caller", "Eins");
        in(*window).mark_saved();  // a saved conversation gets the plain question
        Dialogs::script({DialogAnswer::No()});
        in(*window).clear_conversation();
        QCOMPARE(Dialogs::shown().size(), std::size_t(1));
        QCOMPARE(Dialogs::shown()[0].title, QString("Verlauf löschen"));
        QCOMPARE(Dialogs::shown()[0].text, QString("Möchten Sie den Gesprächsverlauf wirklich löschen?"));
        QVERIFY(!Dialogs::shown()[0].warning_sign);
        QCOMPARE(window->messages.size(), std::size_t(1));

        Dialogs::script({DialogAnswer::Yes()});
        in(*window).clear_conversation();
        QVERIFY(window->messages.empty());
        QVERIFY(window->bubbles().empty());
        QVERIFY(!window->conversation_start_time);
        QCOMPARE(in(*window).status_label()->text(),
                 QString("Bereit - Warte auf Anruf..."));  // no capture runs
        QCOMPARE(env->log_count("🧹 Gesprächsverlauf gelöscht"),
                 std::size_t(2));  // start_call cleared too
        window->end_call();
        QCOMPARE(in(*window).status_label()->text(), QString("Gespräch beendet"));
    }

    // Whatever would discard an unsaved conversation (Clear, a new call, quitting; loading: the
    // archive tests) asks first: "Abbrechen" keeps it, "Verwerfen" lets it go, "Speichern" writes it
    // first; a save that did not happen keeps it; a saved conversation is never asked about again.
    void unsaved_conversation_is_asked_about_before_it_goes() {
        make_window();
        QSignalSpy quit(window.get(), &TranscriptionWindow::quit_requested);
        auto save_questions = [] {
            std::vector<ui::ShownDialog> asked;
            for (const auto& d : Dialogs::shown())
                if (d.kind == ui::DialogKind::SaveQuestion) asked.push_back(d);
            return asked;
        };
        struct Action {
            const char* name;
            std::function<void()> run;
            const char* consequence;
        };
        const std::vector<Action> actions = {
            {"Clear", [&] { in(*window).clear_conversation(); }, "„Clear“ entfernt es aus dem Fenster."},
            {"new call",
             [&] {
                 window->start_call();
                 window->end_call();
             },
             "Ein neuer Anruf hat begonnen und wird bereits mitgeschrieben."},
            {"quit", [&] { in(*window).quit_application(); }, "Beim Beenden geht es verloren."},
        };
        for (const Action& a : actions) {
            in(*window).add_message("caller", "Guten Tag");
            in(*window).add_message("user", "Hallo");
            Dialogs::script({DialogAnswer::Abort()});
            a.run();
            const auto asked = save_questions();
            QVERIFY2(asked.size() == 1, a.name);
            QCOMPARE(asked[0].title, QString("Gespräch speichern?"));
            QVERIFY2(asked[0].text.startsWith(
                         "Das Gespräch im Fenster (2 Nachrichten) ist noch nicht gespeichert."),
                     qPrintable(asked[0].text));
            QVERIFY2(asked[0].text.contains(a.consequence), a.name);
            QCOMPARE(window->messages.size(), std::size_t(2));  // kept
            QCOMPARE(quit.count(), 0);

            // "Speichern", then the consent is declined: nothing was written, so nothing goes.
            Dialogs::script({DialogAnswer::Yes(), DialogAnswer::No()});
            a.run();
            QCOMPARE(window->messages.size(), std::size_t(2));
            QCOMPARE(quit.count(), 0);

            Dialogs::script({DialogAnswer::No()});  // "Verwerfen"
            a.run();
            if (std::string(a.name) == "quit") {
                QCOMPARE(quit.count(), 1);
            } else {
                QVERIFY2(window->messages.empty(), a.name);
            }
        }
        QCOMPARE(env->log_count("Ungespeichertes Gespräch verworfen"), std::size_t(3));
    }

    void saved_and_automatically_saved_calls_are_not_asked_about() {
        env->config->audio.save_dir = env->dir / "saved";
        make_window();
        // "Speichern" in the question writes the file, then the new call clears the chat.
        in(*window).add_message("caller", "Erster Anruf");
        const auto first = env->dir / "saved" / "first.json";
        Dialogs::script({DialogAnswer::Yes(), DialogAnswer::Yes(),
                         DialogAnswer::File(QString::fromStdString(first.string()))});
        window->start_call();
        QVERIFY(test::read_file_bytes(first).find("Erster Anruf") != std::string::npos);
        QVERIFY(window->messages.empty());
        window->end_call();

        // Saved with "Save": the next call asks nothing.
        in(*window).add_message("caller", "Zweiter Anruf");
        const auto second = env->dir / "saved" / "second.json";
        Dialogs::script({DialogAnswer::Yes(), DialogAnswer::File(QString::fromStdString(second.string()))});
        QTest::mouseClick(in(*window).save_button(), Qt::LeftButton);
        Dialogs::clear_shown();
        window->start_call();
        window->end_call();
        for (const auto& d : Dialogs::shown()) QVERIFY(d.kind != ui::DialogKind::SaveQuestion);
        QVERIFY(window->messages.empty());

        // With the setting on, each call goes into the save folder at its end, without a question.
        env->config->gui.auto_save_conversations = true;
        window->start_call();
        in(*window).add_message("user", "Dritter Anruf");
        Dialogs::clear_shown();
        window->end_call();
        QVERIFY(Dialogs::shown().empty());
        std::size_t files = 0;
        for (const auto& f : std::filesystem::directory_iterator(env->dir / "saved")) {
            ++files;
            if (f.path().filename().string().rfind("gespraech_", 0) == 0)
                QVERIFY(test::read_file_bytes(f.path()).find("Dritter Anruf") != std::string::npos);
        }
        QCOMPARE(files, std::size_t(3));
        QCOMPARE(env->log_count("💾 Gespräch automatisch gespeichert: gespraech_"), std::size_t(1));
        window->start_call();
        QVERIFY(Dialogs::shown().empty() || Dialogs::shown().back().kind != ui::DialogKind::SaveQuestion);
    }

    void speaker_switch_is_saved_without_a_call() {
        make_window();
        QVERIFY(!window->speaker_enabled);
        QTest::mouseClick(in(*window).speaker_button(), Qt::LeftButton);
        QVERIFY(window->speaker_enabled);
        QCOMPARE(in(*window).speaker_button()->text(), QString("🔊"));
        QVERIFY(in(*window).speaker_button()->styleSheet().contains("#00ff00"));  // X11 green
        QVERIFY(env->reread_config()->audio.enable_speaker_output);
        QCOMPARE(env->log_count("Lautsprecher: AN"), std::size_t(1));
        in(*window).toggle_speaker();
        QCOMPARE(in(*window).speaker_button()->text(), QString("🔇"));
        QVERIFY(in(*window).speaker_button()->styleSheet().contains("#666666"));  // gray40
        QVERIFY(!env->reread_config()->audio.enable_speaker_output);
        QCOMPARE(env->log_count("Lautsprecher: AUS"), std::size_t(1));
    }

    // A config.json cut off in the middle is kept under a name of its own when the window saves
    // its settings over it (here the speaker switch), not replaced by the defaults.
    void damaged_settings_file_is_kept_when_the_window_saves() {
        const std::filesystem::path file = env->config->config_file;
        std::string text = test::read_file_bytes(file);
        text.resize(text.size() / 2);
        test::write_file_bytes(file, text);
        auto damaged = env->reread_config();
        window = std::make_unique<TranscriptionWindow>(*damaged);
        QCOMPARE(test::read_file_bytes(file), text);  // nothing renamed or written before a save
        QTest::mouseClick(in(*window).speaker_button(), Qt::LeftButton);
        std::vector<std::filesystem::path> copies;
        for (const auto& e : std::filesystem::directory_iterator(file.parent_path()))
            if (e.path().filename().string().rfind("config.json.damaged-", 0) == 0)
                copies.push_back(e.path());
        QCOMPARE(copies.size(), std::size_t(1));
        QCOMPARE(test::read_file_bytes(copies[0]), text);
        QCOMPARE(env->reread_config()->audio.enable_speaker_output.get(), window->speaker_enabled.load());
    }

    void close_button_hides_and_show_brings_it_back_normal() {
        make_window();
        window->show();
        QCloseEvent close;
        QCoreApplication::sendEvent(window.get(), &close);
        QVERIFY(!close.isAccepted());
        QVERIFY(window->isHidden());
        QCOMPARE(env->log_count("Verstecke Fenster im System Tray"), std::size_t(1));

        window->showMinimized();
        in(*window).show_from_tray();
        QVERIFY(window->isVisible());
        QVERIFY(wait_until([&] { return !window->isMinimized(); }, std::chrono::milliseconds(500)));
        QVERIFY(wait_until([&] { return !(window->windowHandle()->flags() & Qt::WindowStaysOnTopHint); },
                           std::chrono::milliseconds(500)));
        QCOMPARE(env->log_count("Zeige Fenster aus System Tray"), std::size_t(1));
        QCOMPARE(env->log_count("✓ Fenster sollte jetzt im Vordergrund sein oder blinken"), std::size_t(1));
        // Again while in front: raised and flashed again, no harm.
        in(*window).show_from_tray();
        QVERIFY(window->isVisible());
        QCOMPARE(env->log_count("Zeige Fenster aus System Tray"), std::size_t(2));
    }

    void quit_without_a_call_asks_nothing() {
        make_window();
        QSignalSpy quit(window.get(), &TranscriptionWindow::quit_requested);
        in(*window).quit_application();
        QCOMPARE(quit.count(), 1);
        QVERIFY(Dialogs::shown().empty());
        QVERIFY(window->shutdown_requested);
        QCOMPARE(env->log_count("Beende Anwendung..."), std::size_t(1));
    }

    void save_button_writes_the_shown_messages() {
        make_window();
        window->start_call();
        QVERIFY(wait_until([] { return !Dialogs::shown().empty(); }));  // the failed build's box
        in(*window).add_message("caller", "Guten Tag");
        in(*window).add_message("user", "Grüß Gott");
        const auto file = env->dir / "saved.json";
        Dialogs::script({DialogAnswer::Yes(), DialogAnswer::File(QString::fromStdString(file.string()))});
        QTest::mouseClick(in(*window).save_button(), Qt::LeftButton);
        const std::string text = test::read_file_bytes(file);
        QVERIFY2(text.find("\"Guten Tag\"") != std::string::npos, text.c_str());
        QVERIFY(text.find("\"Grüß Gott\"") != std::string::npos);
        QVERIFY(text.find(window->messages[0].timestamp) != std::string::npos);
    }

    void settings_button_opens_the_settings_dialog() {
        make_window();
        QTest::mouseClick(in(*window).settings_button(), Qt::LeftButton);
        QPointer<settings::SettingsDialog> dialog = window->findChild<settings::SettingsDialog*>();
        QVERIFY(dialog && dialog->isVisible());
        QCOMPARE(dialog->windowTitle(), QString("Einstellungen"));
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        dialog->reject();
        QVERIFY(wait_until([&] { return dialog.isNull(); }, std::chrono::seconds(2)));
        int opened = 0;
        window->open_settings_hook = [&](TranscriptionWindow&) { ++opened; };
        in(*window).open_settings();
        QCOMPARE(opened, 1);
    }

    void loading_dialog_texts_blocking_and_closing() {
        make_window();
        window->setGeometry(101, 50, 901, 701);
        window->show();
        QPointer<LoadingDialog> d = new LoadingDialog(window.get(), "small");
        QVERIFY(d->isVisible());
        QCOMPARE(d->windowTitle(), QString("Initialisierung"));
        // 400 wide and at least 200 high: as tall as the texts need, so no line is cut off.
        QCOMPARE(d->width(), 400);
        QVERIFY(d->height() >= 200);
        QCOMPARE(d->height(), std::max(200, d->layout()->totalHeightForWidth(400)));
        QCOMPARE(d->minimumSize(), d->maximumSize());                         // not resizable
        QCOMPARE(d->pos(), QPoint(101 + 250, 50 + (701 - d->height()) / 2));  // centred, rounded down
        QCOMPARE(centred_position(QRect(101, 50, 901, 701), 400, 200), QPoint(351, 300));
        QCOMPARE(d->main_label->text(), QString("Lade Whisper-Modell 'small'..."));
        QCOMPARE(d->status_label->text(), QString("Dies kann beim ersten Start bis zu 60 Sekunden dauern."));
        QCOMPARE(d->progress->maximum(), 0);               // indeterminate
        QCOMPARE(d->spinner_label->text(), QString("⌛"));  // the first step ran in the constructor
        QCOMPARE(QApplication::activeModalWidget(), d.data());

        // Texts show at once, before the event loop runs again.
        const int first_height = d->height();
        d->update_status(
            "Dies geschieht einmalig und kann einige Minuten dauern.\nKünftig wird die Anwendung sofort "
            "starten.");
        d->update_main_text("Haupttext jetzt");
        QCOMPARE(d->status_label->text(), QString("Dies geschieht einmalig und kann einige Minuten "
                                                  "dauern.\nKünftig wird die Anwendung sofort starten."));
        QCOMPARE(d->main_label->text(), QString("Haupttext jetzt"));
        QVERIFY(d->height() > first_height);  // three status lines: taller, not cut
        QCOMPARE(d->height(), d->layout()->totalHeightForWidth(400));
        // Taller, moved with its window, or over a hidden window: always over the middle.
        const auto centred_over = [&](const QRect& area) {
            return d->pos() == centred_position(area, 400, d->height());
        };
        QVERIFY(centred_over(window->geometry()));
        window->move(300, 120);
        QCoreApplication::processEvents();
        QVERIFY(centred_over(window->geometry()));
        window->hide();
        QCoreApplication::processEvents();
        QVERIFY(centred_over(window->screen()->availableGeometry()));
        window->show();
        QCoreApplication::processEvents();

        // The user cannot close it: neither the title-bar button nor Escape.
        QCloseEvent close;
        QCoreApplication::sendEvent(d.data(), &close);
        QTest::keyClick(d.data(), Qt::Key_Escape);
        QVERIFY(d && d->isVisible());
        QCOMPARE(QApplication::activeModalWidget(), d.data());

        QTest::qWait(LoadingDialog::kSpinnerStepMs + 100);
        QCOMPARE(d->spinner_label->text(), QString("⏳"));
        // While it shows, the window does not take the user's clicks.
        QVERIFY(test::controls_that_do_not_answer(*window).startsWith("Settings, Load, Save, close button"));
        d->close_dialog();
        QVERIFY(!d->animation_active);
        QVERIFY(wait_until([&] { return d.isNull(); }, std::chrono::seconds(2)));
        QVERIFY(QApplication::activeModalWidget() == nullptr);
        QCOMPARE(test::controls_that_do_not_answer(*window), QString());
    }

    void tray_icon_image_and_menu() {
        test::ScratchDir none("tray_none");
        const QImage drawn = create_tray_icon(none.path());
        QCOMPARE(drawn.size(), QSize(64, 64));
        QVERIFY(drawn.hasAlphaChannel());
        QCOMPARE(drawn.pixelColor(0, 0).alpha(), 0);
        QCOMPARE(drawn.pixelColor(32, 26), QColor(59, 130, 246, 255));  // inside the head
        QCOMPARE(drawn.pixelColor(32, 52), QColor(59, 130, 246, 255));  // on the stand
        QCOMPARE(drawn.pixelColor(32, 46).alpha(), 0);                  // between head and holder

        test::write_file_bytes(none / "tray_icon.png", "not a png");
        QCOMPARE(create_tray_icon(none.path()), drawn);  // unreadable: the drawn one
        const std::filesystem::path delivered =
            std::filesystem::path(test::env_or("TALMIRONE_SOURCE_DIR", ".")) / "resources" / "app";
        const QImage file = create_tray_icon(delivered);
        QVERIFY(!file.isNull());
        QVERIFY(file != drawn);

        make_window();
        setup_tray_icon(*window);
        QSystemTrayIcon* icon = in(*window).tray_icon();
        QVERIFY(icon);
        QCOMPARE(icon->toolTip(), QString("Talmirone - Live Call Transcription"));
        QStringList entries;
        for (QAction* a : icon->contextMenu()->actions()) entries << (a->isSeparator() ? "-" : a->text());
        QCOMPARE(entries, (QStringList{"Fenster zeigen", "Settings", "-", "Beenden"}));
        QCOMPARE(icon->contextMenu()->defaultAction()->text(), QString("Fenster zeigen"));
        QCOMPARE(env->log_count("✓ System Tray Icon gestartet"), std::size_t(1));

        // The entries post the window's operations; a click on the icon runs the default entry.
        emit icon->activated(QSystemTrayIcon::Trigger);
        QVERIFY(wait_until([&] { return window->isVisible(); }, std::chrono::seconds(2)));
        QSignalSpy quit(window.get(), &TranscriptionWindow::quit_requested);
        icon->contextMenu()->actions().last()->trigger();
        QVERIFY(wait_until([&] { return quit.count() == 1; }, std::chrono::seconds(2)));
        QVERIFY(!icon->isVisible());
    }

    void a_refusing_hub_is_not_reported_as_offline() {
        // The hub answers, but refuses both sources (as a mirror that serves only some models):
        // the box and the status line say so, and do not send the user to check the connection.
        env.reset();
        env = std::make_unique<WindowEnv>("refused_fetch", WindowEnv::Model::absent);
        test::FakeHubServer hub(env->dir / "no-repos", env->dir / "hub-requests.log", [] {
            test::FakeHubFaults f;
            f.statuses = {"Systran/faster-whisper-base=403", "openai/whisper-base=403"};
            return f;
        }());
        ::setenv("HF_ENDPOINT", hub.endpoint().c_str(), 1);
        window = std::make_unique<TranscriptionWindow>(*env->config);
        QVERIFY(wait_until([] { return !Dialogs::shown().empty() && !QApplication::activeModalWidget(); },
                           std::chrono::seconds(10)));
        ::setenv("HF_ENDPOINT", "http://127.0.0.1:9", 1);
        const auto box = Dialogs::shown()[0];
        QCOMPARE(box.title, QString("Sprachmodell fehlt"));
        QVERIFY2(box.text.contains("Der Modell-Server lehnt das Modell ab"), qPrintable(box.text));
        QVERIFY(box.text.contains("Systran/faster-whisper-base"));
        QVERIFY(box.text.contains("openai/whisper-base"));
        QVERIFY(box.text.contains("Die Internetverbindung ist nicht die Ursache"));
        QVERIFY(!box.text.contains("Bitte prüfen Sie die Internetverbindung"));
        QVERIFY(!box.text.contains("keine Verbindung"));
        QVERIFY2(box.text.contains(kBaseEntries + QString::fromStdString(env->hub.string())),
                 qPrintable(box.text));
        QCOMPARE(
            in(*window).status_label()->text(),
            QString("Sprachmodell 'base' fehlt – Modell-Server lehnt das Modell ab (siehe Meldung) – zum "
                    "Anzeigen klicken"));
        Dialogs::clear_shown();
    }

    void failed_start_up_fetch_then_the_call_builds_behind_a_dialog() {
        env.reset();  // its end switches the log off
        env = std::make_unique<WindowEnv>("failed_fetch", WindowEnv::Model::absent);
        window = std::make_unique<TranscriptionWindow>(*env->config);
        // The fetch cannot reach the hub: the dialog closes, the window stays shown with a red
        // status, and one box names the folder where an administrator can put the model.
        QVERIFY(wait_until(
            [&] {
                return env->log_count("⚠ Modell-Vorladung fehlgeschlagen - wird beim ersten Anruf geladen") ==
                       1;
            },
            std::chrono::seconds(10)));
        QCOMPARE(
            env->log_count("Fehler beim Laden des Modells: Das Sprachmodell 'Systran/faster-whisper-base'"),
            std::size_t(1));
        QVERIFY(wait_until([] { return !Dialogs::shown().empty() && !QApplication::activeModalWidget(); },
                           std::chrono::seconds(3)));
        env->skip(std::chrono::seconds(2));
        QVERIFY(window->isVisible());
        QCOMPARE(
            in(*window).status_label()->text(),
            QString("Sprachmodell 'base' fehlt – keine Verbindung zum Modell-Server (siehe Meldung) – zum "
                    "Anzeigen klicken"));
        QCOMPARE(window->indicator_colour(), QString("red"));
        QCOMPARE(Dialogs::shown().size(), std::size_t(1));
        QCOMPARE(Dialogs::shown()[0].title, QString("Sprachmodell fehlt"));
        QVERIFY2(Dialogs::shown()[0].text.contains(kBaseEntries + QString::fromStdString(env->hub.string())),
                 qPrintable(Dialogs::shown()[0].text));
        QVERIFY(Dialogs::shown()[0].text.contains("Bitte prüfen Sie die Internetverbindung"));
        QVERIFY(!Dialogs::shown()[0].text.contains("lehnt"));
        QVERIFY(!Dialogs::shown()[0].text.contains("http://"));  // no address, only what to do
        QCOMPARE(Dialogs::shown()[0].kind, ui::DialogKind::ModelMessage);
        QCOMPARE(test::controls_that_do_not_answer(*window), QString());

        // A way forward from the status line: the box again; "Anderes Modell wählen…" opens the
        // settings at the model menu, "Erneut versuchen" fetches again behind the loading dialog.
        Dialogs::clear_shown();
        Dialogs::script({DialogAnswer::Abort()});
        test::user_click(in(*window).status_label());
        QCOMPARE(Dialogs::shown().size(), std::size_t(1));
        QCOMPARE(Dialogs::shown()[0].title, QString("Sprachmodell fehlt"));
        QPointer<settings::SettingsDialog> settings = window->findChild<settings::SettingsDialog*>();
        QVERIFY(settings && settings->isVisible());
        QCOMPARE(settings->tabs->tabText(settings->tabs->currentIndex()), QString("Audio"));
        settings->reject();
        QVERIFY(wait_until([&] { return settings.isNull(); }, std::chrono::seconds(2)));
        Dialogs::script({DialogAnswer::Yes()});
        test::user_click(in(*window).status_label());
        QVERIFY(qobject_cast<LoadingDialog*>(QApplication::activeModalWidget()));
        QCOMPARE(in(*window).status_label()->text(), QString("Sprachmodell 'base' wird vorbereitet..."));
        QVERIFY(wait_until([] { return Dialogs::shown().size() == 2 && !QApplication::activeModalWidget(); },
                           std::chrono::seconds(10)));
        QCOMPARE(env->log_count("⚠ Modell-Vorladung fehlgeschlagen"), std::size_t(2));
        QVERIFY(in(*window).header()->status_clickable());
        Dialogs::script();
        Dialogs::clear_shown();
        QVERIFY(!window->model_preloaded);
        env->skip(std::chrono::milliseconds(1200));  // the pre-initialisation keeps waiting
        QCOMPARE(env->log_count("🚀 Vorinitialisiere Audio-Service..."), std::size_t(0));

        window->start_call();
        auto* dialog = qobject_cast<LoadingDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        QCOMPARE(dialog->main_label->text(), QString("Lade Whisper-Modell 'base'..."));
        QVERIFY(wait_until([] { return !Dialogs::shown().empty(); }, std::chrono::seconds(10)));
        QVERIFY(
            wait_until([] { return QApplication::activeModalWidget() == nullptr; }, std::chrono::seconds(3)));
        QCOMPARE(Dialogs::shown()[0].title, QString("Sprachmodell nicht verfügbar"));
        QVERIFY(!window->audio_service());
        QCOMPARE(test::controls_that_do_not_answer(*window), QString());
    }

    void model_presence_decides_the_start_up_check() {
        // An empty entry counts as present: no dialog, the window stays hidden.
        make_window();
        QVERIFY(window->isHidden());
        QVERIFY(QApplication::activeModalWidget() == nullptr);
        QCOMPARE(env->log_count("Whisper-Modell 'base' ist bereits verfügbar"), std::size_t(1));
        QCOMPARE(env->log_count("Whisper-Modell 'base' bereits vorhanden: " + env->hub.string() +
                                "/models--Systran--faster-whisper-base"),
                 std::size_t(1));
        // The pre-initialisation then tries to fetch the model in the background, without a dialog;
        // with no hub it fails, and the next call start will build again.
        QVERIFY(wait_until(
            [&] { return env->log_count("⚠ Audio-Service-Vorinitialisierung fehlgeschlagen: ") == 1; },
            std::chrono::seconds(10)));
        QVERIFY(Dialogs::shown().empty());
        QVERIFY(!window->audio_service());

        // The second publisher's entry alone counts too.
        std::filesystem::remove_all(env->hub / "models--Systran--faster-whisper-base");
        std::filesystem::create_directories(env->hub / "models--guillaumekln--faster-whisper-tiny");
        QVERIFY(check_whisper_model_exists("tiny", env->hub));
        QVERIFY(!check_whisper_model_exists("base", env->hub));
        QCOMPARE(env->log_count("Whisper-Modell 'base' nicht gefunden, muss heruntergeladen werden"),
                 std::size_t(1));
        // A missing root: false, and nothing logged.
        const auto lines = env->log_count("Whisper-Modell");
        QVERIFY(!check_whisper_model_exists("base", env->dir / "no-such-root"));
        QCOMPARE(env->log_count("Whisper-Modell"), lines);
    }
};

QTEST_MAIN(WindowTest)
#include "window_test.moc"
