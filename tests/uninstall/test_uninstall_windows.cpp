// The uninstaller's windows under the offscreen platform: the options dialog with its sizes,
// defaults and buttons, cancelling and declining, the progress log, and a whole run through the
// goodbye countdown to the clean-up script that removes the install folder. Screenshots of the
// three windows go into the test's scratch folder.
#include <QCheckBox>
#include <QFontInfo>
#include <QImage>
#include <cmath>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <map>

#include "app/ui/dialogs.h"
#include "platform/paths.h"
#include "support/scratch_dir.h"
#include "support/readable_text.h"
#include "uninstall/goodbye_window.h"
#include "uninstall/progress_window.h"
#include "uninstall/removal/removal.h"
#include "uninstall/removal/uninstall_run.h"
#include "uninstall/removal/windows_tree.h"
#include "uninstall/uninstall_dialog.h"
#include "uninstall/uninstall_main.h"
#include "uninstall/window_text.h"

using namespace talmirone;
using namespace talmirone::uninstall;
using talmirone::ui::DialogAnswer;
using talmirone::ui::Dialogs;
namespace fs = std::filesystem;

namespace {

// Every file below the tree with its bytes: what "nothing changed" means.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        files[e.path().string()] = e.is_regular_file() ? test::read_file_bytes(e.path()) : "<dir>";
    }
    return files;
}

QStringList label_texts(QWidget* w) {
    QStringList texts;
    for (auto* label : w->findChildren<QLabel*>()) texts << label->text();
    return texts;
}

// The x of the leftmost text pixel of each rendered line of a label, top line first: the pixels that
// differ clearly from the label's background, in bands of rows separated by empty rows.
QList<int> line_starts(QLabel* label) {
    const QImage shot = label->grab().toImage();
    const QColor background = shot.pixelColor(0, 0);
    const auto is_text = [&](int x, int y) {
        const QColor c = shot.pixelColor(x, y);
        return std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                   std::abs(c.blue() - background.blue()) >
               120;
    };
    QList<int> starts;
    bool in_line = false;
    for (int y = 0; y < shot.height(); ++y) {
        int left = -1;
        for (int x = 0; x < shot.width() && left < 0; ++x)
            if (is_text(x, y)) left = x;
        if (left < 0) {
            in_line = false;
            continue;
        }
        if (!in_line) starts << left;
        in_line = true;
        starts.back() = std::min(starts.back(), left);
    }
    return starts;
}

void save_screenshot(QWidget* w, const char* name) {
    const fs::path dir = fs::path(test::env_or("TALMIRONE_TEST_TMP", ".")) / "screenshots";
    fs::create_directories(dir);
    QVERIFY(w->grab().save(QString::fromStdString((dir / name).string())));
}

bool wait_for(const std::function<bool()>& done, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms) QTest::qWait(50);
    return done();
}

}  // namespace

class UninstallWindowsTest : public QObject {
    Q_OBJECT

private slots:
    void init() { Dialogs::script(); }
    void cleanup() { Dialogs::stop_scripting(); }

