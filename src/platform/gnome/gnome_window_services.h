#pragma once

#include <QObject>
#include <QRasterWindow>
#include <QRegion>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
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
    // Called after each new position, outside this object's lock; empty for none.
    void setObserver(std::function<void()> observer);

private:
    using Clock = std::chrono::steady_clock;
    void observe();
    mutable std::mutex mutex_;
    std::optional<Point> position_;
    std::optional<Clock::time_point> sentAt_;
    std::shared_ptr<const std::function<void()>> observer_;
};

// The window of a compositor surface: frameless, full screen on its monitor's screen,
// taking no keyboard focus, painting its layer tree. Mutter offers clients no layer
// above the others, so it is an ordinary window; and since mutter moves a full-screen
// window whose monitor moves, it is shown only once Qt's screen for the monitor is where
// the desktop's layout puts the monitor. Should mutter move it onto another monitor with
// a later layout, it is mapped again on its own; should it not stay there, the window
// says so through `lost`.
class SurfaceWindow : public QRasterWindow {
    Q_OBJECT
public:
    // How often in a row mutter may take the window off its monitor before it is lost,
    // and how long it must stay to count as back.
    static constexpr int kMovesBeforeLost = 3;
    static constexpr std::chrono::milliseconds kSettle{3000};

    // `bounds` is the monitor's place in the layout, in global points; the root layer's
    // frame is the window's size in the points its tree is laid out in. `lost` is told,
    // on the main thread, why the window cannot be kept on its monitor.
    SurfaceWindow(QString connector, Rect bounds, std::shared_ptr<GnomeLayer> root, SurfacePointer& pointer,
                  std::function<void(const std::string&)> lost = {});
    ~SurfaceWindow() override;

    // The monitor's place changed: the window follows it.
    void setBounds(Rect bounds);
    // Any thread: `area` of the root layer (its points) needs painting.
    void invalidate(QRectF area);
    // Paints what is pending now; main thread.
    void paintPending();

    quint64 paints() const { return paints_; }
    QScreen* monitorScreen() const;
    // Whether the window is shown full screen on its monitor's screen and nowhere else.
    bool onItsMonitor() const;
    // How often the window was mapped again after mutter moved it.
    int remaps() const { return remaps_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    class Sink;
    // Shows the window on its monitor's screen once that screen is in place, or maps it
    // there again when mutter has moved it elsewhere.
    void place();
    void remap(QScreen* screen);
    // After a remap: still on its monitor, or moved once more.
    void settled();
    Point globalPoint(QPointF windowPoint) const;
    QRect windowArea(const QRectF& rootArea) const;

    QString connector_;
    Rect bounds_;
    std::shared_ptr<GnomeLayer> root_;
    SurfacePointer& pointer_;
    std::shared_ptr<Sink> sink_;
    QMetaObject::Connection screenMoved_;
    quint64 paints_ = 0;
    std::function<void(const std::string&)> lost_;
    int remaps_ = 0;
    int movesInARow_ = 0;
    bool isLost_ = false;
    bool remapping_ = false;
    QTimer* settle_ = nullptr;
};

// Compositor surfaces as windows of this Wayland client, their layer trees painted
// with QPainter on the main thread, and frame clocks on timers at the monitors' rates.
class GnomeWindowServices : public WindowServices {
public:
    // `connectorOf` names a display's monitor as Qt names its screen.
    GnomeWindowServices(DisplayServices& display, std::function<QString(DisplayId)> connectorOf);
    ~GnomeWindowServices() override;

    Result<std::unique_ptr<CompositorSurface>> createSurface(DisplayId monitor, Color background) override;
    std::shared_ptr<Layer> createLayer() override;
    void beginLayerChanges() override;
    void commitLayerChanges() override;
    void paintNow() override;
    std::unique_ptr<FrameClock> createFrameClock(DisplayId display) override;

    // The pointer as the surfaces see it.
    SurfacePointer& pointer() { return pointer_; }
    // Told, on the main thread, why a surface cannot be kept on its monitor.
    void setSurfaceLost(std::function<void(const std::string&)> lost) { lost_ = std::move(lost); }

private:
    class Surface;
    // The size of the monitor's screen, in the points the compositor lays the surface out
    // in; in mutter's physical layout mode a scaled monitor's is smaller than its bounds.
    Size screenSize(DisplayId monitor, const Rect& bounds);

    DisplayServices& display_;
    std::function<QString(DisplayId)> connectorOf_;
    SurfacePointer pointer_;
    std::function<void(const std::string&)> lost_;
    std::vector<SurfaceWindow*> windows_;  // of the live surfaces; main thread
};

}  // namespace vistrel::gnome
