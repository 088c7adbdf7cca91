// The settings dialog on its own, under the offscreen platform, on a configuration with fixed device
// lists: what it shows for stored values, what a save writes and tells, cancelling, hostile stored
// values, the display tab's live buttons, the audio tab's lists and sliders, the info tab with its
// logo game and manual button, and screenshots of the three tabs.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <QTest>
#include <cstdlib>
#include <fstream>

#include "app/settings/audio_tab.h"
#include "app/settings/display_tab.h"
#include "app/settings/info_tab.h"
#include "app/settings/settings_widgets.h"
#include "app/ui/dialogs.h"
#include "app/ui/look.h"
#include "core/config.h"
#include "hub/models/model_cache.h"
#include "hub/models/model_recommendation.h"
#include "support/scoped_env.h"
#include "platform/paths.h"
#include "settings_fixture.h"

using namespace talmirone;
using namespace talmirone::settings;
using namespace std::chrono_literals;
using talmirone::test::choose_model;
using talmirone::test::SettingsEnv;
using talmirone::test::settle_until;
using talmirone::ui::DialogAnswer;
using talmirone::ui::Dialogs;

namespace {

struct CallbackCall {
    bool model_changed;
    std::string old_model;
    std::string new_model;
    std::size_t boxes_before;  // message boxes shown when the callback ran
};

QString fill_of(QPushButton* b) { return b->property("fill_colour").toString(); }
QString text_colour_of(QPushButton* b) { return b->property("text_colour").toString(); }

// An image of the given size in `dir`/logo_large.png.
void write_logo(const std::filesystem::path& dir, int width, int height) {
    std::filesystem::create_directories(dir);
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(QColor("#3b82f6"));
    QVERIFY(image.save(QString::fromStdString((dir / "logo_large.png").string()), "PNG"));
}

std::vector<QLabel*> game_messages(InfoTab* tab) {
    std::vector<QLabel*> out;
    for (QLabel* l :
         tab->content->findChildren<QLabel*>(QStringLiteral("game_message"), Qt::FindDirectChildrenOnly))
        out.push_back(l);
    return out;
}

// A hub cache holding `model` as the hub's own client leaves it.
void cache_model(const std::filesystem::path& root, const std::string& repo_folder) {
    const auto entry = root / repo_folder;
    test::write_file_bytes(entry / "refs" / "main", "abc");
    test::write_file_bytes(entry / "snapshots" / "abc" / "model.safetensors", "x");
    test::write_file_bytes(entry / "snapshots" / "abc" / "config.json", "{}");
}

}  // namespace

class SettingsDialogTest : public QObject {
    Q_OBJECT
    std::unique_ptr<SettingsEnv> env;
    std::unique_ptr<QWidget> parent;
    std::vector<CallbackCall> calls;
    std::filesystem::path no_logo;

    QPointer<SettingsDialog> open_dialog(std::optional<std::filesystem::path> resources = std::nullopt) {
        auto* d = new SettingsDialog(
            parent.get(), *env->config,
            [this](bool changed, const std::string& old_model, const std::string& new_model) {
                calls.push_back({changed, old_model, new_model, Dialogs::shown().size()});
            },
            resources ? *resources : no_logo);
        return d;
    }

    void save_and_close(QPointer<SettingsDialog>& d) {
        QTest::mouseClick(d->save_button, Qt::LeftButton);
        QVERIFY(settle_until([&] { return d.isNull(); }, 2s));
    }

private slots:
    void initTestCase() { ui::apply_dark_look(); }
    void init() {
        env = std::make_unique<SettingsEnv>(QTest::currentTestFunction());
        no_logo = env->dir / "no_resources";
        parent = std::make_unique<QWidget>();
        calls.clear();
        Dialogs::script();
    }
    void cleanup() {
        parent.reset();  // takes any open dialog with it
        Dialogs::stop_scripting();
        env.reset();
    }

    void window_tabs_and_buttons() {
        QPointer<SettingsDialog> d = open_dialog();
        QVERIFY(d->isVisible());
        QCOMPARE(d->windowTitle(), QString("Einstellungen"));
        QCOMPARE(d->size(), QSize(600, 700));
        QCOMPARE(d->minimumSize(), d->maximumSize());
        QCOMPARE(d->windowModality(), Qt::WindowModal);
        QCOMPARE(d->tabs->count(), 3);
        QCOMPARE(d->tabs->tabText(0), QString("Darstellung"));
        QCOMPARE(d->tabs->tabText(1), QString("Audio"));
        QCOMPARE(d->tabs->tabText(2), QString("Info"));
        QCOMPARE(d->save_button->text(), QString("Speichern"));
        QCOMPARE(d->cancel_button->text(), QString("Abbrechen"));
        QVERIFY(d->cancel_button->geometry().right() < d->save_button->geometry().left());
    }

