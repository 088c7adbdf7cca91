#include "app/settings/settings_widgets.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/ui/look.h"

namespace talmirone::settings {

QFont arial(int pixels, bool bold) {
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

QFont chat_preview_font(int points) {
    QFont f(QStringLiteral("Arial"));
    f.setPointSize(points);
    f.setBold(true);
    return f;
}

QFont segoe(int pixels, bool bold) {
    QFont f;
    // Liberation Sans has Arial's widths, close to Segoe UI's, so the tab's lines fit where Segoe UI
    // is missing.
    f.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                   QStringLiteral("DejaVu Sans")});
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

QScrollArea* scrolling_page(QWidget* parent, int margin, QVBoxLayout*& content) {
    auto* scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* inner = new QWidget(scroll);
    inner->setObjectName(QStringLiteral("page_content"));
    content = new QVBoxLayout(inner);
    content->setContentsMargins(margin, margin, margin, margin);
    content->setSpacing(4);
    content->setAlignment(Qt::AlignTop);
    scroll->setWidget(inner);
    return scroll;
}

void add_indented(QVBoxLayout* layout, QWidget* widget, int indent) {
    auto* row = new QHBoxLayout();
    row->setContentsMargins(indent, 0, 0, 0);
    row->addWidget(widget);
    row->addStretch(1);
    layout->addLayout(row);
}

void fix_button_height(QPushButton* button, int height, const QString& extra_style) {
    // The application's sheet pads buttons by 4 pixels above and below and has no border.
    const int inner = std::max(0, height - 8);
    button->setStyleSheet(QStringLiteral("QPushButton { min-height: %1px; max-height: %1px; }").arg(inner) +
                          extra_style);
    button->setFixedHeight(height);
}

QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(arial(16, true));
    return label;
}

QLabel* hint(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(arial(kSmallestTextPixels));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(ui::named_colour("gray").name()));
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setWordWrap(false);
    return label;
}

void add_separator(QVBoxLayout* layout, QWidget* parent) {
    auto* bar = new QFrame(parent);
    bar->setFixedHeight(2);
    bar->setStyleSheet(QStringLiteral("background-color: %1;").arg(ui::named_colour("gray30").name()));
    layout->addSpacing(15);
    layout->addWidget(bar);
    layout->addSpacing(15);
}

}  // namespace talmirone::settings
