// TranscriptionWindow's model steps: the loading dialog and the boxes of the start-up model load and
// of a model switch, and the fetch progress shown in them. The work itself is ModelHandling's.
#include <QPointer>

#include "app/ui/dialogs.h"
#include "app/ui/post.h"
#include "app/window/failure_messages.h"
#include "app/window/loading_dialog.h"
#include "app/window/transcription_window.h"
#include "core/config.h"
#include "engine/audio_service_dual.h"
#include "hub/hub_client.h"

namespace talmirone {

namespace {
const QString kPreloadStatus = QStringLiteral(
    "Dies geschieht einmalig und kann einige Minuten dauern.\nKünftig wird die Anwendung sofort starten.");

QString q(const std::string& s) { return QString::fromStdString(s); }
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
        // Back to the tray, unless a call started meanwhile.
        QPointer<TranscriptionWindow> self = self_;
        ui::post(500, [self] {
            if (self && !self->call_active()) self->hide_window();
        });
    };
    events.switch_finished = [this](const std::string& model, const std::string& error) {
        if (progress_dialog_) progress_dialog_->close_dialog();
        QPointer<TranscriptionWindow> self = self_;
        if (error.empty()) {
            ui::post(200, [self, model] {
                if (self)
                    ui::Dialogs::information(
                        self, QStringLiteral("Erfolg"),
                        QStringLiteral("Modell '%1' wurde erfolgreich geladen! ✅").arg(q(model)));
            });
        } else {
            ui::post(100, [self, model, error] {
                if (self)
                    ui::Dialogs::critical(
                        self, QStringLiteral("Fehler"),
                        QStringLiteral("Konnte Modell '%1' nicht laden:\n\n%2\n\nDas alte Modell "
                                       "bleibt aktiv.")
                            .arg(q(model), q(error)));
            });
        }
    };
    return events;
}

void TranscriptionWindow::_show_fetch_progress(QPointer<LoadingDialog> dialog, const QString& prefix,
                                               std::uint64_t done, std::uint64_t total) {
    if (dialog)
        dialog->update_status(prefix + QStringLiteral("Download: ") + q(fetch_meter_.update(done, total)));
}

void TranscriptionWindow::_on_preload_failed(const ModelLoadOutcome& outcome) {
    const FailureMessage m = missing_model_message(config_.audio.whisper_model, outcome);
    // Stays shown (no return to the tray): the user has to learn that nothing can be transcribed.
    if (!call_active()) {
        _set_status(m.status);
        _set_indicator("red");
    }
    ui::Dialogs::critical(this, m.title, m.text);
}

void TranscriptionWindow::_check_and_preload_model() {
    if (models_->check_and_preload()) return;
    const QString model = q(config_.audio.whisper_model.get());
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    preload_dialog_ = new LoadingDialog(this, model);
    preload_dialog_->update_main_text(QStringLiteral("Bereite Sprachmodell '%1' vor!").arg(model));
    preload_dialog_->update_status(kPreloadStatus);
}

void TranscriptionWindow::_reload_whisper_model(const std::string& model) {
    AudioServiceDual* service = audio_service();
    if (!service) return;
    bool pause_call = false;
    if (is_listening) {
        const bool yes = ui::Dialogs::question(
            this, QStringLiteral("Modell ändern"),
            QStringLiteral(
                "Das Modell wird zu '%1' gewechselt.\n\nDas aktive Gespräch muss dafür kurz pausiert "
                "werden.\n\nFortfahren?")
                .arg(q(model)),
            true);
        if (!yes) {
            config_.audio.whisper_model = service->transcription_model();
            config_.save();
            return;
        }
        pause_call = true;
    }
    progress_dialog_ = new LoadingDialog(this, q(model));
    progress_dialog_->update_main_text(QStringLiteral("Lade Modell '%1'...").arg(q(model)));
    progress_dialog_->update_status(
        QStringLiteral("Dies kann beim ersten Mal 1-3 Minuten dauern.\nBei bereits "
                       "heruntergeladenen Modellen nur wenige Sekunden."));
    models_->switch_to(model, pause_call);
}

}  // namespace talmirone
