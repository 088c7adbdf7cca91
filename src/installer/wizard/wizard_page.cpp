#include "installer/wizard/wizard_page.h"

namespace talmirone::installer {

WizardPage::WizardPage(InstallerWizard& wizard) : QWidget(wizard.content()), wizard_(wizard) {
    layout_ = new QVBoxLayout(this);
    wizard.content()->layout()->addWidget(this);
}

}  // namespace talmirone::installer
