#pragma once
// The installation page: the run on a background thread with its status line and log area, then
// "Weiter →" to the finish page once the run got to its end (the finish page lists any failed
// step), or after a run that stopped "← Zurück" (to the detection page, or to the options page when
// the install folder was refused) and "Abbrechen" with the error box. GUI thread only.
#include "installer/wizard/wizard_page.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;

namespace talmirone::installer {

struct InstallOutcome;

class InstallPage : public WizardPage {
    Q_OBJECT
public:
    explicit InstallPage(InstallerWizard& wizard);

    void start_install();
    void show_install_complete_button();
    // back_step: the page "← Zurück" shows.
    void show_error_buttons(int back_step);
    QPlainTextEdit* log_area() const { return log_; }

private:
    void _finished(const InstallOutcome& outcome);

    QProgressBar* progress_;
    QLabel* status_;
    QPlainTextEdit* log_;
};

}  // namespace talmirone::installer