    void save_without_changes_writes_every_value_and_calls_back() {
        Config& c = *env->config;
        c.gui.user_name = std::string("Anna");
        c.gui.caller_color = std::string("#112233");
        c.gui.font_size = 21;
        c.audio.language = std::string("en");
        c.audio.whisper_model = std::string("base");
        c.audio.pause_timeout = 1.3;  // between two slider steps: kept as it stands
        c.audio.enable_adaptive_pause = false;
        c.audio.enable_echo_filter = false;
        c.audio.echo_user_delay = 0.5;
        c.audio.caller_device = 1;
        c.audio.user_device = 2;
        c.audio.output_device = 3;
        c.audio.speaker_volume = 0.55;
        c.save();
        const std::string before = env->file_text();
        QPointer<SettingsDialog> d = open_dialog();
        std::filesystem::remove(c.config_file);  // the save must write it again
        save_and_close(d);
        QCOMPARE(env->file_text(), before);
        QCOMPARE(calls.size(), std::size_t(1));
        QVERIFY(!calls[0].model_changed);
        QCOMPARE(calls[0].old_model, std::string("base"));
        QCOMPARE(calls[0].new_model, std::string("base"));
        QCOMPARE(calls[0].boxes_before, std::size_t(0));  // the callback runs before the confirmation
        QCOMPARE(Dialogs::shown().size(), std::size_t(1));
        QCOMPARE(Dialogs::shown()[0].kind, ui::DialogKind::Information);
        QCOMPARE(Dialogs::shown()[0].title, QString("Erfolg"));
        QCOMPARE(Dialogs::shown()[0].text, QString("Einstellungen gespeichert! ✓"));
    }

    void stored_values_shown_and_saved_by_the_tables() {
        Config& c = *env->config;
        // Unknown language; a known model the menu does not offer (it keeps an entry of its own); no
        // caller device (the cable is found); a user device no list holds; no output device.
        c.audio.language = std::string("ja");
        c.audio.whisper_model = std::string("tiny.en");
        c.audio.caller_device = std::nullopt;
        c.audio.user_device = 42;
        c.audio.output_device = std::nullopt;
        QPointer<SettingsDialog> d = open_dialog();
        AudioTab* a = d->audio_tab;
        QCOMPARE(a->language_menu->currentText(), QString("Deutsch"));
        QVERIFY(a->model_menu->currentText().startsWith("Modell 'tiny.en' (~75 MB)"));
        QCOMPARE(test::checked_devices(a->caller_radios), std::vector<int>{1});
        QVERIFY(test::checked_devices(a->user_radios).empty());
        QCOMPARE(test::checked_devices(a->output_radios), std::vector<int>{kNoDevice});
        save_and_close(d);
        auto saved = env->reread();
        QCOMPARE(saved->audio.language.get(), std::optional<std::string>("de"));
        QCOMPARE(saved->audio.whisper_model.get(), std::string("tiny.en"));
        QCOMPARE(saved->audio.caller_device.get(), std::optional<int>(1));
        QCOMPARE(saved->audio.user_device.get(), std::optional<int>(42));
        QCOMPARE(saved->audio.output_device.get(), std::optional<int>());
        QCOMPARE(calls.size(), std::size_t(1));
        QVERIFY(!calls[0].model_changed);

        // An absent language shows "Automatisch erkennen" and stays absent.
        QCOMPARE(saved->audio.language.get(), std::optional<std::string>("de"));
        c.audio.language = std::nullopt;
        d = open_dialog();
        QCOMPARE(d->audio_tab->language_menu->currentText(), QString("Automatisch erkennen"));
        save_and_close(d);
        QCOMPARE(env->reread()->audio.language.get(), std::optional<std::string>());
    }

