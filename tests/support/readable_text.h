#pragma once
// Whether every text of a shown window can be read: each visible, enabled label, check box and
// button has at least 4.5:1 between its text colour and the background rendered behind it (the
// most frequent colour of its area in a grab of the window, so coloured boxes and button faces
// count as they are drawn) and a font of at least 11 px, and no wrapped label is cut off. Header-only, for
// the Qt tests; GUI thread.
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QFontInfo>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QStringList>
#include <QWidget>

#include "app/ui/contrast.h"

namespace talmirone::test {

// One line per text that fails, naming it, its colours and its ratio or size; empty when all pass.
inline QStringList unreadable_texts(QWidget* window) {
    QApplication::processEvents();
    const QImage shot = window->grab().toImage();
    const qreal scale = shot.devicePixelRatio();
    QList<QWidget*> texts;
    for (QLabel* l : window->findChildren<QLabel*>()) texts << l;
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) texts << b;
    QStringList problems;
    for (QWidget* w : texts) {
        // Disabled controls are exempt from the contrast rule; they say "not now", not content.
        if (!w->isVisibleTo(window) || !w->isEnabled()) continue;
        const QString text = w->property("text").toString();
        if (text.trimmed().isEmpty()) continue;
        QRect area(w->mapTo(window, QPoint(0, 0)), w->size());
        for (QWidget* p = w->parentWidget(); p && p != window; p = p->parentWidget())
            if (auto* scroll = qobject_cast<QAbstractScrollArea*>(p))
                area &= QRect(scroll->viewport()->mapTo(window, QPoint(0, 0)), scroll->viewport()->size());
        area &= window->rect();
        if (area.isEmpty()) continue;  // scrolled out of view
        QHash<QRgb, int> counts;
        const QRect pixels(area.topLeft() * scale, area.size() * scale);
        for (int y = pixels.top(); y <= pixels.bottom(); ++y)
            for (int x = pixels.left(); x <= pixels.right(); ++x) ++counts[shot.pixel(x, y)];
        QRgb background = 0;
        int most = 0;
        for (auto it = counts.begin(); it != counts.end(); ++it)
            if (it.value() > most) most = it.value(), background = it.key();
        w->ensurePolished();
        const QColor foreground = w->palette().color(w->foregroundRole());
        const double ratio = ui::contrast_ratio(foreground, QColor(background));
        const QString name = text.left(40).replace('\n', ' ');
        if (ratio < ui::kMinimumTextContrast)
            problems << QStringLiteral("'%1': %2 on %3 = %4:1")
                            .arg(name, foreground.name(), QColor(background).name())
                            .arg(ratio, 0, 'f', 2);
        const int pixel_size = QFontInfo(w->font()).pixelSize();
        if (pixel_size < 11) problems << QStringLiteral("'%1': %2 px").arg(name).arg(pixel_size);
        // A wrapped label given less height than its lines need loses the last ones.
        if (auto* label = qobject_cast<QLabel*>(w); label && label->wordWrap()) {
            const int needed = label->heightForWidth(label->width());
            if (label->height() < needed)
                problems << QStringLiteral("'%1': cut off (%2 of %3 px)")
                                .arg(name)
                                .arg(label->height())
                                .arg(needed);
        }
    }
    return problems;
}

}  // namespace talmirone::test
