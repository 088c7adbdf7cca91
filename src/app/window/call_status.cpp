#include "app/window/call_status.h"

#include <QStringList>

namespace talmirone {

StatusLine waiting_status() {
    return {QStringLiteral("Bereit - Warte auf Anruf..."), QStringLiteral("gray")};
}

QString side_name(const std::string& channel) {
    return channel == "caller" ? QStringLiteral("Anrufer-Eingang") : QStringLiteral("Mikrofon-Eingang");
}

StatusLine running_call_status(const RunningCall& state) {
    if (!state.input_problems.empty()) {
        QStringList parts;
        for (const auto& [channel, reason] : state.input_problems)
            parts << QStringLiteral("%1 nicht verfügbar – %2").arg(side_name(channel), reason);
        return {parts.join(QStringLiteral(" | ")) + QStringLiteral(". Bitte Gerät prüfen."),
                QStringLiteral("red")};
    }
    QString text = QStringLiteral("Gespräch läuft (seit %1)").arg(state.started.toString("HH:mm:ss"));
    if (state.no_caller_device)
        text += QStringLiteral(" – ⚠ Kein Virtual Cable: Anrufer-Gerät in den Settings wählen");
    if (!state.lagging_sides.empty()) {
        QStringList sides;
        for (const std::string& channel : state.lagging_sides) sides << side_name(channel);
        text += QStringLiteral(
                    " – ⏳ Transkription kommt nicht nach (%1): Texte erscheinen verspätet, "
                    "ein kleineres Modell in den Settings hilft")
                    .arg(sides.join(QStringLiteral(", ")));
    }
    const bool warning = state.no_caller_device || !state.lagging_sides.empty();
    return {text, warning ? QStringLiteral("orange") : QStringLiteral("green")};
}

StatusLine ended_call_status(const std::optional<QDateTime>& started, const QDateTime& now) {
    if (!started) return {QStringLiteral("Gespräch beendet"), QStringLiteral("gray")};
    return {QStringLiteral("Gespräch beendet - Dauer: %1").arg(format_call_duration(started->msecsTo(now))),
            QStringLiteral("gray")};
}

QString format_call_duration(qint64 milliseconds) {
    if (milliseconds < 0) milliseconds = 0;
    const qint64 seconds = milliseconds / 1000;
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace talmirone
