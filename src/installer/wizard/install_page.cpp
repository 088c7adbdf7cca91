#include "installer/wizard/install_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <thread>

#include "app/ui/dialogs.h"
#include "app/ui/post.h"
#include "installer/run/install_run.h"
#include "installer/wizard/log_area.h"
#include "installer/wizard/wizard_look.h"

namespace talmirone::installer {

namespace {
constexpr int kOptionsStep = 2;
constexpr int kAudioDetectionStep = 3;
}  // namespace

InstallPage::InstallPage(InstallerWizard& wizard) : WizardPage(wizard) {
    layout_->addSpacing(20);
    layout_->addWidget(make_label("Installation wird durchgeführt...", arial(18, true)));
    const RunArea area = add_run_area(layout_, 500, arial(11), {}, 15);
    progress_ = area.progress;
    status_ = area.status;
    log_ = area.log;
    start_install();
}

void InstallPage::start_install() {
    QPointer<InstallPage> page(this);
    const RunReporter reporter = posting_reporter(log_, status_);
    const InstallOptions options = wizard_.install_options();
    const DeviceChoice devices = wizard_.devices;
    const SoftphoneFlags flags = wizard_.softphone;
    std::thread([page, reporter, options, devices, flags] {
        const InstallOutcome outcome = perform_install(options, devices, reporter, flags);
        ui::post(0, [page, outcome] {
            if (page) page->_finished(outcome);
        });
    }).detach();
}

void InstallPage::_finished(const InstallOutcome& outcome) {
    wizard_.softphone = outcome.flags;
    wizard_.install_errors = outcome.errors;
    if (!is_current()) return;
    stop_progress(progress_, outcome.succeeded);
    // The button row below takes room from the log area: keep its last lines in view.
    QTimer::singleShot(
        50, log_, [log = log_] { log->verticalScrollBar()->setValue(log->verticalScrollBar()->maximum()); });
    if (outcome.completed) {
        show_install_complete_button();  // the finish page lists the failed steps
    } else {
        show_error_buttons(outcome.refused ? kOptionsStep : kAudioDetectionStep);
        ui::Dialogs::critical(&wizard_, "Fehler",
                              "Installation fehlgeschlagen:\n\n" + QString::fromStdString(outcome.error));
    }
}

void InstallPage::show_install_complete_button() {
    layout_->addSpacing(20);
    QPushButton* next = make_button("Weiter →", arial(11, true), 15);
    next->setObjectName("finish_next");
    connect(next, &QPushButton::clicked, this, [this] { wizard_.next_step(); });
    layout_->addWidget(next, 0, Qt::AlignHCenter);
    layout_->addSpacing(20);
}

void InstallPage::show_error_buttons(int back_step) {
    layout_->addSpacing(20);
    auto* row = new QHBoxLayout;
    row->addStretch();
    QPushButton* back = make_button("← Zurück", arial(11), 15);
    back->setObjectName("error_back");
    QPushButton* cancel = make_button("Abbrechen", arial(11), 15);
    cancel->setObjectName("error_cancel");
    row->addWidget(back);
    row->addSpacing(10);
    row->addWidget(cancel);
    row->addStretch();
    layout_->addLayout(row);
    layout_->addSpacing(20);
    connect(back, &QPushButton::clicked, this, [this, back_step] {
        wizard_.current_step = back_step;
        wizard_.show_step();
    });
    connect(cancel, &QPushButton::clicked, &wizard_, [w = &wizard_] { w->close(); });
}

}  // namespace talmirone::installer
