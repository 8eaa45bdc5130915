#include "app/app_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace vistrel {

namespace {

QPixmap drawIcon(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);

    const double s = size;
    // A wide monitor: a dark rounded frame, with the three panes inside it in the pane
    // colours of the settings window, the middle one twice as wide as the others.
    const double frameHeight = s * 0.62;
    const QRectF frame(s * 0.03, (s - frameHeight) / 2, s * 0.94, frameHeight);
    const double radius = s * 0.11;
    // A faint light rim keeps the frame's edge visible on dark panels.
    painter.setPen(QPen(QColor(255, 255, 255, 70), std::max(0.75, s / 48)));
    painter.setBrush(QColor(0x24, 0x27, 0x2e));
    painter.drawRoundedRect(frame, radius, radius);
    painter.setPen(Qt::NoPen);

    const double inset = std::max(1.0, s * 0.07);
    const double gap = std::max(1.0, s * 0.045);
    const QRectF inner = frame.adjusted(inset, inset, -inset, -inset);
    const double unit = (inner.width() - 2 * gap) / 4;
    const QColor colors[3] = {QColor(0x2f, 0x8d, 0xff), QColor(0xb2, 0x6b, 0xe8), QColor(0x2c, 0xc0, 0xd2)};
    const double widths[3] = {unit, 2 * unit, unit};
    double x = inner.left();
    for (int k = 0; k < 3; ++k) {
        const QRectF pane(x, inner.top(), widths[k], inner.height());
        painter.setBrush(colors[k]);
        const double paneRadius = std::max(0.5, radius * 0.45);
        painter.drawRoundedRect(pane, paneRadius, paneRadius);
        x += widths[k] + gap;
    }
    return pixmap;
}

}  // namespace

QIcon vistrelIcon() {
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) icon.addPixmap(drawIcon(size));
    return icon;
}

}  // namespace vistrel
