#include "installer/wizard/finish_page.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStringList>

#include "app/ui/dialogs.h"
#include "installer/run/download_pages.h"
#include "installer/run/first_config.h"
#include "installer/run/install_run.h"
#include "installer/run/model_note.h"
#include "installer/wizard/wizard_look.h"
#include "platform/paths.h"

namespace talmirone::installer {

QString finish_notes_text(const InstallerWizard& w) {
    const InstallOptions options = w.install_options();
    const std::string model = whisper_model_after_install(options.user_data_dir, options.reset_config);
    QString text = "📌 Wichtige Hinweise:\n\n" +
                   QString::fromStdString(first_start_model_note(model, model_already_present(model))) +
                   "\n\n";
    if (w.create_startmenu || w.create_desktop_shortcut) {
        QStringList places;
        if (w.create_startmenu) places << "im Startmenü";
        if (w.create_desktop_shortcut) places << "auf dem Desktop";
        text += "• Sie finden Talmirone " + places.join(" oder ") + "\n\n";
    } else {
        text += "• Talmirone wurde in " + w.install_path + " installiert\n\n";
    }
    if (w.enable_autostart) text += "• Talmirone startet automatisch beim Windows-Start\n\n";
    text +=
        "• Talmirone läuft im Hintergrund (System Tray) und wartet\n  auf MicroSIP-Anrufe\n\n"
        "• Audio-Geräte können in den Settings angepasst werden";
    return text;
}

namespace {

QFrame* text_box(const QString& background, const QString& text, const QFont& font, const QString& colour,
                 const QString& name) {
    QFrame* box = make_box(background, false, name);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(10, 6, 10, 6);
    QLabel* label = make_label(text, font, colour, true);
    label->setWordWrap(true);
    layout->addWidget(label);
    return box;
}

void add_indented(QVBoxLayout* layout, QWidget* widget) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(40, 2, 40, 2);
    row->addWidget(widget);
    layout->addLayout(row);
}

}  // namespace

FinishPage::FinishPage(InstallerWizard& wizard) : WizardPage(wizard) {
    layout_->setSpacing(4);
    layout_->addSpacing(10);
    const bool clean = wizard_.install_errors.empty();
    // The boxes scroll when there are more than the page can hold (errors, both warnings, long
    // folder names): squeezed, they would lose their last lines.
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* inner = new QWidget;
    inner->setAutoFillBackground(false);
    auto* boxes = new QVBoxLayout(inner);
    boxes->setContentsMargins(0, 0, 0, 0);
    boxes->setSpacing(4);
    scroll->setWidget(inner);
    if (clean) {
        layout_->addWidget(make_label("✅ Installation abgeschlossen!", arial(20, true), kDarkGreen));
        layout_->addWidget(make_label("Talmirone wurde erfolgreich installiert!", arial(12)));
    } else {
        QLabel* title =
            make_label("⚠️ Installation mit Fehlern abgeschlossen", arial(20, true), kDarkRed);
        title->setObjectName("finish_title");
        layout_->addWidget(title);
        layout_->addWidget(
            make_label("Talmirone wurde installiert, aber nicht alles ist gelungen:", arial(12)));
        QString errors;
        for (const std::string& e : wizard_.install_errors) errors += "❌ " + QString::fromStdString(e) + "\n";
        errors.chop(1);
        boxes->addSpacing(6);
        add_indented(boxes, text_box("#fdecea", errors, arial(10, true), kDarkRed, "errors"));
    }
    boxes->addSpacing(10);
    add_indented(boxes, text_box(kLightBlue, finish_notes_text(wizard_), arial(10), {}, "notes"));

    if (!wizard_.devices.caller_device_id) {
        add_indented(boxes,
                     text_box(kOrange,
                              QString("⚠️ VB-Audio Virtual Cable wurde nicht gefunden!\n\n"
                                      "Bitte installieren Sie VB-Audio Virtual Cable:\n→ ") +
                                  kVirtualCableDownload +
                                  "\n\nDanach: Talmirone starten und Audio-Geräte in Settings konfigurieren",
                              arial(10, true), {}, "cable_warning"));
    }
    if (wizard_.configure_microsip && wizard_.softphone.microsip_was_running_before &&
        !wizard_.softphone.microsip_restarted) {
        add_indented(boxes, text_box(kDarkRed,
                                     "🔴 WICHTIG: MicroSIP muss manuell gestartet werden!\n\n"
                                     "MicroSIP wurde während der Installation beendet und konnte\n"
                                     "nicht automatisch neu gestartet werden.\n\n"
                                     "Bitte starten Sie MicroSIP manuell, damit Talmirone\n"
                                     "bei Anrufen automatisch gestartet werden kann!",
                                     arial(11, true), "white", "softphone_warning"));
    }
    boxes->addStretch();
    layout_->addWidget(scroll, 1);

    auto* row = new QHBoxLayout;
    row->addStretch();
    QPushButton* start = make_button("🚀 Talmirone jetzt starten", arial(12, true), 25, 2);
    make_flat(start, "green", "white");
    start->setObjectName("launch");
    QPushButton* done = make_button("Fertig", arial(12), 15, 2);
    done->setObjectName("done");
    row->addWidget(start);
    row->addSpacing(10);
    row->addWidget(done);
    row->addStretch();
    layout_->addLayout(row);
    layout_->addSpacing(10);

    connect(start, &QPushButton::clicked, this, [this] { launch_and_close(); });
    connect(done, &QPushButton::clicked, &wizard_, [w = &wizard_] { w->close(); });
}

void FinishPage::launch_and_close() {
    try {
        launch_talmirone(platform::utf8_to_path(wizard_.install_path.toStdString()));
    } catch (const std::exception& e) {
        ui::Dialogs::critical(&wizard_, "Fehler", QString("Konnte Talmirone nicht starten:\n") + e.what());
        return;
    }
    wizard_.close();
}

}  // namespace talmirone::installer
