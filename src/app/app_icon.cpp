#include "app/app_icon.h"

#include <QPainter>
#include <QPixmap>
#include <QString>
#include <algorithm>
#include <array>

namespace vistrel {

namespace {

// The icon's shapes at one size; the painter and the SVG writer both draw these, so the
// themed icon and the drawn one are the same picture.
struct IconShapes {
    QRectF frame;
    double radius;
    double rimWidth;
    std::array<QRectF, 3> panes;
    double paneRadius;
};

const QColor kFrameColor(0x24, 0x27, 0x2e);
// A faint light rim keeps the frame's edge visible on dark panels.
const QColor kRimColor(255, 255, 255, 70);
// The pane colours of the settings window.
const std::array<QColor, 3> kPaneColors = {QColor(0x2f, 0x8d, 0xff), QColor(0xb2, 0x6b, 0xe8),
                                           QColor(0x2c, 0xc0, 0xd2)};

IconShapes iconShapes(double s) {
    // A wide monitor: a dark rounded frame, with the three panes inside it, the middle
    // one twice as wide as the others.
    IconShapes shapes;
    const double frameHeight = s * 0.62;
    shapes.frame = QRectF(s * 0.03, (s - frameHeight) / 2, s * 0.94, frameHeight);
    shapes.radius = s * 0.11;
    shapes.rimWidth = std::max(0.75, s / 48);
    const double inset = std::max(1.0, s * 0.07);
    const double gap = std::max(1.0, s * 0.045);
    const QRectF inner = shapes.frame.adjusted(inset, inset, -inset, -inset);
    const double unit = (inner.width() - 2 * gap) / 4;
    const double widths[3] = {unit, 2 * unit, unit};
    double x = inner.left();
    for (int k = 0; k < 3; ++k) {
        shapes.panes[k] = QRectF(x, inner.top(), widths[k], inner.height());
        x += widths[k] + gap;
    }
    shapes.paneRadius = std::max(0.5, shapes.radius * 0.45);
    return shapes;
}

QString number(double value) { return QString::number(value, 'g', 6); }

QString svgRect(const QRectF& r, double radius, const QColor& fill) {
    return QStringLiteral(R"(  <rect x="%1" y="%2" width="%3" height="%4" rx="%5" fill="%6"/>)")
        .arg(number(r.x()), number(r.y()), number(r.width()), number(r.height()), number(radius),
             fill.name(QColor::HexRgb));
}

}  // namespace

QImage drawVistrelIcon(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const IconShapes shapes = iconShapes(size);
    painter.setPen(QPen(kRimColor, shapes.rimWidth));
    painter.setBrush(kFrameColor);
    painter.drawRoundedRect(shapes.frame, shapes.radius, shapes.radius);
    painter.setPen(Qt::NoPen);
    for (int k = 0; k < 3; ++k) {
        painter.setBrush(kPaneColors[k]);
        painter.drawRoundedRect(shapes.panes[k], shapes.paneRadius, shapes.paneRadius);
    }
    return image;
}

QByteArray vistrelIconSvg() {
    // Drawn at 256, the size at which none of the small-size minimums apply.
    constexpr int kSize = 256;
    const IconShapes shapes = iconShapes(kSize);
    QString svg =
        QStringLiteral(
            R"(<svg xmlns="http://www.w3.org/2000/svg" width="%1" height="%1" viewBox="0 0 %1 %1">)")
            .arg(kSize) +
        u'\n';
    QString frame = svgRect(shapes.frame, shapes.radius, kFrameColor);
    frame.chop(2);
    svg += frame +
           QStringLiteral(R"( stroke="#ffffff" stroke-opacity="%1" stroke-width="%2"/>)")
               .arg(number(kRimColor.alphaF()), number(shapes.rimWidth)) +
           u'\n';
    for (int k = 0; k < 3; ++k) svg += svgRect(shapes.panes[k], shapes.paneRadius, kPaneColors[k]) + u'\n';
    svg += QStringLiteral("</svg>\n");
    return svg.toUtf8();
}

QIcon drawnVistrelIcon() {
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(QPixmap::fromImage(drawVistrelIcon(size)));
    return icon;
}

QIcon vistrelIcon() {
    if (QIcon::hasThemeIcon(QString::fromLatin1(kIconName)))
        return QIcon::fromTheme(QString::fromLatin1(kIconName));
    return drawnVistrelIcon();
}

}  // namespace vistrel
