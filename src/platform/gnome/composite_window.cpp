#include "platform/gnome/composite_window.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include "platform/gnome/composite_geometry.h"

namespace vistrel::gnome {

CompositeWindow::CompositeWindow(QScreen* screen, QList<QSize> panes, PanePictures& pictures)
    : panes_(std::move(panes)), pictures_(pictures) {
    setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    setTitle(QStringLiteral("Vistrel panes"));
    setScreen(screen);
    setGeometry(screen->geometry());
    rects_ = compositeRects(panes_, size());
    // The PipeWire thread emits; the repaint is queued to this window's thread.
    connect(&pictures_, &PanePictures::changed, this, &CompositeWindow::paneChanged, Qt::QueuedConnection);
}

void CompositeWindow::paneChanged(int pane) {
    if (pane >= 0 && pane < rects_.size()) update(rects_[pane]);
}

void CompositeWindow::resizeEvent(QResizeEvent* event) {
    rects_ = compositeRects(panes_, size());
    QRasterWindow::resizeEvent(event);
}

void CompositeWindow::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    // What no pane covers (bars beside a row that does not fill the monitor) is black.
    QRegion uncovered = event->region();
    for (const QRect& r : rects_) uncovered -= r;
    for (const QRect& r : uncovered) painter.fillRect(r, Qt::black);
    pictures_.read([&](int pane, const QImage& picture) {
        if (pane >= rects_.size() || !event->region().intersects(rects_[pane])) return;
        if (picture.isNull()) {
            painter.fillRect(rects_[pane], Qt::black);
        } else {
            // Scaled panes are filtered; a pane shown at its own size is copied as it is.
            painter.setRenderHint(QPainter::SmoothPixmapTransform,
                                  picture.size() != rects_[pane].size() * devicePixelRatio());
            painter.drawImage(rects_[pane], picture);
        }
    });
    ++paints_;
}

bool CompositeWindow::event(QEvent* event) {
    if (event->type() == QEvent::Enter) emit pointerOver(static_cast<QEnterEvent*>(event)->position());
    return QRasterWindow::event(event);
}

void CompositeWindow::mouseMoveEvent(QMouseEvent* event) { emit pointerOver(event->position()); }

}  // namespace vistrel::gnome
