#pragma once
// TalmironeApplication: the QApplication of the main program. An error that escapes an event
// handler is written with its type to standard error (the log file when the program has no
// console) and the event loop goes on, instead of tearing the program down. Qt's own texts (file
// chooser, standard buttons) are German like the rest of the program. GUI thread only.
#include <QApplication>

namespace talmirone::startup {

// Installs Qt's German translations into `app`: from "translations" beside the program (an installed
// program), else from Qt's own translation folder. False, with a line on standard error, when none
// was found.
bool install_qt_translations(QCoreApplication& app);

class TalmironeApplication : public QApplication {
public:
    TalmironeApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// A plain QApplication for a message box shown outside the event loop's life (fatal errors, a
// start that cannot run), made when none exists; it lives until the process ends.
void ensure_application_for_boxes();

}  // namespace talmirone::startup
