#pragma once

#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/qt/qt_app_services.h"
#include "platform/x11/connection.h"
#include "platform/x11/randr_state.h"
#include "platform/x11/x11_desktop.h"
#include "platform/x11/x11_platform.h"
#include "test_connection.h"
#include "waits.h"

namespace vistrel::testing {

// Runs the main event loop for `ms` milliseconds.
inline void runEventsFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

class ConsoleForTests final : public Console {
public:
    void writeLine(LogLevel, std::string_view line) override { lines.emplace_back(line); }
    std::vector<std::string> lines;
};

// The platform of the X server `displayName` as the application has it, its console
// lines kept in `console` when given.
inline std::unique_ptr<X11Platform> openPlatform(const std::string& displayName,
                                                 ConsoleForTests** console = nullptr) {
    auto lines = std::make_unique<ConsoleForTests>();
    if (console) *console = lines.get();
    auto platform = X11Platform::open(displayName, std::make_unique<QtAppServices>(std::move(lines)));
    if (!platform)
        throw std::runtime_error("no X11 platform on " + displayName + ": " + platform.error().text);
    return std::move(*platform);
}

// What a separate client sees of the server's configuration.
inline x11::RandrState observe(const std::string& displayName) {
    const auto connection = connectTo(displayName);
    x11::Connection& c = *connection;
    x11::randrUsable(c);
    auto state = x11::readRandr(c);
    if (!state) throw std::runtime_error("no RandR answer from " + displayName);
    return *state;
}

}  // namespace vistrel::testing
