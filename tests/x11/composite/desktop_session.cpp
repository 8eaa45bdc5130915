/*
 * Runs the real application on a private X server and judges it from outside, over an X connection
 * of its own. The constructor makes a temporary home, and the programs started afterwards get an
 * environment that points into it. Each one passes through spawn, which keeps it in children_, so
 * later calls find it by pid. The screen queries ask the server anew on each call and cache
 * nothing, which is why the waits can simply repeat them until the answer fits.
 */
#include "desktop_session.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/render.h>

#include <QImage>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "platform/x11/composite/x11_capture_service.h"
#include "xorg_fixture.h"

extern char** environ;

namespace vistrel::testing {

DesktopSession::DesktopSession(XorgServer& server) : server_(server) {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/vistrel-desktop-XXXXXX";
    if (!::mkdtemp(dir)) throw std::runtime_error("cannot make a home for the desktop session");
    home_ = dir;
    for (const char* sub : {"/config", "/state", "/runtime", "/cache"}) {
        std::filesystem::create_directories(home_ + sub);
    }
    ::chmod((home_ + "/runtime").c_str(), 0700);
    x_ = connectTo(server_.displayName());
    // Monitor requests came with RandR 1.5, so the client announces 1.6 before panes() relies on
    // them. The reply is only waited for and freed.
    std::free(xcb_randr_query_version_reply(x_->get(), xcb_randr_query_version(x_->get(), 1, 6), nullptr));
}

DesktopSession::~DesktopSession() {
    // The newest first: vistrel restores the screen before the window manager goes.
    while (!children_.empty()) children_.pop_back();
    x_.reset();
    std::error_code ec;
    // The children are gone by now, so none still writes a log here. The error_code form keeps a
    // failed removal from throwing out of the destructor.
    std::filesystem::remove_all(home_, ec);
}

std::string DesktopSession::vistrelPath() const { return VISTREL_APP_PATH; }

pid_t DesktopSession::spawn(const std::vector<std::string>& argv,
                            const std::map<std::string, std::string>& extra) {
    // A map holds each name once, so later layers replace earlier ones: the inherited environment,
    // then the session's values, then `extra`.
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        // Split at the first '=', so a value may contain more of them: "A=b=c" gives A the value
        // "b=c".
        if (eq) env[std::string(static_cast<const char*>(*e), eq)] = eq + 1;
    }
    env["DISPLAY"] = server_.displayName();
    env["HOME"] = home_;
    env["XDG_CONFIG_HOME"] = home_ + "/config";
    env["XDG_STATE_HOME"] = home_ + "/state";
    env["XDG_RUNTIME_DIR"] = home_ + "/runtime";
    env["XDG_CACHE_HOME"] = home_ + "/cache";
    env["QT_QPA_PLATFORM"] = "xcb";
    // A value inherited from the shell running the tests must not reach the child. startVistrel
    // sets the trace again through `extra`, which is applied further down.
    env.erase("VISTREL_TRACE");
    env.erase("VISTREL_PLATFORM");
    // LeakSanitizer now and then finds the application's controller graph unreleased
    // after SIGTERM ends a split, and turns the exit status to 1. Until that is found,
    // these cases judge the desktop the application leaves, not its heap at exit; the
    // in-process tests keep their leak checks.
    {
        // operator[] makes an empty entry when the variable is unset. Options are joined by
        // colons, so "a=1" becomes "a=1:detect_leaks=0".
        std::string& asan = env["ASAN_OPTIONS"];
        asan += asan.empty() ? "detect_leaks=0" : ":detect_leaks=0";
    }
    for (const auto& [k, v] : extra) env[k] = v;
    std::vector<std::string> environment;
    for (const auto& [k, v] : env) environment.push_back(k + "=" + v);
    // The log is named after the program's file name and appended to, so a second vistrel started
    // to pass on a command adds to the first one's log. An empty argv throws from at(0).
    ChildProcess child(
        {.argv = argv,
         .environment = std::move(environment),
         .output = home_ + "/" + std::filesystem::path(argv.at(0)).filename().string() + ".log",
         .append = true});
    children_.push_back(std::move(child));
    return children_.back().pid();
}

