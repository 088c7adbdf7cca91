#pragma once
// The prerequisites page: checks on a background thread whether the virtual cable and the
// softphone are installed, shows the outcome with download buttons for what is missing, the
// one-time notice, re-check and skip; with both present it moves on by itself after a second.
// GUI thread only; the check's results come back as a posted call.
#include <QPointer>
#include <filesystem>
#include <optional>

#include "installer/wizard/wizard_page.h"

class QLabel;
class QPushButton;
class QHBoxLayout;

namespace talmirone::installer {

// What one check found.
struct PrerequisiteResult {
    bool vb_cable_installed = false;
    bool microsip_installed = false;
    std::optional<std::filesystem::path> microsip_ini_path;
    std::optional<std::filesystem::path> microsip_path;
};

// The check itself (any thread): the cable in the audio library's list, the softphone's settings
// file and program folder. Any failure of the audio library counts as no cable.
PrerequisiteResult check_prerequisites();

class PrerequisitesPage : public WizardPage {
    Q_OBJECT
public:
    explicit PrerequisitesPage(InstallerWizard& wizard);

    void start_check();
    void update_prerequisites_ui();
    void recheck_prerequisites();
    void skip_prerequisites();

private:
    QLabel* vb_status_;
    QLabel* microsip_status_;
    QPushButton* vb_download_;
    QPushButton* microsip_download_;
    QPushButton* recheck_;
    QPushButton* skip_;
    QPushButton* next_;
    QHBoxLayout* bottom_row_;
};

}  // namespace talmirone::installer
