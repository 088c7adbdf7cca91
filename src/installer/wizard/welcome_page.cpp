#include "installer/wizard/welcome_page.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "installer/wizard/wizard_look.h"

namespace talmirone::installer {

WelcomePage::WelcomePage(InstallerWizard& wizard) : WizardPage(wizard) {
    layout_->addSpacing(20);
    layout_->addWidget(make_label("🎤", arial(48)));
    layout_->addWidget(make_label("Talmirone", arial(28, true)));
    layout_->addWidget(make_label("Live Call Transcription", arial(14), "#666666"));

    auto* line = new QFrame;
    line->setFixedHeight(1);
    line->setStyleSheet("background: #e0e0e0;");
    auto* line_row = new QHBoxLayout;
    line_row->setContentsMargins(120, 10, 120, 10);
    line_row->addWidget(line);
    layout_->addLayout(line_row);

    layout_->addWidget(make_label("Willkommen beim Installations-Assistenten!", arial(15, true)));

    QFrame* box = make_box("#f8f9fa", true);
    auto* box_layout = new QVBoxLayout(box);
    box_layout->setContentsMargins(20, 15, 20, 5);
    box_layout->addWidget(make_label("Dieser Assistent wird:", arial(11, true), {}, true));
    for (const char* item : {"Voraussetzungen prüfen", "Audio-Geräte automatisch erkennen",
                             "MicroSIP-Integration einrichten", "Verknüpfungen erstellen"}) {
        auto* row = new QHBoxLayout;
        row->addWidget(make_label("✓", arial(12, true), kDarkGreen));
        row->addWidget(make_label(item, arial(10), {}, true), 1);
        box_layout->addLayout(row);
    }
    box_layout->addWidget(make_label(" ", arial(10)));
    auto* box_row = new QHBoxLayout;
    box_row->setContentsMargins(60, 10, 60, 10);
    box_row->addWidget(box);
    layout_->addLayout(box_row);
    layout_->addStretch();

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    QPushButton* go = make_button("Los geht's! →", arial(11, true), 18, 2);
    make_flat(go, "#0062cc", "white");  // 5.8:1
    go->setObjectName("start");
    QPushButton* cancel = make_button("Abbrechen", arial(11), 15, 2);
    make_flat(cancel, "#e0e0e0", "black");
    cancel->setObjectName("cancel");
    buttons->addWidget(go);
    buttons->addSpacing(10);
    buttons->addWidget(cancel);
    buttons->addStretch();
    layout_->addLayout(buttons);
    layout_->addSpacing(30);

    connect(go, &QPushButton::clicked, this, [this] { wizard_.next_step(); });
    connect(cancel, &QPushButton::clicked, &wizard_, [w = &wizard_] { w->close(); });
}

}  // namespace talmirone::installer
