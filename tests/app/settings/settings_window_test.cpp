// Saving settings into a running main window (no transcription service): the Settings button and
// the tray entry open the dialog, a new background shows at once while shown bubbles keep their
// look, the next bubble takes the new font size and name, "Abbrechen" leaves window and file alone,
// and a changed model without a service is only stored.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QSlider>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QSystemTrayIcon>
#include <QTest>

#include "app/settings/audio_tab.h"
#include "app/settings/display_tab.h"
#include "app/settings/settings_dialog.h"
#include "app/ui/dialogs.h"
#include "app/window/chat_bubble.h"
#include "app/window/loading_dialog.h"
#include "app/window/transcription_window.h"
#include "app/window/tray_icon.h"
#include "support/window_access.h"
#include "window_fixture.h"

using namespace talmirone;
using namespace std::chrono_literals;
using talmirone::test::wait_until;
using talmirone::test::WindowEnv;
using talmirone::ui::DialogAnswer;
using talmirone::ui::Dialogs;

namespace {
settings::SettingsDialog* open_dialog_of(TranscriptionWindow& w) {
    return w.findChild<settings::SettingsDialog*>();
}
}  // namespace

class SettingsWindowTest : public QObject {
    Q_OBJECT
    std::unique_ptr<WindowEnv> env;
    std::unique_ptr<TranscriptionWindow> window;

    void make_window() {
        window = std::make_unique<TranscriptionWindow>(*env->config);
        window->resize(900, 700);
        window->show();
        QVERIFY(wait_until([&] { return window->model_preloaded.load(); }, 5s));
    }

    QPointer<settings::SettingsDialog> open_by_button() {
        QTest::mouseClick(in(*window).settings_button(), Qt::LeftButton);
        return open_dialog_of(*window);
    }

private slots:
    void init() {
        env = std::make_unique<WindowEnv>(QTest::currentTestFunction(), WindowEnv::Model::empty_entry);
        Dialogs::script();
        make_window();
    }
    void cleanup() {
        window.reset();
        Dialogs::stop_scripting();
        env.reset();
    }

    void saved_colours_and_font_show_at_once_and_in_the_next_bubble() {
        in(*window).add_message("caller", "Vorher");
        in(*window).add_message("user", "Auch vorher");
        const QString old_sheet = in(*window).chat_frame()->styleSheet();
        QPointer<settings::SettingsDialog> d = open_by_button();
        QVERIFY(d && d->isVisible());
        QVERIFY(d->parentWidget() == window.get());
        Dialogs::script({DialogAnswer::Colour("#224466"), DialogAnswer::Colour("#aa0000")});
        QTest::mouseClick(d->display_tab->bg_button, Qt::LeftButton);
        QTest::mouseClick(d->display_tab->caller_button, Qt::LeftButton);
        d->display_tab->font_slider->setValue(26);
        d->display_tab->name_field->selectAll();
        QTest::keyClicks(d->display_tab->name_field, "Maria");
        // Nothing reaches the window before "Speichern".
        QCOMPARE(in(*window).chat_frame()->styleSheet(), old_sheet);
        QTest::mouseClick(d->save_button, Qt::LeftButton);
        QVERIFY(wait_until([&] { return d.isNull(); }, 2s));
        QVERIFY(in(*window).chat_frame()->styleSheet().contains("#224466"));
        QCOMPARE(env->log_count("Wende Settings-Änderungen an..."), std::size_t(1));
        QCOMPARE(env->log_count("✓ Settings-Änderungen angewendet"), std::size_t(1));
        QCOMPARE(env->log_count("Modell geändert"), std::size_t(0));

        // Shown bubbles take the new look at once, and so do the next ones, without a restart.
        std::vector<ChatBubble*> bubbles = window->bubbles();
        QCOMPARE(bubbles.size(), std::size_t(2));
        QCOMPARE(bubbles[0]->text_label()->font().pointSize(), 26);
        QVERIFY(bubbles[0]->styleSheet().contains("#aa0000"));
        QCOMPARE(bubbles[1]->speaker_label()->text(), QString("Maria"));
        in(*window).add_message("caller", "Nachher");
        in(*window).add_message("user", "Auch nachher");
        bubbles = window->bubbles();
        QCOMPARE(bubbles[2]->text_label()->font().pointSize(), 26);
        QVERIFY(bubbles[2]->styleSheet().contains("#aa0000"));
        QCOMPARE(bubbles[3]->text_label()->font().pointSize(), 26);
        QCOMPARE(bubbles[3]->speaker_label()->text(), QString("Maria"));
        QCOMPARE(env->reread_config()->gui.font_size.get(), 26);
    }

