#include "app/ui/dialogs.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

namespace talmirone::ui {

namespace {
struct Script {
    bool active = false;
    std::deque<DialogAnswer> answers;
    std::vector<ShownDialog> shown;
};
Script& script_state() {
    static Script s;
    return s;
}

// Records the dialog and hands out the next scripted answer; nullopt when no script is active.
std::optional<DialogAnswer> scripted(DialogKind kind, const QString& title, const QString& text,
                                     const QString& filter = {}, bool warning_sign = false) {
    Script& s = script_state();
    if (!s.active) return std::nullopt;
    s.shown.push_back({kind, title, text, filter, warning_sign});
    if (kind == DialogKind::Information || kind == DialogKind::Warning || kind == DialogKind::Critical)
        return DialogAnswer::Yes();
    if (s.answers.empty()) return DialogAnswer::Cancel();
    DialogAnswer a = s.answers.front();
    s.answers.pop_front();
    return a;
}

void message(QWidget* parent, QMessageBox::Icon icon, DialogKind kind, const QString& title,
             const QString& text) {
    if (scripted(kind, title, text)) return;
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.exec();
}
}  // namespace

void Dialogs::information(QWidget* parent, const QString& title, const QString& text) {
    message(parent, QMessageBox::Information, DialogKind::Information, title, text);
}
void Dialogs::warning(QWidget* parent, const QString& title, const QString& text) {
    message(parent, QMessageBox::Warning, DialogKind::Warning, title, text);
}
void Dialogs::critical(QWidget* parent, const QString& title, const QString& text) {
    message(parent, QMessageBox::Critical, DialogKind::Critical, title, text);
}

bool Dialogs::question(QWidget* parent, const QString& title, const QString& text, bool warning_icon) {
    if (auto a = scripted(DialogKind::Question, title, text, {}, warning_icon)) return a->yes;
    QMessageBox box(warning_icon ? QMessageBox::Warning : QMessageBox::Question, title, text,
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.button(QMessageBox::Yes)->setText("Ja");
    box.button(QMessageBox::No)->setText("Nein");
    return box.exec() == QMessageBox::Yes;
}

bool Dialogs::ok_cancel(QWidget* parent, const QString& title, const QString& text, bool warning_icon) {
    if (auto a = scripted(DialogKind::Question, title, text, {}, warning_icon)) return a->yes;
    QMessageBox box(warning_icon ? QMessageBox::Warning : QMessageBox::Question, title, text,
                    QMessageBox::Ok | QMessageBox::Cancel, parent);
    box.button(QMessageBox::Cancel)->setText("Abbrechen");
    return box.exec() == QMessageBox::Ok;
}

SaveChoice Dialogs::save_discard_cancel(QWidget* parent, const QString& title, const QString& text) {
    if (auto a = scripted(DialogKind::SaveQuestion, title, text))
        return a->abort ? SaveChoice::cancel : a->yes ? SaveChoice::save : SaveChoice::discard;
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
    // With mnemonics: Alt+S, Alt+V, Alt+A (Escape cancels).
    QPushButton* save = box.addButton(QStringLiteral("&Speichern"), QMessageBox::AcceptRole);
    QPushButton* discard = box.addButton(QStringLiteral("&Verwerfen"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(QStringLiteral("&Abbrechen"), QMessageBox::RejectRole);
    box.setDefaultButton(save);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == save) return SaveChoice::save;
    if (box.clickedButton() == discard) return SaveChoice::discard;
    return SaveChoice::cancel;
}

ModelChoice Dialogs::model_message(QWidget* parent, const QString& title, const QString& text) {
    if (auto a = scripted(DialogKind::ModelMessage, title, text))
        return a->abort ? ModelChoice::other_model : a->yes ? ModelChoice::retry : ModelChoice::close;
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::NoButton, parent);
    QPushButton* retry = box.addButton(QStringLiteral("Erneut versuchen"), QMessageBox::AcceptRole);
    QPushButton* other = box.addButton(QStringLiteral("Anderes Modell wählen…"), QMessageBox::ActionRole);
    QPushButton* close = box.addButton(QStringLiteral("Schließen"), QMessageBox::RejectRole);
    box.setDefaultButton(retry);
    box.setEscapeButton(close);
    box.exec();
    if (box.clickedButton() == retry) return ModelChoice::retry;
    if (box.clickedButton() == other) return ModelChoice::other_model;
    return ModelChoice::close;
}

std::optional<QString> Dialogs::text(QWidget* parent, const QString& title, const QString& label,
                                     const QString& initial) {
    if (auto a = scripted(DialogKind::Text, title, label)) {
        if (!a->yes) return std::nullopt;
        return a->path;
    }
    bool ok = false;
    const QString entered = QInputDialog::getText(parent, title, label, QLineEdit::Normal, initial, &ok);
    if (!ok) return std::nullopt;
    return entered;
}

QString Dialogs::folder(QWidget* parent, const QString& title, const QString& start_dir) {
    if (auto a = scripted(DialogKind::Folder, title, start_dir)) return a->path;
    return QFileDialog::getExistingDirectory(parent, title, start_dir);
}

QString Dialogs::save_file_name(QWidget* parent, const QString& title, const QString& start_dir,
                                const QString& proposed_name, const QString& filter,
                                const QString& default_suffix) {
    const QString proposed = start_dir.isEmpty() ? proposed_name : start_dir + "/" + proposed_name;
    if (auto a = scripted(DialogKind::SaveFile, title, proposed, filter)) return a->path;
    QFileDialog dialog(parent, title, start_dir, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(default_suffix);
    dialog.selectFile(proposed_name);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
}

QString Dialogs::open_file_name(QWidget* parent, const QString& title, const QString& start_dir,
                                const QString& filter) {
    if (auto a = scripted(DialogKind::OpenFile, title, start_dir, filter)) return a->path;
    return QFileDialog::getOpenFileName(parent, title, start_dir, filter);
}

QString Dialogs::colour(QWidget* parent, const QString& title, const QString& initial) {
    if (auto a = scripted(DialogKind::Colour, title, initial)) return a->path;
    const QColor chosen = QColorDialog::getColor(QColor::fromString(initial), parent, title);
    return chosen.isValid() ? chosen.name(QColor::HexRgb) : QString();
}

void Dialogs::script(std::deque<DialogAnswer> answers) {
    Script& s = script_state();
    s.active = true;
    s.answers = std::move(answers);
    s.shown.clear();
}
void Dialogs::stop_scripting() { script_state() = Script{}; }
bool Dialogs::scripting() { return script_state().active; }
const std::vector<ShownDialog>& Dialogs::shown() { return script_state().shown; }
void Dialogs::clear_shown() { script_state().shown.clear(); }

}  // namespace talmirone::ui
