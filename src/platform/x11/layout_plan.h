#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/geometry.h"
#include "platform/display_services.h"
#include "platform/x11/layout_apply.h"
#include "platform/x11/randr_state.h"
#include "platform/x11/saved_configuration.h"

namespace vistrel::x11 {

// A pane as a configuration asks for it, in screen pixels (one per point).
struct PaneRequest {
    std::string name;             // of its monitor
    std::optional<Point> origin;  // where it goes; a pane without one is not shown
    double width = 0, height = 0;
    bool oneToOne = true;  // its mode shows one pixel per point
    bool primary = false;  // the desktop's primary display, where new windows open
    double rate = 0;       // hertz of its mode; 0 when it gives none
    Size sizeMM;
    // Written beside its name in the panes property, for other clients and later runs.
    std::uint32_t vendor = 0, product = 0, serial = 0;
};

// What a configuration asks of the outputs and the panes.
struct ArrangementRequest {
    std::map<xcb_randr_output_t, xcb_randr_mode_t> outputModes;
    std::map<xcb_randr_output_t, Point> outputOrigins;
    std::vector<PaneRequest> panes;  // in pane order
    // Whether panes all shown 1:1 over the physical output are arranged directly.
    bool directAllowed = true;
};

// The run that makes the change, as its root properties name it.
struct RunIdentity {
    std::string displayName;
    std::string token;  // the session marker
    std::string owner;  // the owner property: "<host> <pid> <start time>"
    std::int64_t pid = 0;
    std::string started;
};

struct ArrangementPlan {
    SplitKind kind = SplitKind::Composited;
    LayoutPlan change;
    // What the run keeps to put the desktop back: its first change's configuration, with
    // every monitor this change publishes noted.
    SavedConfiguration saved;
    // Where each requested pane lies afterwards (the layout shifted onto the screen), and
    // whether its monitor is published; in request order.
    std::vector<std::optional<Point>> origins;
    std::vector<bool> published;
};

// The plan of one configuration over `now` (read under the grab the change is made in).
// `saved` is what the run saved at its first change, null before it. Direct when every
// placed pane is 1:1, the row is exactly the physical output's area and the output does
// not pan: the panes' monitors lie over the output, which keeps its place and (but for
// the panes' rate) its mode, on the screen of the first change. Composited otherwise:
// the layout is shifted onto the screen, which takes its size, and the output pans over
// all of it, tracking its own viewport. Either way the placed pane the request marks
// primary has the primary monitor, which carries the output; with none marked, the
// primary output stays as it was saved. A refusal (Kind::Refused) names why.
Result<ArrangementPlan> planArrangement(const RandrState& now, const ArrangementRequest& request,
                                        const RunIdentity& run, const SavedConfiguration* saved);

// The panes property for the published panes, each as its monitor's name, vendor,
// product, serial and rectangle.
RootProperty panesProperty(const std::vector<PaneRequest>& published);

// Puts `before` back over a state a failed change left: its screen, CRTCs, monitors
// and primary; the monitors in `added` that `before` lacks go.
LayoutPlan planPutBack(const RandrState& before, const std::vector<std::string>& added);

}  // namespace vistrel::x11
