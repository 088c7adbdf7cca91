#include "installer/wizard/options_page.h"

#include <QCheckBox>
#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>

#include "app/ui/dialogs.h"
#include "installation/install_target.h"
#include "installer/run/first_config.h"
#include "installer/run/install_run.h"
#include "installer/run/model_note.h"
#include "softphone/softphone_locations.h"
#include "installer/wizard/wizard_look.h"
#include "platform/paths.h"

namespace talmirone::installer {

namespace fs = std::filesystem;

namespace {

QLabel* heading(const QString& text) {
    QLabel* l = make_label(text, arial(13, true), {}, true);
    l->setContentsMargins(20, 10, 0, 5);
    return l;
}

QFrame* separator() {
    auto* line = new QFrame;
    line->setFixedHeight(2);
    line->setStyleSheet("background: #d3d3d3;");
    return line;
}

// An item 40 px from the left.
QHBoxLayout* indented(QWidget* first) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(40, 2, 10, 2);
    row->addWidget(first);
    return row;
}

// A check box bound to one of the wizard's options.
QCheckBox* option_box(const QString& text, bool& option) {
    auto* box = new QCheckBox(text);
    box->setFont(arial(10));
    box->setChecked(option);
    QObject::connect(box, &QCheckBox::toggled, box, [&option](bool on) { option = on; });
    return box;
}

}  // namespace

OptionsPage::OptionsPage(InstallerWizard& wizard) : WizardPage(wizard) {
    layout_->addSpacing(10);
    layout_->addWidget(make_label("Installations-Optionen", arial(18, true)));

    auto* scroll = new QScrollArea;
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* inner = new QWidget;
    inner->setFixedWidth(600);
    auto* v = new QVBoxLayout(inner);
    v->setAlignment(Qt::AlignTop);

    v->addWidget(heading("📁 Installationspfad"));
    path_entry_ = new QLineEdit(wizard_.install_path);
    path_entry_->setFont(arial(10));
    set_text_size(path_entry_, 45);
    connect(path_entry_, &QLineEdit::textChanged, this, [this](const QString& t) {
        wizard_.install_path = t;
        _show_path_state();
    });
    QPushButton* browse = make_button("Durchsuchen...", arial(9), 0);
    connect(browse, &QPushButton::clicked, this, [this] { browse_install_path(); });
    QHBoxLayout* path_row = indented(path_entry_);
    path_row->addWidget(browse);
    path_row->addStretch();
    v->addLayout(path_row);
    space_needed_ = make_label({}, arial(9), kGreyText, true);
    space_needed_->setObjectName("space_needed");
    space_needed_->setWordWrap(true);
    space_needed_->setFixedWidth(530);
    v->addLayout(indented(space_needed_));
    _show_space_needed();
    path_state_ = make_label({}, arial(9), {}, true);
    path_state_->setObjectName("path_state");
    path_state_->setWordWrap(true);
    path_state_->setFixedWidth(530);
    v->addLayout(indented(path_state_));
    _show_path_state();

    v->addWidget(separator());
    v->addWidget(heading("📞 MicroSIP Integration"));
    const auto ini = softphone::find_settings_file();
    if (ini) {
        QLabel* found =
            make_label("✅ MicroSIP gefunden: " + QString::fromStdString(platform::path_to_utf8(*ini)),
                       arial(9), kDarkGreen, true);
        found->setWordWrap(true);
        found->setMaximumWidth(550);
        v->addLayout(indented(found));
        v->addLayout(indented(
            option_box("MicroSIP automatisch konfigurieren (empfohlen)", wizard_.configure_microsip)));
    } else {
        v->addLayout(indented(make_label("⚠️ MicroSIP nicht gefunden - Integration muss manuell erfolgen",
                                         arial(9), kDarkOrange, true)));
        wizard_.configure_microsip = false;
    }

    v->addWidget(separator());
    v->addWidget(heading("🔗 Verknüpfungen"));
    v->addLayout(
        indented(option_box("🖥️ Desktop-Verknüpfung erstellen", wizard_.create_desktop_shortcut)));
    v->addLayout(indented(option_box("📋 Startmenü-Einträge erstellen", wizard_.create_startmenu)));
    v->addLayout(indented(
        option_box("🚀 Beim Windows-Start automatisch starten (empfohlen)", wizard_.enable_autostart)));
    v->addWidget(separator());

    std::error_code ec;
    const fs::path config = wizard_.user_data_dir / "config.json";
    if (fs::exists(config, ec)) {
        v->addWidget(heading("⚙️ Einstellungen"));
        QLabel* kept = make_label("Ihre bisherigen Einstellungen bleiben erhalten:\n" +
                                      QString::fromStdString(platform::path_to_utf8(config)),
                                  arial(9), kDarkGreen, true);
        kept->setWordWrap(true);
        kept->setFixedWidth(530);
        v->addLayout(indented(kept));
        QCheckBox* reset =
            option_box("Einstellungen auf Standard zurücksetzen (die bisherige Datei wird aufbewahrt)",
                       wizard_.reset_config);
        reset->setObjectName("reset_config");
        connect(reset, &QCheckBox::toggled, this, [this] { _show_space_needed(); });
        v->addLayout(indented(reset));
        v->addWidget(separator());
    }

    scroll->setWidgetResizable(true);  // the folder's state line may grow after the page is built
    scroll->setWidget(inner);
    layout_->addWidget(scroll, 1);
    wizard_.create_nav_buttons(layout_, true, true, "Weiter");
    if (QPushButton* next = wizard_.next_button()) {
        next->disconnect();
        connect(next, &QPushButton::clicked, this, [this] { accept_install_path(); });
    }
}

