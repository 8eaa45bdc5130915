#pragma once
// The simulated desktop the compositor and cursor tests run on: a monitor and a row
// of virtual panes, each made and placed the way the arranger would leave them.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/geometry.h"
#include "display/virtual_pane.h"
#include "model/pane_spec.h"
#include "platform/sim/sim_platform.h"
#include "platform/sim/sim_task.h"

namespace vistrel {

inline void PrintTo(const Rect& r, std::ostream* out) {
    *out << "(" << r.minX() << ", " << r.minY() << ", " << r.width() << ", " << r.height() << ")";
}
inline void PrintTo(const Point& p, std::ostream* out) { *out << "(" << p.x << ", " << p.y << ")"; }

namespace test {

// One pane: its share of the monitor in pixels and the size of its display in points.
struct PaneShape {
    std::int64_t pixelWidth = 0;
    std::int64_t pointWidth = 0;
    std::int64_t pointHeight = 0;
    bool hiDPI = false;
};

class SimDesktop {
public:
    SimPlatform sim;

    // A monitor of `pixelWidth` x `pixelHeight` pixels shown as `pointWidth` x
    // `pointHeight` points, its top-left corner at `origin` (global points).
    DisplayId addMonitor(std::int64_t pixelWidth, std::int64_t pixelHeight, std::int64_t pointWidth,
                         std::int64_t pointHeight, Point origin = {0, 0}) {
        SimMonitor monitor;
        monitor.modes = {SimMonitor::mode(pixelWidth, pixelHeight, 60, pointWidth, pointHeight)};
        monitor.origin = origin;
        return sim.display().addMonitor(monitor);
    }

    // One virtual display per shape, named "Pane N", its mode listed, placed left to
    // right from `origin`.
    std::vector<std::shared_ptr<VirtualPane>> addPanes(const std::vector<PaneShape>& shapes,
                                                       Point origin = {0, 0}) {
        std::vector<std::shared_ptr<VirtualPane>> panes;
        double x = origin.x;
        for (std::size_t i = 0; i < shapes.size(); ++i) {
            const PaneShape& shape = shapes[i];
            PaneSpec spec;
            spec.index = static_cast<std::int64_t>(i);
            spec.physicalPixelWidth = shape.pixelWidth;
            spec.pointWidth = shape.pointWidth;
            spec.pointHeight = shape.pointHeight;
            spec.hiDPI = shape.hiDPI;
            VirtualDisplayDescriptor descriptor;
            descriptor.name = "Pane " + std::to_string(i + 1);
            auto display = sim.display().createVirtualDisplay(descriptor);
            const DisplayId id = display->displayId();
            const VirtualDisplaySettings settings{static_cast<std::uint32_t>(shape.pointWidth),
                                                  static_cast<std::uint32_t>(shape.pointHeight), 60, false};
            EXPECT_TRUE(display->applySettings(settings));
            sim.display().allModes(id);  // the modes show from the first look
            sim.display().setOrigin(id, {x, origin.y});
            x += static_cast<double>(shape.pointWidth);
            panes.push_back(std::make_shared<VirtualPane>(std::move(display), spec));
        }
        return panes;
    }

    void settle() { sim.mainLoop().settle(); }

    // Runs `task` to its end, and then the frames the streams it started send as they
    // begin, so that a test's own frames come after them.
    template <class T>
    T run(QCoro::Task<T> task) {
        if constexpr (std::is_void_v<T>) {
            runToCompletion(sim.mainLoop(), std::move(task));
            deliverFirstFrames();
        } else {
            T value = runToCompletion(sim.mainLoop(), std::move(task));
            deliverFirstFrames();
            return value;
        }
    }

    void deliverFirstFrames() {
        for (const auto& stream : sim.capture().streams()) stream->waitForDeliveries();
    }
};

// The messages of the trace file at `path`, without their time prefix.
inline std::vector<std::string> traceMessages(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> messages;
    std::string line;
    while (std::getline(in, line)) {
        const auto blank = line.find(' ');
        messages.push_back(blank == std::string::npos ? line : line.substr(blank + 1));
    }
    return messages;
}

// The threads of this process whose name is `name` (as Linux keeps it, at most 15
// characters).
inline int threadsNamed(const std::string& name) {
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "comm");
        std::string comm;
        if (std::getline(in, comm) && comm == name) ++count;
    }
    return count;
}

// Waits until `count` threads carry `name` (a thread names itself once it runs), for up
// to two seconds; returns how many do.
inline int awaitThreadsNamed(const std::string& name, int count) {
    for (int i = 0; i < 2000 && threadsNamed(name) != count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return threadsNamed(name);
}

}  // namespace test
}  // namespace vistrel
