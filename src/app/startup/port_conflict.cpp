#include "app/startup/port_conflict.h"

#include <QApplication>

#include "app/startup/application.h"
#include "app/ui/dialogs.h"

namespace talmirone::startup {

QString lock_port_taken_text(std::uint16_t port) {
    return QStringLiteral(
               "Talmirone kann nicht starten.\n\n"
               "Der Port %1 (127.0.0.1) ist von einem anderen Programm belegt. Talmirone braucht ihn, "
               "um zu erkennen, ob es schon läuft.\n\n"
               "Beenden Sie das andere Programm und starten Sie Talmirone erneut.")
        .arg(port);
}

QString command_port_taken_text(std::uint16_t port, const std::string& error) {
    return QStringLiteral(
               "Der Port %1 (127.0.0.1) für die Befehle des Softphones konnte nicht geöffnet werden; "
               "meist ist er von einem anderen Programm belegt (%2).\n\n"
               "Talmirone läuft weiter, erfährt aber nichts von Anrufen und startet die Transkription "
               "nicht von selbst. Beenden Sie das andere Programm und starten Sie Talmirone neu.")
        .arg(port)
        .arg(QString::fromStdString(error));
}

void report_lock_port_taken(const log::Logger& logger, std::uint16_t port) {
    logger.error("Port " + std::to_string(port) +
                 " ist von einem anderen Programm belegt (kein Talmirone antwortet): Start abgebrochen");
    ensure_application_for_boxes();
    ui::Dialogs::critical(nullptr, QString::fromUtf8(kPortConflictTitle), lock_port_taken_text(port));
}

void report_command_port_taken(const log::Logger& logger, std::uint16_t port, const std::string& error) {
    logger.error("Port " + std::to_string(port) +
                 " nicht verfügbar: Talmirone läuft ohne Befehle des Softphones");
    ui::Dialogs::critical(nullptr, QString::fromUtf8(kPortConflictTitle),
                          command_port_taken_text(port, error));
}

}  // namespace talmirone::startup
