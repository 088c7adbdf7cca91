#include "app/window/tray_icon.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QSystemTrayIcon>
#include <stdexcept>

#include "app/ui/post.h"
#include "app/window/transcription_window.h"
#include "platform/paths.h"

namespace talmirone {

QImage draw_microphone_icon() {
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    const QColor blue(59, 130, 246, 255);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    // Boxes include both corners, so a box from (x0, y0) to (x1, y1) is (x1 - x0 + 1) pixels wide.
    p.setPen(Qt::NoPen);
    p.setBrush(blue);
    p.drawRoundedRect(QRectF(22, 12, 21, 29), 10, 10);  // head (22,12)-(42,40)
    QPen pen(blue, 3);
    pen.setCapStyle(Qt::FlatCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Holder: lower half of the ellipse in (16,36)-(48,56); Qt counts angles counter-clockwise, so
    // the half from 3 o'clock through 6 o'clock to 9 o'clock starts at 0 and spans -180 degrees.
    p.drawArc(QRectF(16, 36, 33, 21).adjusted(1.5, 1.5, -1.5, -1.5), 0, -180 * 16);
    p.drawLine(QPointF(14, 52.5), QPointF(50, 52.5));  // stand
    return image;
}

QImage create_tray_icon(const std::filesystem::path& resource_dir) {
    QImage image;
    const auto file = resource_dir / "tray_icon.png";
    if (image.load(QString::fromStdString(platform::path_to_utf8(file))) && !image.isNull()) return image;
    return draw_microphone_icon();
}

bool desktop_has_tray() {
    // The offscreen platform (no display: tests, a start over a remote shell) shows nothing anywhere;
    // it keeps the rules of a desktop with a tray.
    return QGuiApplication::platformName() == QStringLiteral("offscreen") ||
           QSystemTrayIcon::isSystemTrayAvailable();
}

void setup_tray_icon(TranscriptionWindow& window) {
    auto* icon = new QSystemTrayIcon(&window);
    icon->setObjectName("Talmirone");
    icon->setIcon(QIcon(QPixmap::fromImage(create_tray_icon(platform::resource_dir("app")))));
    icon->setToolTip(QStringLiteral("Talmirone - Live Call Transcription"));

    auto* menu = new QMenu(&window);
    QPointer<TranscriptionWindow> target(&window);
    auto posted = [target](void (TranscriptionWindow::*op)()) {
        return [target, op] {
            ui::post(0, [target, op] {
                if (target) (target.data()->*op)();
            });
        };
    };
    QAction* show = menu->addAction(QStringLiteral("Fenster zeigen"));
    QObject::connect(show, &QAction::triggered, &window, posted(&TranscriptionWindow::_show_from_tray));
    menu->setDefaultAction(show);
    QAction* settings = menu->addAction(QStringLiteral("Settings"));
    QObject::connect(settings, &QAction::triggered, &window, posted(&TranscriptionWindow::_open_settings));
    menu->addSeparator();
    QAction* quit = menu->addAction(QStringLiteral("Beenden"));
    QObject::connect(quit, &QAction::triggered, &window, posted(&TranscriptionWindow::_quit_application));
    icon->setContextMenu(menu);

    // A click on the icon runs the default entry.
    QObject::connect(icon, &QSystemTrayIcon::activated, &window,
                     [show](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                             show->trigger();
                     });
    icon->show();
    window.tray_icon = icon;
    window.log().info("✓ System Tray Icon gestartet");
    if (!desktop_has_tray()) window._stay_without_tray();
}

}  // namespace talmirone
