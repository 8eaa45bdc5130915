/*
 * Opens a connection to an X server and turns its answers, refusals and failures into values the
 * rest of the backend can use. open() settles the server and screen, then the constructor interns
 * the atoms and fetches the extension data. describe() reads that data to put names to error
 * numbers, and both check() overloads go through it. Render's formats wait until renderFormats()
 * is first called, and a flag set there tells the destructor what to clean up.
 */
#include "platform/x11/connection.h"

#include <xcb/damage.h>
#include <xcb/present.h>
#include <xcb/randr.h>
#include <xcb/shape.h>
#include <xcb/xcb_renderutil.h>
#include <xcb/xfixes.h>

#include <array>
#include <cstdio>

namespace vistrel::x11 {

namespace {

// The extensions this backend speaks, asked for when a connection opens.
struct Extension {
    xcb_extension_t* id;
    const char* name;
    // Its errors in the order of their codes from the extension's first error.
    std::vector<const char*> errors;
};

const std::array<Extension, 6>& extensions() {
    static const std::array<Extension, 6> known = {{
        {&xcb_randr_id, "RandR", {"BadOutput", "BadCrtc", "BadMode", "BadProvider"}},
        {&xcb_render_id, "Render", {"BadPictFormat", "BadPicture", "BadPictOp", "BadGlyphSet", "BadGlyph"}},
        {&xcb_xfixes_id, "XFixes", {"BadRegion"}},
        {&xcb_damage_id, "Damage", {"BadDamage"}},
        {&xcb_present_id, "Present", {}},
        {&xcb_shape_id, "SHAPE", {}},
    }};
    return known;
}

// Indexed by the core error code, so the protocol fixes the order: code 3 gives BadWindow.
constexpr std::array<const char*, 18> kCoreErrors = {
    "Success",   "BadRequest", "BadValue",    "BadWindow",   "BadPixmap", "BadAtom",
    "BadCursor", "BadFont",    "BadMatch",    "BadDrawable", "BadAccess", "BadAlloc",
    "BadColor",  "BadGC",      "BadIDChoice", "BadName",     "BadLength", "BadImplementation",
};

std::string connectionFailure(int code) {
    switch (code) {
        case XCB_CONN_CLOSED_EXT_NOTSUPPORTED:
            return "it lacks an extension Vistrel needs";
        case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
            return "out of memory";
        case XCB_CONN_CLOSED_PARSE_ERR:
            return "the display name cannot be read";
        case XCB_CONN_CLOSED_INVALID_SCREEN:
            return "the display has no such screen";
        default:
            return "no server answers there, or it refused the connection";
    }
}

std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

}  // namespace

// A core request is known by its major opcode alone. An extension shares one major opcode among
// its requests, so there the minor opcode tells them apart.
std::string XError::text() const {
    std::string out = name + " from ";
    out += extension.empty() ? "request " + std::to_string(majorOpcode)
                             : extension + " request " + std::to_string(minorOpcode);
    if (resource != 0) out += " (resource " + hex(resource) + ")";
    return out;
}

Result<std::unique_ptr<Connection>> Connection::open(const std::string& displayName) {
    const std::string shown = displayName.empty() ? "named by DISPLAY" : displayName;
    int screenNumber = 0;
    // A null name makes XCB read DISPLAY. The screen number comes from the display name, so ":0.1"
    // sets it to 1.
    xcb_connection_t* c = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber);
    if (const int code = xcb_connection_has_error(c)) {
        // xcb_connect returns an object even when it fails, and that too has to be released. The
        // code was read first because the object is gone afterwards.
        xcb_disconnect(c);
        return Error("Cannot connect to the X server " + shown + ": " + connectionFailure(code) + ".");
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // rem counts the screens left, the current one included. With two screens and number 2, two
    // steps bring it to 0, which the next check takes as no such screen.
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(c);
        return Error("The X server " + shown + " has no screen " + std::to_string(screenNumber) + ".");
    }
    // From here the Connection owns c, so the early return below disconnects through the
    // destructor.
    std::unique_ptr<Connection> connection(new Connection(c, it.data, screenNumber));
    if (!connection->ok()) return Error("The X server " + shown + " closed the connection as it opened.");
    return connection;
}

