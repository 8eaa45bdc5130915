/*
 * Takes a snapshot of the X server's RandR setup and looks entries up in it by id or by name.
 * readRandr sends its requests over the connection and copies the replies into plain vectors, so
 * nothing in a RandrState points into a reply that has been freed. The modes are read before the
 * CRTCs, because the viewport of a panning CRTC is worked out from its mode. No grab is taken
 * here: a caller that needs the parts to agree with each other, or to hold until it has made a
 * change, holds one around the call.
 */
#include "platform/x11/randr_state.h"

namespace vistrel::x11 {

// The pointer goes into `modes`, so it lasts only until that vector changes or the state is
// destroyed. Null means the id is not listed, which the restore code uses as its test for a mode
// it cannot use. The three lookups below work the same way.
const RandrMode* RandrState::mode(xcb_randr_mode_t id) const {
    for (const auto& m : modes) {
        if (m.id == id) return &m;
    }
    return nullptr;
}

const RandrCrtc* RandrState::crtc(xcb_randr_crtc_t id) const {
    for (const auto& c : crtcs) {
        if (c.id == id) return &c;
    }
    return nullptr;
}

const RandrOutput* RandrState::output(xcb_randr_output_t id) const {
    for (const auto& o : outputs) {
        if (o.id == id) return &o;
    }
    return nullptr;
}

// Compares the text of the name, which readRandr fills in from the atoms after the monitors
// themselves; the first match wins.
const RandrMonitor* RandrState::monitor(const std::string& name) const {
    for (const auto& m : monitors) {
        if (m.nameText == name) return &m;
    }
    return nullptr;
}

// `major` and `minor` are written as soon as the server has answered, so they are set for a server
// that is too old as well. They stay untouched when the extension is absent or the version query
// gets no reply.
bool randrUsable(Connection& c, int* major, int* minor) {
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_randr_id);
    if (!ext || !ext->present) return false;
    auto version = own(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 6), nullptr));
    if (!version) return false;
    if (major) *major = static_cast<int>(version->major_version);
    if (minor) *minor = static_cast<int>(version->minor_version);
    return version->major_version > 1 || (version->major_version == 1 && version->minor_version >= 5);
}

// Pixels per second divided by pixels per frame. A clock of 148500000 with totals of 2200 by 1125
// gives 60. With interlace a pass covers half the lines: 74250000 / (2200 * 562.5) is 60 as well.
double refreshOf(const xcb_randr_mode_info_t& mode) {
    double vTotal = mode.vtotal;
    if (mode.mode_flags & XCB_RANDR_MODE_FLAG_DOUBLE_SCAN) vTotal *= 2;
    if (mode.mode_flags & XCB_RANDR_MODE_FLAG_INTERLACE) vTotal /= 2;
    // Empty totals would divide by zero; 0 is the value RandrMode uses for an unknown rate.
    if (mode.htotal == 0 || vTotal == 0) return 0;
    return static_cast<double>(mode.dot_clock) / (static_cast<double>(mode.htotal) * vTotal);
}

