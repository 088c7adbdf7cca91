#include "installer/wizard/wizard_look.h"

#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

namespace talmirone::installer {

QFont arial(int points, bool bold) {
    QFont font("Arial", points);
    font.setBold(bold);
    return font;
}

void set_text_size(QWidget* widget, int chars, int lines) {
    const QFontMetrics metrics(widget->font());
    if (chars > 0) widget->setMinimumWidth(metrics.averageCharWidth() * chars + 12);
    if (lines > 0) widget->setMinimumHeight(metrics.lineSpacing() * lines + 10);
}

QLabel* make_label(const QString& text, const QFont& font, const QString& colour, bool left) {
    auto* label = new QLabel(text);
    label->setFont(font);
    label->setAlignment(left ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter);
    if (!colour.isEmpty()) label->setStyleSheet("color: " + colour + ";");
    return label;
}

QFrame* make_box(const QString& background, bool border, const QString& name) {
    auto* box = new QFrame;
    box->setObjectName(name);
    box->setStyleSheet("QFrame#" + name + " { background: " + background + ";" +
                       (border ? " border: 1px solid #a0a0a0;" : "") + " }");
    return box;
}

void set_label_background(QLabel* label, const QString& background) {
    label->setAutoFillBackground(true);
    label->setStyleSheet("background: " + background + "; padding: 6px;");
}

QPushButton* make_button(const QString& text, const QFont& font, int chars, int lines) {
    auto* button = new QPushButton(text);
    button->setFont(font);
    set_text_size(button, chars, lines);
    return button;
}

void make_flat(QPushButton* button, const QString& background, const QString& foreground) {
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet("QPushButton { background: " + background + "; color: " + foreground +
                          "; border: none; padding: 4px; }"
                          "QPushButton:disabled { color: #a0a0a0; }");
}

}  // namespace talmirone::installer
