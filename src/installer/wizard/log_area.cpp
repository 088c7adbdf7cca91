#include "installer/wizard/log_area.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QVBoxLayout>
#include <thread>

#include "app/ui/post.h"
#include "installer/wizard/installer_wizard.h"
#include "installer/wizard/wizard_look.h"

namespace talmirone::installer {

QPlainTextEdit* make_log_area(int lines, int chars) {
    auto* area = new QPlainTextEdit;
    area->setReadOnly(true);
    QFont courier("Courier", 9);
    courier.setStyleHint(QFont::Monospace);
    area->setFont(courier);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    area->setLineWrapMode(QPlainTextEdit::NoWrap);
    set_text_size(area, chars, lines);
    return area;
}

RunArea add_run_area(QVBoxLayout* layout, int bar_width, const QFont& status_font,
                     const QString& status_colour, int log_lines) {
    RunArea area{new QProgressBar, make_label("Bitte warten...", status_font, status_colour),
                 make_log_area(log_lines, 70)};
    area.progress->setRange(0, 0);  // indeterminate, running
    area.progress->setFixedWidth(bar_width);
    area.progress->setTextVisible(false);
    layout->addWidget(area.progress, 0, Qt::AlignHCenter);
    layout->addWidget(area.status);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(40, 0, 40, 0);
    row->addWidget(area.log);
    layout->addLayout(row, 1);
    return area;
}

void stop_progress(QProgressBar* bar, bool full) {
    bar->setRange(0, 1);
    bar->setValue(full ? 1 : 0);
}

RunReporter posting_reporter(QPointer<QPlainTextEdit> area, QPointer<QLabel> status) {
    return {
        [area](const std::string& line) {
            ui::post(
                0, [area, text = QString::fromStdString(line)] { InstallerWizard::append_log(area, text); });
        },
        [status](const std::string& text) {
            ui::post(0, [status, t = QString::fromStdString(text)] {
                if (status) status->setText(t);
            });
        },
        [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
    };
}

}  // namespace talmirone::installer
