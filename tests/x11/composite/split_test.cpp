#include <gtest/gtest.h>
#include <sys/wait.h>
#include <xcb/render.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "desktop_session.h"
#include "files.h"
#include "xorg_fixture.h"

namespace vistrel::testing {
namespace {

using namespace std::chrono_literals;
using Rgb = DesktopSession::Rgb;

std::uint32_t pixelOf(Rgb c) { return std::uint32_t(c.r) << 16 | std::uint32_t(c.g) << 8 | c.b; }

// A split run by the real application on the private server, seen from outside: what
// the physical output shows and where the pointer goes.
class SplitTest : public ::testing::Test {
protected:
    void SetUp() override {
        XorgServer& server = XorgServer::shared();
        server.reset();
        session = std::make_unique<DesktopSession>(server);
        trace = session->home() + "/trace.log";
    }
    void TearDown() override {
        session.reset();
        XorgServer::shared().reset();
    }

    xcb_window_t window(const PixelRect& r, Rgb colour) {
        x11::Connection& x = session->x();
        const xcb_window_t w = x.generateId();
        const std::uint32_t values[] = {pixelOf(colour), 1};
        xcb_create_window(x.get(), XCB_COPY_FROM_PARENT, w, x.root(), std::int16_t(r.x), std::int16_t(r.y),
                          std::uint16_t(r.width), std::uint16_t(r.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(x.get(), w);
        x.sync();
        return w;
    }
    void recolour(xcb_window_t w, Rgb colour) {
        x11::Connection& x = session->x();
        const std::uint32_t pixel = pixelOf(colour);
        xcb_change_window_attributes(x.get(), w, XCB_CW_BACK_PIXEL, &pixel);
        xcb_clear_area(x.get(), 0, w, 0, 0, 0, 0);
        x.sync();
    }
    // A 16 x 16 cursor of one ARGB colour with its hot spot at the top-left.
    xcb_cursor_t cursor(std::uint32_t argb) { return makeSolidCursor(session->x(), argb, 16, 0, 0); }
    std::optional<std::pair<int, int>> pointer() {
        x11::Connection& x = session->x();
        x11::Reply<xcb_query_pointer_reply_t> p(
            xcb_query_pointer_reply(x.get(), xcb_query_pointer(x.get(), x.root()), nullptr));
        if (!p) return std::nullopt;
        return std::make_pair(int(p->root_x), int(p->root_y));
    }
    void warp(int px, int py) {
        x11::Connection& x = session->x();
        xcb_warp_pointer(x.get(), XCB_NONE, x.root(), 0, 0, 0, 0, std::int16_t(px), std::int16_t(py));
        x.sync();
    }

    std::unique_ptr<DesktopSession> session;
    std::string trace;
};

TEST_F(SplitTest, TheOutputShowsThePanesLiveWithTheCursor) {
    const pid_t app =
        session->startVistrel({"--layout", "0.25,0.5,0.25", "--looks-like", "1080", "--start"}, trace);
    ASSERT_TRUE(session->waitForSplit(3, 20s)) << readFile(session->home() + "/vistrel.log");
    // The cursor router runs (it has placed the pointer in the middle pane).
    ASSERT_TRUE(waitUntil([&] { return readFile(trace).find(" loc ") != std::string::npos; }, 10s));
    const std::vector<PixelRect> panes = session->panes();
    const PixelRect out = session->physicalArea();
    const PixelRect pane2 = panes[1];
    // The middle share of the output: a quarter to three quarters of its width.
    const PixelRect share{out.x + out.width / 4, out.y, out.width / 2, out.height};
    auto mapped = [&](int px, int py) {
        return std::make_pair(share.x + (px - pane2.x) * share.width / pane2.width,
                              share.y + (py - pane2.y) * share.height / pane2.height);
    };

    const Rgb orange{255, 128, 0}, cyan{0, 200, 255}, magenta{255, 0, 255};
    const xcb_window_t w = window(pane2, orange);
    // (Named variables, not a structured binding: lambdas below capture them.)
    const auto orangeAt = mapped(pane2.x + pane2.width / 4, pane2.y + pane2.height / 4);
    const int ox = orangeAt.first, oy = orangeAt.second;
    EXPECT_TRUE(waitUntil([&] { return session->pixel(ox, oy) == orange; }, 2s));
    // The share's edges belong to pane 2, and nothing of it spills over them.
    EXPECT_EQ(session->pixel(share.x + 1, oy), orange);
    EXPECT_EQ(session->pixel(share.x + share.width - 2, oy), orange);
    EXPECT_NE(session->pixel(share.x - 2, oy), orange);
    EXPECT_NE(session->pixel(share.x + share.width + 1, oy), orange);

    // A change inside the pane reaches the output (how fast is bench_x11_latency's to say).
    recolour(w, cyan);
    EXPECT_TRUE(waitUntil([&] { return session->pixel(ox, oy) == cyan; }, 2s));

    // The cursor image is drawn where the pointer appears on the output.
    const xcb_cursor_t solid = cursor(0xffff00ff), blank = cursor(0);
    xcb_change_window_attributes(session->x().get(), w, XCB_CW_CURSOR, &solid);
    const int px = pane2.x + pane2.width * 3 / 4, py = pane2.y + pane2.height * 3 / 4;
    warp(px, py);
    const auto cursorAt = mapped(px, py);
    const int cx = cursorAt.first, cy = cursorAt.second;
    // (An image arrives a frame before the frame that fits it.)
    EXPECT_TRUE(waitUntil(
        [&] { return session->pixel(cx + 4, cy + 4) == magenta && session->pixel(cx - 4, cy - 4) == cyan; },
        2s))
        << "at the hot spot " << session->pixel(cx + 4, cy + 4) << ", beside it "
        << session->pixel(cx - 4, cy - 4) << "; trace ends "
        << readFile(trace).substr(std::max<std::size_t>(readFile(trace).size(), 1500) - 1500);
    // A blank cursor is a hidden one.
    xcb_change_window_attributes(session->x().get(), w, XCB_CW_CURSOR, &blank);
    session->x().sync();
    EXPECT_TRUE(waitUntil([&] { return session->pixel(cx + 4, cy + 4) == cyan; }, 2s));

    // The pointer pushed onto the physical output's area comes back to the pane's edge.
    warp(pane2.x + 100, out.y + 300);
    EXPECT_TRUE(waitUntil(
        [&] {
            auto p = pointer();
            return p && p->first == pane2.x + 100 && p->second == pane2.bottom() - 1;
        },
        2s))
        << "pointer at " << pointer()->first << "," << pointer()->second;

    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(session->stop(app), 0) << readFile(session->home() + "/vistrel.log");
    const std::string lines = readFile(trace);
    for (const char* prefix : {" mark ", " phys ", " tick gap=", " frame pane2"}) {
        EXPECT_NE(lines.find(prefix), std::string::npos) << "no \"" << prefix << "\" line";
    }
}

// A scaled split whose pane row is narrower than the monitor: the mouse cannot take the
// pointer off the panes into what neither a pane nor the monitor covers, nor does a warp
// leave it there.
TEST_F(SplitTest, ThePointerStaysOutOfWhatNoPaneNorTheMonitorCovers) {
    const pid_t app =
        session->startVistrel({"--layout", "0.25,0.5,0.25", "--looks-like", "1080", "--start"}, trace);
    ASSERT_TRUE(session->waitForSplit(3, 20s)) << readFile(session->home() + "/vistrel.log");
    const PixelRect last = session->panes()[2];
    ASSERT_EQ(last.right(), 3840);
    x11::Connection& x = session->x();
    // Wait for the router to have placed the pointer, then go near the row's end.
    ASSERT_TRUE(waitUntil([&] { return readFile(trace).find(" loc ") != std::string::npos; }, 10s));
    warp(3800, 500);
    ASSERT_TRUE(waitUntil([&] { return pointer() == std::make_pair(3800, 500); }, 2s));
    // The mouse moves right, well past the row's end: held at the barrier at once.
    xcb_test_fake_input(x.get(), XCB_MOTION_NOTIFY, 1, XCB_CURRENT_TIME, XCB_NONE, 300, 0, 0);
    x.sync();
    EXPECT_EQ(pointer(), std::make_pair(3839, 500));
    // Another client's warp there is undone.
    warp(4500, 300);
    EXPECT_TRUE(waitUntil(
        [&] {
            auto p = pointer();
            return p && p->first < 3840;
        },
        2s))
        << pointer()->first << "," << pointer()->second;
    EXPECT_EQ(session->stop(app), 0);
}

// A window of an ordinary client (managed by the window manager), asked to sit at
// (x, y) when `placed`, else placed by the manager.
xcb_window_t managedWindow(x11::Connection& x, int px, int py, bool placed) {
    const xcb_window_t w = x.generateId();
    const std::uint32_t values[] = {0x336699};
    xcb_create_window(x.get(), XCB_COPY_FROM_PARENT, w, x.root(), std::int16_t(px), std::int16_t(py), 400,
                      300, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, values);
    if (placed) {
        // WM_NORMAL_HINTS with a user-given position.
        std::uint32_t hints[18] = {1u /* USPosition */, std::uint32_t(px), std::uint32_t(py), 400, 300};
        xcb_change_property(x.get(), XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NORMAL_HINTS,
                            XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
    }
    xcb_map_window(x.get(), w);
    x.sync();
    return w;
}

// The window's frame (the manager's parent of it, if any) in root coordinates.
std::optional<PixelRect> frameOf(x11::Connection& x, xcb_window_t w) {
    xcb_window_t current = w;
    for (int i = 0; i < 16; ++i) {
        x11::Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(x.get(), xcb_query_tree(x.get(), current), nullptr));
        if (!tree) return std::nullopt;
        if (tree->parent == tree->root) break;
        current = tree->parent;
    }
    x11::Reply<xcb_get_geometry_reply_t> g(
        xcb_get_geometry_reply(x.get(), xcb_get_geometry(x.get(), current), nullptr));
    if (!g) return std::nullopt;
    return PixelRect{g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width};
}

// Asks the window manager to add EWMH states to a window.
void addStates(x11::Connection& x, xcb_window_t w, const char* first, const char* second = nullptr) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = w;
    event.type = x.atom("_NET_WM_STATE");
    event.data.data32[0] = 1;  // add
    event.data.data32[1] = x.atom(first);
    event.data.data32[2] = second ? x.atom(second) : 0;
    event.data.data32[3] = 1;
    xcb_send_event(x.get(), 0, x.root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    x.sync();
}

// A direct split under openbox, as a user meets it: the monitors are the panes over the
// unchanged output, windows maximise and go full screen within their pane, a new window
// opens in the target pane, and the end leaves the desktop and every window as it was.
TEST_F(SplitTest, ADirectSplitIsThePanesForTheWindowManager) {
    ASSERT_TRUE(session->startWindowManager());
    x11::Connection& x = session->x();
    const xcb_window_t before = managedWindow(x, 4000, 600, true);
    // Managed: framed by the window manager, which is ready only some time after it
    // names itself and misses a window mapped before; mapped again until it frames it.
    const auto framed = [&] {
        auto f = frameOf(x, before);
        return f && f->x == 4000 && f->y == 600 && f->height > 300;
    };
    for (int attempt = 0; attempt < 20 && !waitUntil(framed, 500ms); ++attempt) {
        xcb_unmap_window(x.get(), before);
        xcb_map_window(x.get(), before);
        x.sync();
    }
    ASSERT_TRUE(framed());
    const PixelRect beforeFrame = *frameOf(x, before);

    const pid_t app = session->startVistrel({"--start"}, trace);
    ASSERT_TRUE(waitUntil([&] { return session->panes().size() == 3; }, 20s))
        << readFile(session->home() + "/vistrel.log");
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(session->compositorMapped());
    const std::vector<PixelRect> panes = session->panes();
    EXPECT_EQ(panes[0], (PixelRect{0, 0, 1280, 1440}));
    EXPECT_EQ(panes[1], (PixelRect{1280, 0, 2560, 1440}));
    EXPECT_EQ(panes[2], (PixelRect{3840, 0, 1280, 1440}));
    x11::Reply<xcb_get_geometry_reply_t> root(
        xcb_get_geometry_reply(x.get(), xcb_get_geometry(x.get(), x.root()), nullptr));
    EXPECT_EQ(root->width, 5120);
    EXPECT_EQ(root->height, 1440);
    // Nothing moved the window that was there.
    EXPECT_EQ(frameOf(x, before), beforeFrame);
    // The pointer starts where new windows open.
    EXPECT_TRUE(waitUntil([&] { return pointer() == std::make_pair(2560, 720); }, 5s));

    // A new window opens in the target pane; maximised it fills that pane.
    const xcb_window_t fresh = managedWindow(x, 0, 0, false);
    ASSERT_TRUE(waitUntil([&] { return frameOf(x, fresh).has_value(); }, 5s));
    std::this_thread::sleep_for(200ms);
    const auto freshFrame = frameOf(x, fresh);
    ASSERT_TRUE(freshFrame);
    EXPECT_TRUE(freshFrame->x >= panes[1].x && freshFrame->right() <= panes[1].right() && freshFrame->y >= 0)
        << freshFrame->x << "," << freshFrame->y;
    addStates(x, fresh, "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ");
    EXPECT_TRUE(waitUntil([&] { return frameOf(x, fresh) == panes[1]; }, 5s))
        << frameOf(x, fresh)->x << "," << frameOf(x, fresh)->y << " " << frameOf(x, fresh)->width << "x"
        << frameOf(x, fresh)->height;
    // Full screen, the window in the last pane covers exactly that pane.
    const xcb_window_t right = managedWindow(x, 4000, 200, true);
    ASSERT_TRUE(waitUntil(
        [&] {
            auto f = frameOf(x, right);
            return f && f->x == 4000;
        },
        5s));
    addStates(x, right, "_NET_WM_STATE_FULLSCREEN");
    EXPECT_TRUE(waitUntil([&] { return frameOf(x, right) == panes[2]; }, 5s))
        << frameOf(x, right)->x << "," << frameOf(x, right)->y << " " << frameOf(x, right)->width << "x"
        << frameOf(x, right)->height;

    EXPECT_EQ(session->stop(app), 0) << readFile(session->home() + "/vistrel.log");
    EXPECT_TRUE(waitUntil([&] { return session->panes().empty(); }, 5s));
    EXPECT_EQ(frameOf(x, before), beforeFrame);
    // The trace has the lines that apply to a split the monitor shows itself.
    const std::string lines = readFile(trace);
    for (const char* line : {" split start direct panes=3\n",
                             " arrangement pane1=0,0 1280x1440 pane2=1280,0 2560x1440 pane3=3840,0 1280x1440 "
                             "monitor1=0,0 5120x1440\n",
                             " pointer 2560,720\n", " split stop\n"}) {
        EXPECT_NE(lines.find(line), std::string::npos) << "no \"" << line << "\" in\n" << lines;
    }
}

// A composited split under window managers that pull a window beyond the pane row into
// it as the split begins (and icewm moves every window as the desktop changes back).
// Whether the split ends by --stop or by quitting, the window goes back where it was,
// and one the user moved during the split stays where the user put it.
TEST_F(SplitTest, TheEndOfACompositedSplitPutsBackTheWindowsItMoved) {
    x11::Connection& x = session->x();
    const std::string log = session->home() + "/vistrel.log";
    // Framed by the window manager at its place (see the direct split's test).
    const auto framedAt = [&](xcb_window_t w, int fx, int fy) {
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (waitUntil(
                    [&] {
                        auto f = frameOf(x, w);
                        return f && f->x == fx && f->y == fy && f->height > 300;
                    },
                    500ms))
                return true;
            xcb_unmap_window(x.get(), w);
            xcb_map_window(x.get(), w);
            x.sync();
        }
        return false;
    };
    const auto userMoves = [&](xcb_window_t w, int ux, int uy) {
        xcb_ewmh_request_moveresize_window(&x.ewmh(), 0, w, XCB_GRAVITY_NORTH_WEST,
                                           XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER,
                                           xcb_ewmh_moveresize_window_opt_flags_t(
                                               XCB_EWMH_MOVERESIZE_WINDOW_X | XCB_EWMH_MOVERESIZE_WINDOW_Y),
                                           ux, uy, 0, 0);
        x.sync();
        return waitUntil(
            [&] {
                auto f = frameOf(x, w);
                return f && f->x == ux && f->y == uy;
            },
            5s);
    };
    const std::vector<std::vector<std::string>> managers = {
        {"openbox", "--sm-disable"}, {"fluxbox"}, {"icewm"}};
    for (const auto& manager : managers) {
        SCOPED_TRACE(manager[0]);
        // A window manager that went leaves its check window's id on the root.
        xcb_delete_property(x.get(), x.root(), x.atom("_NET_SUPPORTING_WM_CHECK"));
        x.sync();
        const pid_t wm = session->startWindowManager(manager);
        ASSERT_NE(wm, 0);
        const xcb_window_t pulled = managedWindow(x, 4200, 300, true);
        ASSERT_TRUE(framedAt(pulled, 4200, 300));
        const xcb_window_t moved = managedWindow(x, 600, 300, true);
        ASSERT_TRUE(framedAt(moved, 600, 300));
        const PixelRect pulledFrame = *frameOf(x, pulled);

        struct Case {
            const char* name;
            bool quit;  // else --stop, then quit
        } cases[] = {{"--stop", false}, {"quit", true}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const pid_t app = session->startVistrel(
                {"--layout", "0.25,0.5,0.25", "--looks-like", "1080", "--start"}, trace);
            ASSERT_TRUE(session->waitForSplit(3, 20s)) << readFile(log);
            // Beyond the 3840-pixel row: the window manager brings it in.
            EXPECT_TRUE(waitUntil([&] { return frameOf(x, pulled)->right() <= 3840; }, 5s))
                << "at " << frameOf(x, pulled)->x;
            std::this_thread::sleep_for(1500ms);  // the split has settled
            // Well inside pane 2: icewm keeps a frame that crosses a monitor edge off it.
            ASSERT_TRUE(userMoves(moved, 1200, 200))
                << "at " << frameOf(x, moved)->x << "," << frameOf(x, moved)->y;
            const PixelRect movedFrame = *frameOf(x, moved);
            if (c.quit) {
                EXPECT_EQ(session->stop(app), 0) << readFile(log);
            } else {
                session->startVistrel({"--stop"});
            }
            EXPECT_TRUE(waitUntil([&] { return session->panes().empty(); }, 5s));
            // Its place; fluxbox may give it back at another size.
            EXPECT_TRUE(waitUntil(
                [&] {
                    auto f = frameOf(x, pulled);
                    return f && f->x == pulledFrame.x && f->y == pulledFrame.y;
                },
                5s))
                << "at " << frameOf(x, pulled)->x << "," << frameOf(x, pulled)->y;
            std::this_thread::sleep_for(500ms);
            EXPECT_EQ(frameOf(x, moved)->x, movedFrame.x);
            EXPECT_EQ(frameOf(x, moved)->y, movedFrame.y);
            if (!c.quit) {
                EXPECT_EQ(session->stop(app), 0) << readFile(log);
            }
            // The next case starts from where the user left it.
            ASSERT_TRUE(userMoves(moved, 600, 300));
        }
        xcb_destroy_window(x.get(), pulled);
        xcb_destroy_window(x.get(), moved);
        x.sync();
        session->stop(wm);
    }
}

// A composited split at every text size the monitor offers (and the direct one at its
// own height) shows the whole of every pane: the last pane's edges reach the output.
TEST_F(SplitTest, EveryTextSizeShowsTheWholeOfTheLastPane) {
    const Rgb lime{0, 255, 0};
    for (int height : {1440, 1200, 1080, 960, 720}) {
        SCOPED_TRACE("looks like " + std::to_string(height));
        const pid_t app = session->startVistrel(
            {"--layout", "0.25,0.5,0.25", "--looks-like", std::to_string(height), "--start"}, trace);
        const bool direct = height == 1440;
        ASSERT_TRUE(waitUntil(
            [&] { return session->panes().size() == 3 && (direct || session->compositorMapped()); }, 20s))
            << readFile(session->home() + "/vistrel.log");
        const PixelRect pane3 = session->panes()[2];
        const xcb_window_t w = window(pane3, lime);
        const PixelRect out = session->physicalArea();
        // The last quarter of the output shows pane 3.
        const int left = out.x + out.width * 3 / 4, right = out.x + out.width - 1, top = out.y,
                  bottom = out.y + out.height - 1;
        const std::pair<int, int> edges[] = {{right, top},
                                             {right, bottom},
                                             {left + 2, bottom},
                                             {right, out.y + out.height / 2},
                                             {(left + right) / 2, bottom}};
        EXPECT_TRUE(waitUntil(
            [&] {
                for (auto [x, y] : edges)
                    if (session->pixel(x, y) != lime) return false;
                return true;
            },
            3s));
        for (auto [x, y] : edges) EXPECT_EQ(session->pixel(x, y), lime) << "at " << x << "," << y;
        xcb_destroy_window(session->x().get(), w);
        session->x().sync();
        EXPECT_EQ(session->stop(app), 0) << readFile(session->home() + "/vistrel.log");
    }
}

std::string commandOutput(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        ::pclose(pipe);
    }
    return out;
}

// Another client changing what a running split stands on ends the split with a message
// naming the change, and the desktop is as it was before; Vistrel goes on running.
TEST_F(SplitTest, AForeignChangeStopsTheSplitAndPutsTheDesktopBack) {
    const std::string display = "DISPLAY=" + XorgServer::shared().displayName() + " ";
    const std::string output = XorgServer::shared().physicalOutput();
    const std::string pristine = commandOutput(display + "xrandr | grep '^" + output + " '");
    ASSERT_NE(pristine.find(" connected primary 5120x1440+0+0"), std::string::npos) << pristine;
    // An output of the server other than the physical one.
    const std::string other = output == "DUMMY0" ? "DUMMY1" : "DUMMY0";
    struct Case {
        int looksLike;
        std::string change;  // xrandr's arguments
        std::string cause;
    } cases[] = {
        {1440, "--delmonitor 'Pane 2'", "removed the monitor \u201CPane 2\u201D"},
        {1080, "--delmonitor 'Pane 3'", "removed the monitor \u201CPane 3\u201D"},
        {1440, "--output " + output + " --mode " + kMode3440x1440 + " --fb 5120x1440",
         "switched the output " + output + " to 3440 \u00D7 1440"},
        {1440, "--output " + output + " --off", "turned the output " + output + " off"},
        {1440, "--fb 5200x1440", "resized the screen to 5200 \u00D7 1440"},
        {1080, "--fb 5200x2880", "resized the screen to 5200 \u00D7 2880"},
        {1440, "--setmonitor Added 100/10x100/10+0+0 none", "added the monitor \u201CAdded\u201D"},
        {1080, "--setmonitor Added 100/10x100/10+0+0 none", "added the monitor \u201CAdded\u201D"},
        {1440, "--output " + other + " --primary", "made the output " + other + " primary"},
        {1080, "--output " + other + " --primary", "made the output " + other + " primary"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change + " at looks like " + std::to_string(c.looksLike));
        const pid_t app = session->startVistrel(
            {"--layout", "0.25,0.5,0.25", "--looks-like", std::to_string(c.looksLike), "--start"});
        ASSERT_TRUE(session->waitForSplit(3, 20s)) << readFile(session->home() + "/vistrel.log");
        ASSERT_EQ(std::system((display + "xrandr " + c.change).c_str()), 0);
        EXPECT_TRUE(waitUntil([&] { return session->panes().empty(); }, 5s));
        EXPECT_TRUE(waitUntil(
            [&] {
                return readFile(session->home() + "/vistrel.log").find("Another program " + c.cause) !=
                       std::string::npos;
            },
            2s))
            << readFile(session->home() + "/vistrel.log");
        EXPECT_EQ(commandOutput(display + "xrandr | grep '^" + output + " '"), pristine);
        // Nothing another program added is left.
        EXPECT_EQ(commandOutput(display + "xrandr --listmonitors").find("Added"), std::string::npos);
        EXPECT_FALSE(session->compositorMapped());
        EXPECT_TRUE(session->running(app));
        EXPECT_EQ(session->stop(app), 0) << readFile(session->home() + "/vistrel.log");
        XorgServer::shared().reset();
    }
}

// The children of the root that `pid` names as its own (_NET_WM_PID), with their names.
std::vector<std::pair<xcb_window_t, std::string>> windowsOf(x11::Connection& x, pid_t pid) {
    std::vector<std::pair<xcb_window_t, std::string>> out;
    xcb_connection_t* c = x.get();
    x11::Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, x.root()), nullptr));
    if (!tree) return out;
    const xcb_atom_t pidAtom = x.atom("_NET_WM_PID");
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        x11::Reply<xcb_get_property_reply_t> owner(xcb_get_property_reply(
            c, xcb_get_property(c, 0, children[i], pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr));
        if (!owner || xcb_get_property_value_length(owner.get()) != 4 ||
            *static_cast<const std::uint32_t*>(xcb_get_property_value(owner.get())) != std::uint32_t(pid))
            continue;
        x11::Reply<xcb_get_property_reply_t> name(xcb_get_property_reply(
            c, xcb_get_property(c, 0, children[i], XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 64), nullptr));
        out.emplace_back(children[i],
                         name ? std::string(static_cast<const char*>(xcb_get_property_value(name.get())),
                                            xcb_get_property_value_length(name.get()))
                              : std::string());
    }
    return out;
}

