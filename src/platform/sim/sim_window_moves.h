#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/window_moves.h"

namespace vistrel {

// A permission as the desktop would answer it: Open unless told otherwise.
class SimPermission : public Permission {
public:
    explicit SimPermission(Access access = Access::Open) : access_(access) {}

    Access access() override;

    void setAccess(Access access);
    int queries();  // access() calls

private:
    std::mutex mutex_;
    Access access_;
    int queries_ = 0;
};

// One top-level window. A move request is recorded; the window obeys it unless told to
// ignore requests, and the request fails when refused.
class SimDesktopWindow {
public:
    SimDesktopWindow(std::uint64_t handle, std::optional<Point> position, bool ordinary, bool own);

    std::uint64_t handle() const { return handle_; }
    // The window as the port lists it.
    DesktopWindow listed();
    bool requestMove(Point topLeft);

    // --- scripting and inspection ---
    void setReadable(bool readable);       // false: its position is not listed
    void refuseMoves(bool refuse = true);  // a move returns false, nothing moves
    void ignoreMoves(bool ignore = true);  // a move returns true, nothing moves
    void place(Point topLeft);             // where the window is now
    std::optional<Point> location();       // where it is, readable or not
    std::vector<Point> moveRequests();     // every move's argument, refused ones too

private:
    const std::uint64_t handle_;
    const bool ordinary_, own_;
    std::mutex mutex_;
    std::optional<Point> position_;
    bool readable_ = true, refuse_ = false, ignore_ = false;
    std::vector<Point> requests_;
};

// The desktop's top-level windows, in the order they were added.
class SimWindowMoves : public WindowMoves {
public:
    // --- the port ---
    SimPermission& permission() override { return permission_; }
    std::vector<DesktopWindow> windows() override;
    bool move(std::uint64_t handle, Point topLeft) override;

    // --- scripting and inspection ---
    enum class Kind { Ordinary, Other, Own };  // Other: a dock, a panel, a background program's
    // Adds a window at the end of the list; position nothing: it cannot be read.
    std::shared_ptr<SimDesktopWindow> addWindow(std::optional<Point> position, Kind kind = Kind::Ordinary);
    int listings();  // windows() calls

private:
    SimPermission permission_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<SimDesktopWindow>> windows_;
    int listings_ = 0;
};

}  // namespace vistrel