    void missingFoldersShowZeroSizesAndTheDefaults() {
        test::WindowsTree tree;
        UninstallLocations where = tree.locations;
        where.user_data_path = tree.root() / "none" / "Talmirone";
        where.whisper_cache_path = tree.root() / "none" / "hub";
        UninstallDialog dialog(where);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Talmirone Deinstallation"));
        QCOMPARE(dialog.size(), QSize(620, 750));
        QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
        QCOMPARE(dialog.pos(), screen_centred(620, 750));
        QCOMPARE(dialog.remove_user_data->text(),
                 QStringLiteral("Benutzerdaten entfernen (0 Dateien, 0 MB)"));
        QCOMPARE(dialog.remove_conversations->text(),
                 QStringLiteral("Gespeicherte Gespräche entfernen (0 Dateien, 0 MB)"));
        QCOMPARE(dialog.remove_whisper_cache->text(),
                 QStringLiteral("Whisper-KI-Modelle entfernen (0 Modelle, 0 MB)"));
        const UninstallOptions o = dialog.options();
        QVERIFY(!o.remove_user_data && !o.remove_conversations && !o.remove_whisper_cache);
        QVERIFY(o.remove_autostart && o.remove_startmenu && o.remove_desktop_shortcut && o.remove_log);
        QCOMPARE(dialog.uninstall_button->text(), QStringLiteral("Deinstallieren"));
        QCOMPARE(dialog.cancel_button->text(), QStringLiteral("Abbrechen"));
        const QStringList labels = label_texts(&dialog);
        QVERIFY(labels.contains(QStringLiteral("✓ Programm-Dateien entfernen")));
        QVERIFY(labels.contains(QStringLiteral("✓ MicroSIP Trigger-Commands entfernen")));
        QVERIFY(labels.contains(QStringLiteral("Dieser Vorgang kann nicht rückgängig gemacht werden!")));
        QVERIFY(labels.contains(shown_path(where.install_path)));
    }

    void sizesIncludeTheConversationsInsideTheUserData() {
        test::WindowsTree tree;
        const auto& where = tree.locations;
        test::write_file_bytes(where.conversations_path() / "gross.json", std::string(1 << 20, 'c'));
        test::write_file_bytes(where.user_data_path / "temp_audio" / "x.wav", std::string(1 << 19, 'w'));
        UninstallDialog dialog(where, {true, false, true, false, true});
        // The tree's config, log and voice-activity cache, three conversation files and the two here.
        QCOMPARE(dialog.remove_user_data->text(),
                 QStringLiteral("Benutzerdaten entfernen (8 Dateien, 1,5 MB)"));
        // Every file the option removes counts, not only the saved conversations themselves.
        QCOMPARE(dialog.remove_conversations->text(),
                 QStringLiteral("Gespeicherte Gespräche entfernen (4 Dateien, 1,0 MB)"));
        QCOMPARE(dialog.remove_whisper_cache->text(),
                 QStringLiteral("Whisper-KI-Modelle entfernen (2 Modelle, 1 MB)"));
        QVERIFY(label_texts(&dialog).contains(shown_path(where.user_data_path) +
                                              "\nEinstellungen, Protokoll und alle gespeicherten Gespräche"));
        const UninstallOptions o = dialog.options();  // the switches preset the boxes
        QVERIFY(o.remove_user_data && !o.remove_conversations && o.remove_whisper_cache &&
                !o.remove_autostart && o.remove_startmenu);
        dialog.show();
        QApplication::processEvents();
        // Long folder names (this tree's) make the items taller than the window: no label is squeezed
        // below the height its text needs (it would lose its last lines), the items scroll instead.
        for (QLabel* label : dialog.findChildren<QLabel*>()) {
            if (!label->wordWrap()) continue;
            QVERIFY2(
                label->height() >= label->heightForWidth(label->width()),
                qPrintable(
                    label->text() +
                    QString(": %1 < %2").arg(label->height()).arg(label->heightForWidth(label->width()))));
        }
        save_screenshot(&dialog, "uninstall_dialog.png");
    }

    void wrappedPathsKeepTheIndentOnEveryLine() {
        // A folder name too long for one line: the path wraps, and every line of it, like the note
        // line below the user data's path, starts at the label's indent.
        test::WindowsTree tree;
        UninstallLocations where = tree.locations;
        where.desktop_shortcut_path =
            tree.root() / std::string(60, 'a') / std::string(60, 'b') / "Talmirone.desktop";
        UninstallDialog dialog(where);
        dialog.show();
        QApplication::processEvents();
        // Found by a part of their texts.
        for (const QString& part :
             {shown_path(where.desktop_shortcut_path), QStringLiteral("Einstellungen, Protokoll")}) {
            QLabel* label = nullptr;
            for (QLabel* l : dialog.findChildren<QLabel*>())
                if (l->text().contains(part)) label = l;
            QVERIFY2(label, qPrintable(part));
            const QString text = label->text();
            const QList<int> starts = line_starts(label);
            QVERIFY2(starts.size() >= 2, qPrintable(text));
            for (int x : starts)
                QVERIFY2(std::abs(x - starts.front()) <= 2,
                         qPrintable(QStringLiteral("%1: lines start at x %2 and %3")
                                        .arg(text)
                                        .arg(starts.front())
                                        .arg(x)));
            // The first line starts at the indent, not at the label's edge.
            QVERIFY(starts.front() >= label->contentsMargins().left());
        }
    }