    void choices_in_the_controls_and_the_next_start() {
        QPointer<SettingsDialog> d = open_dialog();
        AudioTab* a = d->audio_tab;
        a->language_menu->setCurrentText("Automatisch erkennen");
        choose_model(a, "large-v2");
        test::radio_for(a->caller_radios, 0)->setChecked(true);
        test::radio_for(a->user_radios, 0)->setChecked(true);
        test::radio_for(a->output_radios, 0)->setChecked(true);
        a->pause_slider->setValue(1);
        a->volume_slider->setValue(7);
        a->adaptive_pause_box->setChecked(false);
        a->echo_filter_box->setChecked(false);
        // The user's drafts: off by default, usable only while the Live-Vorschau is on.
        DisplayTab* t = d->display_tab;
        QVERIFY(t->live_preview_box->isChecked() && !t->live_preview_user_box->isChecked());
        QVERIFY(t->live_preview_user_box->isEnabled());
        t->live_preview_user_box->setChecked(true);
        t->live_preview_box->setChecked(false);
        QVERIFY(!t->live_preview_user_box->isEnabled());
        QCOMPARE(a->pause_label->text(), QString("0.75"));
        QCOMPARE(a->volume_label->text(), QString("35%"));
        save_and_close(d);
        const nlohmann::ordered_json file = nlohmann::ordered_json::parse(env->file_text());
        QVERIFY(file["audio"]["language"].is_null());
        QCOMPARE(file["audio"]["whisper_model"].get<std::string>(), std::string("large-v2"));
        QCOMPARE(file["audio"]["caller_device"].get<int>(), 0);
        QCOMPARE(file["audio"]["user_device"].get<int>(), 0);
        QCOMPARE(file["audio"]["output_device"].get<int>(), 0);
        QCOMPARE(file["audio"]["pause_timeout"].get<double>(), 0.75);
        QCOMPARE(file["audio"]["echo_user_delay"].get<double>(), 0.8);  // no control: kept as it was
        QCOMPARE(file["audio"]["speaker_volume"].get<double>(), 0.35);
        QCOMPARE(file["audio"]["enable_adaptive_pause"].get<bool>(), false);
        QCOMPARE(file["audio"]["enable_echo_filter"].get<bool>(), false);
        QCOMPARE(file["gui"]["live_preview"].get<bool>(), false);
        QCOMPARE(file["gui"]["live_preview_user"].get<bool>(), true);

        // The next start turns a stored 0 of microphone and speaker into the system default; the
        // caller keeps its 0.
        env->config = std::make_unique<Config>(env->config->base_path, test::fixed_discovery());
        d = open_dialog();
        QCOMPARE(test::checked_devices(d->audio_tab->caller_radios), std::vector<int>{0});
        QCOMPARE(test::checked_devices(d->audio_tab->user_radios), std::vector<int>{kNoDevice});
        QCOMPARE(test::checked_devices(d->audio_tab->output_radios), std::vector<int>{kNoDevice});
        QVERIFY(!d->display_tab->live_preview_box->isChecked());
        QVERIFY(d->display_tab->live_preview_user_box->isChecked());
        QVERIFY(!d->display_tab->live_preview_user_box->isEnabled());
        // The Systemstandard entries store absent.
        save_and_close(d);
        QVERIFY(nlohmann::ordered_json::parse(env->file_text())["audio"]["user_device"].is_null());
    }

    void cancel_and_close_button_write_nothing() {
        env->config->save();
        const std::string before = env->file_text();
        for (bool title_bar : {false, true}) {
            QPointer<SettingsDialog> d = open_dialog();
            Dialogs::script({DialogAnswer::Colour("#ff0000")});
            QTest::mouseClick(d->display_tab->bg_button, Qt::LeftButton);
            QCOMPARE(d->values.bg_color, std::string("#ff0000"));
            choose_model(d->audio_tab, "large-v2");
            if (title_bar)
                d->close();
            else
                QTest::mouseClick(d->cancel_button, Qt::LeftButton);
            QVERIFY(settle_until([&] { return d.isNull(); }, 2s));
        }
        QCOMPARE(env->file_text(), before);
        QCOMPARE(env->config->gui.bg_color.get(), std::string("#1a1a1a"));
        QVERIFY(calls.empty());
    }

