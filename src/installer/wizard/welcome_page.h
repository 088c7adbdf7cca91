#pragma once
// The first page: what the wizard will do, "Los geht's!" and "Abbrechen". GUI thread only.
#include "installer/wizard/wizard_page.h"

namespace talmirone::installer {

class WelcomePage : public WizardPage {
    Q_OBJECT
public:
    explicit WelcomePage(InstallerWizard& wizard);
};

}  // namespace talmirone::installer
