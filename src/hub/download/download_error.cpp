#include "hub/download/download_error.h"

#include "hub/models/model_cache.h"

namespace talmirone::hub {

const char* failure_kind_name(FailureKind kind) {
    switch (kind) {
        case FailureKind::unreachable:
            return "unreachable";
        case FailureKind::refused:
            return "refused";
        case FailureKind::not_found:
            return "not_found";
        case FailureKind::server:
            return "server";
        case FailureKind::integrity:
            return "integrity";
        case FailureKind::disk:
            return "disk";
    }
    return "unknown";
}

FailureKind kind_of_status(long status) {
    if (status == 401 || status == 403) return FailureKind::refused;
    if (status == 404) return FailureKind::not_found;
    return FailureKind::server;
}

std::string failure_status_text(FailureKind kind) {
    switch (kind) {
        case FailureKind::unreachable:
            return "keine Verbindung zum Modell-Server";
        case FailureKind::refused:
            return "Modell-Server lehnt das Modell ab";
        case FailureKind::not_found:
            return "Modell auf dem Server nicht gefunden";
        case FailureKind::server:
            return "Fehler des Modell-Servers";
        case FailureKind::integrity:
            return "Modell-Datei kam beschädigt an";
        case FailureKind::disk:
            return "Modell-Ordner nicht beschreibbar";
    }
    return {};
}

std::string failure_advice(FailureKind kind) {
    switch (kind) {
        case FailureKind::unreachable:
            return "Bitte prüfen Sie die Internetverbindung (und gegebenenfalls den Proxy in http_proxy/"
                   "https_proxy) und starten Sie Talmirone dann erneut. Ein abgebrochener Download wird an "
                   "der Stelle fortgesetzt, an der er stehen geblieben ist.";
        case FailureKind::refused:
            return "Der Modell-Server ist erreichbar, gibt dieses Modell aber nicht heraus (zum Beispiel "
                   "weil ein Firmen-Proxy nur bestimmte Modelle erlaubt). Die Internetverbindung ist nicht "
                   "die Ursache. Bitte wählen Sie in den Settings ein anderes Modell oder ein eigenes Modell "
                   "(Ordner oder Repository), oder fragen Sie Ihren Administrator.";
        case FailureKind::not_found:
            return "Der Modell-Server kennt dieses Modell nicht. Bitte prüfen Sie den Namen oder wählen Sie "
                   "in "
                   "den Settings ein anderes Modell.";
        case FailureKind::server:
            return "Der Fehler liegt beim Modell-Server, nicht an Ihrem Rechner. Bitte versuchen Sie es "
                   "später "
                   "erneut; der nächste Anrufstart versucht es von selbst.";
        case FailureKind::integrity:
            return "Die fehlerhafte Datei wurde verworfen. Bitte versuchen Sie es erneut; kommt die Datei "
                   "wiederholt beschädigt an, verändert vermutlich ein Proxy die Daten.";
        case FailureKind::disk:
            return "Bitte schaffen Sie freien Speicherplatz (das Modell braucht je nach Größe bis zu einige "
                   "GB) oder prüfen Sie die Schreibrechte des Modell-Ordners, und starten Sie Talmirone dann "
                   "erneut.";
    }
    return {};
}

DownloadError::DownloadError(FailureKind kind, const std::string& technical, const std::string& model,
                             const std::string& detail)
    : std::runtime_error(technical),
      kind_(kind),
      user_message_(model_reference_kind(model) == ModelReference::folder
                        // A folder of the user's own: no server is involved, so no server's advice.
                        ? "Das Sprachmodell '" + model + "' ist nicht verfügbar:\n" + detail
                        : "Das Sprachmodell '" + model + "' konnte nicht heruntergeladen werden:\n" + detail +
                              "\n\n" + failure_advice(kind)) {}

}  // namespace talmirone::hub
