#include "app/window/window_header.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include "app/ui/look.h"
#include "app/window/call_status.h"

namespace talmirone {

namespace {
QFont arial(int points) {
    QFont f("Arial");
    f.setPointSize(points);
    return f;
}

QFrame* separator_bar(QWidget* parent) {
    auto* bar = new QFrame(parent);
    bar->setFixedSize(2, 30);
    bar->setStyleSheet(QStringLiteral("background-color: %1;").arg(ui::named_colour("gray30").name()));
    return bar;
}
}  // namespace

QSize StatusLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

bool StatusLabel::elided() const {
    const QMargins m = contentsMargins();
    return fontMetrics().horizontalAdvance(text()) > width() - m.left() - m.right();
}

void StatusLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect area = contentsRect();
    p.setPen(palette().color(foregroundRole()));
    p.setFont(font());
    p.drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
               fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
}

void StatusLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    emit clicked();
}

WindowHeader::WindowHeader(int status_font_size, bool test_buttons, QWidget* parent) : QWidget(parent) {
    auto* header_frame = new QFrame(this);
    header_frame->setObjectName("header_frame");
    header_frame->setStyleSheet(
        QStringLiteral("QFrame#header_frame { background-color: #2b2b2b; border-radius: 6px; }"));
    auto* header = new QHBoxLayout(header_frame);
    header->setContentsMargins(0, 4, 0, 4);
    header->setSpacing(0);

    status_label = new StatusLabel(waiting_status().text, header_frame);
    status_label->setFont(arial(status_font_size));
    status_label->setContentsMargins(10, 0, 10, 0);
    status_label->setToolTip(status_label->text());
    header->addWidget(status_label);
    connect(status_label, &StatusLabel::clicked, this, [this] {
        if (clickable_) emit status_clicked();
    });

    indicator_label = new QLabel(QStringLiteral("●"), header_frame);
    indicator_label->setFont(arial(20));
    indicator_label->setContentsMargins(5, 0, 5, 0);
    header->addWidget(indicator_label);
    set_indicator(waiting_status().colour);
    header->addStretch(1);

    auto* buttons = new QWidget(header_frame);
    buttons->setAttribute(Qt::WA_TranslucentBackground);
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto add_button = [&](QPushButton* b) {
        row->addSpacing(5);
        row->addWidget(b);
        row->addSpacing(5);
    };
    auto add_bar = [&] {
        row->addSpacing(10);
        row->addWidget(separator_bar(buttons));
        row->addSpacing(10);
    };
    auto text_button = [&](const QString& text, int width) {
        auto* b = new QPushButton(text, buttons);
        b->setFixedWidth(width);
        b->setFont(arial(11));
        return b;
    };

    speaker_button = new QPushButton(buttons);
    speaker_button->setFixedSize(40, 40);
    speaker_button->setFont(arial(20));
    add_button(speaker_button);

    if (test_buttons) {
        start_test_button = text_button(QStringLiteral("▶ Start Test"), 100);
        ui::set_button_colours(start_test_button, "green", "darkgreen");
        add_button(start_test_button);
        stop_test_button = text_button(QStringLiteral("⏹ Stop Test"), 100);
        ui::set_button_colours(stop_test_button, "red", "darkred");
        stop_test_button->setEnabled(false);
        add_button(stop_test_button);
        add_bar();
    }
    add_bar();
    clear_button = text_button(QStringLiteral("Clear"), 80);
    add_button(clear_button);
    load_button = text_button(QStringLiteral("Load"), 80);
    add_button(load_button);
    save_button = text_button(QStringLiteral("Save"), 80);
    add_button(save_button);
    settings_button = text_button(QStringLiteral("Settings"), 80);
    add_button(settings_button);
    header->addWidget(buttons);

    // 10 px margin on every side of the header frame.
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(10, 10, 10, 10);
    outer->addWidget(header_frame);
}

void WindowHeader::set_status(const QString& text) {
    clickable_ = false;
    status_label->setText(text);
    status_label->setToolTip(text);
    status_label->unsetCursor();
}

void WindowHeader::set_clickable_status(const QString& text, const QString& hint) {
    set_status(text);
    clickable_ = true;
    status_label->setToolTip(text + QStringLiteral("\n") + hint);
    status_label->setCursor(Qt::PointingHandCursor);
}

void WindowHeader::set_indicator(const QString& colour) {
    indicator_label->setStyleSheet(QStringLiteral("color: %1;").arg(ui::named_colour(colour).name()));
    indicator_label->setProperty("dot_colour", colour);
}

void WindowHeader::show_status(const StatusLine& line) {
    set_status(line.text);
    set_indicator(line.colour);
}

QString WindowHeader::indicator_colour() const { return indicator_label->property("dot_colour").toString(); }

void WindowHeader::show_speaker(bool enabled) {
    if (enabled) {
        speaker_button->setText(QStringLiteral("🔊"));
        ui::set_button_colours(speaker_button, "green", "darkgreen");
    } else {
        speaker_button->setText(QStringLiteral("🔇"));
        ui::set_button_colours(speaker_button, "gray40", "gray50");
    }
}

void WindowHeader::set_test_buttons_idle(bool idle) {
    if (start_test_button) start_test_button->setEnabled(idle);
    if (stop_test_button) stop_test_button->setEnabled(!idle);
}

}  // namespace talmirone
