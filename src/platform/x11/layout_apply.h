#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11/randr_state.h"

namespace vistrel::x11 {

// Error codes of a configuration: an X error's code (1-255), 256 + the status of a
// refused RandR request, or one of these.
inline constexpr int kErrorNoAnswer = 1000;     // the server did not answer
inline constexpr int kErrorTooLarge = 1001;     // the layout exceeds the screen's maximum size
inline constexpr int kErrorUnknownMode = 1002;  // a mode the display does not offer
inline constexpr int kErrorUnknownDisplay = 1003;
inline constexpr int kErrorHeldByAnotherRun = 1004;  // another live run's change stands on the display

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

// Applies `target` over `before` (the state read under the same grab, which the caller
// holds): panning off, screen grown, CRTCs set, panning set, screen set to its size,
// monitors removed and set, primary output, and a screen that keeps its size while its
// monitors change resized by a pixel and back. One by one, it stops at the first refusal.
// At once, every request goes in one write and the first refusal is returned at the
// end: a client that dies meanwhile has sent all of it or none.
enum class LayoutSteps { OneByOne, AtOnce };
int applyLayout(Connection& c, const RandrState& before, const LayoutTarget& target,
                LayoutSteps sending = LayoutSteps::OneByOne);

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
