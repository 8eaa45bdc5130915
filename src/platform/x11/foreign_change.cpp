/*
 * Tells whether another client has disturbed a split, by comparing a snapshot of the RandR state
 * with a later one. arrangementOf() takes the snapshot, and foreignChange() checks it step by
 * step, returning a sentence for the first difference it finds. What the snapshot left out, such
 * as a pane with no monitor, is not compared.
 */
#include "platform/x11/foreign_change.h"

#include <algorithm>
#include <cstdio>

namespace vistrel::x11 {

namespace {

std::string quoted(const std::string& name) { return "\u201C" + name + "\u201D"; }

// Ids that the state does not know are skipped. Two outputs read "the output DP-1, DP-2".
std::string outputNames(const RandrState& state, const RandrCrtc& crtc) {
    std::string names;
    for (xcb_randr_output_t id : crtc.outputs) {
        const RandrOutput* output = state.output(id);
        if (!output) continue;
        names += (names.empty() ? "" : ", ") + output->name;
    }
    return names.empty() ? "the monitor's output" : "the output " + names;
}

std::string modeText(const RandrState& state, xcb_randr_mode_t id) {
    const RandrMode* mode = state.mode(id);
    if (!mode) return "another mode";
    char text[64];
    std::snprintf(text, sizeof text, "%u \u00D7 %u at %.0f Hz", mode->width, mode->height, mode->refresh);
    return text;
}

}  // namespace

Arrangement arrangementOf(const RandrState& state, const std::vector<std::string>& paneNames) {
    Arrangement a;
    a.screenWidth = state.screenWidth;
    a.screenHeight = state.screenHeight;
    a.primary = state.primary;
    for (const RandrMonitor& m : state.monitors) {
        if (!m.automatic) a.monitors.push_back(m.nameText);
    }
    for (const std::string& name : paneNames) {
        const RandrMonitor* monitor = state.monitor(name);
        if (!monitor) continue;
        a.panes.push_back(*monitor);
        // The first primary pane with an output on a known CRTC supplies the physical one. If none
        // does, physical stays empty and foreignChange() skips its CRTC checks.
        if (!monitor->primary || a.physical) continue;
        for (xcb_randr_output_t id : monitor->outputs) {
            const RandrOutput* output = state.output(id);
            if (const RandrCrtc* crtc = output ? state.crtc(output->crtc) : nullptr) {
                a.physical = *crtc;
                break;
            }
        }
    }
    return a;
}

std::optional<std::string> foreignChange(const Arrangement& arranged, const RandrState& now) {
    for (const RandrMonitor& pane : arranged.panes) {
        const RandrMonitor* seen = now.monitor(pane.nameText);
        if (!seen) return "Another program removed the monitor " + quoted(pane.nameText);
        if (seen->x != pane.x || seen->y != pane.y || seen->width != pane.width ||
            seen->height != pane.height)
            return "Another program moved or resized the monitor " + quoted(pane.nameText);
    }
    if (arranged.physical) {
        const RandrCrtc& was = *arranged.physical;
        const RandrCrtc* seen = now.crtc(was.id);
        // Mode 0 is a CRTC that is switched off. The names come from the recorded CRTC, since one
        // that is off drives no outputs.
        if (!seen || seen->mode == 0) return "Another program turned " + outputNames(now, was) + " off";
        // Modes are compared by id, so another refresh rate at the same size counts as a change.
        if (seen->mode != was.mode)
            return "Another program switched " + outputNames(now, was) + " to " + modeText(now, seen->mode);
        if (!was.panning.active() && (seen->x != was.x || seen->y != was.y))
            return "Another program moved " + outputNames(now, was);
    }
    // Additions alone are caught here; a recorded monitor that vanished is reported only if it was
    // a pane.
    for (const RandrMonitor& m : now.monitors) {
        if (!m.automatic && std::find(arranged.monitors.begin(), arranged.monitors.end(), m.nameText) ==
                                arranged.monitors.end())
            return "Another program added the monitor " + quoted(m.nameText);
    }
    if (now.primary != arranged.primary) {
        const RandrOutput* output = now.output(now.primary);
        // An id that matches no known output is reported as cleared.
        if (!output) return std::string("Another program cleared the primary output");
        return "Another program made the output " + output->name + " primary";
    }
    // Checked last, so that a more specific change which also resized the screen is named instead.
    if (now.screenWidth != arranged.screenWidth || now.screenHeight != arranged.screenHeight)
        return "Another program resized the screen to " + std::to_string(now.screenWidth) + " \u00D7 " +
               std::to_string(now.screenHeight);
    return std::nullopt;
}

}  // namespace vistrel::x11
