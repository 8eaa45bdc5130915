#pragma once

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "child_process.h"
#include "platform/x11/x11_windows.h"
#include "x11_test_support.h"

namespace vistrel::testing {

// Windows of another client, as an application would make them.
class ForeignClient {
public:
    // With `managed`, a window manager runs: open() waits until it has framed each window.
    ForeignClient(const std::string& display, bool managed)
        : connection_(connectTo(display)), managed_(managed) {}

    // A mapped window whose frame is asked to sit at (x, y). `type` is the EWMH
    // window type atom name, `wmClass` the class of WM_CLASS.
    xcb_window_t open(int x, int y, const char* type = nullptr, const char* wmClass = "Editor") {
        const xcb_window_t w = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, c_.root(), static_cast<std::int16_t>(x),
                          static_cast<std::int16_t>(y), 300, 200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        std::string cls = std::string("editor") + '\0' + wmClass + '\0';
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            static_cast<std::uint32_t>(cls.size()), cls.data());
        if (type) {
            const xcb_atom_t value = c_.atom(type);
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, c_.atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM,
                                32, 1, &value);
        }
        xcb_map_window(c_, w);
        c_.sync();
        if (managed_) {
            EXPECT_TRUE(waitUntil([&] { return framed(w); }, std::chrono::milliseconds(5000)))
                << "window not managed";
        }
        place(w, x, y);
        return w;
    }

    // Asks for the frame at (x, y) with a configure request, as a client moves itself.
    void place(xcb_window_t w, int x, int y) {
        const std::uint32_t values[] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)};
        xcb_configure_window(c_, w, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
        c_.sync();
    }

    bool framed(xcb_window_t w) {
        const auto frame = windows_.frameOf(w);
        return frame && *frame != w;
    }

    // The top-left corner of the window's frame in root coordinates.
    std::optional<Point> frame(xcb_window_t w) {
        const auto rect = windows_.frameRect(w);
        if (!rect) return std::nullopt;
        return Point{static_cast<double>(rect->x), static_cast<double>(rect->y)};
    }

    bool frameAt(xcb_window_t w, Point p) {
        return waitUntil([&] { return frame(w) == p; }, std::chrono::milliseconds(3000));
    }

private:
    std::unique_ptr<x11::Connection> connection_;
    x11::Connection& c_ = *connection_;
    x11::Windows windows_{c_};
    bool managed_;
};

// Openbox on the private server, with a home of its own, stopped by its pid.
class Openbox {
public:
    explicit Openbox(const std::string& display) {
        home_ = std::filesystem::temp_directory_path() / ("vistrel-openbox-" + std::to_string(::getpid()));
        std::filesystem::create_directories(home_);
        openbox_ = ChildProcess({.argv = {"openbox", "--sm-disable"},
                                 .set = {"HOME=" + home_, "DISPLAY=" + display},
                                 .output = "/dev/null"});
        // Openbox names its check window before it is ready to manage windows: ready is
        // when a probe window shows up in its client list.
        // The probe stays until the end: a window of a later client may get its id, and
        // Openbox must not mistake the one for the other.
        probeConnection_ = connectTo(display);
        x11::Connection& c = *probeConnection_;
        const xcb_window_t probe = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, c.root(), 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        x11::Windows windows(c);
        const auto managed = [&] {
            if (!windows.windowManager()) return false;
            const auto list = windows.topLevels();  // the window manager's client list
            return std::any_of(list.begin(), list.end(), [&](const auto& w) { return w.window == probe; });
        };
        for (int attempt = 0; attempt < 20 && !running_; ++attempt) {
            xcb_unmap_window(c, probe);
            xcb_map_window(c, probe);
            c.sync();
            running_ = waitUntil(managed, std::chrono::milliseconds(500));
        }
    }
    ~Openbox() {
        openbox_.stop();
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
    }
    bool running() const { return running_; }

private:
    ChildProcess openbox_;
    bool running_ = false;
    std::string home_;
    std::unique_ptr<x11::Connection> probeConnection_;
};

}  // namespace vistrel::testing
