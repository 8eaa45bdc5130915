#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "platform/x11/randr_state.h"

namespace vistrel::x11 {

struct CrtcTarget {
    xcb_randr_crtc_t crtc = 0;
    std::int16_t x = 0, y = 0;
    xcb_randr_mode_t mode = 0;  // 0 turns the CRTC off
    std::uint16_t rotation = XCB_RANDR_ROTATION_ROTATE_0;
    std::vector<xcb_randr_output_t> outputs;
    Panning panning;  // inactive: no panning
};

struct MonitorTarget {
    std::string name;
    bool primary = false;
    std::int16_t x = 0, y = 0;
    std::uint16_t width = 0, height = 0;
    std::uint32_t mmWidth = 0, mmHeight = 0;
    std::vector<xcb_randr_output_t> outputs;
};

// A whole screen configuration to put in place.
struct LayoutTarget {
    std::uint16_t screenWidth = 0, screenHeight = 0;
    std::uint32_t screenMmWidth = 0, screenMmHeight = 0;
    std::vector<CrtcTarget> crtcs;            // the CRTCs to set; others stay as they are
    std::vector<std::string> removeMonitors;  // deleted where present
    std::vector<MonitorTarget> monitors;      // set, replacing monitors of the same name
    std::optional<xcb_randr_output_t> primary;
};

// One 32-bit word of a property: `value`, or the atom of `atom` when that is set.
struct PropertyWord {
    std::uint32_t value = 0;
    std::string atom;
    friend bool operator==(const PropertyWord&, const PropertyWord&) = default;
};

// A root-window property to replace, or to delete (`kind` Delete).
struct RootProperty {
    enum class Kind { Text, Utf8Text, Cardinals, Delete };
    std::string name;
    Kind kind = Kind::Delete;
    std::string text;                 // Text, Utf8Text
    std::vector<PropertyWord> words;  // Cardinals; empty deletes the property
    friend bool operator==(const RootProperty&, const RootProperty&) = default;
};

// Everything one change of the configuration writes: the RandR layout, the properties
// that record the change before any of it is made (what a later run needs to undo it),
// and those that describe the result once it stands.
struct LayoutPlan {
    LayoutTarget layout;
    std::vector<RootProperty> record;
    std::vector<RootProperty> afterwards;
};

// Applies `plan` over `before` (the state read under the same grab, which the caller
// holds): the record properties, then panning off, screen grown, CRTCs set, panning
// set, screen set to its size, monitors removed and set, primary output, and a screen
// that keeps its size while its monitors change resized by a pixel and back; once all
// of that stands, the afterwards properties. One by one, it stops at the first refusal.
// At once, the record and the layout go in one write and the first refusal is returned
// at the end: a client that dies meanwhile has sent all of it or none. After a refusal
// the afterwards properties are not written.
enum class LayoutSteps { OneByOne, AtOnce };
// A refusal is an Error whose text is "<step> failed: <cause>", the cause an X error's
// name or RandR's status; the planner's own refusals have Kind::Refused and the reason
// alone, since nothing was sent.
Status executePlan(Connection& c, const RandrState& before, const LayoutPlan& plan,
                   LayoutSteps sending = LayoutSteps::OneByOne);

// Replaces or deletes root properties, without waiting for the server.
void writeRootProperties(Connection& c, const std::vector<RootProperty>& properties);

// Millimetres for a screen of `pixels`, at the density of `refPixels` / `refMm` (96 dpi
// when that gives none).
std::uint32_t millimetres(std::uint32_t pixels, std::uint32_t refPixels, std::uint32_t refMm);

// Server grab held for a scope.
class ServerGrab {
public:
    explicit ServerGrab(Connection& c) : c_(c) { xcb_grab_server(c_); }
    ~ServerGrab() {
        xcb_ungrab_server(c_);
        c_.sync();
    }
    ServerGrab(const ServerGrab&) = delete;
    ServerGrab& operator=(const ServerGrab&) = delete;

private:
    Connection& c_;
};

}  // namespace vistrel::x11
