/*
 * Checks the answers of x11::Windows against a private Xorg server that the tests share. client_
 * makes windows and sets properties as an ordinary client would, and windows_ asks about them over
 * query_. A test syncs client_ before it queries, because the server keeps requests in order
 * within one connection, not between two. Without a window manager a top-level window is its own
 * frame; the last test runs Openbox, where a client gets a separate frame and results have to be
 * waited for.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11/x11_windows.h"
#include "window_manager.h"
#include "x11_test_support.h"
#include "xorg_fixture.h"

namespace vistrel::testing {
namespace {

// Windows of a client of its own, and the window queries on another connection.
class WindowsTest : public ::testing::Test {
protected:
    // The fixture's members are built before this runs, so the server is already up and both
    // connections are open when it is reset.
    void SetUp() override {
        server().reset();
        ASSERT_TRUE(client_.ok());
        ASSERT_TRUE(query_.ok());
    }
    static XorgServer& server() { return XorgServer::shared(); }

    // Width and height are the inside of the window, as X counts them; the border comes on top.
    // The sync makes the new id known to the server before query_ asks about it. The window needs
    // no cleanup, since the server destroys it when client_ disconnects.
    xcb_window_t create(int x, int y, int width, int height, int border = 0, bool map = true) {
        const xcb_window_t w = xcb_generate_id(client_);
        xcb_create_window(client_, XCB_COPY_FROM_PARENT, w, client_.root(), static_cast<std::int16_t>(x),
                          static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                          static_cast<std::uint16_t>(height), static_cast<std::uint16_t>(border),
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        if (map) xcb_map_window(client_, w);
        client_.sync();
        return w;
    }
    // The value goes out with its explicit length, so embedded NUL bytes survive. Syncing is left
    // to the caller.
    void setString(xcb_window_t w, const char* property, const char* type, const std::string& value) {
        xcb_change_property(client_, XCB_PROP_MODE_REPLACE, w, client_.atom(property), client_.atom(type), 8,
                            static_cast<std::uint32_t>(value.size()), value.data());
    }
    // Sends one 32-bit item, which also suits the ATOM and WINDOW types, as ids of both are 32
    // bits wide.
    void setCardinal(xcb_window_t w, const char* property, const char* type, std::uint32_t value) {
        xcb_change_property(client_, XCB_PROP_MODE_REPLACE, w, client_.atom(property), client_.atom(type), 32,
                            1, &value);
    }
    // Matches the client window, not its frame, and gives nullopt when the window is not listed.
    std::optional<x11::TopLevelWindow> find(xcb_window_t w) {
        for (const auto& top : windows_.topLevels()) {
            if (top.window == w) return top;
        }
        return std::nullopt;
    }
    // Keeps the order of topLevels(), bottom to top, and drops windows the test did not ask about,
    // so others on the server cannot disturb the comparison.
    std::vector<xcb_window_t> order(const std::vector<xcb_window_t>& among) {
        std::vector<xcb_window_t> out;
        for (const auto& top : windows_.topLevels()) {
            if (std::find(among.begin(), among.end(), top.window) != among.end()) out.push_back(top.window);
        }
        return out;
    }

    // Declaration order matters: the references and windows_ are initialised from the connections
    // above them and are destroyed before them.
    std::unique_ptr<x11::Connection> clientConnection_ = connectTo(server().displayName());
    std::unique_ptr<x11::Connection> queryConnection_ = connectTo(server().displayName());
    x11::Connection& client_ = *clientConnection_;
    x11::Connection& query_ = *queryConnection_;
    x11::Windows windows_{query_};
};

TEST_F(WindowsTest, ATopLevelCarriesItsPropertiesAndItsRectangleWithTheBorder) {
    const xcb_window_t w = create(100, 200, 300, 150, 2);
    // WM_CLASS holds two NUL-terminated strings, instance then class. The length 14 (6 + 1 + 6 +
    // 1) is given because a plain C string would end at the first NUL.
    setString(w, "WM_CLASS", "STRING", std::string("editor\0Editor\0", 14));
    setString(w, "_NET_WM_NAME", "UTF8_STRING", "Notes \xc3\xa9");
    setString(w, "WM_NAME", "STRING", "legacy");
    setCardinal(w, "_NET_WM_PID", "CARDINAL", 4242);
    // An atom has the same value on both connections, since the server keeps one table for all
    // clients.
    setCardinal(w, "_NET_WM_WINDOW_TYPE", "ATOM", query_.atom("_NET_WM_WINDOW_TYPE_DIALOG"));
    client_.sync();

    const auto top = find(w);
    ASSERT_TRUE(top);
    EXPECT_EQ(top->frame, w);  // no window manager: the window is its own frame
    // The border of 2 counts on both sides: 300 + 2 * 2 = 304 and 150 + 2 * 2 = 154.
    EXPECT_EQ(top->rect, (x11::WindowRect{100, 200, 304, 154}));
    EXPECT_EQ(top->wmClass, "Editor");
    EXPECT_EQ(top->title, "Notes \xc3\xa9");
    EXPECT_EQ(top->pid, 4242u);
    EXPECT_EQ(top->type, query_.atom("_NET_WM_WINDOW_TYPE_DIALOG"));
    EXPECT_EQ(top->mapState, XCB_MAP_STATE_VIEWABLE);
    EXPECT_TRUE(top->inputOutput);
    EXPECT_FALSE(top->overrideRedirect);
}

TEST_F(WindowsTest, UnsetPropertiesAreEmptyAndTheLegacyNameIsTheFallback) {
    const xcb_window_t bare = create(0, 0, 50, 50, 0, false);
    const xcb_window_t legacy = create(0, 0, 50, 50);
    setString(legacy, "WM_NAME", "STRING", "legacy");
    setString(legacy, "WM_CLASS", "STRING", "noclass");  // no second string
    client_.sync();

    const auto b = find(bare);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->mapState, XCB_MAP_STATE_UNMAPPED);
    EXPECT_EQ(b->title, "");
    EXPECT_EQ(b->wmClass, "");
    EXPECT_FALSE(b->pid);
    EXPECT_EQ(b->type, static_cast<xcb_atom_t>(XCB_ATOM_NONE));
    const auto l = find(legacy);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->title, "legacy");
    EXPECT_EQ(l->wmClass, "");
}

TEST_F(WindowsTest, TopLevelsAreInStackingOrderAndGoneWindowsAreLeftOut) {
    const xcb_window_t a = create(0, 0, 10, 10);
    const xcb_window_t b = create(0, 0, 10, 10);
    const xcb_window_t c = create(0, 0, 10, 10);
    EXPECT_EQ(order({a, b, c}), (std::vector<xcb_window_t>{a, b, c}));
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    // Raising a turns the order a, b, c into b, c, a; with b destroyed that leaves c, a.
    xcb_configure_window(client_, a, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    xcb_destroy_window(client_, b);
    client_.sync();
    EXPECT_EQ(order({a, b, c}), (std::vector<xcb_window_t>{c, a}));
    EXPECT_FALSE(windows_.frameOf(b));
    EXPECT_FALSE(windows_.frameRect(b));
}

TEST_F(WindowsTest, TheFrameOfANestedWindowIsItsAncestorUnderTheRoot) {
    const xcb_window_t top = create(40, 50, 200, 100);
    xcb_window_t parent = top;
    // Each pass nests one window deeper, so parent ends as the third descendant of top. The
    // offsets of 5 must not show in the rectangle, which is that of top.
    for (int i = 0; i < 3; ++i) {
        const xcb_window_t child = xcb_generate_id(client_);
        xcb_create_window(client_, XCB_COPY_FROM_PARENT, child, parent, 5, 5, 20, 20, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        parent = child;
    }
    client_.sync();
    EXPECT_EQ(windows_.frameOf(parent), top);
    EXPECT_EQ(windows_.frameRect(parent), (x11::WindowRect{40, 50, 200, 100}));
}

TEST_F(WindowsTest, AStaleWindowManagerCheckIsNoWindowManager) {
    EXPECT_FALSE(windows_.windowManager());
    const xcb_window_t check = create(0, 0, 1, 1, 0, false);
    const xcb_window_t other = create(0, 0, 1, 1, 0, false);
    setCardinal(client_.root(), "_NET_SUPPORTING_WM_CHECK", "WINDOW", check);
    setCardinal(check, "_NET_SUPPORTING_WM_CHECK", "WINDOW", other);  // does not name itself
    client_.sync();
    EXPECT_FALSE(windows_.windowManager());
    setCardinal(check, "_NET_SUPPORTING_WM_CHECK", "WINDOW", check);
    client_.sync();
    EXPECT_EQ(windows_.windowManager(), check);
    // The shared server outlives this test, and its reset() removes just the _VISTREL properties
    // from the root, so this one would still be there for later tests.
    xcb_delete_property(client_, client_.root(), client_.atom("_NET_SUPPORTING_WM_CHECK"));
    client_.sync();
}

TEST_F(WindowsTest, WithoutAWindowManagerAMoveIsAConfigureRequest) {
    const xcb_window_t w = create(10, 10, 50, 50);
    windows_.requestMove(w, 300, 400);
    // The move was sent over the connection of windows_, so query_ is the one to sync here.
    query_.sync();
    EXPECT_EQ(windows_.frameRect(w), (x11::WindowRect{300, 400, 50, 50}));
}

TEST_F(WindowsTest, UnderAWindowManagerClientsAreFramedStackedAndMovedThroughIt) {
    Openbox openbox(server().displayName());
    ASSERT_TRUE(openbox.running());
    ASSERT_TRUE(windows_.windowManager());
    // Each framed before the next: openbox raises a window it has just framed and given
    // the focus, which on a busy machine can come after a later window's frame.
    const xcb_window_t a = create(100, 100, 300, 200);
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto top = find(a);
            return top && top->frame != a;
        },
        std::chrono::milliseconds(5000)));
    const xcb_window_t b = create(200, 200, 300, 200);
    // The later one on top.
    EXPECT_TRUE(waitUntil(
        [&] {
            // The root's children are now the frames, yet the list has to name the clients a and
            // b, in the order of their frames.
            return order({a, b}) == std::vector<xcb_window_t>{a, b};
        },
        std::chrono::milliseconds(5000)))
        << order({a, b}).size() << " framed";
    const auto top = find(a);
    ASSERT_TRUE(top);
    EXPECT_NE(top->frame, a);
    EXPECT_EQ(windows_.frameOf(a), top->frame);
    // An undecorated window would be exactly 300 wide here, as it has no border.
    EXPECT_GT(top->rect.width, 300);  // the frame's decorations

    windows_.requestMove(a, 700, 500);
    // The window manager carries out the move in its own time, so the position is polled. It is
    // the frame's corner, not the client's, that has to reach 700, 500.
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto rect = windows_.frameRect(a);
            return rect && rect->x == 700 && rect->y == 500;
        },
        std::chrono::milliseconds(3000)));
}

}  // namespace
}  // namespace vistrel::testing
