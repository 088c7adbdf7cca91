#pragma once
// The audio detection page: the device list and the automatic choice on a background thread,
// shown line by line in a log area; both navigation buttons come on when it has ended, also
// after a failure. GUI thread only.
#include "installer/wizard/wizard_page.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;

namespace talmirone::installer {

class AudioDetectionPage : public WizardPage {
    Q_OBJECT
public:
    explicit AudioDetectionPage(InstallerWizard& wizard);

    void start_detection();
    QPlainTextEdit* log_area() const { return log_; }

private:
    QProgressBar* progress_;
    QLabel* status_;
    QPlainTextEdit* log_;
};

}  // namespace talmirone::installer
