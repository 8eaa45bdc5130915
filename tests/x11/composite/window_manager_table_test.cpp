// Each window manager Debian packages, run on the private server under a real split:
// those Vistrel accepts must treat every pane as a monitor (new windows, maximise, full
// screen), show new windows in sight in a scaled split, and see the one monitor again
// after the split; those it refuses must be refused with their reason, and with
// --any-window-manager show the fault the refusal names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "desktop_session.h"
#include "files.h"
#include "xorg_fixture.h"

namespace vistrel::testing {
namespace {

using namespace std::chrono_literals;

// How a new window is made to open in a given pane, as its user would.
enum class Aim {
    Position,      // a floating window manager keeps a position the client asks for
    Pointer,       // a tiling one opens it on the monitor the pointer is on
    Herbstclient,  // herbstluftwm opens it on the monitor focused with herbstclient
};

// What a refused window manager does under a split made all the same.
enum class Fault {
    AcrossPanes,        // a new window lies over the edge of a pane
    IntoOutputsPane,    // a window asked for in the first pane lands in the output's pane
    FullScreenOverAll,  // a window of the first pane maximises across the panes and goes
                        // full screen over the whole monitor
};

struct Case {
    const char* name;
    std::vector<std::string> argv;
    // Files of the session's home the window manager reads (a configuration that starts no
    // helper programs), by path under the home.
    std::map<std::string, std::string> files;
    Aim aim = Aim::Position;
    bool maximises = true;  // tiling window managers tile instead
    // For a refused one: words of its refusal, and the fault --any-window-manager gives.
    const char* refusal = nullptr;
    Fault fault = Fault::AcrossPanes;
    // And in a scaled split puts new windows partly or wholly below the pane row.
    bool belowInScaledSplit = false;
};

std::ostream& operator<<(std::ostream& o, const Case& c) { return o << c.name; }

// herbstluftwm shows a monitor only with a tag of its own: its default autostart file
// makes nine, this one three.
const char kHerbstTags[] =
    "#!/bin/sh\nherbstclient rename default 1\nherbstclient add 2\nherbstclient add 3\n";
const std::string kHerbstOn = std::string(kHerbstTags) + "herbstclient set auto_detect_monitors 1\n";

const Case kCases[] = {
    {"Openbox", {"openbox", "--sm-disable"}, {}},
    {"Fluxbox",
     {"fluxbox"},
     {{".fluxbox/init", "session.styleOverlay: ~/.fluxbox/overlay\nsession.screen0.rootCommand:\n"},
      {".fluxbox/overlay", "background: none\n"}}},
    {"IceWM", {"icewm"}, {}},
    {"Marco", {"marco"}, {}},
    {"I3", {"i3"}, {{"config/i3/config", "font pango:DejaVu Sans 8\n"}}, Aim::Pointer, false},
    {"Herbstluftwm",
     {"herbstluftwm"},
     {{"config/herbstluftwm/autostart", kHerbstOn}},
     Aim::Herbstclient,
     false},
    {"HerbstluftwmWithoutAutoDetect",
     {"herbstluftwm"},
     {{"config/herbstluftwm/autostart", kHerbstTags}},
     Aim::Herbstclient,
     false,
     "follows the panes only with its setting auto_detect_monitors on, and herbstclient says it is false, so "
     "Vistrel does not split yet. Run herbstclient set auto_detect_monitors 1 and start the split again",
     Fault::AcrossPanes},
    {"Bspwm", {"bspwm"}, {}, Aim::Position, false, "reads RandR outputs only", Fault::AcrossPanes, true},
    {"Mutter",
     {"mutter", "--x11", "--replace"},
     {},
     Aim::Position,
     true,
     "places windows by outputs only and ignores the panes",
     Fault::FullScreenOverAll},
    {"Awesome",
     {"awesome"},
     {},
     Aim::Position,
     true,
     "skips monitors that carry no output and sees only the pane that carries the output",
     Fault::IntoOutputsPane},
};

std::string describe(const std::optional<PixelRect>& r) {
    if (!r) return "none";
    return std::to_string(r->x) + "," + std::to_string(r->y) + " " + std::to_string(r->width) + "x" +
           std::to_string(r->height);
}

bool inside(const PixelRect& r, const PixelRect& area) {
    return r.x >= area.x && r.y >= area.y && r.right() <= area.right() && r.bottom() <= area.bottom();
}

// What a command prints, or nothing when it fails; bounded by timeout(1).
std::optional<std::string> output(const std::string& command) {
    FILE* pipe = ::popen(("timeout 10 " + command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string text;
    char buffer[256];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
    return ::pclose(pipe) == 0 ? std::optional(text) : std::nullopt;
}

class WindowManagerTableTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        XorgServer& server = XorgServer::shared();
        server.reset();
        session = std::make_unique<DesktopSession>(server);
    }
    void TearDown() override {
        session.reset();
        XorgServer::shared().reset();
    }

    x11::Connection& x() { return session->x(); }

    std::vector<xcb_window_t> clientList() {
        x11::Reply<xcb_get_property_reply_t> r(
            xcb_get_property_reply(x().get(),
                                   xcb_get_property(x().get(), 0, x().root(), x().atom("_NET_CLIENT_LIST"),
                                                    XCB_ATOM_WINDOW, 0, 1024),
                                   nullptr));
        if (!r) return {};
        const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(r.get()));
        return {ids, ids + xcb_get_property_value_length(r.get()) / 4};
    }
    bool listed(xcb_window_t w) {
        const auto list = clientList();
        return std::find(list.begin(), list.end(), w) != list.end();
    }

