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
#include "softphone/softphone_locations.h"
#include "installer/wizard/wizard_look.h"
#include "platform/paths.h"

namespace talmirone::installer {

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
    connect(path_entry_, &QLineEdit::textChanged, this,
            [this](const QString& t) { wizard_.install_path = t; });
    QPushButton* browse = make_button("Durchsuchen...", arial(9), 0);
    connect(browse, &QPushButton::clicked, this, [this] { _browse_install_path(); });
    QHBoxLayout* path_row = indented(path_entry_);
    path_row->addWidget(browse);
    path_row->addStretch();
    v->addLayout(path_row);
    v->addLayout(indented(
        make_label("Benötigter Speicherplatz: ca. 520 MB (inkl. Whisper-Modell)", arial(8), "gray", true)));

    v->addWidget(separator());
    v->addWidget(heading("📞 MicroSIP Integration"));
    const auto ini = softphone::find_settings_file();
    if (ini) {
        QLabel* found =
            make_label("✅ MicroSIP gefunden: " + QString::fromStdString(platform::path_to_utf8(*ini)),
                       arial(9), "green", true);
        found->setWordWrap(true);
        found->setMaximumWidth(550);
        v->addLayout(indented(found));
        v->addLayout(indented(
            option_box("MicroSIP automatisch konfigurieren (empfohlen)", wizard_.configure_microsip)));
    } else {
        v->addLayout(indented(make_label("⚠️ MicroSIP nicht gefunden - Integration muss manuell erfolgen",
                                         arial(9), "orange", true)));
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

    scroll->setWidget(inner);
    layout_->addWidget(scroll, 1);
    wizard_._create_nav_buttons(layout_, true, true, "Weiter");
}

void OptionsPage::_browse_install_path() {
    const QString chosen = ui::Dialogs::folder(&wizard_, "Installationsordner wählen", wizard_.install_path);
    if (!chosen.isEmpty())
        path_entry_->setText(QDir::toNativeSeparators(chosen));  // the entry writes install_path
}

}  // namespace talmirone::installer