    void cancel_leaves_window_and_file_untouched() {
        const std::string before = test::read_file_bytes(env->config->config_file);
        const QString sheet = in(*window).chat_frame()->styleSheet();
        QPointer<settings::SettingsDialog> d = open_by_button();
        Dialogs::script({DialogAnswer::Colour("#ffffff")});
        QTest::mouseClick(d->display_tab->bg_button, Qt::LeftButton);
        d->display_tab->font_slider->setValue(30);
        QTest::mouseClick(d->cancel_button, Qt::LeftButton);
        QVERIFY(wait_until([&] { return d.isNull(); }, 2s));
        QCOMPARE(in(*window).chat_frame()->styleSheet(), sheet);
        QCOMPARE(test::read_file_bytes(env->config->config_file), before);
        QCOMPARE(env->log_count("Wende Settings-Änderungen an..."), std::size_t(0));
        in(*window).add_message("caller", "Gleich");
        QCOMPARE(window->bubbles().back()->text_label()->font().pointSize(), 16);
    }

    void tray_entry_opens_a_dialog_each_time() {
        setup_tray_icon(*window);
        QAction* entry = nullptr;
        for (QAction* a : in(*window).tray_icon()->contextMenu()->actions())
            if (a->text() == "Settings") entry = a;
        QVERIFY(entry);
        entry->trigger();
        QVERIFY(wait_until([&] { return open_dialog_of(*window) != nullptr; }, 2s));
        entry->trigger();  // a second one while the first is open: the last save wins
        QVERIFY(
            wait_until([&] { return window->findChildren<settings::SettingsDialog*>().size() == 2; }, 2s));
        auto dialogs = window->findChildren<settings::SettingsDialog*>();
        dialogs[0]->display_tab->font_slider->setValue(20);
        dialogs[1]->display_tab->font_slider->setValue(22);
        dialogs[0]->save_settings();
        dialogs[1]->save_settings();
        QVERIFY(wait_until([&] { return window->findChildren<settings::SettingsDialog*>().empty(); }, 2s));
        QCOMPARE(env->reread_config()->gui.font_size.get(), 22);
    }

    void changed_model_without_a_service_is_only_stored() {
        QVERIFY(!window->audio_service());
        QPointer<settings::SettingsDialog> d = open_by_button();
        d->audio_tab->model_menu->setCurrentIndex(d->audio_tab->model_menu->findData(QString("small")));
        Dialogs::clear_shown();
        QTest::mouseClick(d->save_button, Qt::LeftButton);
        QVERIFY(wait_until([&] { return d.isNull(); }, 2s));
        QCOMPARE(Dialogs::shown().size(), std::size_t(1));
        QCOMPARE(Dialogs::shown()[0].title, QString("Erfolg"));
        QVERIFY(!qobject_cast<LoadingDialog*>(QApplication::activeModalWidget()));
        QCOMPARE(env->reread_config()->audio.whisper_model.get(), std::string("small"));
        QCOMPARE(env->log_count("Modell geändert"), std::size_t(0));
    }

    void saved_speaker_state_reaches_the_button() {
        // The speaker switch is not edited by the dialog, but applying refreshes the button from
        // the configuration.
        env->config->audio.enable_speaker_output = true;
        QVERIFY(!window->speaker_enabled);
        in(*window).apply_settings_changes();
        QVERIFY(window->speaker_enabled);
        QCOMPARE(in(*window).speaker_button()->text(), QString("🔊"));
    }
};

QTEST_MAIN(SettingsWindowTest)
#include "settings_window_test.moc"