    void hostile_stored_values_open_show_the_nearest_and_survive_a_save() {
        // Stored values the controls cannot show: kept when the program works with them, the
        // nearest control value when it cannot (a pause the service refuses, a font size of 0).
        struct Case {
            int font, saved_font, slider_font;
            double pause, saved_pause;
            int slider_pause;
            double delay, saved_delay;
            double volume, saved_volume;
        };
        const Case cases[] = {
            {500, 500, 30, 99.0, 99.0, 10, 50.0, 50.0, 7.0, 1.0},
            {-3, 12, 12, 0.01, 0.01, 0, -1.0, -1.0, -0.5, 0.0},
            {0, 12, 12, 0.0, 0.5, 0, 0.05, 0.05, 0.3, 0.3},
        };
        const std::string long_name = std::string(10000, 'x') + "\t\x01\n";
        for (const Case& k : cases) {
            Config& c = *env->config;
            c.gui.font_size = k.font;
            c.audio.pause_timeout = k.pause;
            c.audio.echo_user_delay = k.delay;
            c.audio.speaker_volume = k.volume;
            c.gui.caller_color = std::string("keine Farbe");
            c.gui.user_name = long_name;
            c.audio.caller_device = 9999;
            c.audio.language = std::string("xx");
            c.save();
            QPointer<SettingsDialog> d = open_dialog();
            QCOMPARE(d->display_tab->font_slider->value(), k.slider_font);
            QCOMPARE(d->display_tab->font_value_label->text(), QString::number(k.saved_font));
            QCOMPARE(d->display_tab->caller_button->font().pointSize(), k.slider_font);
            QCOMPARE(d->audio_tab->pause_slider->value(), k.slider_pause);
            QVERIFY(test::checked_devices(d->audio_tab->caller_radios).empty());
            QVERIFY(d->display_tab->user_button->text().size() <= 40);
            // The caller colour cannot be shown: that button shows the default, the others their own.
            QCOMPARE(fill_of(d->display_tab->caller_button), QString("#3b82f6"));
            QCOMPARE(fill_of(d->display_tab->user_button), QString("#10b981"));
            QCOMPARE(d->width(), 600);
            save_and_close(d);
            auto saved = env->reread();
            QCOMPARE(saved->gui.font_size.get(), k.saved_font);
            QCOMPARE(saved->audio.pause_timeout.get(), k.saved_pause);
            QCOMPARE(saved->audio.echo_user_delay.get(), k.saved_delay);
            QCOMPARE(saved->audio.speaker_volume.get(), k.saved_volume);
            QCOMPARE(saved->gui.caller_color.get(), std::string("keine Farbe"));
            QCOMPARE(saved->gui.user_name.get(), long_name);
            QCOMPARE(saved->audio.caller_device.get(), std::optional<int>(9999));
            QCOMPARE(saved->audio.language.get(), std::optional<std::string>("de"));
        }
    }

    void display_tab_buttons_follow_name_font_and_colours() {
        QPointer<SettingsDialog> d = open_dialog();
        DisplayTab* t = d->display_tab;
        QCOMPARE(t->name_field->placeholderText(), QString("z.B. Ich"));
        QCOMPARE(t->name_field->text(), QString("Ich"));
        // Default colours: the higher contrast of black and white (white on the caller blue is 3.7:1).
        QCOMPARE(fill_of(t->caller_button), QString("#3b82f6"));
        QCOMPARE(text_colour_of(t->caller_button), QString("#000000"));
        QCOMPARE(text_colour_of(t->user_button), QString("#000000"));
        QCOMPARE(text_colour_of(t->bg_button), QString("#ffffff"));
        QCOMPARE(t->caller_button->font(), chat_preview_font(16));
        QCOMPARE(t->caller_button->height(), 60);

        t->name_field->clear();
        QTest::keyClick(t->name_field, Qt::Key_Backspace);  // an edit by the user
        t->name_field->selectAll();
        QTest::keyClick(t->name_field, Qt::Key_Delete);
        QCOMPARE(t->user_button->text(), QString("Ich"));
        QTest::keyClicks(t->name_field, "Bo");
        QCOMPARE(t->user_button->text(), QString("Bo"));
        QTest::keyClick(t->name_field, Qt::Key_Backspace);
        QTest::keyClick(t->name_field, Qt::Key_Backspace);
        QCOMPARE(t->user_button->text(), QString("Ich"));

        t->font_slider->setValue(30);
        QCOMPARE(t->font_value_label->text(), QString("30"));
        // The chat size where the caption fits, smaller where it would not.
        for (QPushButton* b : {t->caller_button, t->user_button, t->bg_button}) {
            QVERIFY(b->font().pointSize() <= 30);
            QCOMPARE(b->font().bold(), chat_preview_font(30).bold());
        }
        QCOMPARE(t->font_slider->minimum(), 12);
        QCOMPARE(t->font_slider->maximum(), 30);

        // The chooser: titled "Farbe wählen" with the current colour; cancelled, nothing changes.
        Dialogs::script({DialogAnswer::Cancel(), DialogAnswer::Colour("#808080")});
        QTest::mouseClick(t->user_button, Qt::LeftButton);
        QCOMPARE(Dialogs::shown().back().kind, ui::DialogKind::Colour);
        QCOMPARE(Dialogs::shown().back().title, QString("Farbe wählen"));
        QCOMPARE(Dialogs::shown().back().text, QString("#10b981"));
        QCOMPARE(d->values.user_color, std::string("#10b981"));
        QTest::mouseClick(t->user_button, Qt::LeftButton);
        QCOMPARE(fill_of(t->user_button), QString("#808080"));
        QCOMPARE(text_colour_of(t->user_button), QString("#000000"));  // white 3.9:1, black 5.3:1
        save_and_close(d);
        auto saved = env->reread();
        QCOMPARE(saved->gui.user_name.get(), std::string());
        QCOMPARE(saved->gui.user_color.get(), std::string("#808080"));
        QCOMPARE(saved->gui.font_size.get(), 30);
    }

