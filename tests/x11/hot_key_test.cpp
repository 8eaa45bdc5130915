/*
 * Tests global hot keys against a running X server, then the mapping of keys to X keysyms and
 * modifiers, and the autostart entry. In the hot key tests, Keyboard injects key events over its
 * own connection, the server hands a grabbed chord to the desktop's connection, and the action
 * raises a counter while the fixture runs events. A test therefore has to settle before it reads
 * the counter.
 */
#include <gtest/gtest.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <filesystem>
#include <initializer_list>

#include "files.h"
#include "platform/qt/xdg_autostart.h"
#include "platform/x11/x11_hot_keys.h"
#include "x11_fixture.h"

namespace vistrel::testing {
namespace {

// The key is pressed by its unshifted keysym, lower-case p, while the chord names it in upper
// case.
constexpr std::uint32_t kControl = 0xffe3, kAlt = 0xffe9, kSuper = 0xffeb, kCapsLock = 0xffe5, kP = 'p';
constexpr KeyChord kCtrlAltSuperP{U'P', KeyModifier::control | KeyModifier::alt | KeyModifier::super};

// A keyboard of its own: presses keys through XTEST as a user would.
class Keyboard {
public:
    explicit Keyboard(const std::string& display)
        : connection_(connectTo(display)), symbols_(xcb_key_symbols_alloc(c_)) {}
    ~Keyboard() { xcb_key_symbols_free(symbols_); }

    // List the modifiers first and the key last: a grab matches the modifiers already down when
    // the key is pressed. Releasing in reverse lifts the key before its modifiers.
    void press(std::initializer_list<std::uint32_t> keysyms) {
        for (std::uint32_t k : keysyms) send(XCB_KEY_PRESS, k);
        for (auto it = std::rbegin(keysyms); it != std::rend(keysyms); ++it) send(XCB_KEY_RELEASE, *it);
        c_.sync();
    }

    // Leaves the keys held in the server until up() is called with the same list, also in press
    // order.
    void down(std::initializer_list<std::uint32_t> keysyms) {
        for (std::uint32_t k : keysyms) send(XCB_KEY_PRESS, k);
        c_.sync();
    }
    void up(std::initializer_list<std::uint32_t> keysyms) {
        for (auto it = std::rbegin(keysyms); it != std::rend(keysyms); ++it) send(XCB_KEY_RELEASE, *it);
        c_.sync();
    }

private:
    void send(std::uint8_t type, std::uint32_t keysym) {
        // The array ends with a zero keycode, so a zero first entry means that no key yields this
        // keysym. The caller owns the array and has to free it.
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols_, keysym);
        ASSERT_TRUE(codes && *codes) << "no key for keysym " << keysym;
        xcb_test_fake_input(c_, type, codes[0], XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        std::free(codes);
    }

    // Declaration order matters: c_ is bound to the open connection before symbols_ is allocated
    // from it, and the destructor frees symbols_ before the connection closes.
    std::unique_ptr<x11::Connection> connection_;
    x11::Connection& c_ = *connection_;
    xcb_key_symbols_t* symbols_;
};

class HotKeyTest : public X11Test {
protected:
    // Takes Ctrl+Alt+Super+P as the application's hot key does.
    void registerShortcut() {
        // The action captures the fixture, so each test that grabs also calls
        // unregisterShortcut(). ref stays empty when the grab is refused.
        ref = desktop->hotKeys().grab(kCtrlAltSuperP, [this] { ++presses; });
    }
    void unregisterShortcut() {
        // Does nothing after a refused grab or a second call.
        if (ref) desktop->hotKeys().release(*ref);
        ref.reset();
    }
    // Lets the presses up to `expected` arrive, then some time for strays.
    void settle(int expected) {
        // With >= a surplus press also ends the wait, and the test's EXPECT_EQ then catches it.
        waitUntil([&] { return presses >= expected; }, std::chrono::milliseconds(2000));
        runEventsFor(100);
    }
    // Time for presses that must not count to arrive.
    void settleNone() { runEventsFor(300); }

