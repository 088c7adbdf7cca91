// TranscriptionWindow's visibility and end: the close button hides to the tray (or, on a desktop
// without one, keeps the window minimised and asks before quitting), showing it from the tray
// brings it to the front, and quitting ends a running call first. GUI thread.
#include <QCloseEvent>
#include <QFont>
#include <QLabel>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <QWindow>

#include "app/archive/archive_mode.h"
#include "app/call/call_lifecycle.h"
#include "app/ui/dialogs.h"
#include "app/ui/post.h"
#include "app/window/transcription_window.h"
#include "core/config.h"
#include "platform/qt/window_flash.h"

namespace talmirone {

namespace {
const QString kNoTrayNotice = QStringLiteral(
    "ℹ️ Dieser Desktop hat keinen Infobereich (System-Tray). Talmirone wartet deshalb hier, als "
    "minimiertes Fenster in der Taskleiste, auf Anrufe. Schließen fragt, ob Talmirone beendet werden soll.");
const QString kNoTrayCloseQuestion = QStringLiteral(
    "Dieser Desktop hat keinen Infobereich (System-Tray), in dem Talmirone warten könnte.\n\n"
    "Ja: Talmirone beenden (Anrufe werden dann nicht mehr transkribiert).\n"
    "Nein: Fenster minimieren, Talmirone wartet weiter auf Anrufe.");
}  // namespace

void TranscriptionWindow::closeEvent(QCloseEvent* event) {
    if (quitting_) {
        event->accept();
        return;
    }
    event->ignore();
    _hide_to_tray();
}

void TranscriptionWindow::_hide_to_tray() {
    if (is_listening) {
        showMinimized();
        return;
    }
    // Without a tray the close button is the only way to end the program.
    if (without_tray_ &&
        ui::Dialogs::question(this, QStringLiteral("Talmirone beenden?"), kNoTrayCloseQuestion)) {
        _quit_application();
        return;
    }
    log_.info("Verstecke Fenster im System Tray");
    hide_window();
}

void TranscriptionWindow::hide_window() {
    // Hidden without a tray icon, the program could neither be seen nor reached.
    if (without_tray_)
        showMinimized();
    else
        hide();
}

void TranscriptionWindow::_stay_without_tray() {
    without_tray_ = true;
    log_.warning(
        "⚠ Kein Infobereich (System-Tray) auf diesem Desktop - das Fenster bleibt minimiert in der "
        "Taskleiste");
    auto* banner = new QLabel(kNoTrayNotice, this);
    banner->setObjectName("no_tray_notice");
    banner->setWordWrap(true);
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(11);
    banner->setFont(font);
    banner->setContentsMargins(10, 6, 10, 6);
    banner->setStyleSheet(QStringLiteral("QLabel { background-color: #fff3cd; color: #4d3800; }"));
    root_layout_->insertWidget(1, banner);
    if (!isVisible()) showMinimized();
}

void TranscriptionWindow::_set_stays_on_top(bool on) {
    // On the native window, so the flag changes without the widget being hidden and re-created.
    if (QWindow* handle = windowHandle())
        handle->setFlag(Qt::WindowStaysOnTopHint, on);
    else
        setWindowFlag(Qt::WindowStaysOnTopHint, on);
}

void TranscriptionWindow::_show_from_tray() {
    log_.info("Zeige Fenster aus System Tray");
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    _set_stays_on_top(true);
    activateWindow();
    QPointer<TranscriptionWindow> self = self_;
    ui::post(100, [self] {
        if (self) self->_set_stays_on_top(false);
    });
    ui::post(50, [self] {
        if (self) self->setWindowState((self->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    });
    platform::flash_window(this);
    log_.info("✓ Fenster sollte jetzt im Vordergrund sein oder blinken");
}

void TranscriptionWindow::_quit_application() {
    if (is_listening &&
        !ui::Dialogs::question(this, QStringLiteral("Gespräch aktiv"),
                               QStringLiteral("Ein Gespräch ist noch aktiv.\nMöchten Sie wirklich beenden?")))
        return;
    // A signal's quit (shutdown already requested) asks nothing; with the consent setting it still saves.
    if (shutdown_requested) {
        if (config_.gui.auto_save_conversations && conversation_.unsaved()) archive_->save_automatically();
    } else if (!_may_discard(Discard::quit)) {
        return;
    }
    log_.info("Beende Anwendung...");
    shutdown_requested = true;
    calls_->stop();
    if (tray_icon) tray_icon->hide();
    quitting_ = true;
    emit quit_requested();
}

}  // namespace talmirone
