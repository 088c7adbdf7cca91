#pragma once
// The Arial font in the sizes (points) and styles the archive's widgets use. GUI thread only.
#include <QFont>

namespace talmirone::archive {

inline QFont arial(int points, bool bold = false, bool italic = false) {
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(points);
    font.setBold(bold);
    font.setItalic(italic);
    return font;
}

}  // namespace talmirone::archive
