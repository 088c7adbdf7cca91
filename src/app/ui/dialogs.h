#pragma once
// Every message box, question and file dialog of the main program and the installer goes through
// Dialogs, so that tests can answer them in advance: script() queues answers, shown() lists what
// was asked.
// GUI thread only.
#include <QString>
#include <QStringList>
#include <deque>
#include <optional>
#include <vector>

class QWidget;

namespace talmirone::ui {

enum class DialogKind {
    Information,
    Warning,
    Critical,
    Question,
    SaveQuestion,
    ModelMessage,
    SaveFile,
    OpenFile,
    Colour,
    Folder,
    Text
};

// The three answers to "save before it goes?".
enum class SaveChoice { save, discard, cancel };
// What the user does about a missing speech model.
enum class ModelChoice { retry, other_model, close };

// One dialog as it was shown (recorded only while answers are scripted).
struct ShownDialog {
    DialogKind kind;
    QString title;
    QString text;  // the message; for file dialogs the proposed file or start folder; for the
                   // colour chooser the preselected colour
    QString filter;
    bool warning_sign = false;  // a question asked with the warning sign
};

// A scripted answer: for questions yes/no, for file dialogs the chosen path, for the colour chooser
// the chosen colour text (empty = cancelled); for the save question yes is "Speichern", no
// "Verwerfen" and Abort() "Abbrechen".
struct DialogAnswer {
    bool yes = true;
    QString path;
    bool abort = false;
    static DialogAnswer Yes() { return {true, {}}; }
    static DialogAnswer No() { return {false, {}}; }
    static DialogAnswer File(const QString& p) { return {true, p}; }
    static DialogAnswer Cancel() { return {false, {}}; }
    static DialogAnswer Colour(const QString& c) { return {true, c}; }
    static DialogAnswer Abort() { return {false, {}, true}; }
};

class Dialogs {
public:
    static void information(QWidget* parent, const QString& title, const QString& text);
    static void warning(QWidget* parent, const QString& title, const QString& text);
    static void critical(QWidget* parent, const QString& title, const QString& text);
    // Yes/no question; `warning_icon` shows the warning sign instead of the question mark.
    static bool question(QWidget* parent, const QString& title, const QString& text,
                         bool warning_icon = false);
    // OK/Cancel question ("OK" / "Abbrechen"); true for OK. Scripted answers: yes is OK.
    static bool ok_cancel(QWidget* parent, const QString& title, const QString& text,
                          bool warning_icon = false);
    // "Speichern" / "Verwerfen" / "Abbrechen" (Escape and the title bar's close button cancel).
    // Scripted with an empty queue: discard, like the "no" of a question.
    static SaveChoice save_discard_cancel(QWidget* parent, const QString& title, const QString& text);
    // The error box of a speech model that is not there, with the ways forward "Erneut versuchen"
    // and "Anderes Modell wählen…" beside "Schließen". Scripted: yes is retry, Abort() the other
    // model, no (and an empty queue) closes.
    static ModelChoice model_message(QWidget* parent, const QString& title, const QString& text);
    // Folder chooser starting in start_dir; empty result when cancelled.
    static QString folder(QWidget* parent, const QString& title, const QString& start_dir);
    // Save-file dialog; empty result when cancelled. `filter` uses Qt's ";;" separated form.
    static QString save_file_name(QWidget* parent, const QString& title, const QString& start_dir,
                                  const QString& proposed_name, const QString& filter,
                                  const QString& default_suffix);
    static QString open_file_name(QWidget* parent, const QString& title, const QString& start_dir,
                                  const QString& filter);
    // Modal colour chooser with `initial` preselected; the chosen colour as "#rrggbb", or empty when
    // cancelled.
    static QString colour(QWidget* parent, const QString& title, const QString& initial);
    // One line of text with `label` above it; nothing when cancelled, the text (perhaps empty) on
    // OK. Scripted answers: File(text) is OK with that text, Cancel() cancels.
    static std::optional<QString> text(QWidget* parent, const QString& title, const QString& label,
                                       const QString& initial = {});

    // Test hooks. While scripting is on, no real dialog opens: message boxes are recorded and return,
    // questions and file dialogs take the next queued answer (No / Cancel when the queue is empty).
    static void script(std::deque<DialogAnswer> answers = {});
    static void stop_scripting();
    static bool scripting();
    static const std::vector<ShownDialog>& shown();
    static void clear_shown();
};

}  // namespace talmirone::ui
