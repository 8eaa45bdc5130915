#include "platform/x11/layout_apply.h"

#include <sys/uio.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>

namespace vistrel::x11 {

namespace {

int errorCode(const xcb_generic_error_t* error) { return error ? error->error_code : 0; }

// The requests of one layout, each sent and answered at once or, with `atOnce`, all
// sent in one write and answered at the end.
class Steps {
public:
    Steps(Connection& c, bool atOnce) : c_(c), atOnce_(atOnce) {}

    // Sends a request; `answer` waits for its reply and gives 0 or an error code.
    int step(std::function<int()> answer) {
        if (!atOnce_) return answer();
        answers_.push_back(std::move(answer));
        return 0;
    }
    // The first error of the requests sent at once.
    int finish() {
        xcb_flush(c_);
        int first = 0;
        for (auto& answer : answers_) {
            const int code = answer();
            if (!first) first = code;
        }
        return first;
    }

    int setPanning(xcb_randr_crtc_t crtc, const Panning& p) {
        const auto cookie = xcb_randr_set_panning(
            c_, crtc, XCB_CURRENT_TIME, p.left, p.top, p.width, p.height, p.trackLeft, p.trackTop,
            p.trackWidth, p.trackHeight, p.borderLeft, p.borderTop, p.borderRight, p.borderBottom);
        return step([this, cookie] {
            xcb_generic_error_t* error = nullptr;
            auto reply = own(xcb_randr_set_panning_reply(c_, cookie, &error));
            auto owned = own(error);
            if (!reply) return owned ? errorCode(owned.get()) : kErrorNoAnswer;
            return reply->status == XCB_RANDR_SET_CONFIG_SUCCESS ? 0 : 256 + reply->status;
        });
    }

    int setScreenSize(std::uint16_t w, std::uint16_t h, std::uint32_t mmW, std::uint32_t mmH) {
        const auto cookie = xcb_randr_set_screen_size_checked(c_, c_.root(), w, h, mmW, mmH);
        return step([this, cookie] { return errorCode(checkRequest(c_, cookie).get()); });
    }

    int setCrtc(xcb_timestamp_t configTimestamp, const CrtcTarget& t) {
        const auto cookie = xcb_randr_set_crtc_config(
            c_, t.crtc, XCB_CURRENT_TIME, configTimestamp, t.x, t.y, t.mode, t.rotation,
            t.mode ? static_cast<std::uint32_t>(t.outputs.size()) : 0, t.outputs.data());
        return step([this, cookie] {
            xcb_generic_error_t* error = nullptr;
            auto reply = own(xcb_randr_set_crtc_config_reply(c_, cookie, &error));
            auto owned = own(error);
            if (!reply) return owned ? errorCode(owned.get()) : kErrorNoAnswer;
            return reply->status == XCB_RANDR_SET_CONFIG_SUCCESS ? 0 : 256 + reply->status;
        });
    }

    // `name` interned before the first request.
    int setMonitor(const MonitorTarget& m, xcb_atom_t name) {
        // The request carries the outputs right after the fixed part.
        std::vector<std::uint8_t> buffer(sizeof(xcb_randr_monitor_info_t) +
                                         m.outputs.size() * sizeof(xcb_randr_output_t));
        auto* info = reinterpret_cast<xcb_randr_monitor_info_t*>(buffer.data());
        info->name = name;
        info->primary = m.primary ? 1 : 0;
        info->automatic = 0;
        info->nOutput = static_cast<std::uint16_t>(m.outputs.size());
        info->x = m.x;
        info->y = m.y;
        info->width = m.width;
        info->height = m.height;
        info->width_in_millimeters = m.mmWidth;
        info->height_in_millimeters = m.mmHeight;
        if (!m.outputs.empty()) {
            std::memcpy(buffer.data() + sizeof(xcb_randr_monitor_info_t), m.outputs.data(),
                        m.outputs.size() * sizeof(xcb_randr_output_t));
        }
        const auto cookie = sendSetMonitor(c_, c_.root(), buffer);
        return step([this, cookie] { return errorCode(checkRequest(c_, cookie).get()); });
    }

    int setPrimary(xcb_randr_output_t output) {
        const auto cookie = xcb_randr_set_output_primary_checked(c_, c_.root(), output);
        return step([this, cookie] { return errorCode(checkRequest(c_, cookie).get()); });
    }

private:
    // SetMonitor sent by hand: the request libxcb 1.15 generates miscounts its own length
    // and closes the connection.
    static xcb_void_cookie_t sendSetMonitor(xcb_connection_t* c, xcb_window_t window,
                                            const std::vector<std::uint8_t>& info) {
        static const xcb_protocol_request_t request = {2, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 1};
        struct {
            std::uint8_t major = 0;
            std::uint8_t minor = 0;
            std::uint16_t length = 0;
            std::uint32_t window = 0;
        } header;
        header.window = window;
        struct iovec parts[4];
        parts[2].iov_base = &header;
        parts[2].iov_len = sizeof header;
        parts[3].iov_base = const_cast<std::uint8_t*>(info.data());
        parts[3].iov_len = info.size();
        return {xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &request)};
    }

