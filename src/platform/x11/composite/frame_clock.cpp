/*
 * Ticks a handler once per refresh by asking Present, over a connection of the clock's own, to
 * report each next vertical blank of a small window on the output. Each report asks for the
 * following one and then ticks, so the chain keeps itself going until stop. The first gaps between
 * reports are measured against the mode's rate; when they disagree, or Present is missing or falls
 * silent, the same thread goes on with the timer loop instead.
 */
#include "platform/x11/composite/frame_clock.h"

#include <poll.h>
#include <xcb/present.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "platform/x11/connection.h"

namespace vistrel {

namespace {
// Present's ticks are followed only while their median interval lies within this
// share of the mode's refresh interval.
constexpr double kPaceTolerance = 0.05;
constexpr int kPaceSamples = 8;
}  // namespace

X11FrameClock::X11FrameClock(std::string displayName, Rect bounds, double refreshRate)
    : TimerFrameClock(refreshRate), displayName_(std::move(displayName)), bounds_(bounds) {}

// Stopped here, before the members the loop uses go.
X11FrameClock::~X11FrameClock() { stop(); }

void X11FrameClock::run() {
    // True means the clock was stopped while following Present, so the timer must not start then.
    if (!runPresent()) {
        pacing_ = FramePacing::Timer;
        runTimer();
    }
}

bool X11FrameClock::runPresent() {
    const std::unique_ptr<x11::Connection> x = x11::Connection::open(displayName_).value_or(nullptr);
    if (!x) return false;
    xcb_connection_t* c = x->get();
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_present_id);
    if (!ext || !ext->present) return false;
    x11::Reply<xcb_present_query_version_reply_t> version(
        xcb_present_query_version_reply(c, xcb_present_query_version(c, 1, 0), nullptr));
    if (!version) return false;

    // A window on the output gives Present the CRTC whose clock to follow.
    const xcb_window_t window = x->generateId();
    // Override-redirect keeps a window manager out of it, and the window is never mapped, so
    // nothing shows.
    const std::uint32_t values[] = {1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, x->root(), static_cast<std::int16_t>(bounds_.minX()),
                      static_cast<std::int16_t>(bounds_.minY()), 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, values);
    const std::uint32_t eid = x->generateId();
    xcb_present_select_input(c, eid, window, XCB_PRESENT_EVENT_MASK_COMPLETE_NOTIFY);
    // Completions go to a queue of their own, which the loop polls apart from ordinary events.
    xcb_special_event_t* special = xcb_register_for_special_xge(c, &xcb_present_id, eid, nullptr);
    // Target 0 has passed already, so this completes at once and brings the current count that the
    // loop continues from.
    xcb_present_notify_msc(c, window, 0, 0, 0, 0);
    xcb_flush(c);

    using Clock = std::chrono::steady_clock;
    const double interval = 1.0 / refreshRate();
    std::vector<double> gaps;
    Clock::time_point last{};
    std::uint32_t serial = 1;
    bool following = true;
    Clock::time_point lastEvent = Clock::now();
    while (true) {
        if (stopping()) break;
        xcb_generic_event_t* event = xcb_poll_for_special_event(c, special);
        if (!event) {
            // Only this thread uses the connection, so the socket tells when to look
            // again. A clock silent for several frames cannot pace this output.
            if (xcb_connection_has_error(c) || Clock::now() - lastEvent > std::chrono::milliseconds(500)) {
                following = false;
                break;
            }
            pollfd fd = {xcb_get_file_descriptor(c), POLLIN, 0};
            // At most 50 ms pass before the loop looks at stopping and at the silence limit again.
            poll(&fd, 1, 50);
            continue;
        }
        lastEvent = Clock::now();
        auto* complete = reinterpret_cast<xcb_present_complete_notify_event_t*>(event);
        const std::uint64_t msc = complete->msc;
        std::free(event);
        // Asked for before the tick, so the time the handler takes does not delay the request.
        xcb_present_notify_msc(c, window, serial++, msc + 1, 0, 0);
        xcb_flush(c);
        const Clock::time_point now = Clock::now();
        if (last != Clock::time_point{} && gaps.size() < kPaceSamples) {
            gaps.push_back(std::chrono::duration<double>(now - last).count());
            if (gaps.size() == kPaceSamples) {
                // At 60 Hz the interval is 16.7 ms, so the median may be off by about 0.83 ms. A
                // late wake-up or two among the eight does not move it out of range. The list then
                // stays full, so this test is made once.
                std::nth_element(gaps.begin(), gaps.begin() + kPaceSamples / 2, gaps.end());
                if (std::abs(gaps[kPaceSamples / 2] - interval) > kPaceTolerance * interval) {
                    following = false;
                    break;
                }
            }
        }
        last = now;
        tick();
    }
    xcb_unregister_for_special_event(c, special);
    xcb_destroy_window(c, window);
    xcb_flush(c);
    return following;
}

}  // namespace vistrel
