#pragma once

#include <QObject>
#include <QRasterWindow>
#include <QRegion>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/display_services.h"
#include "platform/gnome/gnome_layer.h"
#include "platform/window_services.h"

class QScreen;

namespace vistrel::gnome {

// Where the pointer is while it is over a compositor surface, in global points; mutter
// tells a client nothing of it elsewhere. Any thread.
class SurfacePointer {
public:
    std::optional<Point> position() const;
    // The pointer came onto a surface, or moved over it.
    void entered(Point global);
    void moved(Point global);
    void left();
    // The pointer was sent off the surface. Motion reported before mutter carried that
    // out is stale, so motion counts again only after the pointer left or came back,
    // or after a while when mutter never moved it.
    void sentOff();

private:
    using Clock = std::chrono::steady_clock;
    mutable std::mutex mutex_;
    std::optional<Point> position_;
    std::optional<Clock::time_point> sentAt_;
};

// The window of a compositor surface: frameless, full screen on its monitor's screen,
// taking no keyboard focus, painting its layer tree. Mutter offers clients no layer
// above the others, so it is an ordinary window; and since mutter moves a full-screen
// window whose monitor moves, it is shown only once Qt's screen for the monitor is where
// the desktop's layout puts the monitor.
class SurfaceWindow : public QRasterWindow {
    Q_OBJECT
public:
    // `bounds` is the monitor's place in the layout, in global points; the root layer's
    // frame is the window's size in the points its tree is laid out in.
    SurfaceWindow(QString connector, Rect bounds, std::shared_ptr<GnomeLayer> root, SurfacePointer& pointer);
    ~SurfaceWindow() override;

    // The monitor's place changed: the window follows it.
    void setBounds(Rect bounds);
    // Any thread: `area` of the root layer (its points) needs painting.
    void invalidate(QRectF area);
    // Paints what is pending now; main thread.
    void paintPending();

    quint64 paints() const { return paints_; }
    QScreen* monitorScreen() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    class Sink;
    // Shows the window on its monitor's screen once that screen is in place.
    void place();
    Point globalPoint(QPointF windowPoint) const;
    QRect windowArea(const QRectF& rootArea) const;

    QString connector_;
    Rect bounds_;
    std::shared_ptr<GnomeLayer> root_;
    SurfacePointer& pointer_;
    std::shared_ptr<Sink> sink_;
    QMetaObject::Connection screenMoved_;
    quint64 paints_ = 0;
};

// Compositor surfaces as windows of this Wayland client, their layer trees painted
// with QPainter on the main thread, and frame clocks on timers at the monitors' rates.
class GnomeWindowServices : public WindowServices {
public:
    // `connectorOf` names a display's monitor as Qt names its screen.
    GnomeWindowServices(DisplayServices& display, std::function<QString(DisplayId)> connectorOf);
    ~GnomeWindowServices() override;

    std::unique_ptr<CompositorSurface> createSurface(DisplayId monitor, Color background) override;
    std::shared_ptr<Layer> createLayer() override;
    void beginLayerChanges() override;
    void commitLayerChanges() override;
    void paintNow() override;
    std::unique_ptr<FrameClock> createFrameClock(DisplayId display) override;
    double mediaTime() override;

    // The pointer as the surfaces see it.
    SurfacePointer& pointer() { return pointer_; }

private:
    class Surface;
    // The size of the monitor's screen, in the points the compositor lays the surface out
    // in; in mutter's physical layout mode a scaled monitor's is smaller than its bounds.
    Size screenSize(DisplayId monitor, const Rect& bounds);

    DisplayServices& display_;
    std::function<QString(DisplayId)> connectorOf_;
    SurfacePointer pointer_;
    std::vector<SurfaceWindow*> windows_;  // of the live surfaces; main thread
};

}  // namespace vistrel::gnome