    Connection& c_;
    bool atOnce_;
    std::vector<std::function<int()>> answers_;
};

}  // namespace

std::uint32_t millimetres(std::uint32_t pixels, std::uint32_t refPixels, std::uint32_t refMm) {
    const double perPixel = refPixels > 0 && refMm > 0 ? static_cast<double>(refMm) / refPixels : 25.4 / 96.0;
    return static_cast<std::uint32_t>(std::lround(pixels * perPixel));
}

int applyLayout(Connection& c, const RandrState& before, const LayoutTarget& target, LayoutSteps sending) {
    // Atoms first: interning one is a round trip, which would split the requests.
    std::map<std::string, xcb_atom_t> atoms;
    for (const std::string& name : target.removeMonitors) atoms[name] = c.atom(name);
    for (const MonitorTarget& m : target.monitors) atoms[m.name] = c.atom(m.name);
    Steps steps(c, sending == LayoutSteps::AtOnce);
    // Panning constrains where a CRTC may go: off first, on again at the end.
    for (const CrtcTarget& t : target.crtcs) {
        const RandrCrtc* now = before.crtc(t.crtc);
        if (now && now->panning.active()) {
            if (int code = steps.setPanning(t.crtc, Panning{})) return code;
        }
    }
    // Every CRTC must fit the screen at every step: grow, move, then trim.
    const std::uint16_t bigW = std::max(before.screenWidth, target.screenWidth);
    const std::uint16_t bigH = std::max(before.screenHeight, target.screenHeight);
    if (bigW != before.screenWidth || bigH != before.screenHeight) {
        if (int code =
                steps.setScreenSize(bigW, bigH, millimetres(bigW, target.screenWidth, target.screenMmWidth),
                                    millimetres(bigH, target.screenHeight, target.screenMmHeight)))
            return code;
    }
    for (const CrtcTarget& t : target.crtcs) {
        if (int code = steps.setCrtc(before.configTimestamp, t)) return code;
    }
    if (bigW != target.screenWidth || bigH != target.screenHeight ||
        target.screenMmWidth != before.screenMmWidth || target.screenMmHeight != before.screenMmHeight) {
        if (int code = steps.setScreenSize(target.screenWidth, target.screenHeight, target.screenMmWidth,
                                           target.screenMmHeight))
            return code;
    }
    for (const CrtcTarget& t : target.crtcs) {
        if (t.panning.active() && t.mode != 0) {
            if (int code = steps.setPanning(t.crtc, t.panning)) return code;
        }
    }
    // The server refuses a monitor whose name exists already: those to be set again go
    // first too.
    std::vector<std::string> remove = target.removeMonitors;
    for (const MonitorTarget& m : target.monitors) remove.push_back(m.name);
    for (const std::string& name : remove) {
        if (before.monitor(name)) xcb_randr_delete_monitor(c, c.root(), atoms[name]);
    }
    for (const MonitorTarget& m : target.monitors) {
        if (int code = steps.setMonitor(m, atoms[m.name])) return code;
    }
    if (target.primary) {
        if (int code = steps.setPrimary(*target.primary)) return code;
    }
    // Many clients (GTK 3, icewm) read the monitors again only when the screen or a CRTC
    // changes, which a change of monitors alone is not: a screen that keeps its size is
    // resized by a pixel and back, so that they see the new monitors.
    const bool sameScreen = bigW == target.screenWidth && bigH == target.screenHeight &&
                            target.screenWidth == before.screenWidth &&
                            target.screenHeight == before.screenHeight;
    if (sameScreen && (!remove.empty() || !target.monitors.empty())) {
        const bool wider = target.screenWidth < before.maxWidth;
        const std::uint16_t w = target.screenWidth + (wider ? 1 : 0),
                            h = target.screenHeight + (wider ? 0 : 1);
        if (int code = steps.setScreenSize(w, h, target.screenMmWidth, target.screenMmHeight)) return code;
        if (int code = steps.setScreenSize(target.screenWidth, target.screenHeight, target.screenMmWidth,
                                           target.screenMmHeight))
            return code;
    }
    return steps.finish();
}

}  // namespace vistrel::x11
