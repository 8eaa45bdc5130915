// A window manager that does not take the panes is recognised by the name its EWMH check
// window publishes; here a window of the test's own plays that window manager.
#include "platform/x11/window_manager.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/x11/x11_windows.h"
#include "x11_fixture.h"

namespace vistrel::testing {
namespace {

class WindowManagerTest : public X11Test {
protected:
    void TearDown() override {
        xcb_delete_property(c, c.root(), c.atom("_NET_SUPPORTING_WM_CHECK"));
        if (check) xcb_destroy_window(c, check);
        c.sync();
        X11Test::TearDown();
    }

    // The root names `check`; `check` names itself unless `stale`, and carries `name`.
    void pretendWindowManager(const std::string& name, bool stale = false) {
        check = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, check, c.root(), -1, -1, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        const xcb_atom_t property = c.atom("_NET_SUPPORTING_WM_CHECK");
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, c.root(), property, XCB_ATOM_WINDOW, 32, 1, &check);
        const xcb_window_t self = stale ? c.root() : check;
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, check, property, XCB_ATOM_WINDOW, 32, 1, &self);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, check, c.atom("_NET_WM_NAME"), c.atom("UTF8_STRING"), 8,
                            static_cast<std::uint32_t>(name.size()), name.data());
        c.sync();
    }

    std::unique_ptr<x11::Connection> connection = connectTo(server().displayName());
    x11::Connection& c = *connection;
    xcb_window_t check = 0;
};

TEST_F(WindowManagerTest, OnesThatDoNotTakeThePanesAreRefusedWithAnOverride) {
    for (const char* name : {"GNOME Shell", "Mutter (Muffin)", "KWin", "Xfwm4", "bspwm", "awesome"}) {
        pretendWindowManager(name);
        EXPECT_EQ(x11::Windows(c).windowManagerName(), name);
        const auto refusal = display().splitRefusal();
        ASSERT_TRUE(refusal) << name;
        EXPECT_TRUE(refusal->overridable);
        EXPECT_EQ(refusal->message.rfind(std::string("The window manager ") + name + " ", 0), 0u)
            << refusal->message;
        EXPECT_NE(refusal->message.find("so Vistrel does not split here"), std::string::npos);
        EXPECT_NE(refusal->anyway.find(" then "), std::string::npos) << refusal->anyway;
        xcb_destroy_window(c, check);
        check = 0;
    }
}

TEST_F(WindowManagerTest, OthersAndStaleOrMissingCheckWindowsSplit) {
    EXPECT_FALSE(display().splitRefusal());  // no window manager at all
    for (const char* name : {"Openbox", "Metacity (Marco)"}) {
        pretendWindowManager(name);
        EXPECT_FALSE(display().splitRefusal()) << name;
        xcb_destroy_window(c, check);
    }
    // A check window left behind that does not name itself is no window manager.
    pretendWindowManager("GNOME Shell", true);
    EXPECT_EQ(x11::Windows(c).windowManagerName(), std::nullopt);
    EXPECT_FALSE(display().splitRefusal());
}

}  // namespace
}  // namespace vistrel::testing