// Qt's own connection closed by the server while a composited split paints: Qt's xcb
// plugin calls exit() with the painter, frame-clock and capture threads still running.
// The process ends with status 1 and no memory fault (which a sanitizer build reports
// and a release build shows as SIGABRT), and the guardian puts the desktop back. The
// race ends differently from run to run, so it is run many times.
TEST_F(SplitTest, QtsConnectionKilledDuringACompositedSplitEndsCleanly) {
    const std::string log = session->home() + "/vistrel.log";
    for (int run = 1; run <= 20; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        std::filesystem::remove(log);
        const pid_t app = session->startVistrel(
            {"--layout", "0.25,0.5,0.25", "--looks-like", "1080", "--start", "--settings"}, trace);
        ASSERT_TRUE(session->waitForSplit(3, 30s)) << readFile(log);
        // The settings window is one of Qt's; the compositor's window is not.
        xcb_window_t qtWindow = XCB_NONE;
        ASSERT_TRUE(waitUntil(
            [&] {
                for (const auto& [w, name] : windowsOf(session->x(), app)) {
                    if (name != "Vistrel compositor") qtWindow = w;
                }
                return qtWindow != XCB_NONE;
            },
            20s));
        // A few frames in, at a different moment each run.
        std::this_thread::sleep_for(std::chrono::milliseconds(50 + 37 * run % 300));
        xcb_kill_client(session->x().get(), qtWindow);
        session->x().sync();
        int status = 0;
        ASSERT_TRUE(waitUntil([&] { return ::waitpid(app, &status, WNOHANG) == app; }, 30s));
        session->forget(app);
        EXPECT_TRUE(WIFEXITED(status))
            << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << "\n"
            << readFile(log);
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 1) << readFile(log);
        }
        EXPECT_EQ(readFile(log).find("Sanitizer"), std::string::npos) << readFile(log);
        EXPECT_TRUE(waitUntil([&] { return session->panes().empty() && !session->compositorMapped(); }, 10s));
        if (::testing::Test::HasFailure()) break;
        XorgServer::shared().reset();
    }
}

