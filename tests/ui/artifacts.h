#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QString>
#include <QWidget>

namespace vistrel::test {

// Where the tests leave the pictures a user would see: <build>/artifacts.
inline QString artifactPath(const QString& name) {
    QDir().mkpath(QStringLiteral(VISTREL_ARTIFACTS_DIR));
    return QDir(QStringLiteral(VISTREL_ARTIFACTS_DIR)).filePath(name);
}

// Renders `widget` at twice its size on the window background, as a HiDPI screen shows
// it, and saves it as a PNG artifact.
inline bool saveArtifact(QWidget& widget, const QString& name) {
    // Lay out what the last changes asked for, as the event loop would before painting.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QImage image(widget.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(widget.palette().color(QPalette::Window));
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren | QWidget::DrawWindowBackground);
    return image.save(artifactPath(name), "PNG");
}

}  // namespace vistrel::test
