#pragma once

#include <QList>
#include <QPointF>
#include <QRasterWindow>
#include <QRect>
#include <QSize>

#include "platform/gnome/pane_pictures.h"

namespace vistrel::gnome {

// The panes' pictures side by side on the physical monitor: a frameless window full
// screen on that monitor's screen. Mutter offers clients no layer above the others, so
// this is an ordinary window; it takes no keyboard focus from the panes' windows.
class CompositeWindow : public QRasterWindow {
    Q_OBJECT
public:
    // `panes` are the panes' pixel sizes, in order.
    CompositeWindow(QScreen* screen, QList<QSize> panes, PanePictures& pictures);

    // Where each pane is shown, in the window's coordinates.
    const QList<QRect>& paneRects() const { return rects_; }
    quint64 paints() const { return paints_; }

signals:
    // The pointer came onto the window or moved over it, at `windowPoint`.
    void pointerOver(QPointF windowPoint);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private slots:
    void paneChanged(int pane);

private:
    QList<QSize> panes_;
    PanePictures& pictures_;
    QList<QRect> rects_;
    quint64 paints_ = 0;
};

}  // namespace vistrel::gnome
