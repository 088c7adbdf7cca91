// The status line's texts and dot colours for the states of a call, and the error boxes with the
// status lines beside them, as tables of cases.
#include <gtest/gtest.h>

#include <set>

#include "app/window/call_status.h"
#include "app/window/failure_messages.h"

namespace talmirone {
namespace {

const QDateTime kStart(QDate(2027, 1, 2), QTime(9, 5, 7));

TEST(CallStatus, RunningCallLinesByWhatIsKnown) {
    const QString running = "Gespräch läuft (seit 09:05:07)";
    const QString no_cable = " – ⚠ Kein Virtual Cable: Anrufer-Gerät in den Settings wählen";
    const QString behind =
        " – ⏳ Transkription kommt nicht nach (%1): Texte erscheinen verspätet, ein kleineres Modell in "
        "den Settings hilft";
    struct Case {
        const char* name;
        RunningCall call;
        StatusLine expected;
    };
    const Case cases[] = {
        {"plain", {kStart, {}, {}, false}, {running, "green"}},
        {"no cable", {kStart, {}, {}, true}, {running + no_cable, "orange"}},
        {"user behind", {kStart, {}, {"user"}, false}, {running + behind.arg("Mikrofon-Eingang"), "orange"}},
        {"both behind, no cable",
         {kStart, {}, {"caller", "user"}, true},
         {running + no_cable + behind.arg("Anrufer-Eingang, Mikrofon-Eingang"), "orange"}},
        // A failing input outweighs the warnings: the user must learn that a side is deaf.
        {"caller fails",
         {kStart, {{"caller", "Gerät lässt sich nicht öffnen"}}, {"user"}, true},
         {"Anrufer-Eingang nicht verfügbar – Gerät lässt sich nicht öffnen. Bitte Gerät prüfen.", "red"}},
        {"both fail",
         {kStart, {{"user", "weg"}, {"caller", "stumm"}}, {}, false},
         {"Anrufer-Eingang nicht verfügbar – stumm | Mikrofon-Eingang nicht verfügbar – weg. Bitte Gerät "
          "prüfen.",
          "red"}},
    };
    for (const Case& c : cases) {
        const StatusLine got = running_call_status(c.call);
        EXPECT_EQ(got.text, c.expected.text) << c.name;
        EXPECT_EQ(got.colour, c.expected.colour) << c.name;
    }
}

TEST(CallStatus, EndedLinesAndDurations) {
    struct Case {
        qint64 ms;
        const char* text;
    };
    for (const Case& c : {Case{0, "0:00"},
                          {59'900, "0:59"},
                          {61'000, "1:01"},
                          {3'600'000, "60:00"},
                          {5'999'999, "99:59"},
                          {6'000'000, "100:00"},
                          {-5'000, "0:00"}}) {
        EXPECT_EQ(format_call_duration(c.ms), c.text) << c.ms;
        EXPECT_EQ(ended_call_status(kStart, kStart.addMSecs(c.ms)),
                  (StatusLine{QString("Gespräch beendet - Dauer: ") + c.text, "gray"}));
    }
    EXPECT_EQ(ended_call_status(std::nullopt, kStart), (StatusLine{"Gespräch beendet", "gray"}));
    EXPECT_EQ(waiting_status(), (StatusLine{"Bereit - Warte auf Anruf...", "gray"}));
}

TEST(FailureMessages, EachKindHasItsTitleAndStatus) {
    using K = CallFailure::Kind;
    struct Case {
        K kind;
        const char* title;
        const char* status;
    };
    const Case cases[] = {
        {K::configuration, "Konfigurationsfehler",
         "Keine Transkription – Einstellungen fehlerhaft (siehe Meldung)"},
        {K::model, "Sprachmodell nicht verfügbar",
         "Keine Transkription – Sprachmodell 'small' nicht ladbar (siehe Meldung)"},
        {K::voice_activity, "Sprachaktivitätsmodell nicht verfügbar",
         "Keine Transkription – Sprachaktivitätsmodell fehlt (siehe Meldung)"},
        {K::build, "Fehler", "Keine Transkription – Audio-Service nicht gestartet (siehe Meldung)"},
        {K::capture, "Fehler", "Keine Transkription – Aufnahme nicht gestartet (siehe Meldung)"},
    };
    for (const Case& c : cases) {
        // A "%1" in the error's own text stays as it is.
        const FailureMessage m = call_failure_message({c.kind, "Grund %1"}, "small");
        EXPECT_EQ(m.title, c.title);
        EXPECT_EQ(m.status, c.status);
        EXPECT_TRUE(m.text.contains("Grund %1")) << m.text.toStdString();
    }
    const FailureMessage model = call_failure_message({K::model, "x"}, "small");
    EXPECT_TRUE(
        model.text.contains("'models--Systran--faster-whisper-small'\n'models--guillaumekln--faster-"
                            "whisper-small'\n'models--openai--whisper-small'\nim Modell-Ordner\n"))
        << model.text.toStdString();
}

TEST(FailureMessages, EachKindOfFetchFailureHasItsOwnWords) {
    // The start-up box and the call's box and status line: a refusal is never reported as an
    // offline machine, and only the offline case sends the user to the connection.
    using hub::FailureKind;
    const struct {
        FailureKind kind;
        const char* status;
    } cases[] = {
        {FailureKind::unreachable, "keine Verbindung zum Modell-Server"},
        {FailureKind::refused, "Modell-Server lehnt das Modell ab"},
        {FailureKind::not_found, "Modell auf dem Server nicht gefunden"},
        {FailureKind::server, "Fehler des Modell-Servers"},
        {FailureKind::integrity, "Modell-Datei kam beschädigt an"},
        {FailureKind::disk, "Modell-Ordner nicht beschreibbar"},
    };
    std::set<QString> texts;
    for (const auto& c : cases) {
        const std::string message = "Download-Text: " + hub::failure_advice(c.kind);
        const FailureMessage start = missing_model_message("small", {false, message, c.kind});
        EXPECT_EQ(start.title, "Sprachmodell fehlt");
        EXPECT_EQ(start.status, QString("Sprachmodell 'small' fehlt – %1 (siehe Meldung)").arg(c.status));
        EXPECT_TRUE(start.text.contains(QString::fromStdString(message)));
        EXPECT_EQ(start.text.contains("Bitte prüfen Sie die Internetverbindung"),
                  c.kind == FailureKind::unreachable)
            << start.text.toStdString();
        const FailureMessage call =
            call_failure_message({CallFailure::Kind::model, message, c.kind}, "small");
        EXPECT_EQ(
            call.status,
            QString("Keine Transkription – Sprachmodell 'small' fehlt: %1 (siehe Meldung)").arg(c.status));
        texts.insert(start.text);
    }
    EXPECT_EQ(texts.size(), std::size(cases));
    // The advice texts themselves differ, and a refusal's advice does not blame the connection.
    EXPECT_NE(hub::failure_advice(FailureKind::refused).find("Internetverbindung ist nicht die Ursache"),
              std::string::npos);
    EXPECT_NE(hub::failure_advice(FailureKind::unreachable).find("Bitte prüfen Sie die Internetverbindung"),
              std::string::npos);
    // A model that was there but did not load is no fetch failure.
    EXPECT_EQ(missing_model_message("small", {false, "kaputt", std::nullopt}).status,
              "Sprachmodell 'small' lässt sich nicht laden (siehe Meldung)");
}

TEST(FailureMessages, InputBoxSaysWhichSideAndWhy) {
    InputReport gone{"caller", CaptureEvent::open_failed, "Gerät 7 gibt es nicht mehr", "PaError -9996"};
    FailureMessage m = input_failure_message(gone);
    EXPECT_EQ(m.title, "Audio-Gerät nicht verfügbar");
    EXPECT_TRUE(
        m.text.startsWith("Anrufer-Eingang nicht verfügbar:\n\nGerät 7 gibt es nicht mehr\n(PaError -9996)"))
        << m.text.toStdString();
    EXPECT_TRUE(m.text.contains("Geräte-Nummern haben sich verschoben"));
    // The way to see the devices is one the user has: the settings, not a developer tool.
    EXPECT_TRUE(m.text.contains("Sie unter 'Settings → Audio' die Geräte")) << m.text.toStdString();
    EXPECT_FALSE(m.text.contains("Talmirone_Devices"));
    InputReport stalled{"user", CaptureEvent::stalled, "", ""};
    EXPECT_EQ(input_reason(stalled), "keine Audiodaten mehr (Gerät entfernt?)");
    EXPECT_TRUE(input_failure_message(stalled).text.startsWith("Mikrofon-Eingang nicht verfügbar:"));
}

}  // namespace
}  // namespace talmirone
