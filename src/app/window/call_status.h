#pragma once
// The status line's text and the activity dot's colour for the states of a call, as plain functions
// of what is known: no widgets, so every combination is easy to check.
//
// Threads: any (pure functions of their arguments).
#include <QDateTime>
#include <QString>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace talmirone {

// What the status line shows: the text and the dot's colour name ("gray", "green", "orange", "red").
struct StatusLine {
    QString text;
    QString colour;
    bool operator==(const StatusLine& other) const { return text == other.text && colour == other.colour; }
};

// What is known of a running call.
struct RunningCall {
    QDateTime started;
    // Per side ("caller", "user"): why its input does not deliver, short enough for the line.
    std::map<std::string, QString> input_problems;
    // Sides whose transcription has fallen behind.
    std::set<std::string> lagging_sides;
    // No virtual cable was found: the caller side listens to the default input.
    bool no_caller_device = false;
};

// "Bereit - Warte auf Anruf...", grey.
StatusLine waiting_status();
// The line during a call: running (green), with a warning (orange) for a missing cable or a
// transcription that falls behind, or the failing inputs (red), which outweigh the rest.
StatusLine running_call_status(const RunningCall& state);
// The line after a call: its duration when the start is known, grey.
StatusLine ended_call_status(const std::optional<QDateTime>& started, const QDateTime& now);

// "Anrufer-Eingang" or "Mikrofon-Eingang".
QString side_name(const std::string& channel);

// "M:SS" for a call duration: whole minutes without limit, seconds as two digits.
QString format_call_duration(qint64 milliseconds);

}  // namespace talmirone