    void foreignFolderIsRefusedBeforeTheDialog() {
        test::WindowsTree tree("Downloads");
        test::write_file_bytes(tree.locations.install_path / "Urlaub.jpg", "photo");
        const auto before = snapshot(tree.root());
        QVERIFY(refused_with_message(tree.locations));
        QCOMPARE(Dialogs::shown().back().title, QStringLiteral("Deinstallation nicht möglich"));
        QVERIFY2(Dialogs::shown().back().text.endsWith("\n\nEs wurde nichts entfernt und nichts verändert."),
                 qPrintable(Dialogs::shown().back().text));
        QVERIFY(snapshot(tree.root()) == before);
        tree.install_programs();
        QVERIFY(!refused_with_message(tree.locations));
    }

    void everyTextIsReadable() {
        // Contrast of each label's and box's text colour against the dialog's rendered background,
        // and no text below 11 px.
        test::WindowsTree tree;
        UninstallDialog dialog(tree.locations);
        dialog.show();
        const QImage shot = dialog.grab().toImage();
        const QColor background = shot.pixelColor(3, 3);
        const auto luminance = [](const QColor& c) {
            const auto channel = [](double v) {
                return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
            };
            return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
        };
        const auto contrast = [&](const QColor& a, const QColor& b) {
            const double la = luminance(a), lb = luminance(b);
            return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
        };
        QList<QWidget*> texts;
        for (auto* l : dialog.findChildren<QLabel*>()) texts << l;
        for (auto* b : dialog.findChildren<QCheckBox*>()) texts << b;
        QVERIFY(texts.size() > 15);
        for (QWidget* w : texts) {
            w->ensurePolished();
            const QColor text = w->palette().color(w->foregroundRole());
            const QString name = w->property("text").toString().left(40);
            QVERIFY2(contrast(text, background) >= 4.5,
                     qPrintable(QString("%1: %2 on %3 = %4")
                                    .arg(name, text.name(), background.name())
                                    .arg(contrast(text, background))));
            QVERIFY2(QFontInfo(w->font()).pixelSize() >= 11, qPrintable(name));
        }
    }

    void cancelLeavesEverythingAsItWas() {
        test::WindowsTree tree;
        tree.install_programs();
        const auto before = snapshot(tree.root());
        UninstallDialog dialog(tree.locations);
        dialog.show();
        QTest::mouseClick(dialog.cancel_button, Qt::LeftButton);
        QVERIFY(dialog.cancelled);
        QVERIFY(!dialog.isVisible());
        QVERIFY(Dialogs::shown().empty());
        QCOMPARE(snapshot(tree.root()), before);

        UninstallDialog closed(tree.locations);  // the title bar's close button cancels too
        closed.show();
        QVERIFY(closed.close());
        QVERIFY(closed.cancelled);
        QCOMPARE(snapshot(tree.root()), before);
    }

    void declinedConfirmationReturnsToTheDialog() {
        test::WindowsTree tree;
        tree.install_programs();
        const auto before = snapshot(tree.root());
        Dialogs::script({DialogAnswer::No()});
        UninstallDialog dialog(tree.locations);
        dialog.show();
        QTest::mouseClick(dialog.uninstall_button, Qt::LeftButton);
        QCOMPARE(Dialogs::shown().size(), std::size_t(1));
        const auto& asked = Dialogs::shown()[0];
        QCOMPARE(asked.title, QStringLiteral("Bestätigung"));
        QCOMPARE(asked.text, QStringLiteral("Sind Sie sicher, dass Sie Talmirone deinstallieren möchten?\n\n"
                                            "Dieser Vorgang kann nicht rückgängig gemacht werden!"));
        QVERIFY(asked.warning_sign);
        QVERIFY(dialog.isVisible());
        QVERIFY(!dialog.progress_window());
        QCOMPARE(snapshot(tree.root()), before);
    }

