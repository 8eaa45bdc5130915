#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <variant>

#include "core/geometry.h"
#include "platform/capture_service.h"

namespace vistrel {

struct Color {
    double red = 0, green = 0, blue = 0, alpha = 1;
    static Color gray(double white, double alpha = 1.0) { return {white, white, white, alpha}; }
    static Color black() { return {0, 0, 0, 1}; }
    friend bool operator==(const Color&, const Color&) = default;
};

// How a picture is scaled to its layer's frame, either way.
enum class LayerFilter { Nearest, Linear };

// What a layer shows: nothing, a captured stream's picture (not copied) or a bitmap (the
// cursor).
using LayerContents = std::variant<std::monostate, std::shared_ptr<Surface>, std::shared_ptr<const Bitmap>>;

// A rectangle of a compositor surface, in its superlayer's coordinates (points, origin at
// the top-left, y downwards): a background colour with its contents stretched over it,
// sublayers above it in the order they were added. Layers may be changed from any
// thread; changes made off the main thread are made inside a batch (WindowServices) and
// show when it is committed.
class Layer {
public:
    virtual ~Layer() = default;
    virtual void setFrame(Rect frame) = 0;
    virtual Rect frame() const = 0;
    // Linear unless set.
    virtual void setFilter(LayerFilter filter) = 0;
    virtual void setBackgroundColor(Color color) = 0;
    virtual void setHidden(bool hidden) = 0;
    virtual bool isHidden() const = 0;
    virtual void setContents(LayerContents contents) = 0;
    // Adds `layer` above the sublayers there are, moving it from where it was.
    virtual void addSublayer(const std::shared_ptr<Layer>& layer) = 0;
    virtual void removeFromSuperlayer() = 0;
};

// A surface covering one monitor whole, above every window (the desktop's own panels
// too) and taking no input: the pointer's events go to whatever lies below it. It shows
// its root layer's tree from the moment it is made and goes when it is destroyed. Main
// thread.
class CompositorSurface {
public:
    virtual ~CompositorSurface() = default;
    // The layer that fills the surface, in points from its top-left corner.
    virtual std::shared_ptr<Layer> rootLayer() const = 0;
    // Covers its monitor again after the monitor moved or changed size.
    virtual void fitMonitor() = 0;
};

// Calls a handler once per refresh of one display, on a thread of its own.
class FrameClock {
public:
    virtual ~FrameClock() = default;
    virtual void setOutputHandler(std::function<void()> handler) = 0;
    virtual void start() = 0;
    // After stop returns the handler is not called again.
    virtual void stop() = 0;
};

// Compositor surfaces, their layers, batches of layer changes and the frame clock.
class WindowServices {
public:
    virtual ~WindowServices() = default;
    // A surface on the monitor `monitor`, its root layer filled with `background`;
    // nothing when the desktop cannot make one there.
    virtual std::unique_ptr<CompositorSurface> createSurface(DisplayId monitor, Color background) = 0;
    virtual std::shared_ptr<Layer> createLayer() = 0;

    // Layer changes made between a begin and its commit show together, at the outermost
    // commit: batches nest per thread. Nothing is animated.
    virtual void beginLayerChanges() = 0;
    virtual void commitLayerChanges() = 0;
    // Paints what was committed in this refresh, rather than at the desktop's next paint.
    virtual void paintNow() = 0;

    // A frame clock for one display, or nothing when none can be made.
    virtual std::unique_ptr<FrameClock> createFrameClock(DisplayId display) = 0;
};

}  // namespace vistrel
