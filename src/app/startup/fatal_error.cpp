#include "app/startup/fatal_error.h"

#include <QApplication>

#include "app/startup/application.h"
#include "app/ui/dialogs.h"
#include "core/error_text.h"
#include "core/log.h"
#include "platform/paths.h"

namespace talmirone::startup {

std::string fatal_error_text(const std::string& error, const std::string& trace) {
    const std::string rule(70, '=');
    std::string report = trace;
    if (report.empty() || report.back() != '\n') report += '\n';
    return "\n" + rule + "\nFATAL ERROR in main():\n" + error + "\n" + report + "\n" + rule + "\n";
}

std::string trace_report(const std::exception& e) { return "Fehlertyp: " + exception_type_name(e) + "\n"; }

void report_fatal_error(const std::string& error, const std::string& trace,
                        const std::filesystem::path& log_file) {
    const std::string text = fatal_error_text(error, trace);
    try {
        log::append_raw(log_file, text);
    } catch (...) {
        log::append_emergency(text);
    }
    try {
        ensure_application_for_boxes();
        const QString message =
            QStringLiteral(
                "Die Anwendung konnte nicht gestartet werden:\n\n%1\n\nDetails wurden ins Logfile "
                "geschrieben:\n%2")
                .arg(QString::fromStdString(error), QString::fromStdString(platform::path_to_utf8(log_file)));
        ui::Dialogs::critical(nullptr, QString::fromUtf8(kFatalTitle), message);
    } catch (...) {
        // Nothing more can be told to anybody.
    }
}

int run_guarded(const std::function<int()>& body, const std::filesystem::path& log_file) {
    try {
        return body();
    } catch (const std::exception& e) {
        report_fatal_error(e.what(), trace_report(e), log_file);
    } catch (...) {
        report_fatal_error("unbekannter Fehler", "", log_file);
    }
    return 1;
}

}  // namespace talmirone::startup
