#include "uninstall/window_text.h"

#include <QGuiApplication>
#include <QScreen>

#include "platform/paths.h"

namespace talmirone::uninstall {

QFont arial(int points, bool bold, bool italic) {
    QFont f("Arial");
    f.setPointSize(points);
    f.setBold(bold);
    f.setItalic(italic);
    return f;
}

QString shown_path(const std::filesystem::path& path) {
    return QString::fromStdString(platform::path_to_utf8(path));
}

QPoint screen_centred(int width, int height) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize size = screen ? screen->size() : QSize(width, height);
    return {size.width() / 2 - width / 2, size.height() / 2 - height / 2};
}

}  // namespace talmirone::uninstall
