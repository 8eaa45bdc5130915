/*
 * Wraps XCB calls that allocate replies, so a reply is freed by its owner and a failed lookup
 * becomes an empty value. The constructor connects and picks the screen; the calls that read
 * something send one request and wait for its reply at once, a round trip each.
 */
#include "platform/x11/xcb_util.h"

#include <cstring>

namespace vistrel::x11 {

Connection::Connection(const std::string& displayName) {
    c_ = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber_);
    // xcb_connect returns an object even on failure, so the destructor still has one to
    // disconnect; screen_ stays null and root() gives XCB_NONE.
    if (xcb_connection_has_error(c_)) {
        return;
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c_));
    // For a display such as ":0.1" screenNumber_ is 1, so the iterator advances once.
    for (int i = 0; it.rem && i < screenNumber_; ++i) {
        xcb_screen_next(&it);
    }
    screen_ = it.rem ? it.data : nullptr;
}

Connection::~Connection() { xcb_disconnect(c_); }

xcb_atom_t Connection::atom(std::string_view name, bool onlyIfExists) {
    auto reply =
        own(xcb_intern_atom_reply(c_,
                                  xcb_intern_atom(c_, static_cast<std::uint8_t>(onlyIfExists),
                                                  static_cast<std::uint16_t>(name.size()), name.data()),
                                  nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

std::string Connection::atomName(xcb_atom_t atom) {
    auto reply = own(xcb_get_atom_name_reply(c_, xcb_get_atom_name(c_, atom), nullptr));
    if (!reply) {
        return {};
    }
    return std::string(xcb_get_atom_name_name(reply.get()),
                       static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
}

// The server handles a connection's requests in order, so the reply to this small query shows that
// the earlier ones are done.
void Connection::sync() { own(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

Reply<xcb_generic_error_t> checkRequest(xcb_connection_t* c, xcb_void_cookie_t cookie) {
    return own(xcb_request_check(c, cookie));
}

std::vector<std::uint32_t> property32(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                                      xcb_atom_t type) {
    // The request's length counts 4-byte units (1 << 20 is 4 MiB), the reply's counts bytes: 12
    // bytes give 3 values.
    auto reply =
        own(xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 1 << 20), nullptr));
    if (!reply || reply->format != 32) {
        return {};
    }
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    return std::vector<std::uint32_t>(data, data + xcb_get_property_value_length(reply.get()) / 4);
}

std::string propertyBytes(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
    auto reply =
        own(xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 1 << 20), nullptr));
    if (!reply || reply->format == 0) {
        return {};
    }
    const auto* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
    const int length = xcb_get_property_value_length(reply.get());
    return std::string(data, static_cast<std::size_t>(length));
}

}  // namespace vistrel::x11
