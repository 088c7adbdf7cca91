#pragma once
// The log areas of the detection and installation pages, and the reporter that feeds one from a
// background thread: every line, status and button change is posted to the GUI thread and
// dropped there when the page has gone meanwhile. GUI thread, apart from the reporter's calls.
#include <QPointer>
#include <QString>

#include "installer/run/run_reporter.h"

class QFont;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QVBoxLayout;
class QWidget;

namespace talmirone::installer {

// A read-only log area of lines × chars in Courier 9 with a vertical scroll bar.
QPlainTextEdit* make_log_area(int lines, int chars);

// The working part of the detection and installation pages, added to layout: a running
// indeterminate progress bar bar_width px long, the status line "Bitte warten..." and a log area of
// log_lines × 70 characters, 40 px in from the sides, that takes the rest of the page.
struct RunArea {
    QProgressBar* progress;
    QLabel* status;
    QPlainTextEdit* log;
};
RunArea add_run_area(QVBoxLayout* layout, int bar_width, const QFont& status_font,
                     const QString& status_colour, int log_lines);
// Stops a running bar, showing it full or empty.
void stop_progress(QProgressBar* bar, bool full);

// Log lines go to area, status texts to status; waits sleep the calling thread.
RunReporter posting_reporter(QPointer<QPlainTextEdit> area, QPointer<QLabel> status);

}  // namespace talmirone::installer
