#pragma once

#include <xcb/render.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"

namespace vistrel::x11 {

// A reply or event allocated by XCB, freed with free().
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

template <class T>
Reply<T> own(T* p) {
    return Reply<T>(p);
}

// A request the server refused.
struct XError {
    std::uint8_t code = 0;
    std::uint8_t majorOpcode = 0;
    std::uint16_t minorOpcode = 0;
    std::uint32_t resource = 0;
    // "BadWindow", "BadOutput", "BadPicture", ...; "error 200" for one of an extension
    // this backend does not use.
    std::string name;
    // The extension of the request ("RandR"), empty for a core request.
    std::string extension;

    // "BadOutput from RandR request 9 (resource 0x4a)".
    std::string text() const;
};

// Names of the root-window properties this backend keeps: the identity of the panes
// (for other clients and later runs) and the marker of a changed configuration.
inline constexpr const char* kPanesProperty = "_VISTREL_PANES";
inline constexpr const char* kSessionProperty = "_VISTREL_SESSION";
// The run that made the change, as "<host> <pid> <start time>", so that any later start
// on the display can tell a live run from a crashed one wherever its recovery file is.
inline constexpr const char* kOwnerProperty = "_VISTREL_OWNER";
// The saved configuration itself (its JSON text), written in the grab that changes the
// configuration: the copy a recovery reads first, whatever the display's spelling or
// the state folder.
inline constexpr const char* kSavedProperty = "_VISTREL_SAVED";

// The atoms this backend names, besides the EWMH ones (ewmh()).
struct AtomTable {
    xcb_atom_t utf8String = XCB_ATOM_NONE;
    // The root properties above.
    xcb_atom_t vistrelPanes = XCB_ATOM_NONE;
    xcb_atom_t vistrelSession = XCB_ATOM_NONE;
    xcb_atom_t vistrelOwner = XCB_ATOM_NONE;
    xcb_atom_t vistrelSaved = XCB_ATOM_NONE;
};

// Render's picture formats of the screen's root visual and of 32-bit ARGB.
struct RenderFormats {
    xcb_render_pictformat_t root = 0;
    xcb_render_pictformat_t argb = 0;
};

// Render's 16.16 fixed-point numbers.
inline xcb_render_fixed_t toFixed(double v) { return static_cast<xcb_render_fixed_t>(v * 65536.0); }

// One connection to an X server and its screen. Opening it interns every atom the
// backend uses (its own and EWMH's) and asks for the extensions it speaks, all in one
// round trip. XCB connections are thread-safe: several threads may make requests on
// one, but only one thread should read its events, since a thread waiting for a reply
// takes the events that arrive meanwhile off the socket.
class Connection {
public:
    // A connection to `displayName` (DISPLAY when empty), or the reason there is none.
    static Result<std::unique_ptr<Connection>> open(const std::string& displayName);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // False once the connection has broken (the server went or closed it).
    bool ok() const { return xcb_connection_has_error(c_) == 0; }
    xcb_connection_t* get() const { return c_; }
    operator xcb_connection_t*() const { return c_; }
    xcb_screen_t* screen() const { return screen_; }
    int screenNumber() const { return screenNumber_; }
    xcb_window_t root() const { return screen_->root; }
    std::uint32_t generateId() const { return xcb_generate_id(c_); }

    const AtomTable& atoms() const { return atoms_; }
    xcb_ewmh_connection_t& ewmh() { return ewmh_; }
    // An atom of a name known only at run time (a monitor's), made when absent.
    xcb_atom_t atom(std::string_view name);
    // Several, in one round trip.
    std::vector<xcb_atom_t> atoms(const std::vector<std::string>& names);
    // The names of `atoms`, in one round trip; empty for an atom that does not exist.
    std::vector<std::string> atomNames(const std::vector<xcb_atom_t>& atoms);
    std::string atomName(xcb_atom_t atom) { return atomNames({atom}).front(); }

    // The formats, read on first use; nothing when the server lacks Render or its root
    // visual is not 24-bit true colour.
    std::optional<RenderFormats> renderFormats();

    // Waits until the server has handled every request sent so far.
    void sync();

    // The reply to `cookie`, by XCB's reply function for it, or what the server refused
    // (the text of its XError), or that the connection broke:
    //   auto tree = c.reply(xcb_query_tree_reply, xcb_query_tree(c, window));
    template <class T, class Cookie>
    Result<Reply<T>> reply(T* (*replyFunction)(xcb_connection_t*, Cookie, xcb_generic_error_t**),
                           Cookie cookie) {
        xcb_generic_error_t* error = nullptr;
        Reply<T> r(replyFunction(c_, cookie, &error));
        const auto owned = own(error);
        if (r) return r;
        return Error(owned ? describe(*owned).text() : "the connection to the X server broke");
    }
    // The error of a request sent with its _checked variant; nothing when it was
    // carried out (or the connection broke, which ok() tells).
    std::optional<XError> check(xcb_void_cookie_t cookie);
    // The errors of several such requests, in the order sent.
    std::vector<XError> check(const std::vector<xcb_void_cookie_t>& cookies);

    // An error the server sent, with its name.
    XError describe(const xcb_generic_error_t& error);

    // A window property as 32-bit values; empty when absent or of another format.
    std::vector<std::uint32_t> property32(xcb_window_t window, xcb_atom_t property, xcb_atom_t type);
    // A window property as bytes; empty when absent.
    std::string propertyBytes(xcb_window_t window, xcb_atom_t property, xcb_atom_t type);

private:
    Connection(xcb_connection_t* c, xcb_screen_t* screen, int screenNumber);

    xcb_connection_t* c_;
    xcb_screen_t* screen_;
    int screenNumber_;
    AtomTable atoms_;
    xcb_ewmh_connection_t ewmh_{};
    bool ewmhMade_ = false;
    std::once_flag renderOnce_;
    std::optional<RenderFormats> render_;
    bool renderQueried_ = false;
};

}  // namespace vistrel::x11
