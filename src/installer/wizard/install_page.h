#pragma once
// The installation page: the run on a background thread with its status line and log area, then
// "Weiter →" to the finish page, or after a failure "← Zurück" (to the detection page) and
// "Abbrechen" with the error box. GUI thread only.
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

    void _perform_install();
    void _show_install_complete_button();
    void _show_error_buttons();
    QPlainTextEdit* log_area() const { return log_; }

private:
    void _finished(const InstallOutcome& outcome);

    QProgressBar* progress_;
    QLabel* status_;
    QPlainTextEdit* log_;
};

}  // namespace talmirone::installer
