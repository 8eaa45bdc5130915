#include "platform/x11/layout_apply.h"

#include <sys/uio.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>

#include "core/log.h"

namespace vistrel::x11 {

namespace {

// The longest result is "0x" with eight digits and the terminator, 11 bytes, so the buffer cannot
// truncate it.
std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

std::string sizeText(std::uint32_t w, std::uint32_t h) {
    return std::to_string(w) + " x " + std::to_string(h);
}

// A request's outcome: nothing, or why it failed.
using Outcome = std::optional<std::string>;

// Turns the sense round: no error means an empty outcome, which is success everywhere in this
// file.
Outcome errorOutcome(const std::optional<XError>& error) {
    if (!error) return std::nullopt;
    return error->text();
}

// The status of a refused RandR configuration request, by its protocol name.
std::string randrStatus(std::uint8_t status) {
    // Success is filtered out by configOutcome before this is called, so each text here describes
    // a refusal.
    switch (status) {
        case XCB_RANDR_SET_CONFIG_INVALID_CONFIG_TIME:
            return "RandR status InvalidConfigTime (the configuration changed meanwhile)";
        case XCB_RANDR_SET_CONFIG_INVALID_TIME:
            return "RandR status InvalidTime";
        case XCB_RANDR_SET_CONFIG_FAILED:
            return "RandR status Failed";
        default:
            return "RandR status " + std::to_string(status);
    }
}

template <class R>
Outcome configOutcome(const Result<Reply<R>>& reply) {
    if (!reply) return reply.error().text;
    if ((*reply)->status == XCB_RANDR_SET_CONFIG_SUCCESS) return std::nullopt;
    return randrStatus((*reply)->status);
}

// The requests of one layout, each sent and answered at once or, with `atOnce`, all
// sent in one write and answered at the end.
class Steps {
public:
    // Keeps a reference to the connection, which must outlive this object.
    Steps(Connection& c, bool atOnce) : c_(c), atOnce_(atOnce) {}

    // Sends a request; `answer` waits for its reply.
    Status step(std::string what, std::function<Outcome()> answer) {
        if (!atOnce_) return failure(what, answer());
        answers_.push_back({std::move(what), std::move(answer)});
        return {};
    }
    // The first failure of the requests sent at once.
    Status finish() {
        xcb_flush(c_);
        Status first;
        for (auto& [what, answer] : answers_) {
            Status sent = failure(what, answer());
            if (first) first = std::move(sent);
        }
        return first;
    }

    Status setPanning(xcb_randr_crtc_t crtc, const Panning& p) {
        const auto cookie = xcb_randr_set_panning(
            c_, crtc, XCB_CURRENT_TIME, p.left, p.top, p.width, p.height, p.trackLeft, p.trackTop,
            p.trackWidth, p.trackHeight, p.borderLeft, p.borderTop, p.borderRight, p.borderBottom);
        std::string what = p.active() ? "setting the panning of CRTC " + hex(crtc) + " to " +
                                            sizeText(p.width, p.height) + "+" + std::to_string(p.left) + "+" +
                                            std::to_string(p.top)
                                      : "turning the panning of CRTC " + hex(crtc) + " off";
        return step(std::move(what),
                    [this, cookie] { return configOutcome(c_.reply(xcb_randr_set_panning_reply, cookie)); });
    }

    Status setScreenSize(std::uint16_t w, std::uint16_t h, std::uint32_t mmW, std::uint32_t mmH) {
        const auto cookie = xcb_randr_set_screen_size_checked(c_, c_.root(), w, h, mmW, mmH);
        return step("setting the screen to " + sizeText(w, h),
                    [this, cookie] { return errorOutcome(c_.check(cookie)); });
    }

    Status setCrtc(xcb_timestamp_t configTimestamp, const CrtcTarget& t) {
        const auto cookie = xcb_randr_set_crtc_config(
            c_, t.crtc, XCB_CURRENT_TIME, configTimestamp, t.x, t.y, t.mode, t.rotation,
            t.mode ? static_cast<std::uint32_t>(t.outputs.size()) : 0, t.outputs.data());
        std::string what = t.mode ? "setting CRTC " + hex(t.crtc) + " to mode " + hex(t.mode) + " at +" +
                                        std::to_string(t.x) + "+" + std::to_string(t.y)
                                  : "turning CRTC " + hex(t.crtc) + " off";
        return step(std::move(what), [this, cookie] {
            return configOutcome(c_.reply(xcb_randr_set_crtc_config_reply, cookie));
        });
    }

    // `name` interned before the first request.
    Status setMonitor(const MonitorTarget& m, xcb_atom_t name) {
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
        return step("setting monitor \"" + m.name + "\"",
                    [this, cookie] { return errorOutcome(c_.check(cookie)); });
    }

    // A request without a reply, sent with its _checked variant.
    Status checked(std::string what, xcb_void_cookie_t cookie) {
        return step(std::move(what), [this, cookie] { return errorOutcome(c_.check(cookie)); });
    }

