#pragma once

#include <xcb/render.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <string>

namespace vistrel {

// Owns one XCB connection and what every user of it needs: the screen, the root
// window and the Render formats of the root visual and of 32-bit ARGB. XCB connections
// are thread-safe, so several threads may issue requests on one.
class XConnection {
public:
    // Throws std::runtime_error when the server cannot be reached or lacks Render.
    explicit XConnection(const std::string& displayName);
    ~XConnection();

    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    xcb_connection_t* get() const { return connection_; }
    xcb_screen_t* screen() const { return screen_; }
    xcb_window_t root() const { return screen_->root; }
    xcb_render_pictformat_t rootFormat() const { return rootFormat_; }
    xcb_render_pictformat_t argbFormat() const { return argbFormat_; }
    bool hasError() const { return xcb_connection_has_error(connection_) != 0; }
    std::uint32_t generateId() const { return xcb_generate_id(connection_); }
    xcb_atom_t atom(const char* name) const;
    // Waits until the server has handled every request sent so far.
    void sync() const;

private:
    xcb_connection_t* connection_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
    xcb_render_pictformat_t rootFormat_ = 0;
    xcb_render_pictformat_t argbFormat_ = 0;
};

// Render's 16.16 fixed-point numbers.
inline xcb_render_fixed_t toFixed(double v) { return static_cast<xcb_render_fixed_t>(v * 65536.0); }

// Frees a reply allocated by XCB.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

}  // namespace vistrel