// Failed replies are passed over here; open() calls ok() afterwards to catch a connection that
// broke meanwhile.
Connection::Connection(xcb_connection_t* c, xcb_screen_t* screen, int screenNumber)
    : c_(c), screen_(screen), screenNumber_(screenNumber) {
    // Every question first, then the answers: one round trip for all of them.
    for (const Extension& e : extensions()) xcb_prefetch_extension_data(c_, e.id);
    xcb_intern_atom_cookie_t* ewmhCookies = xcb_ewmh_init_atoms(c_, &ewmh_);
    struct Own {
        xcb_atom_t* atom;
        const char* name;
    };
    const Own mine[] = {
        {&atoms_.utf8String, "UTF8_STRING"},        {&atoms_.vistrelPanes, kPanesProperty},
        {&atoms_.vistrelSession, kSessionProperty}, {&atoms_.vistrelOwner, kOwnerProperty},
        {&atoms_.vistrelSaved, kSavedProperty},
    };
    std::vector<xcb_intern_atom_cookie_t> cookies;
    for (const Own& a : mine) {
        cookies.push_back(xcb_intern_atom(
            c_, 0, static_cast<std::uint16_t>(std::char_traits<char>::length(a.name)), a.name));
    }
    ewmhMade_ = ewmhCookies && xcb_ewmh_init_atoms_replies(&ewmh_, ewmhCookies, nullptr);
    for (std::size_t i = 0; i < cookies.size(); ++i) {
        // cookies[i] belongs to mine[i]. A failed reply leaves the atom at its XCB_ATOM_NONE
        // default.
        if (auto r = own(xcb_intern_atom_reply(c_, cookies[i], nullptr))) *mine[i].atom = r->atom;
    }
    // XFixes and Damage answer a client only once it has said which version it speaks.
    const auto* xfixes = xcb_get_extension_data(c_, &xcb_xfixes_id);
    const auto* damage = xcb_get_extension_data(c_, &xcb_damage_id);
    std::optional<xcb_xfixes_query_version_cookie_t> xfixesVersion;
    std::optional<xcb_damage_query_version_cookie_t> damageVersion;
    // Sending a request of an absent extension would make XCB shut the connection down, hence the
    // presence test. Both queries go out before either reply is awaited.
    if (xfixes && xfixes->present) xfixesVersion = xcb_xfixes_query_version(c_, 5, 0);
    if (damage && damage->present) damageVersion = xcb_damage_query_version(c_, 1, 1);
    if (xfixesVersion) std::free(xcb_xfixes_query_version_reply(c_, *xfixesVersion, nullptr));
    if (damageVersion) std::free(xcb_damage_query_version_reply(c_, *damageVersion, nullptr));
}

// Both helper libraries are cleaned up before the disconnect, since render-util finds its cached
// formats by the connection pointer.
Connection::~Connection() {
    if (ewmhMade_) xcb_ewmh_connection_wipe(&ewmh_);
    if (renderQueried_) xcb_render_util_disconnect(c_);
    xcb_disconnect(c_);
}

