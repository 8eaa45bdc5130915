/*
 * Simulates other applications and their windows in memory, so that code using the accessibility
 * ports can run against a scripted desktop. The scripting methods set what the port methods then
 * answer, and counters and recorded requests show what the code under test did. Windows are
 * shared: the pointer addWindow returns is the same object that windows() hands out, so a script
 * can change a window the code already holds. The services and each window have a mutex of their
 * own.
 */
#include "platform/sim/sim_accessibility.h"

namespace vistrel {

// Without a position the window starts unreadable, and it stays so until setReadable(true), even
// if a move gives it a position meanwhile.
SimAccessibilityWindow::SimAccessibilityWindow(std::optional<Point> position)
    : position_(position), readable_(position.has_value()) {}

std::optional<Point> SimAccessibilityWindow::position() {
    std::lock_guard guard(mutex_);
    if (!readable_) return std::nullopt;
    return position_;
}

bool SimAccessibilityWindow::setPosition(Point topLeft) {
    std::lock_guard guard(mutex_);
    // Recorded before the outcome is decided, so refused and ignored moves are listed too.
    requests_.push_back(topLeft);
    // Refusal wins when both flags are set. An ignored move reports success while the position
    // stays: from (0, 0), asking for (50, 60) answers true and leaves (0, 0).
    if (refuse_) return false;
    if (!ignore_) position_ = topLeft;
    return true;
}

void SimAccessibilityWindow::setReadable(bool readable) {
    std::lock_guard guard(mutex_);
    readable_ = readable;
}

void SimAccessibilityWindow::refuseMoves(bool refuse) {
    std::lock_guard guard(mutex_);
    refuse_ = refuse;
}

void SimAccessibilityWindow::ignoreMoves(bool ignore) {
    std::lock_guard guard(mutex_);
    ignore_ = ignore;
}

// Moves the window as if by the user: no request is recorded, and the refuse and ignore flags do
// not apply.
void SimAccessibilityWindow::place(Point topLeft) {
    std::lock_guard guard(mutex_);
    position_ = topLeft;
}

std::optional<Point> SimAccessibilityWindow::location() {
    std::lock_guard guard(mutex_);
    return position_;
}

std::vector<Point> SimAccessibilityWindow::moveRequests() {
    std::lock_guard guard(mutex_);
    return requests_;
}

// The pointer leads into applications_, so it holds only until the vector grows, and only under
// the lock.
SimAccessibilityServices::Application* SimAccessibilityServices::find(std::int64_t pid) {
    for (auto& application : applications_)
        if (application.info.processIdentifier == pid) return &application;
    return nullptr;
}

bool SimAccessibilityServices::isProcessTrusted() {
    std::lock_guard guard(mutex_);
    return trusted_;
}

void SimAccessibilityServices::promptForTrust() {
    std::lock_guard guard(mutex_);
    ++prompts_;
}

std::int64_t SimAccessibilityServices::processIdentifier() {
    std::lock_guard guard(mutex_);
    return pid_;
}

std::vector<RunningApplication> SimAccessibilityServices::runningApplications() {
    std::lock_guard guard(mutex_);
    std::vector<RunningApplication> result;
    for (const auto& application : applications_) result.push_back(application.info);
    return result;
}

std::optional<std::vector<std::shared_ptr<AccessibilityWindow>>> SimAccessibilityServices::windows(
    const RunningApplication& application) {
    std::lock_guard guard(mutex_);
    // Counted before the lookup, so reads that fail count as well.
    ++reads_;
    const Application* found = find(application.processIdentifier);
    // An unknown process and an unreadable list both answer nothing, while a known application
    // without windows answers an empty list.
    if (!found || !found->readable) return std::nullopt;
    return std::vector<std::shared_ptr<AccessibilityWindow>>(found->windows.begin(), found->windows.end());
}

void SimAccessibilityServices::setTrusted(bool trusted) {
    std::lock_guard guard(mutex_);
    trusted_ = trusted;
}

int SimAccessibilityServices::prompts() {
    std::lock_guard guard(mutex_);
    return prompts_;
}

void SimAccessibilityServices::setProcessIdentifier(std::int64_t pid) {
    std::lock_guard guard(mutex_);
    pid_ = pid;
}

void SimAccessibilityServices::addApplication(std::int64_t pid, ActivationPolicy policy) {
    std::lock_guard guard(mutex_);
    // A process id stays unique: adding it again changes only the policy and keeps its windows,
    // readability and place in the list.
    if (Application* existing = find(pid)) {
        existing->info.activationPolicy = policy;
        return;
    }
    applications_.push_back({RunningApplication{pid, policy}, true, {}});
}

std::shared_ptr<SimAccessibilityWindow> SimAccessibilityServices::addWindow(std::int64_t pid,
                                                                            std::optional<Point> position) {
    std::lock_guard guard(mutex_);
    Application* application = find(pid);
    if (!application) {
        applications_.push_back({RunningApplication{pid, ActivationPolicy::Regular}, true, {}});
        // Taken after the push_back, which may have moved the elements.
        application = &applications_.back();
    }
    auto window = std::make_shared<SimAccessibilityWindow>(position);
    application->windows.push_back(window);
    return window;
}

void SimAccessibilityServices::setWindowsReadable(std::int64_t pid, bool readable) {
    std::lock_guard guard(mutex_);
    // An unknown process id is passed over; no application is added for it.
    if (Application* application = find(pid)) application->readable = readable;
}

int SimAccessibilityServices::windowListReads() {
    std::lock_guard guard(mutex_);
    return reads_;
}

}  // namespace vistrel
