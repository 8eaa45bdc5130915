#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vistrel::x11 {

// A reply or event allocated by XCB, freed with free().
template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <class T>
Reply<T> own(T* p) {
    return Reply<T>(p, &std::free);
}

// One connection to an X server and its first screen.
class Connection {
public:
    // Connects to `displayName` (DISPLAY when empty); check ok() afterwards.
    explicit Connection(const std::string& displayName);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool ok() const { return xcb_connection_has_error(c_) == 0; }
    xcb_connection_t* get() const { return c_; }
    operator xcb_connection_t*() const { return c_; }
    xcb_screen_t* screen() const { return screen_; }
    int screenNumber() const { return screenNumber_; }
    xcb_window_t root() const { return screen_ ? screen_->root : XCB_NONE; }

    xcb_atom_t atom(std::string_view name, bool onlyIfExists = false);
    std::string atomName(xcb_atom_t atom);
    // Waits until the server has handled every request sent so far.
    void sync();

private:
    xcb_connection_t* c_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
    int screenNumber_ = 0;
};

// The error of a checked request, or nothing when it succeeded.
Reply<xcb_generic_error_t> checkRequest(xcb_connection_t* c, xcb_void_cookie_t cookie);

// A window property as 32-bit values; empty when absent or of another format.
std::vector<std::uint32_t> property32(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                                      xcb_atom_t type);
// A window property as bytes; empty when absent.
std::string propertyBytes(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type);

}  // namespace vistrel::x11
