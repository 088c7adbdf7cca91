#include "app/startup/application.h"

#include <cstdio>
#include <exception>
#include <string>

#include "app/startup/fatal_error.h"

namespace talmirone::startup {

namespace {
void report_handler_error(const std::string& what, const std::string& trace) {
    std::fprintf(stderr, "Fehler in einem Ereignis-Handler: %s\n%s", what.c_str(), trace.c_str());
    std::fflush(stderr);
}
}  // namespace

TalmironeApplication::TalmironeApplication(int& argc, char** argv) : QApplication(argc, argv) {}

void ensure_application_for_boxes() {
    static int argc = 1;
    static char name[] = "Talmirone";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
}

bool TalmironeApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        report_handler_error(e.what(), trace_report(e));
    } catch (...) {
        report_handler_error("unbekannter Fehler", "\n");
    }
    return false;
}

}  // namespace talmirone::startup
