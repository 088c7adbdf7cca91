#pragma once
// The options page: the install folder with its chooser, the softphone integration (when the
// softphone was found) and the three shortcut options, in a scrolling area. GUI thread only.
#include "installer/wizard/wizard_page.h"

class QLineEdit;

namespace talmirone::installer {

class OptionsPage : public WizardPage {
    Q_OBJECT
public:
    explicit OptionsPage(InstallerWizard& wizard);

    void _browse_install_path();

private:
    QLineEdit* path_entry_;
};

}  // namespace talmirone::installer
