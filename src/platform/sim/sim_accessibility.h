#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/accessibility.h"

namespace vistrel {

// One window of another application. A move request is recorded; the window obeys it
// unless told to ignore requests, and the request fails when refused.
class SimAccessibilityWindow : public AccessibilityWindow {
public:
    explicit SimAccessibilityWindow(std::optional<Point> position);

    // --- the port ---
    std::optional<Point> position() override;
    bool setPosition(Point topLeft) override;

    // --- scripting and inspection ---
    void setReadable(bool readable);       // false: position() answers nothing
    void refuseMoves(bool refuse = true);  // setPosition returns false, nothing moves
    void ignoreMoves(bool ignore = true);  // setPosition returns true, nothing moves
    void place(Point topLeft);             // where the window is now
    std::optional<Point> location();       // where it is, readable or not
    std::vector<Point> moveRequests();     // every setPosition argument, refused ones too

private:
    std::mutex mutex_;
    std::optional<Point> position_;
    bool readable_ = true, refuse_ = false, ignore_ = false;
    std::vector<Point> requests_;
};

// Accessibility: trust, this process, running applications and their windows.
class SimAccessibilityServices : public AccessibilityServices {
public:
    // --- the port ---
    bool isProcessTrusted() override;
    void promptForTrust() override;
    std::int64_t processIdentifier() override;
    std::vector<RunningApplication> runningApplications() override;
    std::optional<std::vector<std::shared_ptr<AccessibilityWindow>>> windows(
        const RunningApplication& application) override;

    // --- scripting and inspection ---
    void setTrusted(bool trusted);
    int prompts();
    void setProcessIdentifier(std::int64_t pid);
    // Adds a running application at the end of the list.
    void addApplication(std::int64_t pid, ActivationPolicy policy = ActivationPolicy::Regular);
    // Adds a window to an application (added first when unknown); position nothing:
    // its position cannot be read.
    std::shared_ptr<SimAccessibilityWindow> addWindow(std::int64_t pid, std::optional<Point> position);
    // false: the application's window list cannot be read.
    void setWindowsReadable(std::int64_t pid, bool readable);
    int windowListReads();

private:
    struct Application {
        RunningApplication info;
        bool readable = true;
        std::vector<std::shared_ptr<SimAccessibilityWindow>> windows;
    };
    Application* find(std::int64_t pid);  // mutex_ held

    std::mutex mutex_;
    bool trusted_ = true;
    int prompts_ = 0;
    std::int64_t pid_ = 4242;
    std::vector<Application> applications_;
    int reads_ = 0;
};

}  // namespace vistrel
