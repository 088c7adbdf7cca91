#pragma once
// SettingsDialog: the window in which the user changes the main program's settings. Three tabs
// ("Darstellung", "Audio", "Info") edit the dialog's own copy of fifteen values; "Speichern" writes
// them into the configuration, stores config.json once, calls back and closes; "Abbrechen" and the
// title bar's close button discard every edit. While open it blocks its parent window (the tray
// menu stays usable). Closing it in any way ends every device test first.
// GUI thread only; the dialog deletes itself when closed.
#include <QDialog>
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/settings/settings_values.h"

class QPushButton;
class QTabWidget;

namespace talmirone {
class Config;
}

namespace talmirone::settings {

class AudioTab;
class DeviceTests;
class DisplayTab;
class InfoTab;

class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    using Callback =
        std::function<void(bool model_changed, const std::string& old_model, const std::string& new_model)>;

    // Reads the device lists from `config` and builds the tabs; shows itself. `resource_dir` holds the
    // logo (platform::resource_dir("app") by default).
    SettingsDialog(QWidget* parent, Config& config, Callback on_settings_changed = {},
                   std::optional<std::filesystem::path> resource_dir = std::nullopt);
    ~SettingsDialog() override;

    // "Speichern": writes every value, stores the file, calls back, confirms, closes. A failure shows
    // the box "Fehler" and leaves the dialog open.
    void save_settings();
    // Brings the audio tab to the front with the model menu focused (from the model message).
    void show_model_choice();

    EditedValues values;
    std::vector<DeviceRecord> available_devices;
    std::vector<DeviceRecord> available_output_devices;

    QTabWidget* tabs = nullptr;
    DisplayTab* display_tab = nullptr;
    AudioTab* audio_tab = nullptr;
    InfoTab* info_tab = nullptr;
    DeviceTests* device_tests = nullptr;
    QPushButton* save_button = nullptr;
    QPushButton* cancel_button = nullptr;

    // The caller device to preselect when none is configured (the cable by its keywords, else the
    // system's default input, else the first listed input).
    std::optional<int> preselected_caller_device(const std::vector<std::string>& keywords) const;
    // The running flag of this dialog's device tests.
    std::atomic<bool>& testing_active() const;

    void done(int result) override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void _create_widgets(const std::filesystem::path& resource_dir, const QString& device_list_error);
    DisplayTab* _create_display_tab();
    AudioTab* _create_audio_tab(const QString& device_list_error);
    InfoTab* _create_info_tab(const std::filesystem::path& resource_dir);

    Config& config_;
    Callback on_settings_changed_;
};

}  // namespace talmirone::settings
