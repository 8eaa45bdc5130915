#pragma once

#include <QObject>
#include <QRect>
#include <QSize>
#include <QTimer>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/display_services.h"
#include "platform/gnome/frame_picture.h"
#include "platform/gnome/gnome_layer.h"
#include "platform/gnome/wayland_display.h"
#include "platform/window_services.h"

struct wl_buffer;
struct wl_callback;
struct wp_viewport;
struct xdg_surface;
struct xdg_toplevel;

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

// The picture of a compositor surface, drawn by the compositor itself from buffers this
// process hands it over a Wayland connection of its own: a full-screen toplevel on the
// monitor's output showing the root layer's background, and above it one subsurface
// per shown layer, scaled to the layer's frame by wp_viewporter. The subsurfaces are
// synchronised, so the changes of one showing are applied together when the toplevel
// commits, and a showing waits for the compositor to have drawn the one before. A stream's picture is
// attached from the stream's own buffer, without a copy, and held away from the stream until the compositor
// releases it; other pictures are copied once into a buffer of their own. The toplevel takes the pointer's
// events. Mutter moves a full-screen window whose monitor moves, so it is mapped only once the monitor's
// output is where the desktop's layout puts it; should mutter move it onto another output with a later
// layout, it is mapped again on its own. A picture found off its monitor a while later (the layout and the
// outputs still disagreeing on the monitor's place, or mutter showing it nowhere) is mapped onto the output
// as it is; should it not stay there, or the monitor leave, `lost` is told. Main thread, but for
// `invalidate`.
class PictureSurface : public QObject, public PointerListener {
    Q_OBJECT
public:
    // How often in a row mutter may take the picture off its monitor before it is lost,
    // and how long it must stay to count as back; a picture off its monitor that long is
    // mapped again.
    static constexpr int kMovesBeforeLost = 3;
    static constexpr std::chrono::milliseconds kSettle{3000};
    // How long a showing waits for the compositor to have drawn the one before.
    static constexpr std::chrono::milliseconds kFrameWait{100};

    // `bounds` is the monitor's place in the layout, in global points; the root layer's
    // frame is the surface's size in the points its tree is laid out in. `lost` is told,
    // on the main thread, why the picture cannot be kept on its monitor.
    PictureSurface(WaylandDisplay& display, QString connector, Rect bounds, std::shared_ptr<GnomeLayer> root,
                   SurfacePointer& pointer, std::function<void(const std::string&)> lost = {});
    ~PictureSurface() override;

    // The monitor's place changed: the picture follows it.
    void setBounds(Rect bounds);
    // Any thread: the layer tree changed.
    void invalidate();
    // Shows what changed now.
    void showPending();

    // Where the picture is shown, in global points: its output's place, and its size as
    // the compositor configured it; nothing before.
    std::optional<QRect> shown() const;
    // How often the picture was committed with something new.
    quint64 commits() const { return commits_; }
    // Whether the picture is full screen on its monitor's output and nowhere else.
    bool onItsMonitor() const;
    // How often it was mapped again after mutter moved it.
    int remaps() const { return remaps_; }

    void pointerEntered(double x, double y) override;
    void pointerMoved(double x, double y) override;
    void pointerLeft() override;

private:
    class Sink;
    struct Buffer;
    struct Plane;
    struct Pool;
    struct Listeners;
    // Maps the picture on its monitor's output once that output is in place, or maps it
    // there again when mutter has moved it elsewhere.
    void place();
    void map(const WaylandOutput& output);
    void unmap();
    void remap(const WaylandOutput& output);
    // A while after it was made, mapped or moved: whether the picture is on its monitor,
    // and if not, mapped there again or lost.
    void check();
    void lose(const std::string& why);
    Point globalPoint(double x, double y) const;

    // Buffers: the compositor's handle of a buffer this surface made or of a stream's.
    Buffer* adopt(wl_buffer* handle, QSize size, bool opaque);
    // One pixel of `colour`; `opaque` puts it over black.
    Buffer* colourBuffer(const Color& colour, bool opaque);
    Buffer* uploaded(const QImage& image);
    // The stream's own buffer holding `picture`; nothing when it lies in no shared file.
    Buffer* streamBuffer(const FramePicture& picture);
    void attach(wl_surface* surface, Buffer* buffer, std::shared_ptr<const void> hold);
    void released(Buffer* buffer);
    void letGo(Buffer* buffer);
    void dropStaleStreams();
    void destroyPlanes();
    // A frame callback for `surface`, whose first answer lets the next showing go.
    void askFrame(wl_surface* surface);
    // The last showing was drawn: the frame callbacks go. Whether changes were held.
    bool drawn();

    WaylandDisplay& display_;
    QString connector_;
    Rect bounds_;
    std::shared_ptr<GnomeLayer> root_;
    SurfacePointer& pointer_;
    std::shared_ptr<Sink> sink_;
    std::function<void(const std::string&)> lost_;

    wl_surface* surface_ = nullptr;
    wp_viewport* viewport_ = nullptr;
    xdg_surface* xdgSurface_ = nullptr;
    xdg_toplevel* toplevel_ = nullptr;
    std::vector<wl_output*> entered_;
    QSize pendingSize_, size_;
    bool pendingFullScreen_ = false, fullScreen_ = false;
    bool configured_ = false;
    std::vector<wl_callback*> frames_;  // asked at the last showing, until the compositor drew it
    bool held_ = false;                 // changes wait for it
    Buffer* rootShown_ = nullptr;
    QSize rootShownSize_;
    std::vector<std::unique_ptr<Plane>> planes_;
    std::map<wl_buffer*, std::unique_ptr<Buffer>> buffers_;
    std::map<std::uint32_t, Buffer*> colours_;
    std::map<const SharedMemory*, std::unique_ptr<Pool>> pools_;

    quint64 commits_ = 0;
    int remaps_ = 0;
    int movesInARow_ = 0;
    bool isLost_ = false;
    QTimer* check_ = nullptr;
    QTimer* frameWait_ = nullptr;
};

// A compositor surface: its root layer and its picture.
class GnomeSurface : public CompositorSurface {
public:
    GnomeSurface(class GnomeWindowServices& services, DisplayId monitor, std::shared_ptr<GnomeLayer> root,
                 std::unique_ptr<PictureSurface> picture);
    ~GnomeSurface() override;
    std::shared_ptr<Layer> rootLayer() const override { return root_; }
    void fitMonitor() override;
    // The picture takes the monitor's place in the desktop's layout now, while it has one.
    void followMonitor();
    PictureSurface& picture() { return *picture_; }

private:
    GnomeWindowServices& services_;
    DisplayId monitor_;
    std::shared_ptr<GnomeLayer> root_;
    std::unique_ptr<PictureSurface> picture_;
};

// Compositor surfaces as pictures on a Wayland connection of this process's own, made
// at the first surface and kept, and frame clocks on timers at the monitors' rates.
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
    // The desktop's layout changed: each surface follows its monitor's new place. Main thread.
    void layoutChanged();

private:
    friend class GnomeSurface;
    // The size of the monitor's screen, in the points the compositor lays the surface out
    // in; in mutter's physical layout mode a scaled monitor's is smaller than its bounds.
    Size screenSize(DisplayId monitor, const Rect& bounds);

    DisplayServices& display_;
    std::function<QString(DisplayId)> connectorOf_;
    SurfacePointer pointer_;
    std::function<void(const std::string&)> lost_;
    std::unique_ptr<WaylandDisplay> wayland_;
    std::vector<GnomeSurface*> surfaces_;  // the live ones; main thread
};

}  // namespace vistrel::gnome