    Status setPrimary(xcb_randr_output_t output) {
        const auto cookie = xcb_randr_set_output_primary_checked(c_, c_.root(), output);
        return step(output ? "making output " + hex(output) + " primary" : "clearing the primary output",
                    [this, cookie] { return errorOutcome(c_.check(cookie)); });
    }

private:
    static Status failure(const std::string& what, Outcome answer) {
        if (!answer) return {};
        return Error(what + " failed: " + *answer);
    }

    // SetMonitor sent by hand: the request libxcb 1.15 generates miscounts its own length
    // and closes the connection.
    static xcb_void_cookie_t sendSetMonitor(xcb_connection_t* c, xcb_window_t window,
                                            const std::vector<std::uint8_t>& info) {
        // Two parts make up the request, the header and the monitor data; the final 1 says that it
        // has no reply.
        static const xcb_protocol_request_t request = {2, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 1};
        // Only the window is filled in here: xcb_send_request writes the opcodes and the length
        // itself. With two outputs the request is 8 + 24 + 8 = 40 bytes, sent as a length of 10
        // words.
        struct {
            std::uint8_t major = 0;
            std::uint8_t minor = 0;
            std::uint16_t length = 0;
            std::uint32_t window = 0;
        } header;
        header.window = window;
        // xcb_send_request uses the two entries in front of the pointer it is given for its own
        // purposes. That is why the array has four, the data starts at index 2 and `parts + 2` is
        // passed.
        struct iovec parts[4];
        parts[2].iov_base = &header;
        parts[2].iov_len = sizeof header;
        parts[3].iov_base = const_cast<std::uint8_t*>(info.data());
        parts[3].iov_len = info.size();
        return {xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &request)};
    }

    Connection& c_;
    bool atOnce_;
    // What each request does and how to wait for its answer, in sending order; stays empty when
    // requests are answered one by one.
    std::vector<std::pair<std::string, std::function<Outcome()>>> answers_;
};

using Atoms = std::map<std::string, xcb_atom_t>;

// Interning an atom is a round trip, which would split a write: every atom a plan
// needs is interned before its first request.
void collectAtoms(const std::vector<RootProperty>& properties, Atoms& atoms) {
    // An atom of 0 marks a name still to be interned. try_emplace leaves existing entries alone,
    // so a name used several times is listed once and one already resolved keeps its atom.
    for (const RootProperty& p : properties) {
        atoms.try_emplace(p.name, 0);
        for (const PropertyWord& w : p.words) {
            if (!w.atom.empty()) atoms.try_emplace(w.atom, 0);
        }
        if (p.kind == RootProperty::Kind::Utf8Text) atoms.try_emplace("UTF8_STRING", 0);
    }
}

// Looks up only the names still at 0 and matches the results to them by position. It must run
// between collectAtoms and the first use of the map.
void resolve(Connection& c, Atoms& atoms) {
    std::vector<std::string> names;
    for (const auto& [name, atom] : atoms) {
        if (!atom) names.push_back(name);
    }
    const std::vector<xcb_atom_t> interned = c.atoms(names);
    for (std::size_t i = 0; i < names.size(); ++i) atoms[names[i]] = interned[i];
}

// A checked request and what it does, for the message when it fails.
struct Sent {
    std::string what;
    xcb_void_cookie_t cookie;
};

// Sends the requests without looking at any answer. Every name must have gone through collectAtoms
// and resolve first, since at() throws for one that is absent from the map.
std::vector<Sent> write(Connection& c, const std::vector<RootProperty>& properties, const Atoms& atoms) {
    std::vector<Sent> sent;
    for (const RootProperty& p : properties) {
        const xcb_atom_t name = atoms.at(p.name);
        // Shared by the Delete kind and by a Cardinals property without words.
        const auto remove = [&] {
            sent.push_back(
                {"deleting the root property " + p.name, xcb_delete_property_checked(c, c.root(), name)});
        };
        const std::string writing = "writing the root property " + p.name;
        switch (p.kind) {
            case RootProperty::Kind::Delete:
                remove();
                break;
            case RootProperty::Kind::Text:
            case RootProperty::Kind::Utf8Text: {
                // Both text kinds are sent as 8-bit data with the length in bytes and no
                // terminator; only the property type differs.
                const xcb_atom_t type = p.kind == RootProperty::Kind::Text ? xcb_atom_t{XCB_ATOM_STRING}
                                                                           : atoms.at("UTF8_STRING");
                sent.push_back({writing, xcb_change_property_checked(
                                             c, XCB_PROP_MODE_REPLACE, c.root(), name, type, 8,
                                             static_cast<std::uint32_t>(p.text.size()), p.text.data())});
                break;
            }
            case RootProperty::Kind::Cardinals: {
                if (p.words.empty()) {
                    remove();
                    break;
                }
                // A word that names an atom is replaced by that atom's number: {0, "A"}, {5, ""}
                // becomes the atom of A followed by 5.
                std::vector<std::uint32_t> values;
                for (const PropertyWord& w : p.words)
                    values.push_back(w.atom.empty() ? w.value : atoms.at(w.atom));
                sent.push_back({writing, xcb_change_property_checked(
                                             c, XCB_PROP_MODE_REPLACE, c.root(), name, XCB_ATOM_CARDINAL, 32,
                                             static_cast<std::uint32_t>(values.size()), values.data())});
                break;
            }
        }
    }
    return sent;
}

// Requests sent when the change itself is made: a refusal no longer undoes it, and is
// told on stderr.
void logRefused(Connection& c, const std::vector<Sent>& sent) {
    for (const Sent& s : sent) {
        if (const auto error = c.check(s.cookie))
            log(LogLevel::Warning, s.what + " failed: " + error->text());
    }
}

}  // namespace

