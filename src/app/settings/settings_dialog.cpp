#include "app/settings/settings_dialog.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/settings/audio_tab.h"
#include "app/settings/device_tests.h"
#include "app/settings/display_tab.h"
#include "app/settings/info_tab.h"
#include "app/ui/dialogs.h"
#include "audio/devices/portaudio_streams.h"
#include "core/config.h"
#include "core/log.h"
#include "platform/paths.h"

namespace talmirone::settings {

SettingsDialog::SettingsDialog(QWidget* parent, Config& config, Callback on_settings_changed,
                               std::optional<std::filesystem::path> resource_dir)
    : QDialog(parent), config_(config), on_settings_changed_(std::move(on_settings_changed)) {
    setWindowTitle(QStringLiteral("Einstellungen"));
    setFixedSize(600, 700);
    setAttribute(Qt::WA_DeleteOnClose);
    // Blocks the main window only, so the tray menu keeps working.
    setWindowModality(Qt::WindowModal);

    // A device list that cannot be read leaves the lists empty and says why on the audio tab.
    QString device_list_error;
    try {
        available_devices = config_.get_available_devices();
        available_output_devices = config_.get_available_output_devices();
    } catch (const std::exception& e) {
        available_devices.clear();
        available_output_devices.clear();
        device_list_error = QString::fromStdString(e.what());
        log::Logger("settings").error(std::string("Geräteliste nicht lesbar: ") + e.what());
    }
    values = EditedValues::from_config(config_, [this] { return preselected_caller_device(kCableKeywords); });
    _create_widgets(resource_dir ? *resource_dir : platform::resource_dir("app"), device_list_error);
    show();
}

std::optional<int> SettingsDialog::preselected_caller_device(const std::vector<std::string>& keywords) const {
    return find_device_by_keywords(available_devices, keywords, [] { return audio::default_input_device(); });
}

std::atomic<bool>& SettingsDialog::testing_active() const { return *device_tests->testing_active; }

SettingsDialog::~SettingsDialog() {
    if (device_tests) device_tests->end_all();
}

void SettingsDialog::_create_widgets(const std::filesystem::path& resource_dir,
                                     const QString& device_list_error) {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(10, 10, 10, 10);
    tabs = new QTabWidget(this);
    tabs->addTab(display_tab = _create_display_tab(), QStringLiteral("Darstellung"));
    tabs->addTab(audio_tab = _create_audio_tab(device_list_error), QStringLiteral("Audio"));
    tabs->addTab(info_tab = _create_info_tab(resource_dir), QStringLiteral("Info"));
    root->addWidget(tabs, 1);

    device_tests = new DeviceTests(this);
    audio_tab->on_test_input = [this](int device, const QString& name) {
        device_tests->test_device(device, name);
    };
    audio_tab->on_test_output = [this](int device) { device_tests->test_output_device(device); };

    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(0, 10, 0, 0);
    buttons->addStretch(1);
    cancel_button = new QPushButton(QStringLiteral("Abbrechen"), this);
    save_button = new QPushButton(QStringLiteral("Speichern"), this);
    save_button->setDefault(true);
    buttons->addWidget(cancel_button);
    buttons->addWidget(save_button);
    root->addLayout(buttons);
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_button, &QPushButton::clicked, this, &SettingsDialog::save_settings);
}

DisplayTab* SettingsDialog::_create_display_tab() { return new DisplayTab(values, tabs); }

AudioTab* SettingsDialog::_create_audio_tab(const QString& device_list_error) {
    return new AudioTab(values, available_devices, available_output_devices, device_list_error,
                        model_facts(values.model, config_.base_path), tabs);
}

InfoTab* SettingsDialog::_create_info_tab(const std::filesystem::path& resource_dir) {
    return new InfoTab(resource_dir, tabs);
}

void SettingsDialog::save_settings() {
    if (values.model_invalid) {
        show_model_choice();
        ui::Dialogs::warning(this, QStringLiteral("Sprachmodell"),
                             QStringLiteral("Die gespeicherte Einstellung '%1' ist kein Sprachmodell.\n\n"
                                            "Bitte wählen Sie ein Modell im Menü.")
                                 .arg(QString::fromStdString(values.model)));
        return;
    }
    try {
        const SaveOutcome outcome = write_into(values, config_);
        config_.save();
        if (on_settings_changed_)
            on_settings_changed_(outcome.model_changed, outcome.old_model, outcome.new_model);
        ui::Dialogs::information(this, QStringLiteral("Erfolg"),
                                 QStringLiteral("Einstellungen gespeichert! ✓"));
        accept();
    } catch (const std::exception& e) {
        log::Logger("settings").error(std::string("Konnte Einstellungen nicht speichern: ") + e.what());
        ui::Dialogs::critical(
            this, QStringLiteral("Fehler"),
            QStringLiteral("Konnte Einstellungen nicht speichern:\n") + QString::fromStdString(e.what()));
    }
}

void SettingsDialog::done(int result) {
    // No stream stays open and no melody plays on behind a closed dialog.
    device_tests->end_all();
    QDialog::done(result);
}

void SettingsDialog::show_model_choice() {
    tabs->setCurrentWidget(audio_tab);
    audio_tab->model_menu->setFocus();
}

void SettingsDialog::closeEvent(QCloseEvent* event) {
    device_tests->end_all();
    QDialog::closeEvent(event);
}

}  // namespace talmirone::settings