    void model_menu_marks_what_is_on_disk_and_what_this_computer_keeps_up_with() {
        test::ScopedEnv vars;
        vars.set("HF_HUB_CACHE", (env->dir / "hub").string());
        cache_model(env->dir / "hub", "models--openai--whisper-small");
        hub::SpeedRecord record;
        record.recommended = "base";
        record.threads = 2;
        hub::write_speed_record(hub::speed_record_file(env->config->base_path), record);
        QPointer<SettingsDialog> d = open_dialog();
        QComboBox* menu = d->audio_tab->model_menu;
        const auto label = [menu](const char* model) {
            return menu->itemText(menu->findData(QString(model)));
        };
        QCOMPARE(label("small"), QString("Gute Erkennung (~484 MB) – ✓ heruntergeladen"));
        QCOMPARE(label("base"),
                 QString("Verbesserte Erkennung, schnell (~145 MB) – empfohlen für diesen Computer"));
        QCOMPARE(label("medium"), QString("Sehr gute Erkennung (~1,5 GB)"));
        for (int i = 0; i < menu->count(); ++i)
            QVERIFY2(!menu->itemText(i).contains("- empfohlen"), qPrintable(menu->itemText(i)));
    }

    void a_refused_model_name_shows_as_stored_and_a_choice_comes_before_saving() {
        install_value_rules({.whisper_model = [](const std::string& m) {
            return hub::model_reference_kind(m) != hub::ModelReference::invalid;
        }});
        env->config->audio.whisper_model = std::string("huge");
        env->config->save();
        env->config = env->reread();
        install_value_rules({});
        QCOMPARE(env->config->audio.whisper_model.get(), std::string("medium"));
        QPointer<SettingsDialog> d = open_dialog();
        QComboBox* menu = d->audio_tab->model_menu;
        QCOMPARE(menu->currentText(), QString("⚠️ Ungültig: \"huge\" – bitte ein Modell wählen"));
        // Saving asks for a model and writes nothing.
        const std::string before = env->file_text();
        d->tabs->setCurrentIndex(0);
        QTest::mouseClick(d->save_button, Qt::LeftButton);
        QVERIFY(!d.isNull());
        QCOMPARE(Dialogs::shown().back().title, QString("Sprachmodell"));
        QCOMPARE(d->tabs->currentWidget(), static_cast<QWidget*>(d->audio_tab));
        QCOMPARE(env->file_text(), before);
        QVERIFY(calls.empty());
        choose_model(d->audio_tab, "small");
        save_and_close(d);
        QCOMPARE(env->reread()->audio.whisper_model.get(), std::string("small"));
        // Saved once, the file holds a model again and nothing is shown as refused.
        d = open_dialog();
        QVERIFY(d->audio_tab->model_menu->currentText().startsWith("Gute Erkennung"));
    }

    void no_text_below_11_px_and_colour_captions_fit_at_every_font_size() {
        env->config->gui.user_name = std::string("Maximiliane Mustermann");
        QPointer<SettingsDialog> d = open_dialog();
        QVERIFY(settle_until([&] { return d->isVisible(); }, 2s));
        for (QWidget* w : d->findChildren<QWidget*>()) {
            const int px = QFontInfo(w->font()).pixelSize();
            QVERIFY2(px >= 11, qPrintable(w->metaObject()->className() + QString(" ") + w->objectName() +
                                          QString(": %1 px").arg(px)));
        }
        DisplayTab* t = d->display_tab;
        d->tabs->setCurrentWidget(t);
        for (int size : {12, 20, 30}) {
            t->font_slider->setValue(size);
            QCoreApplication::processEvents();
            for (QPushButton* b : {t->caller_button, t->user_button, t->bg_button}) {
                const int needed = QFontMetrics(b->font()).horizontalAdvance(b->text());
                QVERIFY2(needed <= b->contentsRect().width(),
                         qPrintable(QString("%1 at %2 pt: %3 px of text in %4 px")
                                        .arg(b->text())
                                        .arg(size)
                                        .arg(needed)
                                        .arg(b->contentsRect().width())));
            }
        }
        // Where they fit, the captions show the slider's size; the long name is cut, whole in its tooltip.
        t->font_slider->setValue(14);
        for (QPushButton* b : {t->caller_button, t->bg_button}) QCOMPARE(b->font().pointSize(), 14);
        t->name_field->setCursorPosition(t->name_field->text().size());
        QTest::keyClicks(t->name_field, " und Familie Schneider");
        QVERIFY(t->user_button->text().endsWith(QStringLiteral("…")));
        QCOMPARE(t->user_button->toolTip(), QString("Maximiliane Mustermann und Familie Schneider"));
    }

