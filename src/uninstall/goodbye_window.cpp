#include "uninstall/goodbye_window.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

#include "uninstall/window_text.h"

namespace talmirone::uninstall {

QString countdown_text(int seconds) {
    return QStringLiteral("Fenster schließt in %1 Sekunden...").arg(seconds);
}

namespace {
QLabel* centred_label(QWidget* parent, const QString& text, const QFont& font, const char* colour) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    if (colour) label->setStyleSheet(QStringLiteral("color: %1; border: none;").arg(colour));
    return label;
}
}  // namespace

GoodbyeWindow::GoodbyeWindow(QWidget* parent, std::function<void()> on_done)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      on_done_(std::move(on_done)) {
    setWindowTitle(QStringLiteral("Auf Wiedersehen"));
    setFixedSize(kWidth, kHeight);
    move(screen_centred(kWidth, kHeight));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* frame = new QFrame(this);
    frame->setObjectName("goodbye");
    frame->setStyleSheet(
        QStringLiteral("#goodbye { background-color: #e3f2fd; border: 2px solid #1976d2; }"));
    outer->addWidget(frame);

    auto* layout = new QVBoxLayout(frame);
    layout->addStretch(1);
    layout->addWidget(centred_label(frame, QStringLiteral("👋"), arial(72), nullptr));
    layout->addWidget(centred_label(frame, QStringLiteral("Danke, dass Sie Talmirone genutzt haben!"),
                                    arial(14, true), "#0d47a1"));  // 7.6:1 on the light blue
    layout->addWidget(centred_label(frame, QStringLiteral("Wir hoffen, die Anwendung war hilfreich."),
                                    arial(11), "#424242"));
    countdown_label =
        centred_label(frame, countdown_text(kSeconds), arial(9, false, true), "#555555");  // 6.5:1
    layout->addWidget(countdown_label);
    layout->addStretch(1);

    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, &GoodbyeWindow::_tick);
    timer_.start();
}

void GoodbyeWindow::_tick() {
    --remaining;
    if (remaining > 0) {
        countdown_label->setText(countdown_text(remaining));
        return;
    }
    timer_.stop();
    close();
    if (on_done_) on_done_();
}

}  // namespace talmirone::uninstall