    // Runs since the test began; expected counts are cumulative.
    int presses = 0;
    std::optional<GlobalShortcuts::Grab> ref;
};

TEST_F(HotKeyTest, EachPressRunsTheActionOnce) {
    registerShortcut();
    ASSERT_TRUE(ref);
    Keyboard keyboard(server().displayName());
    keyboard.press({kControl, kAlt, kSuper, kP});
    settle(1);
    EXPECT_EQ(presses, 1);
    keyboard.press({kControl, kAlt, kSuper, kP});
    settle(2);
    EXPECT_EQ(presses, 2);
    // Other combinations of the key are not the shortcut: the next real press is the
    // third.
    keyboard.press({kControl, kAlt, kP});
    keyboard.press({kP});
    keyboard.press({kControl, kAlt, kSuper, kP});
    settle(3);
    EXPECT_EQ(presses, 3);
    unregisterShortcut();
}

TEST_F(HotKeyTest, AHeldKeyCountsOnce) {
    registerShortcut();
    Keyboard keyboard(server().displayName());
    // Held for a second: the server's auto-repeat sends the key again and again.
    keyboard.down({kControl, kAlt, kSuper, kP});
    runEventsFor(1000);
    keyboard.up({kControl, kAlt, kSuper, kP});
    settle(1);
    EXPECT_EQ(presses, 1);
    // A new press after the release must count again.
    keyboard.press({kControl, kAlt, kSuper, kP});
    settle(2);
    EXPECT_EQ(presses, 2);
    unregisterShortcut();
}

TEST_F(HotKeyTest, CapsLockDoesNotStopTheShortcut) {
    registerShortcut();
    Keyboard keyboard(server().displayName());
    // Turns the lock on. X matches a grab's modifiers exactly, lock included, so a grab for the
    // bare chord alone would miss this press.
    keyboard.press({kCapsLock});
    keyboard.press({kControl, kAlt, kSuper, kP});
    settle(1);
    // Toggles the lock off again, so that it does not stay on in the server.
    keyboard.press({kCapsLock});
    EXPECT_EQ(presses, 1);
    unregisterShortcut();
}

TEST_F(HotKeyTest, NoPressArrivesAfterTheShortcutIsGone) {
    registerShortcut();
    unregisterShortcut();
    Keyboard keyboard(server().displayName());
    keyboard.press({kControl, kAlt, kSuper, kP});
    settleNone();
    EXPECT_EQ(presses, 0);
}

TEST_F(HotKeyTest, ACombinationAnotherClientHoldsFailsSilently) {
    // The rival needs its own connection: X refuses a key grab only when another client holds the
    // same combination.
    const auto otherConnection = connectTo(server().displayName());
    x11::Connection& other = *otherConnection;
    x11::X11HotKeys theirs(other);
    ASSERT_TRUE(theirs.grab(kCtrlAltSuperP, [] {}));
    registerShortcut();
    EXPECT_FALSE(ref);
    Keyboard keyboard(server().displayName());
    keyboard.press({kControl, kAlt, kSuper, kP});
    settleNone();
    EXPECT_EQ(presses, 0);
    unregisterShortcut();
}

TEST(ChordKeys, MapToXKeysymsAndModifiers) {
    // Letters map to their lower-case keysym and Latin-1 characters to their own code; others add
    // 0x01000000, so U+20AC gives 0x010020ac.
    const std::pair<char32_t, std::uint32_t> keys[] = {
        {U'P', 'p'}, {U'A', 'a'}, {U'7', '7'}, {U' ', ' '}, {U'\u00e9', 0xe9}, {U'\u20ac', 0x010020ac}};
    for (const auto& [key, keysym] : keys) EXPECT_EQ(x11::keysymOfKey(key), keysym) << std::uint32_t(key);
    EXPECT_EQ(x11::xModifiersOf(kCtrlAltSuperP.modifiers),
              XCB_MOD_MASK_4 | XCB_MOD_MASK_1 | XCB_MOD_MASK_CONTROL);
    EXPECT_EQ(x11::xModifiersOf(KeyModifier::shift), XCB_MOD_MASK_SHIFT);
}

using AutostartTest = X11Test;

TEST_F(AutostartTest, IsAnXdgAutostartEntryForThisExecutable) {
    XdgAutostart item;
    // Starts from disabled, so that isEnabled() below reflects enable() and not an earlier entry.
    ASSERT_TRUE(item.disable());
    EXPECT_FALSE(item.isEnabled());
    ASSERT_TRUE(item.enable());
    EXPECT_TRUE(item.isEnabled());
    const std::string path = XdgAutostart::entryPath();
    // XDG_CONFIG_HOME must be set here, as a std::string cannot be built from null.
    EXPECT_EQ(path, std::string(std::getenv("XDG_CONFIG_HOME")) + "/autostart/vistrel.desktop");
    const std::string text = readFile(path);
    // The test binary is not on PATH: the entry names it by its path.
    EXPECT_NE(text.find("\nExec=" +
                        desktopExecArgument(std::filesystem::read_symlink("/proc/self/exe").string()) + "\n"),
              std::string::npos);
    EXPECT_NE(text.find("Type=Application"), std::string::npos);
    ASSERT_TRUE(item.disable());
    EXPECT_FALSE(item.isEnabled());
}

}  // namespace
}  // namespace vistrel::testing