xcb_atom_t Connection::atom(std::string_view name) {
    auto r = own(xcb_intern_atom_reply(
        c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
    return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

std::vector<xcb_atom_t> Connection::atoms(const std::vector<std::string>& names) {
    std::vector<xcb_intern_atom_cookie_t> cookies;
    cookies.reserve(names.size());
    for (const std::string& name : names)
        cookies.push_back(xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(name.size()), name.data()));
    std::vector<xcb_atom_t> out;
    out.reserve(names.size());
    for (auto cookie : cookies) {
        auto r = own(xcb_intern_atom_reply(c_, cookie, nullptr));
        // A failure still takes its place, so that out[i] answers names[i].
        out.push_back(r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE));
    }
    return out;
}

std::vector<std::string> Connection::atomNames(const std::vector<xcb_atom_t>& atoms) {
    std::vector<xcb_get_atom_name_cookie_t> cookies;
    cookies.reserve(atoms.size());
    for (xcb_atom_t a : atoms) cookies.push_back(xcb_get_atom_name(c_, a));
    std::vector<std::string> out;
    out.reserve(atoms.size());
    for (auto cookie : cookies) {
        auto r = own(xcb_get_atom_name_reply(c_, cookie, nullptr));
        // The name in the reply has no terminator, so its length must be passed. A failed lookup
        // adds an empty string, which keeps the result as long as the input; atomName() depends on
        // that for front().
        out.push_back(r ? std::string(xcb_get_atom_name_name(r.get()),
                                      static_cast<std::size_t>(xcb_get_atom_name_name_length(r.get())))
                        : std::string());
    }
    return out;
}

// The query runs once per connection, whichever thread comes first, and a negative outcome is kept
// as well: later calls return nothing without asking again.
std::optional<RenderFormats> Connection::renderFormats() {
    std::call_once(renderOnce_, [this] {
        const auto* ext = xcb_get_extension_data(c_, &xcb_render_id);
        if (!ext || !ext->present) return;
        // Set before the query so that the destructor drops render-util's cache entry, which owns
        // the formats returned here.
        renderQueried_ = true;
        const xcb_render_query_pict_formats_reply_t* formats = xcb_render_util_query_formats(c_);
        if (!formats || screen_->root_depth != 24) return;
        RenderFormats f;
        if (const auto* v = xcb_render_util_find_visual_format(formats, screen_->root_visual))
            f.root = v->format;
        if (const auto* a = xcb_render_util_find_standard_format(formats, XCB_PICT_STANDARD_ARGB_32))
            f.argb = a->id;
        if (f.root && f.argb) render_ = f;
    });
    return render_;
}

// The server handles a connection's requests in order, so the reply to this cheap one shows that
// the earlier ones are done.
void Connection::sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

std::optional<XError> Connection::check(xcb_void_cookie_t cookie) {
    auto error = own(xcb_request_check(c_, cookie));
    if (!error) return std::nullopt;
    return describe(*error);
}

std::vector<XError> Connection::check(const std::vector<xcb_void_cookie_t>& cookies) {
    std::vector<XError> errors;
    for (xcb_void_cookie_t cookie : cookies) {
        if (auto e = check(cookie)) errors.push_back(std::move(*e));
    }
    return errors;
}

// Request and error are matched separately, as an extension's request can fail with a core error:
// a BadValue from RandR takes its name from the core table and its extension from the major
// opcode.
XError Connection::describe(const xcb_generic_error_t& error) {
    XError out;
    out.code = error.error_code;
    out.majorOpcode = error.major_code;
    out.minorOpcode = error.minor_code;
    out.resource = error.resource_id;
    if (error.error_code < kCoreErrors.size()) out.name = kCoreErrors[error.error_code];
    for (const Extension& e : extensions()) {
        // Known already: the data was fetched when the connection opened.
        const xcb_query_extension_reply_t* data = xcb_get_extension_data(c_, e.id);
        if (!data || !data->present) continue;
        if (data->major_opcode == error.major_code) out.extension = e.name;
        // An extension's errors are numbered from its first_error, which the server assigns. With
        // 147 for RandR, code 148 is entry 1, BadCrtc. An empty list matches nothing.
        if (error.error_code >= data->first_error &&
            error.error_code - data->first_error < int(e.errors.size()))
            out.name = e.errors[error.error_code - data->first_error];
    }
    if (out.name.empty()) out.name = "error " + std::to_string(error.error_code);
    // Major opcodes from 128 up belong to extensions. One that is not in the table reads, for
    // opcode 150, "extension 150".
    if (out.extension.empty() && error.major_code >= 128)
        out.extension = "extension " + std::to_string(error.major_code);
    return out;
}

// The length asked for counts 32-bit units, so up to 4 MiB is read. XCB gives the value's length
// in bytes, hence the division: 12 bytes make 3 values.
std::vector<std::uint32_t> Connection::property32(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
    auto r = reply(xcb_get_property_reply, xcb_get_property(c_, 0, window, property, type, 0, 1 << 20));
    if (!r || (*r)->format != 32) return {};
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(r->get()));
    return std::vector<std::uint32_t>(data, data + xcb_get_property_value_length(r->get()) / 4);
}

std::string Connection::propertyBytes(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
    auto r = reply(xcb_get_property_reply, xcb_get_property(c_, 0, window, property, type, 0, 1 << 20));
    // Format 0 means the property does not exist. Other formats are copied as raw bytes.
    if (!r || (*r)->format == 0) return {};
    const auto* data = static_cast<const char*>(xcb_get_property_value(r->get()));
    return std::string(data, static_cast<std::size_t>(xcb_get_property_value_length(r->get())));
}

}  // namespace vistrel::x11
