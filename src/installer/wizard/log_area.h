#pragma once
// The log areas of the detection and installation pages, and the reporter that feeds one from a
// background thread: every line, status and button change is posted to the GUI thread and
// dropped there when the page has gone meanwhile. GUI thread, apart from the reporter's calls.
#include <QPointer>
#include <QString>

#include "installer/run/run_reporter.h"

class QLabel;
class QPlainTextEdit;
class QWidget;

namespace talmirone::installer {

// A read-only log area of lines × chars in Courier 9 with a vertical scroll bar.
QPlainTextEdit* make_log_area(int lines, int chars);

// Log lines go to area, status texts to status; waits sleep the calling thread.
RunReporter posting_reporter(QPointer<QPlainTextEdit> area, QPointer<QLabel> status);

}  // namespace talmirone::installer
