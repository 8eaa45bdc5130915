// Shows a real split on a private X server and keeps screenshots of the physical
// output: before the split, during it (three panes with content, a full-screen
// window in the middle pane) and with the settings window open, asked for by a second vistrel.
//
//   demo [output-folder]

#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "desktop_session.h"
#include "xorg_fixture.h"

using namespace std::chrono_literals;
using vistrel::PixelRect;
using vistrel::testing::DesktopSession;
using vistrel::testing::waitUntil;
using vistrel::testing::XorgServer;

namespace {

std::string geometry(const PixelRect& r, int dx, int dy, const char* size) {
    return std::string(size) + "+" + std::to_string(r.x + dx) + "+" + std::to_string(r.y + dy);
}

bool shot(DesktopSession& session, const PixelRect& area, const std::filesystem::path& file) {
    if (!session.savePng(area, file.string())) {
        std::fprintf(stderr, "demo: could not write %s\n", file.c_str());
        return false;
    }
    std::printf("demo: wrote %s\n", file.c_str());
    return true;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t found = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return found;
}

// The window below `parent` whose WM_NAME is `title`, or none.
xcb_window_t findTitled(xcb_connection_t* c, xcb_window_t parent, const std::string& title) {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, parent), nullptr);
    if (!tree) return XCB_WINDOW_NONE;
    xcb_window_t found = XCB_WINDOW_NONE;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && found == XCB_WINDOW_NONE; ++i) {
        xcb_get_property_reply_t* name = xcb_get_property_reply(
            c, xcb_get_property(c, 0, children[i], XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, 256), nullptr);
        if (name && std::string(static_cast<const char*>(xcb_get_property_value(name)),
                                std::size_t(xcb_get_property_value_length(name))) == title) {
            found = children[i];
        }
        std::free(name);
        if (found == XCB_WINDOW_NONE) found = findTitled(c, children[i], title);
    }
    std::free(tree);
    return found;
}

// Asks the window manager to maximise the window titled `title` on the monitor it is on,
// as its title bar's button does (xterm's own -maximized takes the whole screen's size).
bool maximise(DesktopSession& session, const std::string& title) {
    xcb_connection_t* c = session.x().get();
    const xcb_window_t root = session.x().root();
    xcb_window_t window = XCB_WINDOW_NONE;
    if (!waitUntil([&] { return (window = findTitled(c, root, title)) != XCB_WINDOW_NONE; }, 10s))
        return false;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom(c, "_NET_WM_STATE");
    message.data.data32[0] = 1;  // add
    message.data.data32[1] = atom(c, "_NET_WM_STATE_MAXIMIZED_VERT");
    message.data.data32[2] = atom(c, "_NET_WM_STATE_MAXIMIZED_HORZ");
    message.data.data32[3] = 1;  // from an application
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(c);
    return true;
}

int fail(const char* what, DesktopSession& session) {
    std::fprintf(stderr, "demo: %s (application log: %s/vistrel.log)\n", what, session.home().c_str());
    std::this_thread::sleep_for(100ms);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path out =
        std::filesystem::absolute(argc > 1 ? argv[1] : "demo-" + std::to_string(std::time(nullptr)));
    std::filesystem::create_directories(out);
    std::printf("demo: starting a private X server with a 5120x1440 monitor\n");
    XorgServer server(vistrel::testing::kMode5120x1440);
    DesktopSession session(server);
    if (!session.startWindowManager()) return fail("openbox did not start", session);
    const PixelRect whole{0, 0, 5120, 1440};
    session.spawn({"xterm", "-geometry", "110x30+80+80", "-bg", "#102040", "-fg", "#e0e0e0", "-fa",
                   "DejaVu Sans Mono", "-fs", "12", "-T", "top", "-e", "top"});
    session.spawn({"xterm", "-geometry", "90x24+2800+300", "-bg", "#f4f0e0", "-fg", "#202020", "-fa",
                   "DejaVu Sans Mono", "-fs", "14", "-T", "notes", "-e",
                   "sh -c 'echo Vistrel demo; echo; ls -l /usr/bin | head -40; exec sh'"});
    std::this_thread::sleep_for(2s);
    if (!shot(session, whole, out / "1-before.png")) return 1;

    std::printf("demo: vistrel --start\n");
    pid_t app = session.startVistrel({"--layout", "0.25,0.5,0.25", "--start"});
    if (!session.waitForSplit(3, 20s)) return fail("the split did not start", session);
    const auto panes = session.panes();
    // Something of its own in every pane, each filling it so that its edges show: a
    // maximised terminal of its own colour in the left and right panes (the panes as
    // the X server lists its monitors, and top), one full screen in the middle pane. At
    // the monitor's own text size the split is direct and the first two terminals stay
    // where they were, under these.
    session.spawn(
        {"xterm", "-maximized", "-geometry", geometry(panes[0], 40, 60, "70x40").c_str(), "-bg", "#1c3a18",
         "-fg", "#d8f8d0", "-fa", "DejaVu Sans Mono", "-fs", "15", "-T", "Pane 1: maximised", "-e",
         "sh -c 'echo Pane 1: this terminal is maximised in the left pane.; echo; "
         "echo The X server lists the panes as its monitors:; echo; xrandr --listmonitors; exec sh'"});
    session.spawn({"xterm", "-geometry", geometry(panes[2], 40, 60, "70x40").c_str(), "-bg", "#3a1826", "-fg",
                   "#f8d0e0", "-fa", "DejaVu Sans Mono", "-fs", "12", "-T", "Pane 3: maximised", "-e",
                   "top -d 1"});
    session.spawn({"xterm", "-fullscreen", "-bg", "#0c1a48", "-fg", "#ffff90", "-fa", "DejaVu Sans Mono",
                   "-fs", "22", "-T", "Pane 2: full screen", "-e",
                   "sh -c 'echo Pane 2: this terminal is full screen inside the middle pane.; echo; "
                   "while :; do date; sleep 1; done'"});
    for (const char* title : {"Pane 1: maximised", "Pane 3: maximised"}) {
        if (!maximise(session, title)) return fail("a terminal did not show", session);
    }
    std::this_thread::sleep_for(3s);
    if (!shot(session, session.physicalArea(), out / "2-split.png")) return 1;
    const PixelRect all{0, 0, 5120, session.physicalArea().bottom()};
    if (!shot(session, all, out / "2-split-whole-screen.png")) return 1;

    // A second vistrel hands its options to the one running and ends, as a key binding
    // of the window manager would run it; the split and its windows stay as they are.
    std::printf("demo: vistrel --settings\n");
    const pid_t second = session.startVistrel({"--settings"});
    if (!waitUntil([&] { return !session.running(second); }, 20s))
        return fail("vistrel --settings did not hand over to the running one", session);
    if (!session.running(app)) return fail("the running vistrel ended", session);
    std::this_thread::sleep_for(3s);
    if (!shot(session, session.physicalArea(), out / "3-settings.png")) return 1;
    session.stop(app);
    std::printf("demo: screenshots in %s\n", out.c_str());
    return 0;
}
