#pragma once
// What the X11 benchmarks share: the refresh they pace at, process CPU time, rectangle
// arguments and a pane in full motion.

#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop_session.h"

namespace vistrel::bench {

using namespace std::chrono_literals;

inline constexpr double kRefresh = 60.0;

inline double monotonic() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// User plus system CPU seconds of a process.
inline double cpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), {});
    const auto close = all.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(all.substr(close + 2));
    std::vector<std::string> fields;
    for (std::string f; rest >> f;) fields.push_back(f);
    // After the name: state is field 3, utime 14 and stime 15 (1-based, whole line).
    const double ticks = std::stod(fields.at(11)) + std::stod(fields.at(12));
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

inline PixelRect parseRect(char** a) {
    return {std::atoi(a[0]), std::atoi(a[1]), std::atoi(a[2]), std::atoi(a[3])};
}

// Repaints `area` with a new colour every refresh: a pane in full motion.
inline int motion(const PixelRect& area) {
    const auto connection = testing::connectTo("");
    x11::Connection& x = *connection;
    const xcb_window_t w = x.generateId();
    const std::uint32_t values[] = {0, 1};
    xcb_create_window(x.get(), XCB_COPY_FROM_PARENT, w, x.root(), std::int16_t(area.x), std::int16_t(area.y),
                      std::uint16_t(area.width), std::uint16_t(area.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(x.get(), w);
    const xcb_gcontext_t gc = x.generateId();
    xcb_create_gc(x.get(), gc, w, 0, nullptr);
    const auto interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(1s / kRefresh);
    auto next = std::chrono::steady_clock::now();
    for (std::uint32_t i = 0;; ++i) {
        const std::uint32_t colour = (i * 0x3f1f07u) & 0xffffff;
        xcb_change_gc(x.get(), gc, XCB_GC_FOREGROUND, &colour);
        const xcb_rectangle_t r = {0, 0, std::uint16_t(area.width), std::uint16_t(area.height)};
        xcb_poly_fill_rectangle(x.get(), w, gc, 1, &r);
        x.sync();
        if (!x.ok()) return 0;
        next += interval;
        std::this_thread::sleep_until(next);
    }
}

}  // namespace vistrel::bench