    void own_model_from_the_menu() {
        // A repository typed in, then a folder chosen; a folder without a model is refused with a
        // reason and the previous choice stays; the saved choice shows as such next time.
        test::write_file_bytes(env->dir / "own" / "model.safetensors", "x");
        test::write_file_bytes(env->dir / "own" / "config.json", "{}");
        std::filesystem::create_directories(env->dir / "empty");
        const QString own_folder = QString::fromStdString((env->dir / "own").string());
        QPointer<SettingsDialog> d = open_dialog();
        AudioTab* a = d->audio_tab;
        Dialogs::script({DialogAnswer::File("someone/whisper-large-v3-german")});
        a->model_menu->setCurrentText("Eigenes Modell …");
        QCOMPARE(a->model_menu->currentText(), QString("Eigenes Modell: someone/whisper-large-v3-german"));
        Dialogs::script({DialogAnswer::File(""),
                         DialogAnswer::File(QString::fromStdString((env->dir / "empty").string()))});
        a->model_menu->setCurrentText("Eigenes Modell …");
        QCOMPARE(Dialogs::shown().back().kind, ui::DialogKind::Warning);
        QVERIFY(Dialogs::shown().back().text.contains("enthält kein Sprachmodell"));
        QCOMPARE(a->model_menu->currentText(), QString("Eigenes Modell: someone/whisper-large-v3-german"));
        Dialogs::script({DialogAnswer::File(""), DialogAnswer::File(own_folder)});
        a->model_menu->setCurrentText("Eigenes Modell …");
        QCOMPARE(a->model_menu->currentText(), "Eigenes Modell: " + own_folder);
        QCOMPARE(a->model_menu->count(), 7);  // one own entry, replaced
        Dialogs::script({DialogAnswer::Cancel()});
        a->model_menu->setCurrentText("Eigenes Modell …");
        QCOMPARE(a->model_menu->currentText(), "Eigenes Modell: " + own_folder);
        save_and_close(d);
        QCOMPARE(env->reread()->audio.whisper_model.get(), own_folder.toStdString());
        d = open_dialog();
        QCOMPARE(d->audio_tab->model_menu->currentText(), "Eigenes Modell: " + own_folder);
        save_and_close(d);
    }

    void audio_tab_lists_mark_the_cable() {
        QPointer<SettingsDialog> d = open_dialog();
        AudioTab* a = d->audio_tab;
        QCOMPARE(a->language_menu->count(), 14);
        QCOMPARE(a->model_menu->count(), 6);  // the five sizes and "Eigenes Modell …"
        QCOMPARE(a->caller_radios.size(), std::size_t(3));
        QRadioButton* cable = test::radio_for(a->caller_radios, 1);
        QCOMPARE(cable->text(), QString("[1] CABLE Output (VB-Audio Virtual Cable) ✓ ERFORDERLICH"));
        QCOMPARE(cable->font(), arial(12, true));
        QVERIFY(cable->styleSheet().contains("#10b981"));
        QRadioButton* mic = test::radio_for(a->caller_radios, 0);
        QCOMPARE(mic->text(), QString("[0] Mikrofon (Realtek Audio)"));
        QCOMPARE(mic->font(), arial(11));
        QCOMPARE(a->user_radios.front()->text(), QString("🎤 Systemstandard (empfohlen)"));
        QCOMPARE(a->user_radios.size(), std::size_t(4));
        QCOMPARE(a->output_radios.front()->text(), QString("🔊 Systemstandard (empfohlen)"));
        QCOMPARE(test::radio_for(a->output_radios, 3)->text(), QString("[3] Kopfhörer"));
        QCOMPARE(a->caller_test_button->size(), QSize(200, 28));
        QVERIFY(!a->device_warning);
        // Slider ends and steps.
        for (auto [slider, steps] : {std::pair{a->pause_slider, 10}, {a->volume_slider, 20}}) {
            QCOMPARE(slider->minimum(), 0);
            QCOMPARE(slider->maximum(), steps);
        }
        a->pause_slider->setValue(10);
        QCOMPARE(a->pause_label->text(), QString("3.0"));
        a->volume_slider->setValue(0);
        QCOMPARE(a->volume_label->text(), QString("0%"));
        a->volume_slider->setValue(20);
        QCOMPARE(a->volume_label->text(), QString("100%"));
    }

