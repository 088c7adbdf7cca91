#pragma once
// TalmironeApplication: the QApplication of the main program. An error that escapes an event
// handler is written with its type to standard error (the log file when the program has no
// console) and the event loop goes on, instead of tearing the program down. GUI thread only.
#include <QApplication>

namespace talmirone::startup {

class TalmironeApplication : public QApplication {
public:
    TalmironeApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// A plain QApplication for a message box shown outside the event loop's life (fatal errors, a
// start that cannot run), made when none exists; it lives until the process ends.
void ensure_application_for_boxes();

}  // namespace talmirone::startup