// Scales by the reference density: 3840 pixels against a reference of 1920 pixels and 508 mm give
// 1016 mm. If either reference is 0 the 96 dpi fallback applies, where 960 pixels give 254 mm;
// this also avoids a division by zero.
std::uint32_t millimetres(std::uint32_t pixels, std::uint32_t refPixels, std::uint32_t refMm) {
    const double perPixel = refPixels > 0 && refMm > 0 ? static_cast<double>(refMm) / refPixels : 25.4 / 96.0;
    return static_cast<std::uint32_t>(std::lround(pixels * perPixel));
}

// A refusal is only logged, so the caller does not learn of it and the remaining properties are
// still written.
void writeRootProperties(Connection& c, const std::vector<RootProperty>& properties) {
    Atoms atoms;
    collectAtoms(properties, atoms);
    resolve(c, atoms);
    logRefused(c, write(c, properties, atoms));
}

Status executePlan(Connection& c, const RandrState& before, const LayoutPlan& plan, LayoutSteps sending) {
    const LayoutTarget& target = plan.layout;
    Atoms atoms;
    collectAtoms(plan.record, atoms);
    collectAtoms(plan.afterwards, atoms);
    for (const std::string& name : target.removeMonitors) atoms.try_emplace(name, 0);
    for (const MonitorTarget& m : target.monitors) atoms.try_emplace(m.name, 0);
    resolve(c, atoms);

    Steps steps(c, sending == LayoutSteps::AtOnce);
    // The record of the change goes first: a change the server could not record is not
    // made, since nothing could put it back after a crash.
    for (Sent& s : write(c, plan.record, atoms)) {
        if (Status sent = steps.checked(std::move(s.what), s.cookie); !sent) return sent;
    }
    // Panning constrains where a CRTC may go: off first, on again at the end.
    for (const CrtcTarget& t : target.crtcs) {
        const RandrCrtc* now = before.crtc(t.crtc);
        if (now && now->panning.active()) {
            if (Status sent = steps.setPanning(t.crtc, Panning{}); !sent) return sent;
        }
    }
    // Every CRTC must fit the screen at every step: grow, move, then trim.
    const std::uint16_t bigW = std::max(before.screenWidth, target.screenWidth);
    const std::uint16_t bigH = std::max(before.screenHeight, target.screenHeight);
    if (bigW != before.screenWidth || bigH != before.screenHeight) {
        if (Status sent =
                steps.setScreenSize(bigW, bigH, millimetres(bigW, target.screenWidth, target.screenMmWidth),
                                    millimetres(bigH, target.screenHeight, target.screenMmHeight));
            !sent)
            return sent;
    }
    for (const CrtcTarget& t : target.crtcs) {
        if (Status sent = steps.setCrtc(before.configTimestamp, t); !sent) return sent;
    }
    if (bigW != target.screenWidth || bigH != target.screenHeight ||
        target.screenMmWidth != before.screenMmWidth || target.screenMmHeight != before.screenMmHeight) {
        if (Status sent = steps.setScreenSize(target.screenWidth, target.screenHeight, target.screenMmWidth,
                                              target.screenMmHeight);
            !sent)
            return sent;
    }
    for (const CrtcTarget& t : target.crtcs) {
        if (t.panning.active() && t.mode != 0) {
            if (Status sent = steps.setPanning(t.crtc, t.panning); !sent) return sent;
        }
    }
    // The server refuses a monitor whose name exists already: those to be set again go
    // first too.
    std::vector<std::string> remove = target.removeMonitors;
    for (const MonitorTarget& m : target.monitors) remove.push_back(m.name);
    for (const std::string& name : remove) {
        if (!before.monitor(name)) continue;
        if (Status sent = steps.checked("removing monitor \"" + name + "\"",
                                        xcb_randr_delete_monitor_checked(c, c.root(), atoms[name]));
            !sent)
            return sent;
    }
    for (const MonitorTarget& m : target.monitors) {
        if (Status sent = steps.setMonitor(m, atoms[m.name]); !sent) return sent;
    }
    if (target.primary) {
        if (Status sent = steps.setPrimary(*target.primary); !sent) return sent;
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
        if (Status sent = steps.setScreenSize(w, h, target.screenMmWidth, target.screenMmHeight); !sent)
            return sent;
        if (Status sent = steps.setScreenSize(target.screenWidth, target.screenHeight, target.screenMmWidth,
                                              target.screenMmHeight);
            !sent)
            return sent;
    }
    if (Status sent = steps.finish(); !sent) return sent;
    logRefused(c, write(c, plan.afterwards, atoms));
    return {};
}

}  // namespace vistrel::x11
