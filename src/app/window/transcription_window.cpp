#include "app/window/transcription_window.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "app/ui/dialogs.h"
#include "app/ui/look.h"
#include "app/window/chat_bubble.h"

namespace talmirone {

namespace {
constexpr const char* kTitle = "Talmirone - Live Call Transcription";
constexpr const char* kWaiting = "Bereit - Warte auf Anruf...";

QFrame* separator_bar(QWidget* parent) {
    auto* bar = new QFrame(parent);
    bar->setFixedSize(2, 30);
    bar->setStyleSheet(QStringLiteral("background-color: %1;").arg(ui::named_colour("gray30").name()));
    return bar;
}

QPushButton* header_button(const QString& text, int width, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setFixedWidth(width);
    return b;
}

void log_info(const QString& text) { qInfo().noquote() << text; }
}  // namespace

QString format_call_duration(qint64 milliseconds) {
    if (milliseconds < 0) milliseconds = 0;
    const qint64 seconds = milliseconds / 1000;
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

TranscriptionWindow::TranscriptionWindow(QWidget* parent) : QMainWindow(parent) {
    ui::apply_dark_look();
    setWindowTitle(kTitle);
    resize(900, 700);
    _build_widgets();
}

TranscriptionWindow::~TranscriptionWindow() = default;

void TranscriptionWindow::_build_widgets() {
    auto* central = new QWidget(this);
    auto* root = new QVBoxLayout(central);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    header_frame_ = new QWidget(central);
    auto* header = new QHBoxLayout(header_frame_);
    header->setContentsMargins(10, 10, 10, 10);
    header->setSpacing(0);

    status_label = new QLabel(kWaiting, header_frame_);
    QFont status_font("Arial");
    status_font.setPointSize(12);
    status_label->setFont(status_font);
    status_label->setContentsMargins(10, 0, 10, 0);
    header->addWidget(status_label);

    indicator_label = new QLabel(QStringLiteral("●"), header_frame_);
    QFont dot_font("Arial");
    dot_font.setPointSize(20);
    indicator_label->setFont(dot_font);
    indicator_label->setContentsMargins(5, 0, 5, 0);
    header->addWidget(indicator_label);
    _set_indicator("gray");
    header->addStretch(1);

    load_button_ = header_button("Load", 80, header_frame_);
    header->addWidget(separator_bar(header_frame_));
    header->addWidget(load_button_);
    root->addWidget(header_frame_);

    chat_frame = new QScrollArea(central);
    chat_frame->setWidgetResizable(true);
    chat_frame->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chat_content_ = new QWidget(chat_frame);
    chat_layout_ = new QVBoxLayout(chat_content_);
    chat_layout_->setContentsMargins(0, 0, 0, 0);
    chat_layout_->setSpacing(0);
    chat_layout_->addStretch(1);
    chat_frame->setWidget(chat_content_);
    auto* chat_holder = new QWidget(central);
    auto* chat_holder_layout = new QVBoxLayout(chat_holder);
    chat_holder_layout->setContentsMargins(10, 10, 10, 10);
    chat_holder_layout->addWidget(chat_frame);
    root->addWidget(chat_holder, 1);

    setCentralWidget(central);
}

void TranscriptionWindow::_set_status(const QString& text) { status_label->setText(text); }

void TranscriptionWindow::_set_indicator(const QString& colour) {
    indicator_label->setStyleSheet(QStringLiteral("color: %1;").arg(ui::named_colour(colour).name()));
    indicator_label->setProperty("dot_colour", colour);
}

void TranscriptionWindow::_clear_conversation_internal() {
    messages.clear();
    conversation_start_time.reset();
    if (!is_listening) {
        _set_status(kWaiting);
        _set_indicator("gray");
    }
    log_info(QStringLiteral("🧹 Gesprächsverlauf gelöscht"));
}

void TranscriptionWindow::start_call() {
    log_info(QStringLiteral("📞 Gespräch gestartet - beginne Transkription"));
    _clear_conversation_internal();
    conversation_start_time = QDateTime::currentDateTime();
    _set_status(QStringLiteral("Gespräch läuft (seit %1)").arg(conversation_start_time->toString("HH:mm:ss")));
    _set_indicator("green");
    if (load_button_) load_button_->setEnabled(false);
}

void TranscriptionWindow::end_call() {
    log_info(QStringLiteral("📞 Gespräch beendet"));
    is_listening = false;
    if (load_button_) load_button_->setEnabled(true);
    if (conversation_start_time) {
        const qint64 ms = conversation_start_time->msecsTo(QDateTime::currentDateTime());
        _set_status(QStringLiteral("Gespräch beendet - Dauer: %1").arg(format_call_duration(ms)));
    } else {
        _set_status(QStringLiteral("Gespräch beendet"));
    }
    _set_indicator("gray");
}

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
    log_info(QStringLiteral("Verstecke Fenster im System Tray"));
    hide_window();
}

void TranscriptionWindow::hide_window() { hide(); }

void TranscriptionWindow::_show_from_tray() {
    log_info(QStringLiteral("Zeige Fenster aus System Tray"));
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    show();
    activateWindow();
    QTimer::singleShot(50, this, [this] { setWindowState((windowState() & ~Qt::WindowMinimized)); });
    QTimer::singleShot(100, this, [this] {
        setWindowFlag(Qt::WindowStaysOnTopHint, false);
        if (!isHidden() || isMinimized()) show();
    });
    log_info(QStringLiteral("✓ Fenster sollte jetzt im Vordergrund sein oder blinken"));
}

void TranscriptionWindow::_quit_application() {
    if (is_listening && !ui::Dialogs::question(this, QStringLiteral("Gespräch aktiv"),
                                               QStringLiteral("Ein Gespräch ist noch aktiv.\nMöchten Sie wirklich beenden?")))
        return;
    log_info(QStringLiteral("Beende Anwendung..."));
    shutdown_requested = true;
    is_listening = false;
    quitting_ = true;
    emit quit_requested();
}

}  // namespace talmirone
