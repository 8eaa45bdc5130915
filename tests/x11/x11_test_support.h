#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/x11/randr_state.h"
#include "platform/x11/x11_desktop.h"
#include "platform/x11/xcb_util.h"

namespace vistrel::testing {

// Runs the main event loop for `ms` milliseconds.
inline void runEventsFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until `done` holds or `ms` pass; whether it holds.
inline bool runEventsUntil(const std::function<bool()>& done, int ms = 3000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        runEventsFor(10);
    }
    return true;
}

class MainLoopForTests final : public MainLoop {
public:
    double now() override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    void runFor(double seconds) override { runEventsFor(static_cast<int>(seconds * 1000)); }
    void after(double seconds, std::function<void()> work) override {
        QTimer::singleShot(static_cast<int>(seconds * 1000), QCoreApplication::instance(), std::move(work));
    }
};

class ConsoleForTests final : public Console {
public:
    void writeLine(std::string_view line) override { lines.emplace_back(line); }
    std::vector<std::string> lines;
};

// The platform of an X11Desktop for the portable code under test. The painting and
// capturing services are not part of these tests: asking for them fails loudly.
class DesktopPlatform final : public Platform {
public:
    explicit DesktopPlatform(x11::X11Desktop& desktop) : desktop_(desktop) {}

    DisplayServices& display() override { return desktop_.display(); }
    CaptureService& capture() override {
        throw std::logic_error("no capture service in the X11 display tests");
    }
    WindowServices& windows() override {
        throw std::logic_error("no window services in the X11 display tests");
    }
    CursorServices& cursor() override {
        throw std::logic_error("no cursor services in the X11 display tests");
    }
    AccessibilityServices& accessibility() override { return desktop_.accessibility(); }
    HotKeyServices& hotKeys() override { return desktop_.hotKeys(); }
    LoginItem& loginItem() override { return desktop_.loginItem(); }
    ScreenRecordingPermission& screenRecording() override { return desktop_.screenRecording(); }
    ScreenChangeNotifications& screenChanges() override { return desktop_.screenChanges(); }
    PreferencesStore& preferences() override {
        throw std::logic_error("no preferences in the X11 display tests");
    }
    Console& console() override { return console_; }
    Notices& notices() override { return notices_; }
    MainLoop& mainLoop() override { return loop_; }
    const PlatformTexts& texts() override { return texts_; }
    bool spacesSpanDisplays() override { return false; }
    std::optional<std::string> applicationIdentifier() override {
        return std::string(x11::kApplicationClass);
    }

    ConsoleForTests& testConsole() { return console_; }

private:
    x11::X11Desktop& desktop_;
    ConsoleForTests console_;
    Notices notices_{console_};
    MainLoopForTests loop_;
    PlatformTexts texts_ = x11::x11Texts();
};

// What a separate client sees of the server's configuration.
inline x11::RandrState observe(const std::string& displayName) {
    x11::Connection c(displayName);
    if (!c.ok()) throw std::runtime_error("cannot connect to " + displayName);
    x11::randrUsable(c);
    auto state = x11::readRandr(c);
    if (!state) throw std::runtime_error("no RandR answer from " + displayName);
    return *state;
}

}  // namespace vistrel::testing
