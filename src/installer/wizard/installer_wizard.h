#pragma once
// InstallerWizard: the installer's one window (650 × 650, not resizable) with its six pages —
// welcome, prerequisites, options, audio detection, installation, finish — built anew on every
// visit into one content frame, and the state the pages share. The prerequisite check, the
// detection and the installation run work on background threads that change widgets only through
// posted calls, each guarded so that a page destroyed meanwhile is left alone.
// GUI thread only, apart from what the pages hand to their threads.
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "installer/run/audio_detection.h"
#include "installer/run/install_run.h"

class QPlainTextEdit;
class QVBoxLayout;

namespace talmirone::installer {

class InstallerWizard : public QWidget {
    Q_OBJECT
public:
    InstallerWizard();

    // Shows the first page and centres the window on the screen.
    void run();

    // ---- state shared by the pages ----
    QString install_path;
    bool create_desktop_shortcut = true;
    bool create_startmenu = true;
    bool enable_autostart = true;
    bool configure_microsip = true;
    bool reset_config = false;  // replace the user's existing config.json (kept beside it)
    std::optional<std::filesystem::path> microsip_ini_path;
    std::optional<std::filesystem::path> microsip_path;
    SoftphoneFlags softphone;                 // microsip_was_running_before, microsip_restarted
    std::vector<std::string> install_errors;  // the steps of the last run that failed (finish page)
    DeviceChoice devices;                     // audio_devices and the three chosen device ids
    std::filesystem::path source_path;
    std::filesystem::path documents_dir;
    std::filesystem::path app_resources_dir;
    std::filesystem::path user_data_dir;
    bool vb_cable_installed = false;
    bool microsip_installed = false;
    bool warning_frame_shown = false;
    int current_step = 0;
    std::vector<std::function<void()>> steps;

    // The installation run's options from the state above.
    InstallOptions install_options() const;

    // ---- navigation ----
    void show_step();
    void next_step();
    void prev_step();
    // Adds the row "← Zurück" / "<next_text> →" at the bottom of layout; both are remembered.
    void create_nav_buttons(QVBoxLayout* layout, bool back_enabled = false, bool next_enabled = false,
                            const QString& next_text = "Weiter");
    void enable_nav_buttons(bool back_enabled = true, bool next_enabled = true);
    void open_link(const QString& url);

    // Appends text and a line break to a log area and scrolls to its end.
    static void append_log(QPlainTextEdit* area, const QString& text);

    // The frame the pages are built into.
    QWidget* content() const { return content_; }
    QPushButton* back_button() const { return back_button_; }
    QPushButton* next_button() const { return next_button_; }

private:
    void _step_welcome();
    void _step_prerequisites();
    void _step_options();
    void _step_audio_detection();
    void _step_install();
    void _step_finish();

    QWidget* content_ = nullptr;
    QPointer<QPushButton> back_button_;
    QPointer<QPushButton> next_button_;
};

}  // namespace talmirone::installer
