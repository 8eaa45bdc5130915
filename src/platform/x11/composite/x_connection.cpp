/*
 * Opens an XCB connection, picks the screen the display name asks for and looks up the Render
 * formats its users draw with. The constructor either leaves a usable object or closes the
 * connection and throws, because no destructor runs for an object whose constructor threw. Atom
 * lookups and sync() afterwards each block for one round trip.
 */
#include "platform/x11/composite/x_connection.h"

#include <xcb/xcb_renderutil.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace vistrel {

XConnection::XConnection(const std::string& displayName) {
    int screenNumber = 0;
    connection_ = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber);
    if (xcb_connection_has_error(connection_)) {
        xcb_disconnect(connection_);
        throw std::runtime_error("Cannot connect to the X server " + displayName);
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    // The screen number comes from the display name: ":0.1" gives 1, so the iterator advances
    // once.
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    screen_ = it.data;
    // The formats belong to renderutil's per-connection cache, so they are not freed here;
    // xcb_render_util_disconnect drops them.
    const xcb_render_query_pict_formats_reply_t* formats = xcb_render_util_query_formats(connection_);
    if (!formats) {
        xcb_disconnect(connection_);
        throw std::runtime_error("The X server has no Render extension");
    }
    // A format that is not found leaves its member at 0, which the test below turns into a
    // failure.
    if (const xcb_render_pictvisual_t* v =
            xcb_render_util_find_visual_format(formats, screen_->root_visual)) {
        rootFormat_ = v->format;
    }
    if (const xcb_render_pictforminfo_t* f =
            xcb_render_util_find_standard_format(formats, XCB_PICT_STANDARD_ARGB_32)) {
        argbFormat_ = f->id;
    }
    if (!rootFormat_ || !argbFormat_ || screen_->root_depth != 24) {
        xcb_render_util_disconnect(connection_);
        xcb_disconnect(connection_);
        throw std::runtime_error("The X server's root visual is not 24-bit true colour");
    }
    // XFixes answers a client only after it has announced the version it speaks.
    std::free(
        xcb_xfixes_query_version_reply(connection_, xcb_xfixes_query_version(connection_, 5, 0), nullptr));
}

XConnection::~XConnection() {
    xcb_render_util_disconnect(connection_);
    xcb_disconnect(connection_);
}

xcb_atom_t XConnection::atom(const char* name) const {
    Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr));
    return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The server handles a connection's requests in order, so the reply to this cheap one proves that
// the earlier ones are done.
void XConnection::sync() const {
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

}  // namespace vistrel
