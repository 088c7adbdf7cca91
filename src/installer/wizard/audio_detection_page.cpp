#include "installer/wizard/audio_detection_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <memory>
#include <thread>

#include "app/ui/post.h"
#include "installer/run/audio_detection.h"
#include "installer/wizard/log_area.h"
#include "installer/wizard/wizard_look.h"

namespace talmirone::installer {

AudioDetectionPage::AudioDetectionPage(InstallerWizard& wizard) : WizardPage(wizard) {
    layout_->addSpacing(20);
    layout_->addWidget(make_label("Audio-Geräte-Erkennung", arial(18, true)));
    layout_->addWidget(make_label("Erkenne Audio-Geräte...", arial(11)));
    const RunArea area = add_run_area(layout_, 400, arial(10), kGreyText, 12);
    progress_ = area.progress;
    status_ = area.status;
    log_ = area.log;
    wizard_.create_nav_buttons(layout_, false, false);
    start_detection();
}

void AudioDetectionPage::start_detection() {
    QPointer<AudioDetectionPage> page(this);
    QPointer<InstallerWizard> wizard(&wizard_);
    const RunReporter reporter = posting_reporter(log_, status_);
    // The thread works on its own copy; the results reach the wizard through the GUI thread.
    auto choice = std::make_shared<DeviceChoice>(wizard_.devices);
    std::thread([page, wizard, reporter, choice] {
        detect_audio_devices(current_device_list, *choice, reporter);
        ui::post(0, [page, wizard, choice] {
            if (wizard) wizard->devices = *choice;
            if (!page || !page->is_current()) return;
            page->wizard_.enable_nav_buttons(true, true);
            stop_progress(page->progress_, false);
            page->status_->setText("Erkennung abgeschlossen!");
        });
    }).detach();
}

}  // namespace talmirone::installer
