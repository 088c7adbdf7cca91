// The wizard under the offscreen platform in a Windows-shaped scratch tree with virtual audio
// devices: every page in turn (with a screenshot of each), the prerequisites' notice and skip, the
// failure path and "← Zurück", the finish page's texts and warning boxes. Every page shot is also
// checked for readable texts (contrast and size).
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "app/ui/dialogs.h"
#include "audio/devices/portaudio_streams.h"
#include "install_tree.h"
#include "installer/wizard/audio_detection_page.h"
#include "installer/wizard/finish_page.h"
#include "installer/wizard/install_page.h"
#include "installer/wizard/installer_start.h"
#include "installer/wizard/installer_wizard.h"
#include "installer/wizard/options_page.h"
#include "installer/wizard/prerequisites_page.h"
#include "installer/wizard/welcome_page.h"
#include "platform/paths.h"
#include "platform/running_programs.h"
#include "support/pid_namespace.h"
#include "support/readable_text.h"
#include "support/virtual_audio.h"

namespace fs = std::filesystem;
namespace inst = talmirone::installer;
namespace ui = talmirone::ui;
using talmirone::test::InstallTree;

namespace {

QPushButton* button(QWidget* root, const QString& text) {
    for (QPushButton* b : root->findChildren<QPushButton*>())
        if (b->text() == text && b->isVisibleTo(root)) return b;
    return nullptr;
}

bool shows_text(QWidget* root, const QString& text) {
    for (QLabel* l : root->findChildren<QLabel*>())
        if (l->text() == text && l->isVisibleTo(root)) return true;
    return false;
}

// The visible labels' texts, for failure messages.
QString label_texts(QWidget* root) {
    QStringList texts;
    for (QLabel* l : root->findChildren<QLabel*>())
        if (l->isVisibleTo(root)) texts << l->text();
    return texts.join(" | ");
}

template <typename Page>
Page* page(inst::InstallerWizard& w) {
    return w.content()->findChild<Page*>(QString(), Qt::FindDirectChildrenOnly);
}

QString log_text(QPlainTextEdit* area) { return area ? area->toPlainText() : QString(); }

}  // namespace

class WizardTest : public QObject {
    Q_OBJECT

    std::unique_ptr<InstallTree> tree;
    std::unique_ptr<talmirone::test::VirtualAudio> audio;
    QPointer<inst::InstallerWizard> wizard;
    fs::path shots;

    // A wizard on the scratch tree, its programs from the tree's source folder.
    void open_wizard(bool with_cable, bool with_softphone) {
        tree = std::make_unique<InstallTree>(QTest::currentTestFunction());
        tree->put_programs();
        if (with_softphone) tree->put_ini("[Settings]\r\nvolume=5\r\n");
        audio.reset();
        if (with_cable)
            audio = std::make_unique<talmirone::test::VirtualAudio>(tree->root / "audio");
        else
            qputenv("ALSA_CONFIG_PATH", "/usr/share/alsa/alsa.conf");  // the system's devices only: no cable
        talmirone::audio::refresh_devices();
        wizard = new inst::InstallerWizard;
        wizard->source_path = tree->source;
        wizard->documents_dir = tree->options().documents_dir;
        wizard->app_resources_dir = tree->options().app_resources_dir;
        wizard->run();
        ui::Dialogs::script();
    }

    void shoot(const char* name) {
        QApplication::processEvents();
        const fs::path file = shots / (std::string(name) + ".png");
        QVERIFY(wizard->grab().save(QString::fromStdString(file.string())));
        const QStringList unreadable = talmirone::test::unreadable_texts(wizard);
        QVERIFY2(unreadable.isEmpty(), qPrintable(QString(name) + ": " + unreadable.join("; ")));
    }

    void go_to(int step) {
        wizard->current_step = step;
        wizard->show_step();
        QApplication::processEvents();
    }

private slots:
    void initTestCase() {
        shots = fs::path(talmirone::test::env_or("TALMIRONE_TEST_TMP", "/tmp")) / "screenshots";
        if (const char* dir = std::getenv("TALMIRONE_SCREENSHOT_DIR")) shots = dir;
        fs::create_directories(shots);
    }