    // A client window; with `at`, asked to sit there (a user-given position).
    xcb_window_t open(std::optional<std::pair<int, int>> at) {
        const xcb_window_t w = x().generateId();
        const std::uint32_t values[] = {0x336699};
        xcb_create_window(x().get(), XCB_COPY_FROM_PARENT, w, x().root(), std::int16_t(at ? at->first : 0),
                          std::int16_t(at ? at->second : 0), 400, 300, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, values);
        const char wmClass[] = "editor\0Editor";
        xcb_change_property(x().get(), XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            sizeof wmClass, wmClass);
        if (at) {
            std::uint32_t hints[18] = {1u /* USPosition */, std::uint32_t(at->first),
                                       std::uint32_t(at->second), 400, 300};
            xcb_change_property(x().get(), XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NORMAL_HINTS,
                                XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
        }
        xcb_map_window(x().get(), w);
        x().sync();
        return w;
    }
    void close(xcb_window_t w) {
        xcb_destroy_window(x().get(), w);
        x().sync();
        EXPECT_TRUE(waitUntil([&] { return !listed(w); }, 10s));
    }

    // The window's outermost frame in root coordinates, once it is viewable.
    std::optional<PixelRect> frameOf(xcb_window_t w) {
        x11::Reply<xcb_get_window_attributes_reply_t> a(
            xcb_get_window_attributes_reply(x().get(), xcb_get_window_attributes(x().get(), w), nullptr));
        if (!a || a->map_state != XCB_MAP_STATE_VIEWABLE) return std::nullopt;
        xcb_window_t current = w;
        for (int i = 0; i < 16; ++i) {
            x11::Reply<xcb_query_tree_reply_t> tree(
                xcb_query_tree_reply(x().get(), xcb_query_tree(x().get(), current), nullptr));
            if (!tree) return std::nullopt;
            if (tree->parent == tree->root) break;
            current = tree->parent;
        }
        x11::Reply<xcb_get_geometry_reply_t> g(
            xcb_get_geometry_reply(x().get(), xcb_get_geometry(x().get(), current), nullptr));
        if (!g) return std::nullopt;
        return PixelRect{g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width};
    }

    // The client window itself in root coordinates, without the frame's borders (icewm
    // lets a maximised window's borders stand over the monitor's edges).
    std::optional<PixelRect> clientOf(xcb_window_t w) {
        if (!frameOf(w)) return std::nullopt;
        x11::Reply<xcb_get_geometry_reply_t> g(
            xcb_get_geometry_reply(x().get(), xcb_get_geometry(x().get(), w), nullptr));
        x11::Reply<xcb_translate_coordinates_reply_t> at(xcb_translate_coordinates_reply(
            x().get(), xcb_translate_coordinates(x().get(), w, x().root(), 0, 0), nullptr));
        if (!g || !at) return std::nullopt;
        return PixelRect{at->dst_x, at->dst_y, g->width, g->height};
    }

    // Asks the window manager to add EWMH states to the window.
    void addStates(xcb_window_t w, const char* first, const char* second = nullptr) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = w;
        event.type = x().atom("_NET_WM_STATE");
        event.data.data32[0] = 1;  // add
        event.data.data32[1] = x().atom(first);
        event.data.data32[2] = second ? x().atom(second) : 0;
        event.data.data32[3] = 1;  // from an application
        xcb_send_event(x().get(), 0, x().root(),
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
        x().sync();
    }

    // Starts the window manager with its files in the session's home, and waits until it
    // manages windows: it names itself before it is ready, and misses a window mapped
    // before, so a probe is mapped again until it is in the client list.
    bool startWindowManager(const Case& c) {
        for (const auto& [path, text] : c.files) {
            const std::filesystem::path file = session->home() + "/" + path;
            std::filesystem::create_directories(file.parent_path());
            std::ofstream(file) << text;
            if (text.rfind("#!", 0) == 0) ::chmod(file.c_str(), 0755);
        }
        session->spawn(c.argv, {{"GSETTINGS_BACKEND", "memory"}});
        const xcb_window_t probe = open(std::nullopt);
        bool managed = false;
        for (int attempt = 0; attempt < 60 && !managed; ++attempt) {
            managed = waitUntil([&] { return listed(probe); }, 500ms);
            if (!managed) {
                xcb_unmap_window(x().get(), probe);
                xcb_map_window(x().get(), probe);
                x().sync();
            }
        }
        close(probe);
        return managed;
    }

    // Makes `pane` the one a new window opens in, where the window manager chooses.
    void aimAt(const Case& c, const PixelRect& pane) {
        const int cx = pane.x + pane.width / 2, cy = pane.y + pane.height / 2;
        if (c.aim == Aim::Pointer) {
            xcb_warp_pointer(x().get(), XCB_NONE, x().root(), 0, 0, 0, 0, std::int16_t(cx), std::int16_t(cy));
            x().sync();
        } else if (c.aim == Aim::Herbstclient) {
            // herbstluftwm numbers its monitors itself: "0: 2560x1440+1280+0 with tag ...".
            const std::string wanted = std::to_string(pane.width) + "x" + std::to_string(pane.height) + "+" +
                                       std::to_string(pane.x) + "+" + std::to_string(pane.y) + " ";
            std::optional<std::string> index;
            ASSERT_TRUE(waitUntil(
                [&] {
                    std::istringstream lines(output("herbstclient list_monitors").value_or(""));
                    for (std::string line; std::getline(lines, line);) {
                        if (line.find(wanted) != std::string::npos) index = line.substr(0, line.find(':'));
                    }
                    return index.has_value();
                },
                10s))
                << "herbstluftwm has no monitor " << wanted << ": "
                << output("herbstclient list_monitors").value_or("");
            ASSERT_TRUE(output("herbstclient focus_monitor " + *index));
        }
    }

    // Where a floating window manager is asked to put a window in `pane`: about its
    // middle (fluxbox maximises a window near the middle pane's left edge into the left
    // pane).
    std::optional<std::pair<int, int>> placeIn(const Case& c, const PixelRect& pane) {
        if (c.aim != Aim::Position) return std::nullopt;
        return std::make_pair(pane.x + pane.width / 2 - 200, pane.y + 120);
    }

    std::string log(const std::string& program) { return readFile(session->home() + "/" + program + ".log"); }

    std::unique_ptr<DesktopSession> session;
};

TEST_P(WindowManagerTableTest, TreatsEachPaneAsAMonitorOrIsRefusedWithItsReason) {
    const Case& c = GetParam();
    ASSERT_TRUE(startWindowManager(c)) << log(c.argv.front());
    // --toggle starts the split without a settings window where no tray runs.
    pid_t app = session->startVistrel({"--toggle"});

    if (c.refusal) {
        ASSERT_TRUE(
            waitUntil([&] { return log("vistrel").find("does not split") != std::string::npos; }, 30s))
            << log("vistrel");
        const std::string said = log("vistrel");
        EXPECT_NE(said.find(c.refusal), std::string::npos) << said;
        EXPECT_NE(said.find("Start Vistrel with --any-window-manager to split anyway: "), std::string::npos)
            << said;
        EXPECT_TRUE(session->panes().empty());
        EXPECT_EQ(session->stop(app), 0) << log("vistrel");

        // Split all the same, the refusal's fault shows.
        app = session->startVistrel({"--toggle", "--any-window-manager"});
        ASSERT_TRUE(session->waitForSplit(3, 30s)) << log("vistrel");
        const std::vector<PixelRect> panes = session->panes();
        const xcb_window_t w = open(placeIn(c, panes[0]));
        std::optional<PixelRect> frame;
        if (c.fault == Fault::AcrossPanes) {
            EXPECT_TRUE(waitUntil(
                [&] {
                    frame = frameOf(w);
                    return frame && std::none_of(panes.begin(), panes.end(),
                                                 [&](const PixelRect& p) { return inside(*frame, p); });
                },
                10s))
                << "in one pane: " << describe(frame);
        } else if (c.fault == Fault::FullScreenOverAll) {
            ASSERT_TRUE(waitUntil([&] { return frameOf(w).has_value(); }, 10s));
            addStates(w, "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ");
            EXPECT_TRUE(waitUntil(
                [&] {
                    frame = frameOf(w);
                    return frame && frame->right() > panes[0].right();
                },
                10s))
                << "maximised within the first pane: " << describe(frame);
            addStates(w, "_NET_WM_STATE_FULLSCREEN");
            const PixelRect whole{0, 0, 5120, 1440};
            EXPECT_TRUE(waitUntil([&] { return (frame = frameOf(w)) == whole; }, 10s))
                << "full screen at " << describe(frame);
        } else {
            // The pane whose monitor carries the output is the middle one.
            EXPECT_TRUE(waitUntil(
                [&] {
                    frame = frameOf(w);
                    return frame && inside(*frame, panes[1]);
                },
                10s))
                << "outside the output's pane: " << describe(frame);
        }
        if (c.belowInScaledSplit) {
            session->startVistrel({"--looks-like", "1080"});
            ASSERT_TRUE(
                waitUntil([&] { return session->compositorMapped() && session->panes().size() == 3; }, 30s))
                << log("vistrel");
            const std::int32_t row = session->panes()[0].bottom();
            const xcb_window_t fresh = open(std::nullopt);
            EXPECT_TRUE(waitUntil(
                [&] {
                    frame = frameOf(fresh);
                    return frame && frame->bottom() > row;
                },
                10s))
                << "within the pane row: " << describe(frame);
        }
        EXPECT_EQ(session->stop(app), 0) << log("vistrel");
        EXPECT_TRUE(waitUntil([&] { return session->panes().empty(); }, 10s));
        return;
    }

    ASSERT_TRUE(session->waitForSplit(3, 30s)) << log("vistrel");
    ASSERT_TRUE(session->directSplit());
    std::vector<PixelRect> panes = session->panes();
    for (std::size_t k = 0; k < panes.size(); ++k) {
        SCOPED_TRACE("pane " + std::to_string(k + 1));
        const PixelRect& pane = panes[k];
        aimAt(c, pane);
        const xcb_window_t w = open(placeIn(c, pane));
        std::optional<PixelRect> frame;
        EXPECT_TRUE(waitUntil(
            [&] {
                frame = frameOf(w);
                return frame && inside(*frame, pane);
            },
            10s))
            << "a new window at " << describe(frame);
        if (c.maximises) {
            addStates(w, "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ");
            // Within the pane, and all of it but the window manager's own panels.
            EXPECT_TRUE(waitUntil(
                [&] {
                    frame = clientOf(w);
                    return frame && inside(*frame, pane) && frame->width >= pane.width * 9 / 10 &&
                           frame->height >= pane.height * 8 / 10;
                },
                10s))
                << "maximised at " << describe(frame);
        }
        addStates(w, "_NET_WM_STATE_FULLSCREEN");
        EXPECT_TRUE(waitUntil([&] { return (frame = frameOf(w)) == pane; }, 10s))
            << "full screen at " << describe(frame);
        close(w);
    }

    // A scaled split: the screen grows, the output goes below the pane row, and a new
    // window must open in sight, in a pane, not on the monitor under the picture.
    session->startVistrel({"--looks-like", "1080"});
    ASSERT_TRUE(waitUntil([&] { return session->compositorMapped() && session->panes().size() == 3; }, 30s))
        << log("vistrel");
    panes = session->panes();
    {
        const xcb_window_t w = open(std::nullopt);
        std::optional<PixelRect> frame;
        EXPECT_TRUE(waitUntil(
            [&] {
                frame = frameOf(w);
                return frame && std::any_of(panes.begin(), panes.end(),
                                            [&](const PixelRect& p) { return inside(*frame, p); });
            },
            10s))
            << "a new window of a scaled split at " << describe(frame);
        close(w);
    }

    // After the split the window manager sees the one monitor again.
    EXPECT_EQ(session->stop(app), 0) << log("vistrel");
    ASSERT_TRUE(waitUntil([&] { return session->panes().empty(); }, 10s));
    const PixelRect whole{0, 0, 5120, 1440};
    const xcb_window_t w = open(placeIn(c, whole));
    ASSERT_TRUE(waitUntil([&] { return frameOf(w).has_value(); }, 10s));
    addStates(w, "_NET_WM_STATE_FULLSCREEN");
    std::optional<PixelRect> frame;
    EXPECT_TRUE(waitUntil([&] { return (frame = frameOf(w)) == whole; }, 10s))
        << "full screen after the split at " << describe(frame);
}

INSTANTIATE_TEST_SUITE_P(DebianPackages, WindowManagerTableTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace vistrel::testing