    void progressLogShowsEachLineAtTheEnd() {
        test::WindowsTree tree;
        tree.install_programs();
        ProgressWindow progress;
        QCOMPARE(progress.windowTitle(), QStringLiteral("Deinstallation läuft..."));
        QCOMPARE(progress.size(), QSize(500, 300));
        QCOMPARE(progress.pos(), screen_centred(500, 300));
        progress.show();
        RunHooks hooks;
        hooks.log = [&](const std::string& line) { progress.log(QString::fromStdString(line)); };
        perform_uninstall(tree.locations, {}, hooks);
        const QString text = progress.log_text();
        QVERIFY(
            text.startsWith(QStringLiteral("Anwendungen werden beendet...\n  ✓ Talmirone läuft nicht\n")));
        QVERIFY(text.contains(QStringLiteral("\n\nProgramm-Dateien werden entfernt...\n")));
        QVERIFY(text.endsWith(QStringLiteral("👋 Deinstallation abgeschlossen!\n") + QString(60, '=') + "\n"));
        auto* bar = progress.log_area->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());
        save_screenshot(&progress, "uninstall_progress.png");
        QCOMPARE(test::unreadable_texts(&progress), QStringList());
    }

    void wholeRunEndsWithTheGoodbyeAndTheCleanup() {
        test::WindowsTree tree("Talmirone (Test) & Co");
        tree.install_programs();
        Dialogs::script({DialogAnswer::Yes()});
        UninstallDialog dialog(tree.locations);
        dialog.wait = [](std::chrono::milliseconds) {};
        dialog.show();
        QTest::mouseClick(dialog.uninstall_button, Qt::LeftButton);

        QVERIFY(!dialog.isVisible());
        QVERIFY(!dialog.progress_window());
        QVERIFY(dialog.cleanup_batch);
        GoodbyeWindow* goodbye = dialog.goodbye_window();
        QVERIFY(goodbye && goodbye->isVisible());
        QCOMPARE(goodbye->parentWidget(), &dialog);
        QCOMPARE(goodbye->windowTitle(), QStringLiteral("Auf Wiedersehen"));
        QCOMPARE(goodbye->size(), QSize(450, 300));
        QCOMPARE(goodbye->pos(), screen_centred(450, 300));
        QVERIFY(goodbye->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(goodbye->windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(label_texts(goodbye).contains(QStringLiteral("Danke, dass Sie Talmirone genutzt haben!")));
        QCOMPARE(goodbye->countdown_label->text(), QStringLiteral("Fenster schließt in 8 Sekunden..."));
        save_screenshot(goodbye, "uninstall_goodbye.png");
        QCOMPARE(test::unreadable_texts(goodbye), QStringList());
        QVERIFY(wait_for([&] { return goodbye->countdown_label->text().contains(" 7 "); }, 2000));
        QVERIFY(wait_for([&] { return goodbye->countdown_label->text().contains(" 1 "); }, 9000));
        QVERIFY(!dialog.finished);
        QVERIFY(wait_for([&] { return dialog.finished; }, 3000));
        QVERIFY(!dialog.cancelled);
        QVERIFY(!goodbye->isVisible());

        // The script started by finish removes the folder with the three programs (after its 5 s).
        QVERIFY(test::present(tree.locations.install_path));
        QVERIFY(wait_for([&] { return !test::present(tree.locations.install_path); }, 60000));
        QVERIFY(wait_for([&] { return !test::present(*dialog.cleanup_batch); }, 5000));
        QVERIFY(!test::present(tree.desktop_shortcut()));  // ours, by the manifest
    }
};

QTEST_MAIN(UninstallWindowsTest)
#include "test_uninstall_windows.moc"