    void cleanup() {
        ui::Dialogs::stop_scripting();
        if (wizard) delete wizard;
        QApplication::processEvents();
        audio.reset();
        tree.reset();
    }

    void every_page_in_turn() {
        // The run stops a running microsip.exe: only ever our own.
        if (!talmirone::test::in_own_pid_namespace()) QSKIP("needs a PID namespace of its own");
        open_wizard(true, true);
        QCOMPARE(wizard->size(), QSize(650, 650));
        QCOMPARE(wizard->windowTitle(), QString("Talmirone Installer"));
        QVERIFY(page<inst::WelcomePage>(*wizard));
        shoot("1_welcome");
        QTest::mouseClick(button(wizard, "Los geht's! →"), Qt::LeftButton);
        QTRY_VERIFY(page<inst::PrerequisitesPage>(*wizard));

        // Both present: the results show, and a second later the wizard moves on by itself.
        QTRY_VERIFY_WITH_TIMEOUT(shows_text(wizard, "✅ VB-Audio Virtual Cable ist installiert!"), 10000);
        QVERIFY(shows_text(wizard, "✅ MicroSIP ist installiert!\n   Gefunden: " +
                                       QString::fromStdString(talmirone::platform::path_to_utf8(tree->ini))));
        QVERIFY(button(wizard, "✅ Alles bereit!"));
        QVERIFY(!button(wizard, "🔗 VB-Cable herunterladen"));
        shoot("2_prerequisites");
        QVERIFY(!wizard->findChild<QFrame*>("notice"));
        QTRY_VERIFY_WITH_TIMEOUT(page<inst::OptionsPage>(*wizard), 5000);

        auto* path = wizard->findChild<QLineEdit*>();
        QVERIFY(path);
        QCOMPARE(path->text(), QString::fromStdString(talmirone::platform::path_to_utf8(tree->install_dir)));
        QVERIFY(wizard->findChild<QCheckBox*>() != nullptr);
        shoot("3_options");
        // The folder chooser: a chosen folder replaces the path, cancelling keeps it.
        ui::Dialogs::script({ui::DialogAnswer::File(QString::fromStdString(tree->install_dir.string()))});
        page<inst::OptionsPage>(*wizard)->browse_install_path();
        QCOMPARE(ui::Dialogs::shown().back().title, QString("Installationsordner wählen"));
        QCOMPARE(wizard->install_path,
                 QDir::toNativeSeparators(QString::fromStdString(tree->install_dir.string())));
        QTest::mouseClick(wizard->next_button(), Qt::LeftButton);

        // Detection on the virtual devices; both buttons come on at its end.
        QTRY_VERIFY(page<inst::AudioDetectionPage>(*wizard));
        QVERIFY(!wizard->next_button()->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(shows_text(wizard, "Erkennung abgeschlossen!"), 15000);
        QVERIFY(wizard->next_button()->isEnabled() && wizard->back_button()->isEnabled());
        const QString detection = log_text(page<inst::AudioDetectionPage>(*wizard)->log_area());
        QVERIFY2(detection.contains("] CABLE Output (VB-Audio Virtual Cable)"), qPrintable(detection));
        QVERIFY2(detection.contains("  ✅ Nutzer: [") && detection.contains("Mikrofon (Talmirone Test)"),
                 qPrintable(detection));
        QVERIFY(wizard->devices.caller_device_id.has_value());
        shoot("4_audio_detection");
        QTest::mouseClick(wizard->next_button(), Qt::LeftButton);

        QTRY_VERIFY(page<inst::InstallPage>(*wizard));
        QTRY_VERIFY_WITH_TIMEOUT(button(wizard, "Weiter →"), 30000);
        QVERIFY(shows_text(wizard, "Installation abgeschlossen!"));
        QVERIFY(log_text(page<inst::InstallPage>(*wizard)->log_area())
                    .contains("✅ Installation erfolgreich abgeschlossen!"));
        QVERIFY(fs::exists(tree->install_dir / "talmirone_install.manifest"));
        QTest::qWait(200);  // the log scrolls to its end once the button row has taken its room
        shoot("5_install");
        QTest::mouseClick(button(wizard, "Weiter →"), Qt::LeftButton);

        QTRY_VERIFY(page<inst::FinishPage>(*wizard));
        QVERIFY2(shows_text(wizard, "✅ Installation abgeschlossen!"), qPrintable(label_texts(wizard)));
        QVERIFY(!wizard->findChild<QFrame*>("cable_warning"));
        QVERIFY(!wizard->findChild<QFrame*>("softphone_warning"));
        shoot("6_finish");

        // Starting a program that is not there keeps the page open with an error box.
        fs::remove(tree->install_dir / talmirone::platform::executable_image_name("Talmirone"));
        page<inst::FinishPage>(*wizard)->launch_and_close();
        QCOMPARE(ui::Dialogs::shown().back().title, QString("Fehler"));
        QVERIFY(ui::Dialogs::shown().back().text.startsWith("Konnte Talmirone nicht starten:\n"));
        QVERIFY(wizard && wizard->isVisible());
    }

    void missing_prerequisites_notice_once_and_skip() {
        open_wizard(false, false);
        // Skip before the first check has finished: both items count as missing.
        go_to(1);
        ui::Dialogs::script({ui::DialogAnswer::No()});
        QTest::mouseClick(button(wizard, "⏭️ Trotzdem fortfahren"), Qt::LeftButton);
        QCOMPARE(ui::Dialogs::shown().size(), std::size_t(1));
        const ui::ShownDialog asked = ui::Dialogs::shown().front();
        QCOMPARE(asked.title, QString("Warnung: Voraussetzungen fehlen!"));
        QVERIFY(asked.warning_sign);
        QVERIFY2(asked.text.startsWith(
                     "Folgende Software fehlt:\n\n- VB-Audio Virtual Cable\n- MicroSIP\n\nWenn Sie "
                     "fortfahren:"),
                 qPrintable(asked.text));
        QVERIFY(page<inst::PrerequisitesPage>(*wizard));  // Cancel stays

        QTRY_VERIFY_WITH_TIMEOUT(wizard->findChild<QFrame*>("notice"), 10000);
        QVERIFY(button(wizard, "🔗 VB-Cable herunterladen")->isEnabled());
        QVERIFY(button(wizard, "🔗 MicroSIP herunterladen")->isEnabled());
        QVERIFY(!button(wizard, "Weiter →")->isEnabled());
        QVERIFY(shows_text(
            wizard, "⚠️ MicroSIP ist NICHT installiert!\n   Benötigt für automatische Integration."));
        shoot("2_prerequisites_missing");
        // The bottom row's buttons stand apart and inside the window.
        const QPushButton* row[] = {button(wizard, "🔄 Neu prüfen"),
                                    button(wizard, "⏭️ Trotzdem fortfahren"), button(wizard, "Weiter →"),
                                    button(wizard, "Abbrechen")};
        for (std::size_t i = 0; i < std::size(row); ++i) {
            const QRect r(row[i]->mapTo(wizard, QPoint(0, 0)), row[i]->size());
            QVERIFY(r.left() >= 10 && r.right() <= wizard->width() - 10);
            if (i == 0) continue;
            const QRect left(row[i - 1]->mapTo(wizard, QPoint(0, 0)), row[i - 1]->size());
            QVERIFY2(r.left() - left.right() > 8, qPrintable(row[i]->text()));
        }

        // Re-check and a later visit run the check again, but the notice never comes back.
        QTest::mouseClick(button(wizard, "🔄 Neu prüfen"), Qt::LeftButton);
        QVERIFY(shows_text(wizard, "🔄 Prüfe erneut..."));
        QTRY_VERIFY_WITH_TIMEOUT(!shows_text(wizard, "🔄 Prüfe erneut..."), 10000);
        QCOMPARE(wizard->findChildren<QFrame*>("notice").size(), qsizetype(1));
        go_to(0);
        go_to(1);
        QTRY_VERIFY_WITH_TIMEOUT(
            shows_text(wizard,
                       "⚠️ VB-Audio Virtual Cable ist NICHT installiert!\n   Benötigt "
                       "für Audio-Aufnahme vom Anrufer."),
            10000);
        QVERIFY(!wizard->findChild<QFrame*>("notice"));

        // OK on the question goes on, to options without the softphone.
        ui::Dialogs::script({ui::DialogAnswer::Yes()});
        QTest::mouseClick(button(wizard, "⏭️ Trotzdem fortfahren"), Qt::LeftButton);
        QTRY_VERIFY(page<inst::OptionsPage>(*wizard));
        QVERIFY(shows_text(wizard, "⚠️ MicroSIP nicht gefunden - Integration muss manuell erfolgen"));
        QVERIFY(!wizard->configure_microsip);
    }

    void failed_run_goes_back_and_runs_again() {
        open_wizard(true, false);
        // config.json cannot be written: the run stops, "← Zurück" detects anew.
        const fs::path config = tree->base("LOCALAPPDATA") / "Talmirone" / "config.json";
        fs::create_directories(config / "x");
        go_to(4);
        QTRY_VERIFY_WITH_TIMEOUT(button(wizard, "← Zurück"), 30000);
        QVERIFY(shows_text(wizard, "Installation fehlgeschlagen!"));
        QVERIFY(button(wizard, "Abbrechen"));
        QCOMPARE(ui::Dialogs::shown().back().title, QString("Fehler"));
        QVERIFY(ui::Dialogs::shown().back().text.startsWith("Installation fehlgeschlagen:\n\n"));
        QVERIFY(log_text(page<inst::InstallPage>(*wizard)->log_area()).contains("\n❌ FEHLER: "));
        shoot("5_install_failed");

        fs::remove_all(config);
        QTest::mouseClick(button(wizard, "← Zurück"), Qt::LeftButton);
        QTRY_VERIFY(page<inst::AudioDetectionPage>(*wizard));
        QCOMPARE(wizard->current_step, 3);
        QTRY_VERIFY_WITH_TIMEOUT(shows_text(wizard, "Erkennung abgeschlossen!"), 15000);
        QTest::mouseClick(wizard->next_button(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(button(wizard, "Weiter →"), 30000);
        QVERIFY(fs::exists(tree->install_dir / "talmirone_install.manifest"));

        // A folder refused by the run itself (it became unsafe after the options page): back to
        // the options, and nothing was made there.
        wizard->install_path =
            QString::fromStdString(talmirone::platform::path_to_utf8(tree->base("USERPROFILE")));
        go_to(4);
        QTRY_VERIFY_WITH_TIMEOUT(button(wizard, "← Zurück"), 30000);
        QVERIFY(!fs::exists(tree->base("USERPROFILE") / "talmirone_install.manifest"));
        QTest::mouseClick(button(wizard, "← Zurück"), Qt::LeftButton);
        QTRY_VERIFY(page<inst::OptionsPage>(*wizard));
    }

    void options_page_refuses_unsafe_folders_and_proposes_a_subfolder() {
        open_wizard(true, false);
        go_to(2);
        auto* path = wizard->findChild<QLineEdit*>();
        auto* state = wizard->findChild<QLabel*>("path_state");
        QVERIFY(path && state);
        QCOMPARE(state->text(), QString("✓ Talmirone wird in diesen Ordner installiert."));

        // The home folder: refused with the reason, and "Weiter" stays on the page.
        const QString home =
            QString::fromStdString(talmirone::platform::path_to_utf8(tree->base("USERPROFILE")));
        path->setText(home);
        QVERIFY2(state->text().startsWith("⚠️ \"" + home + "\" ist ein Ordner des Benutzers"),
                 qPrintable(state->text()));
        shoot("3_options_refused");
        QTest::mouseClick(wizard->next_button(), Qt::LeftButton);
        QCOMPARE(ui::Dialogs::shown().back().title, QString("Installationsordner nicht möglich"));
        QVERIFY(ui::Dialogs::shown().back().text.endsWith("\n\nBitte wählen Sie einen anderen Ordner."));
        QVERIFY(page<inst::OptionsPage>(*wizard));

        // Another program's folder: the question proposes our own subfolder; No stays, Yes goes on.
        const fs::path other = tree->base("ProgramFiles") / "Recorder";
        talmirone::test::write_file_bytes(other / "rec.exe", "another program");
        const QString proposed =
            QDir::toNativeSeparators(QString::fromStdString((other / "Talmirone").string()));
        path->setText(QString::fromStdString(other.string()));
        QVERIFY2(state->text().endsWith("\nVorschlag: " + proposed), qPrintable(state->text()));
        ui::Dialogs::script({ui::DialogAnswer::No()});
        QTest::mouseClick(wizard->next_button(), Qt::LeftButton);
        QCOMPARE(ui::Dialogs::shown().back().title, QString("Ordner nicht leer"));
        QVERIFY(ui::Dialogs::shown().back().text.endsWith(proposed));
        QVERIFY(page<inst::OptionsPage>(*wizard));
        // The folder chooser takes the subfolder of such a folder at once.
        ui::Dialogs::script({ui::DialogAnswer::File(QString::fromStdString(other.string()))});
        page<inst::OptionsPage>(*wizard)->browse_install_path();
        QCOMPARE(wizard->install_path, proposed);
        path->setText(QString::fromStdString(other.string()));
        ui::Dialogs::script({ui::DialogAnswer::Yes()});
        QTest::mouseClick(wizard->next_button(), Qt::LeftButton);
        QTRY_VERIFY(page<inst::AudioDetectionPage>(*wizard));
        QCOMPARE(wizard->install_path, proposed);
        QVERIFY(!fs::exists(other / "Talmirone"));  // nothing is made before the run
    }

    void existing_settings_are_kept_unless_reset() {
        open_wizard(true, false);
        const fs::path config = tree->base("LOCALAPPDATA") / "Talmirone" / "config.json";
        go_to(2);
        QVERIFY(!wizard->findChild<QCheckBox*>("reset_config"));  // nothing to keep yet
        talmirone::test::write_file_bytes(config, "{\"gui\": {\"font_size\": 26}}");
        go_to(2);
        auto* reset = wizard->findChild<QCheckBox*>("reset_config");
        QVERIFY(reset && !reset->isChecked());
        shoot("3_options_settings");
        go_to(4);
        QTRY_VERIFY_WITH_TIMEOUT(button(wizard, "Weiter →"), 30000);
        QVERIFY(talmirone::test::read_file_bytes(config).find("\"font_size\": 26") != std::string::npos);
        QVERIFY(log_text(page<inst::InstallPage>(*wizard)->log_area())
                    .contains("Bestehende config.json beibehalten"));

        go_to(2);
        wizard->findChild<QCheckBox*>("reset_config")->setChecked(true);
        QVERIFY(wizard->reset_config);
        go_to(4);
        QTRY_VERIFY_WITH_TIMEOUT(button(wizard, "Weiter →"), 30000);
        QVERIFY(talmirone::test::read_file_bytes(config).find("\"font_size\": 18") != std::string::npos);
    }

    void failed_steps_are_listed_on_the_finish_page() {
        open_wizard(true, false);
        fs::remove_all(tree->source);  // no programs to copy
        go_to(4);
        QTRY_VERIFY_WITH_TIMEOUT(button(wizard, "Weiter →"), 30000);
        QVERIFY(shows_text(wizard, "Installation mit Fehlern abgeschlossen!"));
        QTest::mouseClick(button(wizard, "Weiter →"), Qt::LeftButton);
        QTRY_VERIFY(page<inst::FinishPage>(*wizard));
        QVERIFY(!shows_text(wizard, "✅ Installation abgeschlossen!"));
        QVERIFY(shows_text(wizard, "⚠️ Installation mit Fehlern abgeschlossen"));
        auto* errors = wizard->findChild<QFrame*>("errors");
        QVERIFY(errors);
        const QString listed = label_texts(errors);
        QVERIFY2(listed.contains(
                     "❌ " + QString::fromStdString(talmirone::platform::executable_image_name("Talmirone")) +
                     " nicht gefunden"),
                 qPrintable(listed));
        shoot("6_finish_errors");
    }

    void finish_page_texts_and_warnings() {
        open_wizard(false, false);
        struct Case {
            bool startmenu, desktop, autostart;
            QString place, autostart_text;
        };
        const QString folder_text = "• Talmirone wurde in " + wizard->install_path + " installiert\n\n";
        const Case cases[] = {
            {true, true, true, "• Sie finden Talmirone im Startmenü oder auf dem Desktop\n\n",
             "• Talmirone startet automatisch beim Windows-Start\n\n"},
            {false, true, false, "• Sie finden Talmirone auf dem Desktop\n\n", ""},
            {true, false, true, "• Sie finden Talmirone im Startmenü\n\n",
             "• Talmirone startet automatisch beim Windows-Start\n\n"},
            {false, false, false, folder_text, ""},
        };
        for (const Case& c : cases) {
            wizard->create_startmenu = c.startmenu;
            wizard->create_desktop_shortcut = c.desktop;
            wizard->enable_autostart = c.autostart;
            QCOMPARE(
                inst::finish_notes_text(*wizard),
                "📌 Wichtige Hinweise:\n\n• Beim ersten Start wird das Whisper-KI-Modell heruntergeladen\n"
                "  („medium“, ca. 1,5 GB; je nach Verbindung einige Minuten)\n\n" +
                    c.place + c.autostart_text +
                    "• Talmirone läuft im Hintergrund (System Tray) und wartet\n  auf MicroSIP-Anrufe\n\n"
                    "• Audio-Geräte können in den Settings angepasst werden");
        }
        // A model already in the cache is not announced as a download.
        fs::create_directories(tree->root / "hub_cache" / "models--openai--whisper-medium");
        QVERIFY2(inst::finish_notes_text(*wizard).startsWith(
                     "📌 Wichtige Hinweise:\n\n• Das Whisper-KI-Modell „medium“ ist schon vorhanden\n\n"),
                 qPrintable(inst::finish_notes_text(*wizard)));

        // No cable, and a softphone that was stopped and not started again: both boxes.
        wizard->devices.caller_device_id.reset();
        wizard->configure_microsip = true;
        wizard->softphone = {true, false};
        go_to(5);
        QVERIFY(wizard->findChild<QFrame*>("cable_warning"));
        QVERIFY(wizard->findChild<QFrame*>("softphone_warning"));
        shoot("6_finish_warnings");
        // Restarted, or the option off: no softphone box.
        wizard->softphone = {true, true};
        go_to(5);
        QVERIFY(!wizard->findChild<QFrame*>("softphone_warning"));
        wizard->softphone = {true, false};
        wizard->configure_microsip = false;
        go_to(5);
        QVERIFY(!wizard->findChild<QFrame*>("softphone_warning"));
    }

    void administrator_question() {
        ui::Dialogs::script({ui::DialogAnswer::No()});
        QVERIFY(!inst::confirm_without_admin());
        QCOMPARE(ui::Dialogs::shown().front().title, QString("Administrator-Rechte"));
        QVERIFY(ui::Dialogs::shown().front().text.startsWith(
            "Für die Installation werden Administrator-Rechte empfohlen."));
        ui::Dialogs::script({ui::DialogAnswer::Yes()});
        QVERIFY(inst::confirm_without_admin());
    }
};

QTEST_MAIN(WizardTest)

#include "test_installer_wizard.moc"
