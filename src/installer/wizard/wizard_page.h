#pragma once
// Base of the wizard's pages: a widget that fills the content frame, with its vertical layout and
// the wizard whose state it reads and writes. A page lives until the wizard shows another one.
// GUI thread only.
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include "installer/wizard/installer_wizard.h"

namespace talmirone::installer {

class WizardPage : public QWidget {
    Q_OBJECT
public:
    // Puts the page into the wizard's content frame; the wizard shows it once it is built.
    explicit WizardPage(InstallerWizard& wizard);

    // Whether this page is still the one shown (an old page waits for its deletion detached).
    bool is_current() const { return parentWidget() == wizard_.content(); }

protected:
    InstallerWizard& wizard_;
    QVBoxLayout* layout_;
};

}  // namespace talmirone::installer
