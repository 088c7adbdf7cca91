#include "app/ui/look.h"

#include <QApplication>
#include <QPalette>
#include <QPushButton>
#include <QStyleFactory>

namespace talmirone::ui {

void apply_dark_look() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) return;
    app->setStyle(QStyleFactory::create("Fusion"));
    QPalette p;
    const QColor window(0x24, 0x24, 0x24), base(0x1d, 0x1e, 0x1e), text(0xdc, 0xe4, 0xee);
    const QColor accent(kAccentBlue);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, accent);
    p.setColor(QPalette::ButtonText, Qt::white);
    p.setColor(QPalette::BrightText, Qt::red);
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x3b, 0x8e, 0xd0));
    p.setColor(QPalette::PlaceholderText, QColor(0x80, 0x80, 0x80));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor(0x80, 0x80, 0x80));
    p.setColor(QPalette::Disabled, QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
    app->setPalette(p);
    app->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; color: white; border: none; border-radius: 6px;"
                       " padding: 4px 10px; min-height: 24px; }"
                       "QPushButton:hover { background-color: %2; }"
                       "QPushButton:disabled { background-color: #3a3a3a; color: #808080; }"
                       "QToolTip { color: #dce4ee; background-color: #1d1e1e; border: 1px solid #3a3a3a; }")
            .arg(kAccentBlue, kAccentBlueHover));
}

QColor named_colour(const QString& text) {
    const QString t = text.trimmed().toLower();
    // Where X11 and Qt's SVG names disagree, the X11 value counts: "gray" is a light grey and
    // "green" the full green there, not the SVG mid-grey and dark green.
    struct X11Only {
        const char* name;
        QRgb rgb;
    };
    static constexpr X11Only kX11Only[] = {{"gray", 0xbebebe},
                                           {"grey", 0xbebebe},
                                           {"green", 0x00ff00},
                                           {"maroon", 0xb03060},
                                           {"purple", 0xa020f0}};
    for (const X11Only& c : kX11Only)
        if (t == QLatin1String(c.name)) return QColor::fromRgb(c.rgb);
    for (const QString& prefix : {QStringLiteral("gray"), QStringLiteral("grey")}) {
        if (t.startsWith(prefix) && t.size() > prefix.size()) {
            bool ok = false;
            const int level = t.mid(prefix.size()).toInt(&ok);
            if (ok && level >= 0 && level <= 100) {
                // X11 rounds level * 255 / 100 to the nearest integer.
                const int v = (level * 255 + 50) / 100;
                return QColor(v, v, v);
            }
        }
    }
    return QColor::fromString(t);
}

void set_button_colours(QPushButton* button, const QString& background, const QString& hover) {
    button->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; }"
                                         "QPushButton:hover { background-color: %2; }"
                                         "QPushButton:disabled { background-color: #3a3a3a; }")
                              .arg(named_colour(background).name(), named_colour(hover).name()));
}

}  // namespace talmirone::ui
