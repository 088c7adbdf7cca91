// Draws resources/app/tray_icon.png: a white microphone on a rounded blue tile, 64 x 64.
// Run once by hand when the picture changes: talmirone_draw_tray_icon <output.png>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output.png>\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    QLinearGradient tile(0, 0, 0, 64);
    tile.setColorAt(0, QColor(0x4f, 0x93, 0xf8));
    tile.setColorAt(1, QColor(0x25, 0x63, 0xeb));
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 14, 14);
    const QColor white(255, 255, 255);
    p.setBrush(white);
    p.drawRoundedRect(QRectF(24, 10, 16, 26), 8, 8);  // head
    QPen pen(white, 3.5);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(17, 22, 30, 22), 0, -180 * 16);  // holder
    p.drawLine(QPointF(32, 44), QPointF(32, 51));     // stem
    p.drawLine(QPointF(23, 52), QPointF(41, 52));     // stand
    p.end();
    return image.save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
