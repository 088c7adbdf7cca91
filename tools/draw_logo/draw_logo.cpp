// Draws resources/app/logo_large.png: two chat bubbles (the caller's blue one on the left with a
// sound wave, the user's green one on the right with text lines) beside the word "Talmirone",
// designed on 600 x 200 and rendered at 300 x 100, the size the info tab shows, on a transparent
// background.
// Run once by hand when the picture changes: talmirone_draw_logo <output.png>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <cstdio>

namespace {

// A rounded bubble with a small tail at its lower left (left = true) or lower right corner.
QPainterPath bubble(QRectF box, bool tail_left) {
    QPainterPath path;
    path.addRoundedRect(box, 22, 22);
    QPainterPath tail;
    const qreal y = box.bottom() - 8;
    if (tail_left) {
        tail.moveTo(box.left() + 18, y);
        tail.lineTo(box.left() - 6, box.bottom() + 18);
        tail.lineTo(box.left() + 44, y);
    } else {
        tail.moveTo(box.right() - 18, y);
        tail.lineTo(box.right() + 6, box.bottom() + 18);
        tail.lineTo(box.right() - 44, y);
    }
    tail.closeSubpath();
    return path.united(tail);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output.png>\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QImage image(300, 100, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.scale(0.5, 0.5);  // the drawing below is in the design's 600 x 200 units

    // The caller's bubble with a sound wave.
    QLinearGradient blue(0, 30, 0, 120);
    blue.setColorAt(0, QColor(0x4f, 0x93, 0xf8));
    blue.setColorAt(1, QColor(0x25, 0x63, 0xeb));
    p.setPen(Qt::NoPen);
    p.setBrush(blue);
    p.drawPath(bubble(QRectF(20, 28, 130, 84), true));
    QPen wave(Qt::white, 7);
    wave.setCapStyle(Qt::RoundCap);
    p.setPen(wave);
    const int heights[] = {14, 30, 46, 30, 40, 20, 10};
    for (int i = 0; i < 7; ++i) {
        const qreal x = 44 + i * 14;
        p.drawLine(QPointF(x, 70 - heights[i] / 2.0), QPointF(x, 70 + heights[i] / 2.0));
    }

    // The user's bubble with three lines of text.
    QLinearGradient green(0, 90, 0, 170);
    green.setColorAt(0, QColor(0x34, 0xd3, 0x99));
    green.setColorAt(1, QColor(0x05, 0x96, 0x69));
    p.setPen(Qt::NoPen);
    p.setBrush(green);
    p.drawPath(bubble(QRectF(92, 96, 120, 70), false));
    QPen line(QColor(255, 255, 255, 235), 7);
    line.setCapStyle(Qt::RoundCap);
    p.setPen(line);
    p.drawLine(QPointF(112, 116), QPointF(190, 116));
    p.drawLine(QPointF(112, 131), QPointF(176, 131));
    p.drawLine(QPointF(112, 146), QPointF(184, 146));

    // The word, with a subtitle.
    QFont word(QStringLiteral("DejaVu Sans"));
    word.setPixelSize(62);
    word.setBold(true);
    p.setFont(word);
    p.setPen(QColor(0xf3, 0xf4, 0xf6));
    p.drawText(QRectF(236, 40, 360, 80), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Talmirone"));
    QFont sub(QStringLiteral("DejaVu Sans"));
    sub.setPixelSize(22);
    p.setFont(sub);
    p.setPen(QColor(0x93, 0xc5, 0xfd));
    p.drawText(QRectF(240, 112, 360, 40), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Telefonate als Text"));
    p.end();
    return image.save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