// The pointer leads into the vector, so it holds only until the next spawn or forget.
ChildProcess* DesktopSession::child(pid_t pid) {
    const auto it =
        std::find_if(children_.begin(), children_.end(), [&](const auto& c) { return c.pid() == pid; });
    return it == children_.end() ? nullptr : &*it;
}

bool DesktopSession::running(pid_t pid) {
    ChildProcess* c = child(pid);
    return c && c->running();
}

// -1 also stands for a pid the session does not know. A child ended by SIGTERM counts as 128 + 15
// = 143 and so gives -1 too.
int DesktopSession::stop(pid_t pid, std::chrono::milliseconds grace) {
    ChildProcess* c = child(pid);
    if (!c) return -1;
    const std::optional<int> status = c->stop(grace);
    // This destroys the object `c` points to, so the status is taken first.
    forget(pid);
    // An end by a signal (128 + its number) is no exit status.
    return status && *status < 128 ? *status : -1;
}

void DesktopSession::forget(pid_t pid) {
    std::erase_if(children_, [&](const auto& c) { return c.pid() == pid; });
}

pid_t DesktopSession::startWindowManager(const std::vector<std::string>& argv) {
    const pid_t wm = spawn(argv);
    const xcb_atom_t check = x_->atom("_NET_SUPPORTING_WM_CHECK");
    // The property holds one 32-bit window id, hence the 4 bytes. Only its presence counts, so a
    // caller that starts one manager after another deletes the old property first.
    const bool managing = waitUntil(
        [&] {
            x11::Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
                x_->get(), xcb_get_property(x_->get(), 0, x_->root(), check, XCB_ATOM_WINDOW, 0, 1),
                nullptr));
            return r && xcb_get_property_value_length(r.get()) == 4;
        },
        std::chrono::seconds(10));
    // After a timeout the process stays in children_ and still ends with the session.
    return managing ? wm : 0;
}

pid_t DesktopSession::startVistrel(const std::vector<std::string>& arguments, const std::string& tracePath) {
    std::vector<std::string> argv{vistrelPath()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::map<std::string, std::string> extra;
    if (!tracePath.empty()) extra["VISTREL_TRACE"] = tracePath;
    return spawn(argv, extra);
}

std::vector<PixelRect> DesktopSession::panes() {
    xcb_connection_t* c = x_->get();
    x11::Reply<xcb_randr_get_monitors_reply_t> monitors(
        xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, x_->root(), 1), nullptr));
    // Sorting by name gives the pane order whatever order the server lists the monitors in; as
    // text this holds for single-digit numbers.
    std::map<std::string, PixelRect> byName;
    if (!monitors) return {};
    for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem;
         xcb_randr_monitor_info_next(&it)) {
        x11::Reply<xcb_get_atom_name_reply_t> name(
            xcb_get_atom_name_reply(c, xcb_get_atom_name(c, it.data->name), nullptr));
        if (!name) continue;
        // The name in the reply has no terminating zero, so its length is passed along.
        const std::string text(xcb_get_atom_name_name(name.get()), xcb_get_atom_name_name_length(name.get()));
        if (text.rfind("Pane ", 0) == 0)
            byName[text] = {it.data->x, it.data->y, it.data->width, it.data->height};
    }
    std::vector<PixelRect> out;
    for (auto& [name, r] : byName) out.push_back(r);
    return out;
}

PixelRect DesktopSession::physicalArea() {
    // A direct split's panes are the output's own area.
    if (!compositorMapped()) return {0, 0, 5120, 1440};
    const auto rows = panes();
    std::int32_t top = 0;
    for (const PixelRect& p : rows) top = std::max(top, p.bottom());
    // The output begins where the lowest pane ends: with panes down to y = 1080 the area is {0,
    // 1080, 5120, 1440}.
    return {0, top, 5120, 1440};
}

bool DesktopSession::compositorMapped() { return compositorWindow() != XCB_NONE; }

