/*
 * Works out, without sending a request, how the screen must change to show a row of panes, and how
 * to put an earlier state back. An arrangement passes through fixed stages: lit CRTCs get a mode
 * and position, the panes with an area are sorted left to right, and the home state of the output
 * placed with them is found. The result is then either direct, with panes exactly covering that
 * output, or composited, with the screen enlarged around CRTCs and panes. The saved state comes
 * last because it must list every monitor name the layout publishes. Refusals return before a plan
 * exists, so nothing needs undoing.
 */
#include "platform/x11/layout_plan.h"

#include <algorithm>
#include <cmath>

namespace vistrel::x11 {

namespace {

// How far a mode's rate may be from the panes' for the output to switch to it.
constexpr double kRateTolerance = 0.5;

// A quarter turn swaps a mode's width and height. The rotation is a bit mask that may also hold
// reflection bits, hence the test with & instead of equality.
bool sideways(std::uint16_t rotation) {
    return rotation & (XCB_RANDR_ROTATION_ROTATE_90 | XCB_RANDR_ROTATION_ROTATE_270);
}

std::string sizeText(double w, double h) {
    return std::to_string(std::lround(w)) + " x " + std::to_string(std::lround(h));
}

// Where a lit CRTC goes.
struct CrtcPlan {
    // Points into the RandrState being planned from, so a CrtcPlan must not outlive it.
    const RandrCrtc* crtc;
    xcb_randr_mode_t mode;
    // Root coordinates and the size as displayed, after rotation; kept as doubles until the target
    // is filled in.
    double x, y, w, h;
    // Set when the request gives an origin for one of the CRTC's outputs; it decides which CRTC
    // gets the panning.
    bool moved;
};

}  // namespace

// Flattens the panes into eight words each, the first being the atom of the name, so a reader must
// step through the property in eights. A pane without an origin is written at 0, 0. An empty list
// gives no words, which makes the writer delete the property.
RootProperty panesProperty(const std::vector<PaneRequest>& published) {
    RootProperty property{kPanesProperty, RootProperty::Kind::Cardinals, {}, {}};
    for (const PaneRequest& p : published) {
        const Point at = p.origin.value_or(Point{});
        property.words.insert(property.words.end(), {{0, p.name},
                                                     {p.vendor, {}},
                                                     {p.product, {}},
                                                     {p.serial, {}},
                                                     {static_cast<std::uint32_t>(at.x), {}},
                                                     {static_cast<std::uint32_t>(at.y), {}},
                                                     {static_cast<std::uint32_t>(p.width), {}},
                                                     {static_cast<std::uint32_t>(p.height), {}}});
    }
    return property;
}

// Builds the layout that restores `before`. The record and afterwards lists stay empty, so
// properties are left to the caller. CRTCs that were off are included with mode 0, which turns
// them off again if they were lit since.
LayoutPlan planPutBack(const RandrState& before, const std::vector<std::string>& added) {
    LayoutPlan plan;
    LayoutTarget& back = plan.layout;
    back.screenWidth = before.screenWidth;
    back.screenHeight = before.screenHeight;
    back.screenMmWidth = before.screenMmWidth;
    back.screenMmHeight = before.screenMmHeight;
    for (const RandrCrtc& crtc : before.crtcs) {
        back.crtcs.push_back({crtc.id, static_cast<std::int16_t>(crtc.viewport.minX()),
                              static_cast<std::int16_t>(crtc.viewport.minY()), crtc.mode, crtc.rotation,
                              crtc.outputs, crtc.panning});
    }
    for (const std::string& name : added) {
        // A name that already existed in `before` is not removed here.
        if (!before.monitor(name)) back.removeMonitors.push_back(name);
    }
    for (const RandrMonitor& m : before.monitors) {
        // Automatic monitors are derived by the server from its outputs; setting them by request
        // would turn them into fixed ones.
        if (!m.automatic)
            back.monitors.push_back(
                {m.nameText, m.primary, m.x, m.y, m.width, m.height, m.mmWidth, m.mmHeight, m.outputs});
    }
    back.primary = before.primary;
    return plan;
}

Result<ArrangementPlan> planArrangement(const RandrState& now, const ArrangementRequest& request,
                                        const RunIdentity& run, const SavedConfiguration* saved) {
    const auto refuse = [](std::string why) { return Error(std::move(why), Error::Kind::Refused); };

    // Where every lit CRTC goes.
    std::vector<CrtcPlan> crtcs;
    for (const RandrCrtc& crtc : now.crtcs) {
        // A CRTC that is off takes no part in the bounds, and a composited layout does not name
        // it, so it stays off.
        if (crtc.mode == 0) continue;
        CrtcPlan plan{&crtc, crtc.mode, crtc.viewport.minX(), crtc.viewport.minY(), 0, 0, false};
        // When a CRTC drives several outputs, the last one with an entry in the request decides
        // the mode, and likewise the origin.
        for (xcb_randr_output_t id : crtc.outputs) {
            const RandrOutput* output = now.output(id);
            if (auto m = request.outputModes.find(id); m != request.outputModes.end()) {
                // An output unknown to the state is refused like a missing mode; the message then
                // gives its numeric id for want of a name.
                if (!output ||
                    std::find(output->modes.begin(), output->modes.end(), m->second) == output->modes.end())
                    return refuse("the X server does not offer a mode the panes need (mode " +
                                  std::to_string(m->second) + " on output " +
                                  (output ? output->name : std::to_string(id)) + ")");
                plan.mode = m->second;
            }
            if (auto o = request.outputOrigins.find(id); o != request.outputOrigins.end()) {
                plan.x = o->second.x;
                plan.y = o->second.y;
                plan.moved = true;
            }
        }
        // Looked up even when the request leaves the mode alone, since the size comes from it.
        const RandrMode* mode = now.mode(plan.mode);
        if (!mode) return refuse("the X server does not offer a mode the panes need");
        // For example, a 1920 x 1080 mode turned by 90 degrees covers 1080 x 1920 of the screen.
        plan.w = sideways(crtc.rotation) ? mode->height : mode->width;
        plan.h = sideways(crtc.rotation) ? mode->width : mode->height;
        crtcs.push_back(plan);
    }

    ArrangementPlan result;
    // Both vectors run parallel to request.panes, so one index serves all three; `placed` holds
    // such indices.
    result.origins.resize(request.panes.size());
    result.published.resize(request.panes.size());
    for (std::size_t i = 0; i < request.panes.size(); ++i) result.origins[i] = request.panes[i].origin;
    std::vector<std::size_t> placed;  // indices of the panes shown, left to right
    for (std::size_t i = 0; i < request.panes.size(); ++i) {
        const PaneRequest& p = request.panes[i];
        if (p.origin && p.width > 0 && p.height > 0) placed.push_back(i);
    }
    // Sorting is stable, so panes with the same x keep their request order. Reading the origin is
    // valid because only panes that have one were added.
    std::stable_sort(placed.begin(), placed.end(), [&](std::size_t a, std::size_t b) {
        return request.panes[a].origin->x < request.panes[b].origin->x;
    });
    // The leftmost pane's rate stands for the whole row. With no panes it is 0, which can never
    // ask for a faster mode below.
    const double rate = placed.empty() ? 0 : request.panes[placed.front()].rate;

    // The physical output: the one the request places with the panes. Its home is where
    // it was before the first change of this run.
    const RandrCrtc* physicalCrtc = nullptr;
    for (const auto& [id, origin] : request.outputOrigins) {
        if (const RandrOutput* output = now.output(id)) physicalCrtc = now.crtc(output->crtc);
    }
    std::optional<SavedCrtc> home;
    if (physicalCrtc) {
        home = SavedCrtc{physicalCrtc->id,
                         static_cast<std::int16_t>(physicalCrtc->viewport.minX()),
                         static_cast<std::int16_t>(physicalCrtc->viewport.minY()),
                         physicalCrtc->mode,
                         physicalCrtc->rotation,
                         physicalCrtc->outputs,
                         physicalCrtc->panning};
        if (saved) {
            for (const SavedCrtc& c : saved->crtcs) {
                // The saved entry wins over the current one, so a later layout of the same run
                // still measures from the original mode: saved at 60 Hz and now at 120, home is
                // 60. An entry that was off or whose mode has vanished is passed over.
                if (c.crtc == physicalCrtc->id && c.mode != 0 && now.mode(c.mode)) home = c;
            }
        }
    }
    // Stays null without a physical CRTC or a known mode; then no rate is chosen and direct is
    // ruled out.
    const RandrMode* homeMode = home ? now.mode(home->mode) : nullptr;
    // The mode of the output's size whose rate the panes have, when it has one and it is
    // faster than the output's own: the monitor never runs slower for the split than the
    // user set it up to run.
    xcb_randr_mode_t physicalMode = homeMode ? homeMode->id : 0;
    if (homeMode && rate > homeMode->refresh + kRateTolerance) {
        // Starts at the tolerance and shrinks with each closer match. With home at 60 and panes at
        // 120, a 119.88 mode is 0.12 away and is taken, and a later exact 120 replaces it. If
        // nothing is nearer than 0.5, the home mode stays.
        double best = kRateTolerance;
        for (xcb_randr_output_t id : home->outputs) {
            const RandrOutput* output = now.output(id);
            if (!output) continue;
            for (xcb_randr_mode_t m : output->modes) {
                const RandrMode* mode = now.mode(m);
                // Both sizes are the modes' own, before rotation, so they compare directly.
                if (!mode || mode->width != homeMode->width || mode->height != homeMode->height) continue;
                if (std::abs(mode->refresh - rate) < best) {
                    best = std::abs(mode->refresh - rate);
                    physicalMode = mode->id;
                }
            }
            // Only the first output known to the state is searched.
            break;
        }
    }

    // Direct: every pane 1:1 and the row exactly the output's area, so the output scans
    // the panes out as they are.
    bool direct = request.directAllowed && homeMode && !placed.empty() && !home->panning.active();
    if (direct) {
        const double homeW = sideways(home->rotation) ? homeMode->height : homeMode->width;
        const double homeH = sideways(home->rotation) ? homeMode->width : homeMode->height;
        double x = 0;
        // Walks the row with x as the right edge so far; each pane must begin exactly there. On a
        // 2560 x 1440 output, two 1280 wide panes at 0 and 1280 take x to 1280 and then 2560,
        // which equals the width. A gap, an overlap or another height ends direct. Origins count
        // from the output's corner here.
        for (std::size_t i : placed) {
            const PaneRequest& p = request.panes[i];
            direct = direct && p.oneToOne && p.height == homeH && p.origin->x == x && p.origin->y == 0;
            x += p.width;
        }
        direct = direct && x == homeW;
    }

    LayoutTarget& target = result.change.layout;
    std::vector<std::string> names;
    // The primary pane's monitor is primary, so that window managers open new windows
    // there, and carries the physical output, so the output has no monitor of its own
    // that clients could use.
    bool primaryPlaced = false;
    // Call it only once result.origins is final, since it copies the positions from there into the
    // monitors.
    const auto publishPanes = [&](const std::vector<xcb_randr_output_t>& outputs) {
        for (std::size_t k = 0; k < placed.size(); ++k) {
            const PaneRequest& p = request.panes[placed[k]];
            const Point at = *result.origins[placed[k]];
            // Only the leftmost placed pane marked primary gets the role; further ones become
            // ordinary monitors without outputs.
            const bool targetPane = p.primary && !primaryPlaced;
            primaryPlaced = primaryPlaced || targetPane;
            // Negative physical sizes are raised to 0 first, as they would wrap in the unsigned
            // fields.
            target.monitors.push_back(
                {p.name, targetPane, static_cast<std::int16_t>(at.x), static_cast<std::int16_t>(at.y),
                 static_cast<std::uint16_t>(p.width), static_cast<std::uint16_t>(p.height),
                 static_cast<std::uint32_t>(std::lround(std::max(0.0, p.sizeMM.width))),
                 static_cast<std::uint32_t>(std::lround(std::max(0.0, p.sizeMM.height))),
                 targetPane ? outputs : std::vector<xcb_randr_output_t>{}});
            names.push_back(p.name);
            result.published[placed[k]] = true;
        }
        // XCB_NONE clears the primary output. Without a primary pane the target is left unset here
        // and filled in from the saved state at the end.
        if (primaryPlaced)
            target.primary = outputs.empty() ? std::optional<xcb_randr_output_t>(XCB_NONE) : outputs.front();
    };

    if (direct) {
        result.kind = SplitKind::Direct;
        // Everything as it was before the first change, but for the output's rate; the
        // panes lie over the output's own area.
        target.screenWidth = saved ? saved->screenWidth : now.screenWidth;
        target.screenHeight = saved ? saved->screenHeight : now.screenHeight;
        target.screenMmWidth = saved ? saved->screenMmWidth : now.screenMmWidth;
        target.screenMmHeight = saved ? saved->screenMmHeight : now.screenMmHeight;
        if (saved) {
            for (const SavedCrtc& c : saved->crtcs) {
                // Skips saved CRTCs that no longer exist or whose mode is gone. Those saved as off
                // pass with mode 0. The home CRTC is left out because it follows below with the
                // chosen mode.
                if (now.crtc(c.crtc) && (c.mode == 0 || now.mode(c.mode)) && c.crtc != home->crtc)
                    target.crtcs.push_back(c);
            }
        }
        SavedCrtc physical = *home;
        physical.mode = physicalMode;
        target.crtcs.push_back(physical);
        for (auto& origin : result.origins) {
            // Moves the panes from the output's corner to root coordinates: with the output at x
            // 1920, a pane at 1280 lands at 3200. This has to precede publishPanes.
            if (origin) origin = Point{home->x + origin->x, home->y + origin->y};
        }
        publishPanes(home->outputs);
    } else {
        result.kind = SplitKind::Composited;
        // Root coordinates start at 0: a layout reaching left of or above the origin is
        // shifted as a whole.
        double minX = 0, minY = 0, maxX = 1, maxY = 1;
        // The minimum starts at 0, so a layout beginning further right is not pulled left. With a
        // pane at -1280 and a 1920 wide CRTC at 0, minX is -1280: the pane moves to 0, the CRTC to
        // 1280, and maxX becomes 3200.
        for (const CrtcPlan& c : crtcs) {
            minX = std::min(minX, c.x);
            minY = std::min(minY, c.y);
        }
        for (const auto& origin : result.origins) {
            if (!origin) continue;
            minX = std::min(minX, origin->x);
            minY = std::min(minY, origin->y);
        }
        for (CrtcPlan& c : crtcs) {
            c.x -= minX;
            c.y -= minY;
            maxX = std::max(maxX, c.x + c.w);
            maxY = std::max(maxY, c.y + c.h);
        }
        for (std::size_t i = 0; i < result.origins.size(); ++i) {
            auto& origin = result.origins[i];
            if (!origin) continue;
            origin = Point{origin->x - minX, origin->y - minY};
            maxX = std::max(maxX, origin->x + request.panes[i].width);
            maxY = std::max(maxY, origin->y + request.panes[i].height);
        }
        // Tested before the sizes are narrowed to 16 bits below.
        if (maxX > now.maxWidth || maxY > now.maxHeight)
            return refuse("the panes need a larger screen than the X server allows (" + sizeText(maxX, maxY) +
                          ", at most " + sizeText(now.maxWidth, now.maxHeight) + ")");

        target.screenWidth = static_cast<std::uint16_t>(maxX);
        target.screenHeight = static_cast<std::uint16_t>(maxY);
        // Keeps the present density: a screen of 1920 pixels and 508 mm that grows to 3840 pixels
        // is given 1016 mm.
        target.screenMmWidth = millimetres(target.screenWidth, now.screenWidth, now.screenMmWidth);
        target.screenMmHeight = millimetres(target.screenHeight, now.screenHeight, now.screenMmHeight);

        // With panes beside the CRTCs the server would hold the pointer on the CRTCs;
        // panning over the whole screen on the monitor's CRTC, tracking only its own
        // viewport, lifts that hold and keeps the viewport where it is.
        const CrtcPlan* panned = nullptr;
        // Prefers the first CRTC the request moved, then the first lit one; without panes there is
        // none. The pointer stays valid because `crtcs` no longer changes.
        if (!placed.empty()) {
            for (const CrtcPlan& c : crtcs) {
                if (c.moved) {
                    panned = &c;
                    break;
                }
            }
            if (!panned && !crtcs.empty()) panned = &crtcs.front();
        }
        for (const CrtcPlan& c : crtcs) {
            // The faster mode applies only where the request left the CRTC's mode as it is; a
            // different requested mode is kept. physicalMode cannot be 0 here, because the CRTC is
            // lit and its current mode was found above.
            const bool rateChosen = c.crtc == physicalCrtc && c.mode == c.crtc->mode;
            CrtcTarget t{c.crtc->id,
                         static_cast<std::int16_t>(c.x),
                         static_cast<std::int16_t>(c.y),
                         rateChosen ? physicalMode : c.mode,
                         c.crtc->rotation,
                         c.crtc->outputs,
                         c.crtc->panning};
            // Compares addresses, as `panned` points into this same vector.
            if (&c == panned) {
                // Continuing the example above at 1080 high, the area is 3200 x 1080 at 0, 0, the
                // tracked part is 1920 x 1080 at 1280, 0, and the borders are 0.
                t.panning = Panning{0,
                                    0,
                                    target.screenWidth,
                                    target.screenHeight,
                                    static_cast<std::uint16_t>(c.x),
                                    static_cast<std::uint16_t>(c.y),
                                    static_cast<std::uint16_t>(c.w),
                                    static_cast<std::uint16_t>(c.h),
                                    0,
                                    0,
                                    0,
                                    0};
            } else if (c.crtc->panning.active()) {
                // Inactive panning is not set again after executePlan has turned the old one off.
                t.panning = Panning{};
            }
            target.crtcs.push_back(std::move(t));
        }
        publishPanes(panned ? panned->crtc->outputs : std::vector<xcb_randr_output_t>{});
    }

    // The first change saves what was there; every monitor published is noted before it
    // exists, so that a crash cannot leave one unrecorded.
    if (saved) {
        // Keeps the state from before the first change; only its list of published names grows
        // below.
        result.saved = *saved;
    } else {
        result.saved = SavedConfiguration::of(now, run.displayName);
        result.saved.token = run.token;
        result.saved.pid = run.pid;
        result.saved.started = run.started;
    }
    for (const std::string& name : names) {
        // Names are added once and not dropped here, so the list covers earlier layouts of the run
        // as well.
        if (std::find(result.saved.published.begin(), result.saved.published.end(), name) ==
            result.saved.published.end())
            result.saved.published.push_back(name);
    }
    // Must follow the merge above, since the JSON has to contain the new names before their
    // monitors are made.
    result.change.record = {
        {kSavedProperty, RootProperty::Kind::Utf8Text, result.saved.toJson(), {}},
        {kSessionProperty, RootProperty::Kind::Text, result.saved.token, {}},
        {kOwnerProperty, RootProperty::Kind::Text, run.owner, {}},
    };
    // Monitors of this run that this layout no longer has go.
    for (const std::string& name : result.saved.published) {
        // If earlier layouts published A and B and this one has only A, B is removed.
        if (std::find(names.begin(), names.end(), name) == names.end()) target.removeMonitors.push_back(name);
    }
    // Gives the primary role back to the output that had it, in case an earlier layout of the run
    // took it away.
    if (!primaryPlaced) target.primary = result.saved.primary;

    std::vector<PaneRequest> shown;
    for (std::size_t i = 0; i < request.panes.size(); ++i) {
        if (!result.published[i]) continue;
        shown.push_back(request.panes[i]);
        // Records the final root position instead of the requested one, so the property agrees
        // with the monitors.
        shown.back().origin = result.origins[i];
    }
    result.change.afterwards = {panesProperty(shown)};
    return result;
}

}  // namespace vistrel::x11
