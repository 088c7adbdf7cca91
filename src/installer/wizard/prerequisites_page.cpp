#include "installer/wizard/prerequisites_page.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <thread>

#include "app/ui/dialogs.h"
#include "app/ui/post.h"
#include "installer/run/audio_detection.h"
#include "installer/run/download_pages.h"
#include "softphone/softphone_locations.h"
#include "installer/wizard/wizard_look.h"
#include "platform/paths.h"

namespace talmirone::installer {

PrerequisiteResult check_prerequisites() {
    PrerequisiteResult r;
    try {
        r.vb_cable_installed = has_virtual_cable(current_device_list());
    } catch (const std::exception&) {
        r.vb_cable_installed = false;
    }
    r.microsip_ini_path = softphone::find_settings_file();
    r.microsip_installed = r.microsip_ini_path.has_value();
    r.microsip_path = softphone::program_folder(r.microsip_ini_path);
    return r;
}

namespace {

// One light-grey box with a status label above a download button that starts disabled.
QFrame* status_box(const QString& checking, const QString& download, QLabel*& status, QPushButton*& button) {
    QFrame* box = make_box(kLightGrey, true);
    auto* layout = new QVBoxLayout(box);
    status = make_label(checking, arial(11), {}, true);
    status->setWordWrap(true);
    set_label_background(status, kLightGrey);
    layout->addWidget(status);
    button = make_button(download, arial(10), 24);
    button->setEnabled(false);
    layout->addWidget(button, 0, Qt::AlignLeft);
    return box;
}

}  // namespace

PrerequisitesPage::PrerequisitesPage(InstallerWizard& wizard) : WizardPage(wizard) {
    layout_->addSpacing(20);
    layout_->addWidget(make_label("⚙️ Voraussetzungen prüfen", arial(18, true)));
    layout_->addWidget(make_label("Talmirone benötigt folgende Software:", arial(11)));
    layout_->addSpacing(10);
    auto* boxes = new QVBoxLayout;
    boxes->setContentsMargins(40, 0, 40, 0);
    boxes->setSpacing(10);
    boxes->addWidget(status_box("🔄 Prüfe VB-Audio Virtual Cable...", "🔗 VB-Cable herunterladen", vb_status_,
                                vb_download_));
    boxes->addWidget(
        status_box("🔄 Prüfe MicroSIP...", "🔗 MicroSIP herunterladen", microsip_status_, microsip_download_));
    layout_->addLayout(boxes);
    layout_->addStretch();

    bottom_row_ = new QHBoxLayout;
    // Widths that leave the four buttons room to stand apart on the 650-px page.
    bottom_row_->setSpacing(10);
    recheck_ = make_button("🔄 Neu prüfen", arial(11), 13);
    skip_ = make_button("⏭️ Trotzdem fortfahren", arial(11), 18);
    next_ = make_button("Weiter →", arial(11, true), 11);
    next_->setEnabled(false);
    QPushButton* cancel = make_button("Abbrechen", arial(11), 11);
    for (QPushButton* b : {recheck_, skip_, next_, cancel}) bottom_row_->addWidget(b);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addLayout(bottom_row_);
    bottom->addStretch();
    layout_->addLayout(bottom);
    layout_->addSpacing(20);

    connect(vb_download_, &QPushButton::clicked, this, [this] { wizard_.open_link(kVirtualCableDownload); });
    connect(microsip_download_, &QPushButton::clicked, this,
            [this] { wizard_.open_link(kSoftphoneDownload); });
    connect(recheck_, &QPushButton::clicked, this, [this] { recheck_prerequisites(); });
    connect(skip_, &QPushButton::clicked, this, [this] { skip_prerequisites(); });
    connect(next_, &QPushButton::clicked, this, [this] { wizard_.next_step(); });
    connect(cancel, &QPushButton::clicked, &wizard_, [w = &wizard_] { w->close(); });

    QTimer::singleShot(500, this, [this] { start_check(); });
}

void PrerequisitesPage::start_check() {
    QPointer<PrerequisitesPage> page(this);
    QPointer<InstallerWizard> wizard(&wizard_);
    std::thread([page, wizard] {
        const PrerequisiteResult r = check_prerequisites();
        ui::post(0, [page, wizard, r] {
            if (!wizard) return;
            wizard->vb_cable_installed = r.vb_cable_installed;
            wizard->microsip_installed = r.microsip_installed;
            wizard->microsip_ini_path = r.microsip_ini_path;
            wizard->microsip_path = r.microsip_path;
            if (page && page->is_current()) page->update_prerequisites_ui();
        });
    }).detach();
}

void PrerequisitesPage::update_prerequisites_ui() {
    if (wizard_.vb_cable_installed) {
        vb_status_->setText("✅ VB-Audio Virtual Cable ist installiert!");
        set_label_background(vb_status_, kLightGreen);
        vb_download_->hide();
    } else {
        vb_status_->setText(
            "⚠️ VB-Audio Virtual Cable ist NICHT installiert!\n   Benötigt für Audio-Aufnahme vom "
            "Anrufer.");
        set_label_background(vb_status_, kOrange);
        vb_download_->setEnabled(true);
    }
    if (wizard_.microsip_installed) {
        microsip_status_->setText("✅ MicroSIP ist installiert!\n   Gefunden: " +
                                  QString::fromStdString(platform::path_to_utf8(*wizard_.microsip_ini_path)));
        set_label_background(microsip_status_, kLightGreen);
        microsip_download_->hide();
    } else {
        microsip_status_->setText(
            "⚠️ MicroSIP ist NICHT installiert!\n   Benötigt für automatische Integration.");
        set_label_background(microsip_status_, kOrange);
        microsip_download_->setEnabled(true);
    }

    const bool all_present = wizard_.vb_cable_installed && wizard_.microsip_installed;
    if (!all_present && !wizard_.warning_frame_shown) {
        QFrame* notice = make_box(kLightYellow, true, "notice");
        auto* notice_layout = new QVBoxLayout(notice);
        notice_layout->addWidget(
            make_label("ℹ️ Wichtig: Bitte installieren Sie fehlende Software ZUERST!\n"
                       "Talmirone kann die Integration nur korrekt einrichten, wenn\n"
                       "VB-Cable und MicroSIP bereits installiert sind.",
                       arial(9), {}, true));
        auto* row = new QHBoxLayout;
        row->setContentsMargins(40, 0, 40, 0);
        row->addWidget(notice);
        // Directly above the bottom button row.
        layout_->insertLayout(layout_->count() - 2, row);
        wizard_.warning_frame_shown = true;
    }

    if (all_present) {
        next_->setEnabled(true);
        skip_->setEnabled(false);
        skip_->setText("✅ Alles bereit!");
        QPointer<PrerequisitesPage> page(this);
        QTimer::singleShot(1000, &wizard_, [page, w = &wizard_] {
            if (page && page->is_current()) w->next_step();
        });
    } else {
        next_->setEnabled(false);
        skip_->setEnabled(true);
    }
}

void PrerequisitesPage::recheck_prerequisites() {
    for (QLabel* l : {vb_status_, microsip_status_}) {
        l->setText("🔄 Prüfe erneut...");
        set_label_background(l, kLightGrey);
    }
    next_->setEnabled(false);
    QTimer::singleShot(500, this, [this] { start_check(); });
}

void PrerequisitesPage::skip_prerequisites() {
    QString missing;
    if (!wizard_.vb_cable_installed) missing += "- VB-Audio Virtual Cable\n";
    if (!wizard_.microsip_installed) missing += "- MicroSIP\n";
    missing.chop(1);
    const QString text =
        "Folgende Software fehlt:\n\n" + missing +
        "\n\nWenn Sie fortfahren:\n⚠️ Audio-Geräte müssen manuell konfiguriert werden\n"
        "⚠️ MicroSIP-Integration funktioniert nicht automatisch\n\n"
        "Empfehlung: Installieren Sie zuerst die fehlende Software!\n\nTrotzdem fortfahren?";
    if (ui::Dialogs::ok_cancel(&wizard_, "Warnung: Voraussetzungen fehlen!", text, true)) wizard_.next_step();
}

}  // namespace talmirone::installer
