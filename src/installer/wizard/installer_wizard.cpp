#include "installer/wizard/installer_wizard.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/ui/dialogs.h"
#include "installer/run/first_config.h"
#include "installer/run/install_layout.h"
#include "installer/wizard/audio_detection_page.h"
#include "installer/wizard/finish_page.h"
#include "installer/wizard/install_page.h"
#include "installer/wizard/options_page.h"
#include "installer/wizard/prerequisites_page.h"
#include "installer/wizard/welcome_page.h"
#include "installer/wizard/wizard_look.h"
#include "platform/open_url.h"
#include "platform/paths.h"

namespace talmirone::installer {

InstallerWizard::InstallerWizard() {
    setWindowTitle("Talmirone Installer");
    setFixedSize(650, 650);
    setAttribute(Qt::WA_DeleteOnClose);
    // Every page is drawn on the light window colour whatever the desktop's theme.
    setStyleSheet("InstallerWizard { background: #ffffff; }");

    install_path = QString::fromStdString(platform::path_to_utf8(default_install_dir()));
    source_path = platform::executable_dir();
    documents_dir = platform::resource_dir("installer");
    app_resources_dir = platform::resource_dir(kAppResources);
    user_data_dir = installed_user_data_dir();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    content_ = new QWidget(this);
    content_->setObjectName("content");
    layout->addWidget(content_);
    new QVBoxLayout(content_);

    steps = {[this] { _step_welcome(); }, [this] { _step_prerequisites(); },
             [this] { _step_options(); }, [this] { _step_audio_detection(); },
             [this] { _step_install(); }, [this] { _step_finish(); }};
}

void InstallerWizard::run() {
    show_step();
    show();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect s = screen->geometry();
        move(s.width() / 2 - 325, s.height() / 2 - 325);
    }
}

InstallOptions InstallerWizard::install_options() const {
    InstallOptions o;
    o.install_path = platform::utf8_to_path(install_path.toStdString());
    o.create_desktop_shortcut = create_desktop_shortcut;
    o.create_startmenu = create_startmenu;
    o.enable_autostart = enable_autostart;
    o.configure_microsip = configure_microsip;
    o.reset_config = reset_config;
    o.source_path = source_path;
    o.documents_dir = documents_dir;
    o.app_resources_dir = app_resources_dir;
    o.user_data_dir = user_data_dir;
    o.microsip_ini_path = microsip_ini_path;
    o.microsip_path = microsip_path;
    return o;
}

void InstallerWizard::show_step() {
    // The old page goes later, not at once: the button press that got us here may still be running
    // in one of its widgets.
    for (QWidget* child : content_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        content_->layout()->removeWidget(child);
        child->hide();
        child->setParent(nullptr);
        child->deleteLater();
    }
    back_button_ = nullptr;
    next_button_ = nullptr;
    steps.at(static_cast<std::size_t>(current_step))();
    // Shown whole once built, so every widget of the page is visible at once.
    for (QWidget* child : content_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) child->show();
}

void InstallerWizard::next_step() {
    if (current_step + 1 >= static_cast<int>(steps.size())) return;
    ++current_step;
    show_step();
}

void InstallerWizard::prev_step() {
    if (current_step == 0) return;
    --current_step;
    show_step();
}

void InstallerWizard::create_nav_buttons(QVBoxLayout* layout, bool back_enabled, bool next_enabled,
                                         const QString& next_text) {
    layout->addSpacing(20);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addStretch();
    back_button_ = make_button("← Zurück", arial(11), 12);
    next_button_ = make_button(next_text + " →", arial(11, true), 12);
    back_button_->setEnabled(back_enabled);
    next_button_->setEnabled(next_enabled);
    connect(back_button_, &QPushButton::clicked, this, [this] { prev_step(); });
    connect(next_button_, &QPushButton::clicked, this, [this] { next_step(); });
    row->addWidget(back_button_);
    row->addWidget(next_button_);
    row->addStretch();
    layout->addLayout(row);
    layout->addSpacing(20);
}

void InstallerWizard::enable_nav_buttons(bool back_enabled, bool next_enabled) {
    if (back_button_) back_button_->setEnabled(back_enabled);
    if (next_button_) next_button_->setEnabled(next_enabled);
}

void InstallerWizard::open_link(const QString& url) {
    try {
        platform::open_url(url.toStdString());
    } catch (const std::exception& e) {
        ui::Dialogs::critical(this, "Fehler",
                              QString::fromStdString(std::string("Konnte Seite nicht öffnen:\n") + e.what()));
    }
}

void InstallerWizard::append_log(QPlainTextEdit* area, const QString& text) {
    if (!area) return;
    area->moveCursor(QTextCursor::End);
    area->insertPlainText(text + "\n");
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
}

void InstallerWizard::_step_welcome() { new WelcomePage(*this); }
void InstallerWizard::_step_prerequisites() { new PrerequisitesPage(*this); }
void InstallerWizard::_step_options() { new OptionsPage(*this); }
void InstallerWizard::_step_audio_detection() { new AudioDetectionPage(*this); }
void InstallerWizard::_step_install() { new InstallPage(*this); }
void InstallerWizard::_step_finish() { new FinishPage(*this); }

}  // namespace talmirone::installer