namespace {
fs::path entered_path(const QString& text) { return platform::utf8_to_path(text.trimmed().toStdString()); }
QString shown(const fs::path& p) {
    return QDir::toNativeSeparators(QString::fromStdString(platform::path_to_utf8(p)));
}
}  // namespace

void OptionsPage::_show_path_state() {
    const installation::TargetCheck check =
        installation::check_install_target(entered_path(wizard_.install_path));
    QString text;
    QString colour = kDarkGreen;
    switch (check.kind) {
        case installation::TargetKind::new_folder:
            text = "✓ Talmirone wird in diesen Ordner installiert.";
            break;
        case installation::TargetKind::existing_installation:
        case installation::TargetKind::legacy_installation:
            text = "✓ Hier ist Talmirone schon installiert: die Installation wird erneuert.";
            break;
        case installation::TargetKind::refused:
            text = "⚠️ " + QString::fromStdString(check.reason);
            if (check.proposal) text += "\nVorschlag: " + shown(*check.proposal);
            colour = kDarkRed;
            break;
    }
    path_state_->setText(text);
    path_state_->setStyleSheet("color: " + colour + ";");
}

void OptionsPage::_show_space_needed() {
    const InstallOptions options = wizard_.install_options();
    const std::string model = whisper_model_after_install(options.user_data_dir, options.reset_config);
    space_needed_->setText(QString::fromStdString(
        space_needed_text(bytes_to_copy(options), model, model_already_present(model))));
}

void OptionsPage::accept_install_path() {
    const installation::TargetCheck check =
        installation::check_install_target(entered_path(wizard_.install_path));
    if (check.accepted()) {
        wizard_.next_step();
        return;
    }
    if (check.proposal) {
        const bool take = ui::Dialogs::question(
            &wizard_, "Ordner nicht leer",
            QString::fromStdString(check.reason) +
                "\n\nSoll Talmirone stattdessen in einen eigenen Unterordner installiert werden?\n\n" +
                shown(*check.proposal));
        if (!take) return;
        path_entry_->setText(shown(*check.proposal));  // the entry writes install_path
        wizard_.next_step();
        return;
    }
    ui::Dialogs::critical(
        &wizard_, "Installationsordner nicht möglich",
        QString::fromStdString(check.reason) + "\n\nBitte wählen Sie einen anderen Ordner.");
}

void OptionsPage::browse_install_path() {
    const QString chosen = ui::Dialogs::folder(&wizard_, "Installationsordner wählen", wizard_.install_path);
    if (chosen.isEmpty()) return;
    // A folder that holds other files gets a folder of our own inside it.
    const installation::TargetCheck check = installation::check_install_target(entered_path(chosen));
    path_entry_->setText(check.proposal ? shown(*check.proposal) : QDir::toNativeSeparators(chosen));
}

}  // namespace talmirone::installer
