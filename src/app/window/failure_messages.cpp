#include "app/window/failure_messages.h"

#include "app/call/model_failure_text.h"

#include "app/window/call_status.h"

namespace talmirone {

namespace {
QString config_error_text(const std::string& message) {
    return QStringLiteral(
               "Audio-Geräte sind nicht korrekt konfiguriert:\n\n%1\n\nBitte öffnen Sie die Settings und "
               "wählen Sie die Audio-Geräte aus.\n\nTipp: Unter '%2' sehen Sie alle verfügbaren\nGeräte "
               "mit Namen und können jedes testen.")
        .arg(QString::fromStdString(message), QString::fromUtf8(kDeviceListPlace));
}

// The causes that fit how the side failed.
QString input_causes(const InputReport& r) {
    if (!r.missing_device.empty())
        return QStringLiteral(
            "• Das Gerät ist nicht angeschlossen oder wurde entfernt\n"
            "• Die Geräte-Nummern haben sich verschoben (ein Gerät kam hinzu oder fiel weg)");
    if (r.event == CaptureEvent::stalled)
        return QStringLiteral(
            "• Das Gerät wurde während des Gesprächs entfernt\n• Der Audio-Treiber liefert keine Daten mehr");
    return QStringLiteral(
        "• Das Gerät wird von einem anderen Programm verwendet\n• Das Gerät wurde entfernt\n"
        "• Die Geräte-Auswahl in den Settings passt nicht (mehr)");
}
}  // namespace

FailureMessage call_failure_message(const CallFailure& failure, const std::string& model) {
    FailureMessage m;
    m.title = QStringLiteral("Fehler");
    switch (failure.kind) {
        case CallFailure::Kind::configuration:
            m.title = QStringLiteral("Konfigurationsfehler");
            m.text = config_error_text(failure.message);
            m.status = QStringLiteral("Keine Transkription – Einstellungen fehlerhaft (siehe Meldung)");
            break;
        case CallFailure::Kind::model: {
            const ModelFailureText t = call_model_failure_text(model, failure.message, failure.fetch_failure);
            m = {QString::fromStdString(t.title), QString::fromStdString(t.text),
                 QString::fromStdString(t.status)};
            break;
        }
        case CallFailure::Kind::voice_activity:
            m.title = QStringLiteral("Sprachaktivitätsmodell nicht verfügbar");
            m.text = QStringLiteral(
                         "Das Sprachaktivitätsmodell (Silero VAD) konnte nicht geladen werden:\n\n%1\n\n"
                         "Es liegt dem Programm als 'silero_vad.jit' bei; eine Neuinstallation stellt es "
                         "wieder her.")
                         .arg(QString::fromStdString(failure.message));
            m.status = QStringLiteral("Keine Transkription – Sprachaktivitätsmodell fehlt (siehe Meldung)");
            break;
        case CallFailure::Kind::build:
            m.text = QStringLiteral(
                         "Konnte Audio-Service nicht starten:\n\n%1\n\nDetails stehen in der Protokolldatei.")
                         .arg(QString::fromStdString(failure.message));
            m.status = QStringLiteral("Keine Transkription – Audio-Service nicht gestartet (siehe Meldung)");
            break;
        case CallFailure::Kind::capture:
            m.text = QStringLiteral(
                         "Konnte Audio-Service nicht starten:\n\n%1\n\nMögliche Ursachen:\n"
                         "• Audio-Geräte sind nicht verfügbar\n• Falsche Device-IDs in "
                         "Settings\n• Audio-Treiber-Problem\n\nBitte prüfen Sie die Settings.")
                         .arg(QString::fromStdString(failure.message));
            m.status = QStringLiteral("Keine Transkription – Aufnahme nicht gestartet (siehe Meldung)");
            break;
    }
    return m;
}

QString input_reason(const InputReport& r) {
    if (!r.missing_device.empty()) return QString::fromStdString(r.missing_device);
    if (r.event == CaptureEvent::stalled) return QStringLiteral("keine Audiodaten mehr (Gerät entfernt?)");
    return QStringLiteral("Gerät lässt sich nicht öffnen");
}

FailureMessage input_failure_message(const InputReport& report) {
    QString text =
        QStringLiteral("%1 nicht verfügbar:\n\n%2").arg(side_name(report.channel), input_reason(report));
    if (!report.detail.empty()) text += QStringLiteral("\n(%1)").arg(QString::fromStdString(report.detail));
    text += QStringLiteral(
                "\n\nMögliche Ursachen:\n%1\n\nDer andere Kanal läuft weiter, soweit er kann. Bitte prüfen "
                "Sie unter '%2' die Geräte (dort stehen alle verfügbaren mit Namen); der nächste "
                "Anrufstart versucht es erneut.")
                .arg(input_causes(report), QString::fromUtf8(kDeviceListPlace));
    return {QStringLiteral("Audio-Gerät nicht verfügbar"), text, QString()};
}

FailureMessage missing_model_message(const std::string& model, const ModelLoadOutcome& outcome) {
    const ModelFailureText t = preload_failure_text(model, outcome.message, outcome.fetch_failure);
    return {QString::fromStdString(t.title), QString::fromStdString(t.text),
            QString::fromStdString(t.status)};
}

FailureMessage no_cable_message() {
    return {QStringLiteral("Kein Virtual Cable"),
            QStringLiteral(
                "⚠️ WARNUNG: Kein Virtual Cable gefunden! Bitte Virtual Cable installieren.\n\n"
                "Ohne Virtual Cable hört der Anrufer-Kanal auf den Standard-Eingang, meist das Mikrofon: "
                "Ihre eigenen Worte können dann als „Anrufer“ erscheinen.\n\nBitte installieren Sie das "
                "Virtual Cable und wählen Sie es in den Settings als Anrufer-Gerät."),
            QString()};
}

}  // namespace talmirone
