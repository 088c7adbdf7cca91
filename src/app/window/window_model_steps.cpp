// TranscriptionWindow's model steps: the loading dialog and the boxes of the start-up model load and
// of a model switch, and the fetch progress shown in them. The work itself is ModelHandling's.
#include <QPointer>
#include <utility>

#include "app/ui/dialogs.h"
#include "app/settings/settings_dialog.h"
#include "app/ui/post.h"
#include "app/window/call_status.h"
#include "app/window/failure_messages.h"
#include "app/window/loading_dialog.h"
#include "app/window/transcription_window.h"
#include "core/config.h"
#include "engine/audio_service_dual.h"

namespace talmirone {

namespace {
const QString kPreloadStatus = QStringLiteral(
    "Dies geschieht einmalig und kann einige Minuten dauern.\nKünftig wird die Anwendung sofort starten.");

}  // namespace

ModelEvents TranscriptionWindow::_model_events() {
    ModelEvents events;
    events.preload_progress = [this](std::uint64_t done, std::uint64_t total) {
        _show_fetch_progress(preload_dialog_, kPreloadStatus + QStringLiteral("\n"), done, total);
    };
    events.preload_finished = [this](const ModelLoadOutcome& outcome) {
        if (preload_dialog_) preload_dialog_->close_dialog();
        if (!outcome.ok) {
            _on_preload_failed(outcome);
            return;
        }
        if (!call_active()) header_->show_status(waiting_status());
        // Back to the tray, unless a call started meanwhile.
        QPointer<TranscriptionWindow> self = self_;
        ui::post(500, [self] {
            if (self && !self->call_active()) self->hide_window();
        });
    };
    events.switch_finished = [this](const std::string& model, const std::string& error) {
        if (progress_dialog_) progress_dialog_->close_dialog();
        QPointer<TranscriptionWindow> self = self_;
        const bool in_call = std::exchange(switching_in_call_, false);
        if (in_call && error.empty()) {
            // The call goes on: the status line says it, a box would cover the conversation.
            if (call_active())
                _set_status(QStringLiteral("✅ Modell '%1' ist aktiv").arg(QString::fromStdString(model)));
            return;
        }
        if (error.empty()) {
            ui::post(200, [self, model] {
                if (self)
                    ui::Dialogs::information(self, QStringLiteral("Erfolg"),
                                             QStringLiteral("Modell '%1' wurde erfolgreich geladen! ✅")
                                                 .arg(QString::fromStdString(model)));
            });
        } else {
            ui::post(100, [self, model, error] {
                if (self)
                    ui::Dialogs::critical(
                        self, QStringLiteral("Fehler"),
                        QStringLiteral("Konnte Modell '%1' nicht laden:\n\n%2\n\nDas alte Modell "
                                       "bleibt aktiv.")
                            .arg(QString::fromStdString(model), QString::fromStdString(error)));
            });
        }
    };
    return events;
}

void TranscriptionWindow::_show_fetch_progress(QPointer<LoadingDialog> dialog, const QString& prefix,
                                               std::uint64_t done, std::uint64_t total) {
    if (!dialog) return;
    dialog->show_progress(done, total);
    dialog->update_status(prefix + QStringLiteral("Download: ") +
                          german_decimals(QString::fromStdString(fetch_meter_.update(done, total))));
}

void TranscriptionWindow::_on_preload_failed(const ModelLoadOutcome& outcome) {
    // Stays shown (no return to the tray): the user has to learn that nothing can be transcribed.
    _offer_model_message(missing_model_message(config_.audio.whisper_model, outcome));
}

void TranscriptionWindow::_offer_model_message(const FailureMessage& message) {
    model_message_ = message;
    if (!call_active() || !audio_service()) {
        header_->set_clickable_status(message.status + QStringLiteral(" – zum Anzeigen klicken"),
                                      QStringLiteral("Klicken zeigt die Meldung mit den Wegen weiter."));
        _set_indicator("red");
    }
    _show_model_message();
}

void TranscriptionWindow::_show_model_message() {
    if (!model_message_) return;
    const FailureMessage m = *model_message_;
    switch (ui::Dialogs::model_message(this, m.title, m.text)) {
        case ui::ModelChoice::retry:
            _retry_model();
            break;
        case ui::ModelChoice::other_model:
            _open_settings_at_model();
            break;
        case ui::ModelChoice::close:
            break;
    }
}

void TranscriptionWindow::_retry_model() {
    model_message_.reset();
    log_.info("🔁 Sprachmodell: neuer Versuch");
    if (call_active()) {
        // The call's build again, behind its dialog.
        if (!audio_service()) {
            progress_dialog_ =
                new LoadingDialog(this, QString::fromStdString(config_.audio.whisper_model.get()));
            header_->show_status(running_call_status(
                RunningCall{call_started_.value_or(QDateTime::currentDateTime()), {}, {}, false}));
            calls_->start();
        }
        return;
    }
    header_->show_status(waiting_status());
    _check_and_preload_model();
}

void TranscriptionWindow::_open_settings_at_model() {
    _open_settings();
    if (auto* dialog = findChild<settings::SettingsDialog*>()) dialog->show_model_choice();
}

void TranscriptionWindow::_check_and_preload_model() {
    if (models_->check_and_preload()) return;
    const QString model = QString::fromStdString(config_.audio.whisper_model.get());
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    // The line behind the dialog says what happens, not that a call is awaited.
    _set_status(QStringLiteral("Sprachmodell '%1' wird vorbereitet...").arg(model));
    preload_dialog_ = new LoadingDialog(this, model);
    preload_dialog_->update_main_text(QStringLiteral("Bereite Sprachmodell '%1' vor!").arg(model));
    preload_dialog_->update_status(kPreloadStatus);
}

void TranscriptionWindow::_reload_whisper_model(const std::string& model) {
    AudioServiceDual* service = audio_service();
    if (!service) return;
    if (is_listening) {
        // During a call nothing stops: recording goes on, what is said meanwhile waits for the new
        // model. One notice in the status line, no boxes over the call.
        switching_in_call_ = true;
        _set_status(QStringLiteral("🔄 Modell '%1' wird geladen – die Aufnahme läuft weiter")
                        .arg(QString::fromStdString(model)));
        models_->switch_to(model);
        return;
    }
    progress_dialog_ = new LoadingDialog(this, QString::fromStdString(model));
    progress_dialog_->update_main_text(
        QStringLiteral("Lade Modell '%1'...").arg(QString::fromStdString(model)));
    progress_dialog_->update_status(
        QStringLiteral("Dies kann beim ersten Mal 1-3 Minuten dauern.\nBei bereits "
                       "heruntergeladenen Modellen nur wenige Sekunden."));
    models_->switch_to(model);
}

}  // namespace talmirone