// Another client closing the window that shows a composited split: destroyed,
// unmapped, or its connection killed (what xkill does). A new window shows the panes
// again and the split goes on; a client that goes on closing it stops the split, which
// puts the desktop back and says why, and the next start works.
TEST_F(SplitTest, ThePictureWindowClosedByAnotherClientIsMadeAgain) {
    const std::string log = session->home() + "/vistrel.log";
    x11::Connection& x = session->x();
    const pid_t app =
        session->startVistrel({"--layout", "0.25,0.5,0.25", "--looks-like", "1080", "--start"}, trace);
    ASSERT_TRUE(session->waitForSplit(3, 20s)) << readFile(log);
    const PixelRect pane2 = session->panes()[1];
    const Rgb orange{255, 128, 0};
    window(pane2, orange);
    const PixelRect out = session->physicalArea();
    // Off the middle, where the pointer's cursor is drawn.
    const int cx = out.x + out.width * 3 / 8, cy = out.y + out.height / 4;
    ASSERT_TRUE(waitUntil([&] { return session->pixel(cx, cy) == orange; }, 5s));

    struct Case {
        const char* name;
        void (*close)(x11::Connection&, xcb_window_t);
    } cases[] = {
        {"unmapped", [](x11::Connection& c, xcb_window_t w) { xcb_unmap_window(c.get(), w); }},
        {"destroyed", [](x11::Connection& c, xcb_window_t w) { xcb_destroy_window(c.get(), w); }},
        {"its client killed", [](x11::Connection& c, xcb_window_t w) { xcb_kill_client(c.get(), w); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const xcb_window_t before = session->compositorWindow();
        ASSERT_NE(before, XCB_NONE);
        c.close(x, before);
        x.sync();
        // A few seconds of room on a loaded machine; it takes a frame or two.
        EXPECT_TRUE(
            waitUntil([&] { return session->compositorMapped() && session->pixel(cx, cy) == orange; }, 5s))
            << "mapped " << session->compositorMapped() << ", shows " << session->pixel(cx, cy) << "\n"

            << readFile(log);
        EXPECT_EQ(session->panes().size(), 3u);
        EXPECT_TRUE(session->running(app));
    }
    EXPECT_EQ(readFile(log).find("closed the window"), std::string::npos) << readFile(log);

    // A client that closes every new window at once: one close more than a surface
    // takes within its period.
    const auto closes = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - closes < 10s && !session->panes().empty()) {
        if (const xcb_window_t w = session->compositorWindow(); w != XCB_NONE) {
            xcb_destroy_window(x.get(), w);
            x.sync();
        }
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(waitUntil([&] { return session->panes().empty(); }, 5s));
    EXPECT_FALSE(session->compositorMapped());
    EXPECT_TRUE(waitUntil(
        [&] {
            return readFile(log).find("Another program closed the window that shows the panes") !=
                   std::string::npos;
        },
        2s))
        << readFile(log);
    x11::Reply<xcb_get_geometry_reply_t> root(
        xcb_get_geometry_reply(x.get(), xcb_get_geometry(x.get(), x.root()), nullptr));
    ASSERT_TRUE(root);
    EXPECT_EQ(root->width, 5120);
    EXPECT_EQ(root->height, 1440);
    ASSERT_TRUE(session->running(app));

    // The next start shows the panes again.
    session->startVistrel({"--start"});
    EXPECT_TRUE(session->waitForSplit(3, 20s)) << readFile(log);
    EXPECT_TRUE(waitUntil([&] { return session->pixel(cx, cy) == orange; }, 5s));
    EXPECT_EQ(session->stop(app), 0) << readFile(log);
}

TEST_F(SplitTest, TheSnapshotWritesTheSettingsWindow) {
    const std::string dir = session->home() + "/snapshot";
    std::filesystem::create_directories(dir);
    session->startVistrel({"--start", "--settings", "--snapshot", dir});
    EXPECT_TRUE(waitUntil([&] { return std::filesystem::exists(dir + "/settings.png"); }, 20s))
        << readFile(session->home() + "/vistrel.log");
    EXPECT_TRUE(waitUntil(
        [&] {
            return readFile(session->home() + "/vistrel.log").find("Vistrel snapshot: wrote settings.png") !=
                   std::string::npos;
        },
        2s));
}

}  // namespace
}  // namespace vistrel::testing
