#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/error.h"

struct wl_buffer;
struct wl_compositor;
struct wl_display;
struct wl_output;
struct wl_pointer;
struct wl_region;
struct wl_registry;
struct wl_seat;
struct wl_shm;
struct wl_subcompositor;
struct wl_surface;
struct wp_viewporter;
struct xdg_wm_base;
struct zxdg_output_manager_v1;
struct zxdg_output_v1;
class QSocketNotifier;

namespace vistrel::gnome {

// A monitor as the compositor announces it to this connection.
struct WaylandOutput {
    wl_output* output = nullptr;
    QString name;       // the connector
    int x = 0, y = 0;   // its place in the layout
    bool done = false;  // its first description is complete
};

// What the pointer does over a surface of this connection, in the surface's coordinates.
class PointerListener {
public:
    virtual ~PointerListener() = default;
    virtual void pointerEntered(double x, double y) = 0;
    virtual void pointerMoved(double x, double y) = 0;
    virtual void pointerLeft() = 0;
};

// A connection of this process's own to the Wayland compositor, apart from Qt's: its
// registry, the globals a picture surface needs, the outputs with their connectors and
// places, and the pointer. Its events are read and dispatched on the main thread, as
// the socket becomes readable. Main thread.
class WaylandDisplay : public QObject {
    Q_OBJECT
public:
    // The compositor of WAYLAND_DISPLAY; an error when it cannot be reached or lacks a
    // global the surface needs, saying which.
    static Result<std::unique_ptr<WaylandDisplay>> connect();
    ~WaylandDisplay() override;

    wl_display* display() const { return display_; }
    wl_compositor* compositor() const { return compositor_; }
    wl_subcompositor* subcompositor() const { return subcompositor_; }
    wl_shm* shm() const { return shm_; }
    xdg_wm_base* wmBase() const { return wmBase_; }
    wp_viewporter* viewporter() const { return viewporter_; }

    // The output whose connector is `name`, once described; nothing otherwise.
    const WaylandOutput* output(const QString& name) const;
    // The output of a wl_output of this connection, or nothing.
    const WaylandOutput* outputOf(const wl_output* output) const;

    // Pointer events over `surface` go to `listener`; null stops them.
    void setPointerListener(wl_surface* surface, PointerListener* listener);

    // An empty region: for a surface that takes no input.
    wl_region* createEmptyRegion();

    bool hasFailed() const { return failed_; }
    // Sends what was asked so far.
    void flush();

signals:
    // An output came, moved or was described anew.
    void outputsChanged();
    // The output of connector `name` left; its wl_output is gone.
    void outputRemoved(QString name);
    // The connection failed: nothing more comes, and nothing asked is carried out.
    void failed(QString why);

private:
    WaylandDisplay() = default;
    void readEvents();
    void checkError();

    static void onGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                         std::uint32_t version);
    static void onGlobalRemove(void* data, wl_registry* registry, std::uint32_t name);
    static void onSeatCapabilities(void* data, wl_seat* seat, std::uint32_t capabilities);

    struct Listeners;
    struct OutputEntry;
    void describe(OutputEntry& entry);
    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_compositor* compositor_ = nullptr;
    wl_subcompositor* subcompositor_ = nullptr;
    wl_shm* shm_ = nullptr;
    xdg_wm_base* wmBase_ = nullptr;
    wp_viewporter* viewporter_ = nullptr;
    zxdg_output_manager_v1* outputManager_ = nullptr;
    wl_seat* seat_ = nullptr;
    std::uint32_t seatName_ = 0;
    wl_pointer* pointer_ = nullptr;
    wl_surface* pointerFocus_ = nullptr;
    std::map<std::uint32_t, std::unique_ptr<OutputEntry>> outputs_;  // by global name
    bool outputsDirty_ = false;
    std::map<wl_surface*, PointerListener*> pointerListeners_;
    QSocketNotifier* notifier_ = nullptr;
    bool failed_ = false;
};

}  // namespace vistrel::gnome
