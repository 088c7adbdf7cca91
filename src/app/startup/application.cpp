#include "app/startup/application.h"

#include <QLibraryInfo>
#include <QTranslator>
#include <exception>
#include <string>

#include "app/startup/fatal_error.h"
#include "core/log.h"
#include "platform/paths.h"

namespace talmirone::startup {

namespace {
void report_handler_error(const std::string& what, const std::string& trace) {
    std::string text = "Fehler in einem Ereignis-Handler: " + what + "\n" + trace;
    if (text.back() == '\n') text.pop_back();  // print_error_line ends the line
    print_error_line(text);
}
}  // namespace

bool install_qt_translations(QCoreApplication& app) {
    const QString beside =
        QString::fromStdString(platform::path_to_utf8(platform::executable_dir() / "translations"));
    for (const QString& folder : {beside, QLibraryInfo::path(QLibraryInfo::TranslationsPath)}) {
        auto* translator = new QTranslator(&app);
        if (translator->load(QLocale(QLocale::German, QLocale::Germany), QStringLiteral("qtbase"),
                             QStringLiteral("_"), folder)) {
            QCoreApplication::installTranslator(translator);
            return true;
        }
        delete translator;
    }
    print_error_line("Qt-Übersetzungen (qtbase_de.qm) nicht gefunden - Qt-Dialoge bleiben englisch");
    return false;
}

TalmironeApplication::TalmironeApplication(int& argc, char** argv) : QApplication(argc, argv) {
    install_qt_translations(*this);
}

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
