#pragma once
// The options page: the install folder with its chooser and a line that says at once whether the
// folder can be used, the softphone integration (when the softphone was found), the three shortcut
// options and, when the user already has settings, whether to keep them (the default) or reset
// them, in a scrolling area. "Weiter" goes on only with a folder the installer accepts
// (installation/install_target.h); for a non-empty folder it offers its subfolder "Talmirone",
// which the folder chooser also takes at once. GUI thread only.
#include "installer/wizard/wizard_page.h"

class QLabel;
class QLineEdit;

namespace talmirone::installer {

class OptionsPage : public WizardPage {
    Q_OBJECT
public:
    explicit OptionsPage(InstallerWizard& wizard);

    void browse_install_path();
    // "Weiter": on with an accepted folder, else the reason (and the subfolder, where it helps).
    void accept_install_path();

private:
    void _show_path_state();
    // The room the programs and the model will take (the model follows the settings choice).
    void _show_space_needed();

    QLineEdit* path_entry_;
    QLabel* path_state_;
    QLabel* space_needed_;
};

}  // namespace talmirone::installer
