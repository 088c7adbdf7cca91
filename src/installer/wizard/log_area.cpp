#include "installer/wizard/log_area.h"

#include <QLabel>
#include <QPlainTextEdit>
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

RunReporter posting_reporter(QPointer<QPlainTextEdit> area, QPointer<QLabel> status) {
    return {
        [area](const std::string& line) {
            ui::post(0, [area, text = QString::fromStdString(line)] { InstallerWizard::_append_log(area, text); });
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
