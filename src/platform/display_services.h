#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/geometry.h"

namespace vistrel {

// One display mode as the display services list it. `id` lets a backend recognise its
// own mode again when it is handed back in a configuration.
struct DisplayMode {
    std::uint64_t id = 0;
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;
    std::int64_t width = 0;   // points
    std::int64_t height = 0;  // points
    double refreshRate = 0;   // hertz; may be 0
    friend bool operator==(const DisplayMode&, const DisplayMode&) = default;
};

// The kind of split an arrangement made of the panes.
enum class SplitKind {
    // The panes are displays of their own that the physical monitor does not show: their
    // pictures must be composited onto it, and the pointer carried between them.
    Composited,
    // The physical monitor shows the panes as they are, side by side: nothing is drawn
    // and the pointer moves over them by itself.
    Direct,
};

// Where one display goes in an arrangement (its top-left corner, in global points), and
// the mode it switches to; without one it keeps its mode. The primary display is where
// the desktop opens new windows; an arrangement marks one at most, and with none the
// desktop keeps its own.
struct DisplayPlacement {
    DisplayId display = 0;
    std::optional<DisplayMode> mode;
    std::int32_t x = 0, y = 0;
    bool primary = false;
    friend bool operator==(const DisplayPlacement&, const DisplayPlacement&) = default;
};

// The displays of a split and where they go, applied as a whole: all of it or nothing.
struct Arrangement {
    std::vector<DisplayPlacement> placements;  // in the order the caller gives them
    // Kept for the current login session only, not stored as the user's own layout.
    bool forSessionOnly = true;
};

// A display of this system's own, standing for one pane of the split.
struct VirtualDisplayDescriptor {
    std::string name;             // as the desktop lists it
    std::uint32_t paneIndex = 0;  // the pane's place in the row, from 0
    // The largest pixel size it may ever take.
    std::uint32_t maxPixelsWide = 0;
    std::uint32_t maxPixelsHigh = 0;
    Size sizeInMillimeters;  // at its first settings
    // Called on the main thread when the platform ends the display on its own.
    std::function<void()> terminationHandler;
};

// What a pane display shows: a picture of this many pixels at this rate. At double
// resolution (hiDPI) each point is 2 x 2 pixels, so the display is half its pixel size in
// points; its modes then list that size at one pixel per point as well, among the
// double-resolution duplicates.
struct VirtualDisplaySettings {
    std::uint32_t pixelWidth = 0;
    std::uint32_t pixelHeight = 0;
    double refreshRate = 0;
    bool hiDPI = false;
    // Its physical size at this picture size; 0 by 0 keeps the size it had.
    Size sizeInMillimeters{};
    friend bool operator==(const VirtualDisplaySettings&, const VirtualDisplaySettings&) = default;
};

// A virtual display: online while the object lives; destroying it removes the display.
class VirtualDisplay {
public:
    virtual ~VirtualDisplay() = default;
    virtual DisplayId displayId() const = 0;
    // The display shows `settings` afterwards and lists its modes; false when refused.
    virtual bool applySettings(const VirtualDisplaySettings& settings) = 0;
};

// A screen as the window system sees it: the display it shows (absent when the screen
// does not say) and its frame in global points, top-left origin, y downwards.
struct Screen {
    std::optional<DisplayId> displayId;
    Rect frame;
};

// Something the display services met on their own, outside any call: a problem to
// report, or the loss of what a split stands on (`endsSplit`), such as a connection to
// the window system.
struct DisplayNotice {
    std::string message;
    bool endsSplit = false;
    // Something that went as it should and is told, not an error: a crashed run's
    // desktop put back, say.
    bool event = false;
};

// The display services: displays, modes, configuration, virtual displays and screens.
// Positions are global points, origin at the main display's top-left, y downwards,
// unless a comment says otherwise. Called on the main thread, except the bounds
// queries, which the frame clock's thread makes too.
class DisplayServices {
public:
    virtual ~DisplayServices() = default;

    // Why a split would break this desktop, or nothing when one can be made. An
    // overridable refusal (a window manager known to ignore the panes) may be set aside
    // at the user's word; the other kind (a server that cannot change its layout) not.
    struct SplitRefusal {
        std::string message;
        bool overridable = false;
        // What a split gives when the user sets an overridable refusal aside.
        std::string anyway = {};
    };
    virtual std::optional<SplitRefusal> splitRefusal() = 0;

    // Every online display, in a stable order.
    virtual std::vector<DisplayId> onlineDisplays() = 0;
    // Whether the display is one of this system's own pane displays.
    virtual bool isPaneDisplay(DisplayId display) = 0;
    // The display that `display` mirrors, or 0 when it mirrors none.
    virtual DisplayId mirrorsDisplay(DisplayId display) = 0;
    virtual Rect bounds(DisplayId display) = 0;
    // Physical size in millimetres; may be 0 x 0.
    virtual Size screenSizeMM(DisplayId display) = 0;
    virtual std::optional<DisplayMode> currentMode(DisplayId display) = 0;
    // Every mode the display offers; a pane display's is the one of its settings. Absent
    // when the list cannot be read.
    virtual std::optional<std::vector<DisplayMode>> allModes(DisplayId display) = 0;

    // The pane heights in points (the text sizes a split can look like) this desktop can
    // show beside `display`, largest first, and why no other can be had, in words for the
    // user; nothing when it can show any the panes are made at.
    struct PaneTextSizes {
        std::vector<std::int64_t> heights;
        std::string why;
    };
    virtual std::optional<PaneTextSizes> paneTextSizes(DisplayId) { return std::nullopt; }

    // Puts every display of `arrangement` in place at once: what the desktop made of the
    // panes. Nothing changes on an error: Kind::Unavailable when the desktop cannot take
    // an arrangement now, any other kind when it refused this one (the text says why, in
    // words for the user).
    virtual Result<SplitKind> arrange(const Arrangement& arrangement) = 0;

    // A new virtual display, or nothing when the platform refuses.
    virtual std::unique_ptr<VirtualDisplay> createVirtualDisplay(
        const VirtualDisplayDescriptor& descriptor) = 0;

    virtual std::vector<Screen> screens() = 0;

    // Where notices go, on the main thread; those raised before a handler was set are
    // handed to it at once. An empty handler stops the delivery.
    void setNoticeHandler(std::function<void(const DisplayNotice&)> handler) {
        noticeHandler_ = std::move(handler);
        if (!noticeHandler_) return;
        auto pending = std::move(pendingNotices_);
        pendingNotices_.clear();
        for (const DisplayNotice& notice : pending) noticeHandler_(notice);
    }

protected:
    // Main thread.
    void notify(const DisplayNotice& notice) {
        if (noticeHandler_) {
            noticeHandler_(notice);
        } else {
            pendingNotices_.push_back(notice);
        }
    }

private:
    std::function<void(const DisplayNotice&)> noticeHandler_;
    std::vector<DisplayNotice> pendingNotices_;
};

}  // namespace vistrel
