// The connection every part of the X11 backend uses: how it fails to open, the atoms it
// interns as it opens, and the names it gives the errors of refused requests.
#include "platform/x11/connection.h"

#include <gtest/gtest.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/xfixes.h>

#include <functional>
#include <string>
#include <vector>

#include "test_connection.h"
#include "xorg_fixture.h"

namespace vistrel::testing {
namespace {

// Opens a new connection for each test to a server that the tests share, so a test may have its
// own connection killed without taking one away from the next. Requests go through the connection
// itself, while expected values come from the server's display name or from asking the server
// again.
class ConnectionTest : public ::testing::Test {
protected:
    static XorgServer& server() { return XorgServer::shared(); }
    std::unique_ptr<x11::Connection> connection = connectTo(server().displayName());
    // Must stay declared after the pointer: members are initialized in declaration order, and this
    // one dereferences it.
    x11::Connection& c = *connection;
};

TEST_F(ConnectionTest, OpeningFailsWithTheReason) {
    struct Case {
        std::string display;
        std::string reason;
    };
    // Three different ways to fail: a display number without a server, a string that does not
    // parse as a display name, and a running server asked for a screen it lacks. For a server at
    // :5 the last name would be :5.7, that is, screen 7 of display 5.
    const std::vector<Case> cases = {
        {":4095",
         "Cannot connect to the X server :4095: no server answers there, or it refused the connection."},
        {"no display here",
         "Cannot connect to the X server no display here: the display name cannot be read."},
        {server().displayName() + ".7",
         "Cannot connect to the X server " + server().displayName() + ".7: the display has no such screen."},
    };
    for (const Case& k : cases) {
        const auto opened = x11::Connection::open(k.display);
        ASSERT_FALSE(opened) << k.display;
        EXPECT_EQ(opened.error().text, k.reason);
    }
}

TEST_F(ConnectionTest, TheAtomsInternedAtOpenAreTheServersOwn) {
    struct Case {
        xcb_atom_t interned;
        const char* name;
    };
    const x11::AtomTable& a = c.atoms();
    const std::vector<Case> cases = {
        {a.utf8String, "UTF8_STRING"},
        {a.vistrelPanes, "_VISTREL_PANES"},
        {a.vistrelSession, "_VISTREL_SESSION"},
        {a.vistrelOwner, "_VISTREL_OWNER"},
        {a.vistrelSaved, "_VISTREL_SAVED"},
        {c.ewmh()._NET_CLIENT_LIST_STACKING, "_NET_CLIENT_LIST_STACKING"},
        {c.ewmh()._NET_WM_PID, "_NET_WM_PID"},
    };
    // Reading each name back from the server catches an atom stored in the wrong field, which a
    // check against XCB_ATOM_NONE alone would let through.
    for (const Case& k : cases) {
        EXPECT_NE(k.interned, XCB_ATOM_NONE) << k.name;
        EXPECT_EQ(c.atomName(k.interned), k.name);
    }

    // The repeated name shows that answers keep the order and number of the names asked for: three
    // names give three atoms, the first and last equal.
    const std::vector<xcb_atom_t> batch = c.atoms({"Pane 1", "Pane 2", "Pane 1"});
    ASSERT_EQ(batch.size(), 3u);
    EXPECT_EQ(batch[0], batch[2]);
    EXPECT_NE(batch[0], batch[1]);
    EXPECT_EQ(c.atomNames(batch), (std::vector<std::string>{"Pane 1", "Pane 2", "Pane 1"}));
    EXPECT_EQ(c.atom("Pane 2"), batch[1]);
}

TEST_F(ConnectionTest, RenderFormatsAreThoseOfTheRootVisual) {
    const auto formats = c.renderFormats();
    ASSERT_TRUE(formats);
    EXPECT_NE(formats->root, 0u);
    EXPECT_NE(formats->argb, 0u);
    EXPECT_NE(formats->root, formats->argb);
}

// Each request names a resource that does not exist; a refusal is named alike whether
// the request has a reply or was sent checked.
TEST_F(ConnectionTest, ARefusedRequestIsNamedByItsError) {
    constexpr std::uint32_t kNone = 0x1fffff;
    // Gives an empty string when the server accepted the request, which then fails the prefix
    // check in the loop below.
    const auto checked = [&](xcb_void_cookie_t cookie) {
        const std::optional<x11::XError> error = c.check(cookie);
        EXPECT_TRUE(!error || error->resource == kNone);
        return error ? error->text() : std::string();
    };
    const auto replied = [](const auto& answer) { return answer ? std::string() : answer.error().text; };
    struct Case {
        const char* what;
        // Deferred in a function so that each request is sent only when its own case runs.
        std::function<std::string()> refusal;
        std::string name;
        std::string extension;
    };
    const std::vector<Case> cases = {
        {"map a window", [&] { return checked(xcb_map_window_checked(c, kNone)); }, "BadWindow", ""},
        {"read a geometry",
         [&] { return replied(c.reply(xcb_get_geometry_reply, xcb_get_geometry(c, kNone))); }, "BadDrawable",
         ""},
        {"name an atom",
         [&] { return replied(c.reply(xcb_get_atom_name_reply, xcb_get_atom_name(c, kNone))); }, "BadAtom",
         ""},
        {"read an output",
         [&] {
             return replied(c.reply(xcb_randr_get_output_info_reply,
                                    xcb_randr_get_output_info(c, kNone, XCB_CURRENT_TIME)));
         },
         "BadOutput", "RandR"},
        {"read a CRTC",
         [&] {
             return replied(
                 c.reply(xcb_randr_get_crtc_info_reply, xcb_randr_get_crtc_info(c, kNone, XCB_CURRENT_TIME)));
         },
         "BadCrtc", "RandR"},
        {"free a picture", [&] { return checked(xcb_render_free_picture_checked(c, kNone)); }, "BadPicture",
         "Render"},
        {"destroy a region", [&] { return checked(xcb_xfixes_destroy_region_checked(c, kNone)); },
         "BadRegion", "XFixes"},
        {"destroy a damage", [&] { return checked(xcb_damage_destroy_checked(c, kNone)); }, "BadDamage",
         "Damage"},
    };
    for (const Case& k : cases) {
        const std::string refusal = k.refusal();
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. Core errors leave the extension out: "BadWindow from request " against "BadOutput
        // from RandR request ".
        EXPECT_EQ(
            refusal.rfind(k.name + " from " + (k.extension.empty() ? "" : k.extension + " ") + "request ", 0),
            0u)
            << k.what << ": " << refusal;
        // The suffix spells out kNone, so the two must change together.
        EXPECT_TRUE(refusal.ends_with(" (resource 0x1fffff)")) << k.what << ": " << refusal;
    }
    // The connection survives its refused requests.
    EXPECT_TRUE(c.ok());
    // Mapping the root window is a valid request, so no error may come back; the round trip shows
    // that requests still get through.
    EXPECT_FALSE(c.check(xcb_map_window_checked(c, c.root())));
}

TEST_F(ConnectionTest, AnAnswerOfABrokenConnectionSaysSo) {
    // The window exists only to give this client a resource, since killing a client works by
    // naming something it created.
    const xcb_window_t window = c.generateId();
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, c.root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    // The server keeps no order between two connections, so the window must exist before the other
    // one names it.
    c.sync();
    {
        const auto killer = connectTo(server().displayName());
        xcb_kill_client(*killer, window);
        // Waits until the server has handled the kill; otherwise the geometry request below could
        // still be answered.
        killer->sync();
    }
    // The root window is valid, so the failure can come only from the lost connection and not from
    // a refused request.
    const auto answer = c.reply(xcb_get_geometry_reply, xcb_get_geometry(c, c.root()));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, "the connection to the X server broke");
    EXPECT_FALSE(c.ok());
}

}  // namespace
}  // namespace vistrel::testing