    void audio_tab_with_empty_or_unreadable_device_lists() {
        env = std::make_unique<SettingsEnv>("empty_lists", test::fixed_discovery({}, {}));
        env->config->audio.caller_device = std::nullopt;
        QPointer<SettingsDialog> d = open_dialog();
        QVERIFY(d->audio_tab->caller_radios.empty());
        QCOMPARE(d->audio_tab->user_radios.size(), std::size_t(1));
        QCOMPARE(d->audio_tab->output_radios.size(), std::size_t(1));
        d->reject();

        DeviceDiscovery broken;
        broken.inputs = []() -> std::vector<DeviceRecord> {
            throw std::runtime_error("PortAudio not initialised");
        };
        broken.outputs = [] { return test::fixed_outputs(); };
        env = std::make_unique<SettingsEnv>("broken_lists", broken);
        d = open_dialog();
        QVERIFY(d->audio_tab->device_warning);
        QVERIFY(d->audio_tab->device_warning->text().contains("PortAudio not initialised"));
        QVERIFY(d->audio_tab->caller_radios.empty());
        QCOMPARE(d->audio_tab->output_radios.size(), std::size_t(1));
    }

    void a_failing_save_shows_the_error_and_stays_open() {
        QPointer<SettingsDialog> d = new SettingsDialog(
            parent.get(), *env->config,
            [](bool, const std::string&, const std::string&) { throw std::runtime_error("Fenster weg"); },
            no_logo);
        d->display_tab->font_slider->setValue(25);
        QTest::mouseClick(d->save_button, Qt::LeftButton);
        QCOMPARE(Dialogs::shown().size(), std::size_t(1));
        QCOMPARE(Dialogs::shown()[0].title, QString("Fehler"));
        QCOMPARE(Dialogs::shown()[0].text, QString("Konnte Einstellungen nicht speichern:\nFenster weg"));
        QVERIFY(settle_until([] { return true; }));
        QVERIFY(!d.isNull() && d->isVisible());
        QCOMPARE(env->reread()->gui.font_size.get(), 25);  // the file was written before the callback
    }

    void info_tab_logo_sizes_and_text_header() {
        struct Case {
            int width, height;
            QSize shown;
        };
        for (const Case& k : {Case{600, 150, {300, 75}}, Case{200, 80, {200, 80}}, Case{301, 7, {300, 6}}}) {
            const auto dir = env->dir / ("logo_" + std::to_string(k.width));
            write_logo(dir, k.width, k.height);
            InfoTab tab(dir);
            QVERIFY(tab.logo_label && !tab.text_header);
            QCOMPARE(tab.logo_label->pixmap().size(), k.shown);
            QCOMPARE(tab.logo_label->cursor().shape(), Qt::PointingHandCursor);
        }
        // Without the file, and with a file that is no image, the text header stands in.
        const auto broken = env->dir / "broken";
        test::write_file_bytes(broken / "logo_large.png", "kein Bild");
        for (const auto& dir : {no_logo, broken}) {
            InfoTab tab(dir);
            QVERIFY(!tab.logo_label);
            QVERIFY(tab.text_header);
            QCOMPARE(tab.text_header->text(), QString("Talmirone"));
            QCOMPARE(tab.text_header->font().pixelSize(), 28);
            QVERIFY(tab.text_header->font().bold());
            tab.logo_clicked();  // no logo, no game: nothing may break
        }
    }

