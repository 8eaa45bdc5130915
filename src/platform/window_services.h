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

enum class LayerFilter { Nearest, Linear, Trilinear };
enum class ContentsGravity { Resize };

// What a layer shows: nothing, a captured surface (not copied) or a bitmap.
using LayerContents = std::variant<std::monostate, std::shared_ptr<Surface>, std::shared_ptr<const Bitmap>>;

// A layer of a window's layer tree, in its superlayer's coordinates (points, origin at
// the bottom-left, y upwards). Layers may be changed from any thread; changes made off
// the main thread are wrapped in a transaction (WindowServices) and show when it is
// committed.
class Layer {
public:
    virtual ~Layer() = default;
    virtual void setFrame(Rect frame) = 0;
    virtual Rect frame() const = 0;
    virtual void setContentsGravity(ContentsGravity gravity) = 0;
    virtual void setMinificationFilter(LayerFilter filter) = 0;
    virtual void setMagnificationFilter(LayerFilter filter) = 0;
    virtual void setBackgroundColor(Color color) = 0;
    virtual void setZPosition(double z) = 0;
    virtual void setHidden(bool hidden) = 0;
    virtual bool isHidden() const = 0;
    virtual void setContents(LayerContents contents) = 0;
    virtual void addSublayer(const std::shared_ptr<Layer>& layer) = 0;
    virtual void removeFromSuperlayer() = 0;
};

// Window levels the system uses.
enum class WindowLevel { Normal, Shielding };

// A window of the window system. Frames are in global points, origin at the main
// display's bottom-left, y upwards. Main thread only.
class Window {
public:
    virtual ~Window() = default;
    virtual void setLevel(WindowLevel level) = 0;
    virtual void setCollectionBehavior(std::uint64_t behavior) = 0;
    virtual void setIgnoresMouseEvents(bool ignores) = 0;
    virtual void setOpaque(bool opaque) = 0;
    virtual void setHasShadow(bool shadow) = 0;
    virtual void setBackgroundColor(Color color) = 0;
    virtual void setReleasedWhenClosed(bool released) = 0;
    virtual void setSharingType(int type) = 0;
    // Gives the window a plain layer-backed content view of `frame` (in window
    // coordinates) and returns the view's root layer.
    virtual std::shared_ptr<Layer> setLayerBackedContentView(Rect frame, Color background) = 0;
    virtual void setFrame(Rect frame, bool display) = 0;
    virtual Rect frame() const = 0;
    // Shows the window without activating the application.
    virtual void orderFrontRegardless() = 0;
    virtual void orderOut() = 0;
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

struct WindowStyle {
    static constexpr std::uint64_t borderless = 0;
};

// Windows, layers, layer transactions, the frame clock and media time.
class WindowServices {
public:
    virtual ~WindowServices() = default;
    virtual std::unique_ptr<Window> createWindow(Rect contentRect, std::uint64_t styleMask, int backing,
                                                 bool defer) = 0;
    virtual std::shared_ptr<Layer> createLayer() = 0;

    // Layer transactions nest per thread; changes inside show at the outermost commit.
    virtual void beginTransaction() = 0;
    virtual void setDisableActions(bool disable) = 0;
    virtual void commitTransaction() = 0;
    // Pushes committed changes to the screen now.
    virtual void flushTransaction() = 0;

    // A frame clock for one display, or nothing when none can be made.
    virtual std::unique_ptr<FrameClock> createFrameClock(DisplayId display) = 0;

    // Monotonic time in seconds.
    virtual double mediaTime() = 0;
};

}  // namespace vistrel
