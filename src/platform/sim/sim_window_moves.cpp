/*
 * Simulates a desktop's top-level windows and the permission to move them, in memory, so that
 * scripted refusals and ignored moves can be observed. A move finds its window by handle in the
 * shared list, then the window itself records the request and decides the result. The list and
 * each window have their own mutex, and the list's is released before a window's is taken.
 */
#include "platform/sim/sim_window_moves.h"

namespace vistrel {

Access SimPermission::access() {
    std::lock_guard guard(mutex_);
    ++queries_;
    return access_;
}

void SimPermission::setAccess(Access access) {
    std::lock_guard guard(mutex_);
    access_ = access;
}

int SimPermission::queries() {
    std::lock_guard guard(mutex_);
    return queries_;
}

SimDesktopWindow::SimDesktopWindow(std::uint64_t handle, std::optional<Point> position, bool ordinary,
                                   bool own)
    : handle_(handle), ordinary_(ordinary), own_(own), position_(position), readable_(position.has_value()) {}

// Hiding the position leaves position_ intact, so location() still reports it. A window created
// without a position stays unreadable after place() until setReadable(true).
DesktopWindow SimDesktopWindow::listed() {
    std::lock_guard guard(mutex_);
    return {handle_, readable_ ? position_ : std::nullopt, ordinary_, own_};
}

// The request is recorded before any decision, so refused ones count too. Refusal wins over
// ignoring when both are set.
bool SimDesktopWindow::requestMove(Point topLeft) {
    std::lock_guard guard(mutex_);
    requests_.push_back(topLeft);
    if (refuse_) return false;
    if (!ignore_) position_ = topLeft;
    return true;
}

void SimDesktopWindow::setReadable(bool readable) {
    std::lock_guard guard(mutex_);
    readable_ = readable;
}

void SimDesktopWindow::refuseMoves(bool refuse) {
    std::lock_guard guard(mutex_);
    refuse_ = refuse;
}

void SimDesktopWindow::ignoreMoves(bool ignore) {
    std::lock_guard guard(mutex_);
    ignore_ = ignore;
}

void SimDesktopWindow::place(Point topLeft) {
    std::lock_guard guard(mutex_);
    position_ = topLeft;
}

std::optional<Point> SimDesktopWindow::location() {
    std::lock_guard guard(mutex_);
    return position_;
}

std::vector<Point> SimDesktopWindow::moveRequests() {
    std::lock_guard guard(mutex_);
    return requests_;
}

std::vector<DesktopWindow> SimWindowMoves::windows() {
    std::vector<std::shared_ptr<SimDesktopWindow>> windows;
    {
        std::lock_guard guard(mutex_);
        ++listings_;
        windows = windows_;
    }
    std::vector<DesktopWindow> listed;
    for (const auto& window : windows) listed.push_back(window->listed());
    return listed;
}

// An unknown handle gives false and no window records the request.
bool SimWindowMoves::move(std::uint64_t handle, Point topLeft) {
    std::shared_ptr<SimDesktopWindow> window;
    {
        std::lock_guard guard(mutex_);
        for (const auto& w : windows_)
            if (w->handle() == handle) window = w;
    }
    return window && window->requestMove(topLeft);
}

std::shared_ptr<SimDesktopWindow> SimWindowMoves::addWindow(std::optional<Point> position, Kind kind) {
    std::lock_guard guard(mutex_);
    // Handles run from 1 and stay unique because windows are never removed from the list.
    // Kind::Own counts as ordinary too.
    auto window = std::make_shared<SimDesktopWindow>(windows_.size() + 1, position, kind != Kind::Other,
                                                     kind == Kind::Own);
    windows_.push_back(window);
    return window;
}

int SimWindowMoves::listings() {
    std::lock_guard guard(mutex_);
    return listings_;
}

}  // namespace vistrel
