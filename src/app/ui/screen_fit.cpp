#include "app/ui/screen_fit.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

namespace talmirone::ui {

QSize fit_to_available_area(QSize wanted, const QScreen* screen) {
    if (!screen) screen = QGuiApplication::primaryScreen();
    QSize fitted(std::max(1, wanted.width()), std::max(1, wanted.height()));
    if (!screen) return fitted;
    const QSize area = screen->availableGeometry().size();
    return fitted.boundedTo(area.expandedTo(QSize(1, 1)));
}

}  // namespace talmirone::ui