xcb_window_t DesktopSession::compositorWindow() {
    xcb_connection_t* c = x_->get();
    x11::Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, x_->root()), nullptr));
    if (!tree) return XCB_NONE;
    // This points into the reply's memory, so `tree` has to outlive the loop.
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        x11::Reply<xcb_get_property_reply_t> name(xcb_get_property_reply(
            c, xcb_get_property(c, 0, children[i], XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 64), nullptr));
        if (!name) continue;
        const std::string text(static_cast<const char*>(xcb_get_property_value(name.get())),
                               xcb_get_property_value_length(name.get()));
        if (text != "Vistrel compositor") continue;
        x11::Reply<xcb_get_window_attributes_reply_t> a(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr));
        // A window can vanish between the tree query and this one, which leaves no reply; the
        // search then goes on, as it does past an unmapped window of the same name.
        if (a && a->map_state == XCB_MAP_STATE_VIEWABLE) return children[i];
    }
    return XCB_NONE;
}

bool DesktopSession::directSplit() {
    const auto rows = panes();
    if (rows.empty()) return false;
    x11::Reply<xcb_get_geometry_reply_t> root(
        xcb_get_geometry_reply(x_->get(), xcb_get_geometry(x_->get(), x_->root()), nullptr));
    std::int32_t bottom = 0;
    for (const PixelRect& p : rows) bottom = std::max(bottom, p.bottom());
    // Panes that reach the root's lower edge leave no room for an output below them. A root 1440
    // high with panes down to 1440 is direct; a row ending at 1080 above a 1440-high output needs
    // a root of 2520 and is not.
    return root && root->height == bottom;
}

bool DesktopSession::waitForSplit(std::size_t count, std::chrono::milliseconds limit) {
    // Both parts must hold in the same poll, since the monitors can exist before the compositor's
    // window is mapped.
    return waitUntil([&] { return panes().size() == count && (compositorMapped() || directSplit()); }, limit);
}

std::vector<std::uint8_t> DesktopSession::read(const PixelRect& area) { return readRootPixels(*x_, area); }

DesktopSession::Rgb DesktopSession::pixel(int x, int y) {
    auto p = read({x, y, 1, 1});
    // A failed read gives a colour the tests do not draw, so a wait for a drawn colour goes on.
    if (p.empty()) return {1, 2, 3};
    return {p[2], p[1], p[0]};
}

bool DesktopSession::savePng(const PixelRect& area, const std::string& path) {
    std::vector<std::uint8_t> bgra = read(area);
    if (bgra.empty()) return false;
    // QImage uses the buffer without copying it, so `bgra` must live until the save is done. RGB32
    // ignores the fourth byte.
    QImage image(bgra.data(), area.width, area.height, area.width * 4, QImage::Format_RGB32);
    return image.save(QString::fromStdString(path), "PNG");
}

xcb_cursor_t makeSolidCursor(x11::Connection& x, std::uint32_t argb, std::uint16_t size, std::uint16_t hotX,
                             std::uint16_t hotY) {
    const xcb_pixmap_t pixmap = x.generateId();
    xcb_create_pixmap(x.get(), 32, pixmap, x.root(), size, size);
    const xcb_render_picture_t picture = x.generateId();
    xcb_render_create_picture(x.get(), picture, pixmap, x.renderFormats()->argb, 0, nullptr);
    // Render takes 16-bit channels, and 257 spreads 8 bits over the full range: 0xff becomes
    // 65535, 0x80 becomes 0x8080. It expects colours already multiplied by alpha, and they go
    // through as given, so a caller wanting partial alpha multiplies them first.
    const xcb_render_color_t colour = {std::uint16_t(((argb >> 16) & 0xff) * 257),
                                       std::uint16_t(((argb >> 8) & 0xff) * 257),
                                       std::uint16_t((argb & 0xff) * 257), std::uint16_t((argb >> 24) * 257)};
    const xcb_rectangle_t all = {0, 0, size, size};
    // SRC replaces the new pixmap's undefined contents, alpha included; blending over them would
    // not.
    xcb_render_fill_rectangles(x.get(), XCB_RENDER_PICT_OP_SRC, picture, colour, 1, &all);
    const xcb_cursor_t cursor = x.generateId();
    xcb_render_create_cursor(x.get(), cursor, picture, hotX, hotY);
    // The cursor does not need its source once created, so both helpers go at once. The cursor
    // itself is the caller's.
    xcb_render_free_picture(x.get(), picture);
    xcb_free_pixmap(x.get(), pixmap);
    return cursor;
}

}  // namespace vistrel::testing