    void click_game_reacts_at_1_3_5_10_and_11() {
        const auto dir = env->dir / "logo";
        write_logo(dir, 600, 200);
        InfoTab tab(dir);
        tab.resize(580, 600);
        tab.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tab));
        auto click = [&] { QTest::mouseClick(tab.logo_label, Qt::LeftButton); };
        const int rest = tab.logo_label->y();

        click();  // 1: the logo bounces and comes back
        QCOMPARE(tab.logo_clicks, 1);
        int highest = rest;
        QVERIFY(settle_until(
            [&] {
                highest = std::min(highest, tab.logo_label->y());
                return highest < rest;
            },
            2s));
        QVERIFY(highest >= rest - 10);
        QVERIFY(settle_until(
            [&] { return tab.logo_label->y() == rest && tab.logo_label->y() <= highest + 10; }, 2s));
        QTest::qWait(400);
        QCOMPARE(tab.logo_label->y(), rest);

        click();  // 2: nothing
        QVERIFY(game_messages(&tab).empty());
        click();  // 3
        auto messages = game_messages(&tab);
        QCOMPARE(messages.size(), std::size_t(1));
        QCOMPARE(messages[0]->text(), QString("✨ Erwischt! ✨"));
        QCOMPARE(messages[0]->font().pixelSize(), 16);
        // Centred at half the width and 30 % of the height of the content.
        QVERIFY(std::abs(messages[0]->geometry().center().x() - tab.content->width() / 2) <= 1);
        QVERIFY(std::abs(messages[0]->geometry().center().y() - tab.content->height() * 3 / 10) <= 1);
        click();  // 4: nothing new
        QCOMPARE(game_messages(&tab).size(), std::size_t(1));
        click();  // 5, while the first message is still shown: they overlap
        messages = game_messages(&tab);
        QCOMPARE(messages.size(), std::size_t(2));
        QCOMPARE(messages[1]->text(), QString("🎉 🎊 🎆 Nochmal! 🎆 🎊 🎉"));
        QVERIFY(messages[1]->styleSheet().contains("#ffd700"));
        for (int i = 6; i <= 9; ++i) click();
        QCOMPARE(game_messages(&tab).size(), std::size_t(2));
        click();  // 10: one of the five texts, and the counter starts again
        QCOMPARE(tab.logo_clicks, 0);
        const QStringList developer{"👋 Du Spielkind!", "Entwickelt mit ❤️ und viel Kaffee ☕",
                                    "🌈 Du hast ein Easter Egg gefunden!", "👋 Gruß von Ruvik!",
                                    "✨ Danke, dass du Talmirone nutzt! ✨"};
        messages = game_messages(&tab);
        QCOMPARE(messages.size(), std::size_t(3));
        QVERIFY(developer.contains(messages[2]->text()));
        QVERIFY(messages[2]->styleSheet().contains("#00d4ff"));
        click();  // 11 counts as 1
        QCOMPARE(tab.logo_clicks, 1);
        // Each message goes after its own time (2, 2.5, 3 s).
        QVERIFY(settle_until([&] { return game_messages(&tab).empty(); }, 10s));
    }

    void manual_button_opens_the_site_in_the_browser() {
        const auto opened = env->dir / "opened.txt";
        const auto opener = env->dir / "opener.sh";
        test::write_file_bytes(opener, "#!/bin/sh\nprintf '%s' \"$1\" > '" + opened.string() + "'\n");
        std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
        ::setenv("TALMIRONE_URL_OPENER", opener.c_str(), 1);
        ::setenv("TALMIRONE_SITE", "hilfe.example.org", 1);
        InfoTab tab(no_logo);
        QCOMPARE(tab.manual_button->text(), QString("📖  Online-Anleitung öffnen"));
        QCOMPARE(tab.manual_button->height(), 45);
        QTest::mouseClick(tab.manual_button, Qt::LeftButton);
        QVERIFY(settle_until([&] { return test::read_file_bytes(opened) != ""; }, 10s));
        QCOMPARE(test::read_file_bytes(opened),
                 std::string("https://hilfe.example.org/transkript/manual.html"));
        // A site that would make no web address is refused before anything starts.
        std::filesystem::remove(opened);
        ::setenv("TALMIRONE_SITE", "x\" /c calc", 1);
        QTest::mouseClick(tab.manual_button, Qt::LeftButton);
        QTest::qWait(300);
        QVERIFY(!std::filesystem::exists(opened));
        ::unsetenv("TALMIRONE_SITE");
        ::unsetenv("TALMIRONE_URL_OPENER");
        QCOMPARE(manual_url(), std::string("https://www.talmirone.de/transkript/manual.html"));
    }

    // Pictures of the three tabs with the shipped logo, for the README (kept in the scratch folder,
    // and copied to TALMIRONE_SCREENSHOT_DIR when that is set).
    void screenshots_of_the_three_tabs() {
        const std::filesystem::path resources =
            std::filesystem::path(test::env_or("TALMIRONE_SOURCE_DIR", ".")) / "resources" / "app";
        QVERIFY(std::filesystem::exists(resources / "logo_large.png"));
        env->config->audio.caller_device = std::nullopt;
        QPointer<SettingsDialog> d = open_dialog(resources);
        QVERIFY(d->info_tab->logo_label);
        const char* names[] = {"settings_display.png", "settings_audio.png", "settings_info.png"};
        const std::string out_dir = test::env_or("TALMIRONE_SCREENSHOT_DIR", "");
        for (int i = 0; i < 3; ++i) {
            d->tabs->setCurrentIndex(i);
            QTest::qWait(50);
            const QImage shot = d->grab().toImage();
            QCOMPARE(shot.size(), QSize(600, 700));
            QVERIFY(shot.save(QString::fromStdString((env->dir / names[i]).string()), "PNG"));
            if (!out_dir.empty()) QVERIFY(shot.save(QString::fromStdString(out_dir + "/" + names[i]), "PNG"));
        }
    }
};

QTEST_MAIN(SettingsDialogTest)
#include "settings_dialog_test.moc"
