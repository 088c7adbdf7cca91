#pragma once
// Window sizes from the configuration held to what the screen can show: a stored size larger than
// the screen's available area (without task bar) would give a window beyond the screen, and a huge
// one (100000 × 100000) a window of gigabytes. GUI thread only.
#include <QSize>

class QScreen;

namespace talmirone::ui {

// wanted, each side at most the available area of `screen` (the primary screen when null; wanted
// unchanged when there is none) and at least 1.
QSize fit_to_available_area(QSize wanted, const QScreen* screen = nullptr);

}  // namespace talmirone::ui
