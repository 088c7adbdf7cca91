#pragma once
// The finish page: the summary of where Talmirone is and what happens next, the warnings for a
// missing cable and for a softphone that was stopped and not started again, and the buttons to
// start Talmirone or to end. GUI thread only.
#include <QString>

#include "installer/wizard/wizard_page.h"

namespace talmirone::installer {

class InstallerWizard;

// The light-blue box's text for the wizard's options (not the outcome of the shortcut steps).
QString finish_notes_text(const InstallerWizard& wizard);

class FinishPage : public WizardPage {
    Q_OBJECT
public:
    explicit FinishPage(InstallerWizard& wizard);

    void launch_and_close();
};

}  // namespace talmirone::installer