// Only a missing reply to the resources request makes the whole read fail. Later replies that do
// not come leave the defaults in place, or leave that one CRTC or output out.
std::optional<RandrState> readRandr(Connection& c) {
    const xcb_window_t root = c.root();
    // The "current" request returns what the server already knows, without making it probe the
    // outputs again. `res` has to outlive the loops below, which read modes, names and ids
    // straight from its memory.
    auto res = own(xcb_randr_get_screen_resources_current_reply(
        c, xcb_randr_get_screen_resources_current(c, root), nullptr));
    if (!res) return std::nullopt;
    RandrState state;
    state.timestamp = res->timestamp;
    state.configTimestamp = res->config_timestamp;

    auto geometry = own(xcb_get_geometry_reply(c, xcb_get_geometry(c, root), nullptr));
    if (geometry) {
        state.screenWidth = geometry->width;
        state.screenHeight = geometry->height;
    }
    // The root window's size is the screen's; the millimetres come from the setup.
    state.screenMmWidth = c.screen()->width_in_millimeters;
    state.screenMmHeight = c.screen()->height_in_millimeters;
    // The setup's millimetres date from when the connection was opened. The entry of the size list
    // that `sizeID` picks describes the present size and replaces them when it is found.
    if (auto info = own(xcb_randr_get_screen_info_reply(c, xcb_randr_get_screen_info(c, root), nullptr))) {
        auto sizes = xcb_randr_get_screen_info_sizes_iterator(info.get());
        for (int i = 0; sizes.rem; ++i, xcb_randr_screen_size_next(&sizes)) {
            if (i == info->sizeID) {
                state.screenMmWidth = sizes.data->mwidth;
                state.screenMmHeight = sizes.data->mheight;
            }
        }
    }
    if (auto range = own(
            xcb_randr_get_screen_size_range_reply(c, xcb_randr_get_screen_size_range(c, root), nullptr))) {
        state.minWidth = range->min_width;
        state.minHeight = range->min_height;
        state.maxWidth = range->max_width;
        state.maxHeight = range->max_height;
    }

    const xcb_randr_mode_info_t* modes = xcb_randr_get_screen_resources_current_modes(res.get());
    const char* names =
        reinterpret_cast<const char*>(xcb_randr_get_screen_resources_current_names(res.get()));
    // The names lie end to end with no terminators, so each starts where the lengths before it add
    // up to. After "1920x1080" the offset is 9, and a following "1280x720" takes bytes 9 to 16.
    std::size_t offset = 0;
    for (int i = 0; i < res->num_modes; ++i) {
        RandrMode m;
        m.id = modes[i].id;
        m.width = modes[i].width;
        m.height = modes[i].height;
        m.refresh = refreshOf(modes[i]);
        m.name.assign(names + offset, modes[i].name_len);
        offset += modes[i].name_len;
        state.modes.push_back(std::move(m));
    }

    const xcb_randr_crtc_t* crtcs = xcb_randr_get_screen_resources_current_crtcs(res.get());
    // All requests go out before the first reply is awaited, which costs about one round trip in
    // total instead of two for each CRTC.
    std::vector<xcb_randr_get_crtc_info_cookie_t> crtcCookies;
    std::vector<xcb_randr_get_panning_cookie_t> panningCookies;
    for (int i = 0; i < res->num_crtcs; ++i) {
        crtcCookies.push_back(xcb_randr_get_crtc_info(c, crtcs[i], res->config_timestamp));
        panningCookies.push_back(xcb_randr_get_panning(c, crtcs[i]));
    }
    for (int i = 0; i < res->num_crtcs; ++i) {
        auto info = own(xcb_randr_get_crtc_info_reply(c, crtcCookies[i], nullptr));
        // Collected before the check of `info`, so that a CRTC that is left out does not leave its
        // panning reply waiting in the connection.
        auto panning = own(xcb_randr_get_panning_reply(c, panningCookies[i], nullptr));
        if (!info) continue;
        RandrCrtc crtc;
        crtc.id = crtcs[i];
        crtc.x = info->x;
        crtc.y = info->y;
        crtc.width = info->width;
        crtc.height = info->height;
        crtc.mode = info->mode;
        crtc.rotation = info->rotation;
        crtc.rotations = info->rotations;
        const xcb_randr_output_t* outs = xcb_randr_get_crtc_info_outputs(info.get());
        crtc.outputs.assign(outs, outs + info->num_outputs);
        // Without a reply the panning stays all zero, which active() reports as off.
        if (panning) {
            crtc.panning = {panning->left,        panning->top,          panning->width,
                            panning->height,      panning->track_left,   panning->track_top,
                            panning->track_width, panning->track_height, panning->border_left,
                            panning->border_top,  panning->border_right, panning->border_bottom};
        }
        // Right as it stands without panning. With panning the reported rectangle is the whole
        // area, so the size comes from the mode instead, swapped for a quarter turn: a 1920x1080
        // mode turned by 90 degrees scans out 1080x1920.
        crtc.viewport = Rect(crtc.x, crtc.y, crtc.width, crtc.height);
        if (crtc.panning.active()) {
            if (const RandrMode* m = state.mode(crtc.mode)) {
                const bool sideways =
                    crtc.rotation & (XCB_RANDR_ROTATION_ROTATE_90 | XCB_RANDR_ROTATION_ROTATE_270);
                const double w = sideways ? m->height : m->width;
                const double h = sideways ? m->width : m->height;
                if (crtc.panning.trackWidth == w && crtc.panning.trackHeight == h) {
                    crtc.viewport = Rect(crtc.panning.trackLeft, crtc.panning.trackTop, w, h);
                } else {
                    crtc.viewport = Rect(crtc.panning.left, crtc.panning.top, w, h);
                }
            }
        }
        state.crtcs.push_back(std::move(crtc));
    }

    const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(res.get());
    std::vector<xcb_randr_get_output_info_cookie_t> outputCookies;
    // The same pattern as for the CRTCs: send everything, then collect in the same order, since
    // cookie i belongs to outputs[i].
    for (int i = 0; i < res->num_outputs; ++i) {
        outputCookies.push_back(xcb_randr_get_output_info(c, outputs[i], res->config_timestamp));
    }
    for (int i = 0; i < res->num_outputs; ++i) {
        auto info = own(xcb_randr_get_output_info_reply(c, outputCookies[i], nullptr));
        if (!info) continue;
        RandrOutput output;
        output.id = outputs[i];
        output.name.assign(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
                           static_cast<std::size_t>(xcb_randr_get_output_info_name_length(info.get())));
        output.connected = info->connection == XCB_RANDR_CONNECTION_CONNECTED;
        output.crtc = info->crtc;
        output.mmWidth = info->mm_width;
        output.mmHeight = info->mm_height;
        const xcb_randr_mode_t* outModes = xcb_randr_get_output_info_modes(info.get());
        output.modes.assign(outModes, outModes + info->num_modes);
        const xcb_randr_crtc_t* possible = xcb_randr_get_output_info_crtcs(info.get());
        output.crtcs.assign(possible, possible + info->num_crtcs);
        const xcb_randr_output_t* clones = xcb_randr_get_output_info_clones(info.get());
        output.clones.assign(clones, clones + info->num_clones);
        state.outputs.push_back(std::move(output));
    }

    if (auto primary =
            own(xcb_randr_get_output_primary_reply(c, xcb_randr_get_output_primary(c, root), nullptr))) {
        state.primary = primary->output;
    }

    // The 0 asks for inactive monitors too, so that their names are known to be in use.
    if (auto monitors = own(xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, 0), nullptr))) {
        for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem;
             xcb_randr_monitor_info_next(&it)) {
            RandrMonitor m;
            m.name = it.data->name;
            m.primary = it.data->primary;
            m.automatic = it.data->automatic;
            m.x = it.data->x;
            m.y = it.data->y;
            m.width = it.data->width;
            m.height = it.data->height;
            m.mmWidth = it.data->width_in_millimeters;
            m.mmHeight = it.data->height_in_millimeters;
            const xcb_randr_output_t* outs = xcb_randr_monitor_info_outputs(it.data);
            m.outputs.assign(outs, outs + it.data->nOutput);
            state.monitors.push_back(std::move(m));
        }
        // The atoms are turned into text in one call for the whole list. Text i belongs to monitor
        // i, so `names` must be built in the order of `state.monitors`.
        std::vector<xcb_atom_t> names;
        for (const auto& m : state.monitors) names.push_back(m.name);
        const std::vector<std::string> texts = c.atomNames(names);
        for (std::size_t i = 0; i < texts.size(); ++i) state.monitors[i].nameText = texts[i];
    }
    return state;
}

}  // namespace vistrel::x11
