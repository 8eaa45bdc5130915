// Which window managers a split goes ahead under, told from the name each one's EWMH
// check window publishes (the names below are those the Debian packages publish).
#include <gtest/gtest.h>

#include "platform/x11/window_manager.h"

namespace vistrel::x11 {
namespace {

// Looked for in each refusal of the first table; herbstluftwm's own message is compared whole and
// does not carry it.
constexpr const char* kFollowers =
    "Window managers that treat the panes as monitors: openbox, i3, fluxbox, icewm, marco and "
    "herbstluftwm (with auto_detect_monitors on).";

// A herbstclient that says `value`, or does not answer; any other program is a fault.
AskProgram herbstclientSaying(std::optional<std::string> value, int* asked = nullptr) {
    // The answer is copied into the returned function, but `asked` is kept as a pointer, so the
    // counter has to outlive the function.
    return [value, asked](const std::vector<std::string>& argv) -> std::optional<std::string> {
        EXPECT_EQ(argv, (std::vector<std::string>{"herbstclient", "get", "auto_detect_monitors"}));
        if (asked) ++*asked;
        return value;
    };
}

// The verdict follows the published name as a whole. "Mutter (Muffin)" is quoted in full in the
// message, while the consequence speaks of muffin. Unknown names and the empty one get no refusal,
// so the split goes ahead under them.
TEST(WindowManagerFit, EachKnownNameGetsItsOwnVerdict) {
    struct Case {
        const char* published;
        // This and `anyway` are only the beginnings of the expected texts, so some rows stop after
        // a few words.
        const char* refusal;  // nothing when the split goes ahead
        const char* anyway;
    } cases[] = {
        {"Openbox", nullptr, nullptr},
        {"i3", nullptr, nullptr},
        {"Fluxbox", nullptr, nullptr},
        {"IceWM 3.3.1 (Linux/x86_64)", nullptr, nullptr},
        {"Metacity (Marco)", nullptr, nullptr},
        {"bspwm",
         "The window manager bspwm reads RandR outputs only, not the panes, so Vistrel does not split here.",
         "bspwm then tiles windows across the whole monitor, over the panes' edges, and in a scaled split "
         "below "
         "the panes as well, out of sight."},
        {"awesome",
         "The window manager awesome skips monitors that carry no output and sees only the pane that carries "
         "the output, so Vistrel does not split here.",
         "awesome then keeps every window in that one pane, even those opened or maximised in the others."},
        {"GNOME Shell",
         "The window manager GNOME Shell places windows by outputs only and ignores the panes, so Vistrel "
         "does "
         "not split here.",
         "mutter then treats the monitor as one screen: windows maximise and go full screen across the "
         "panes."},
        {"Mutter", "The window manager Mutter places windows by outputs only", "mutter then"},
        {"Mutter (Muffin)", "The window manager Mutter (Muffin) places windows by outputs only",
         "muffin then"},
        {"KWin", "The window manager KWin places windows by outputs only",
         "kwin_x11 then treats the monitor as one screen, and in a scaled split opens new windows under the "
         "panes' picture, out of sight."},
        {"Xfwm4", "The window manager Xfwm4 places maximised and full-screen windows by the output only",
         "xfwm4 then maximises windows and makes them full screen in the pane that carries the output"},
        // Names that only contain a known one's letters are other window managers.
        {"i3-alike", nullptr, nullptr},
        {"Marcopolo", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.published);
        int asked = 0;
        // The answer is "true", but the count matters more: a name from this table must be settled
        // without running any program.
        const auto refusal = windowManagerRefusal(c.published, herbstclientSaying("true", &asked));
        EXPECT_EQ(asked, 0);  // only a window manager with a setting is asked
        if (!c.refusal) {
            EXPECT_FALSE(refusal) << refusal->message;
            // There is no refusal to read, so the text checks below are skipped for this row.
            continue;
        }
        ASSERT_TRUE(refusal);
        // rfind() with position 0 matches only at the start, which makes this a prefix check.
        EXPECT_EQ(refusal->message.rfind(c.refusal, 0), 0u) << refusal->message;
        EXPECT_NE(refusal->message.find(kFollowers), std::string::npos) << refusal->message;
        EXPECT_EQ(refusal->anyway.rfind(c.anyway, 0), 0u) << refusal->anyway;
    }
}

// Here the name alone does not decide. The program is asked exactly once, and only "true" lets the
// split go ahead; no answer is refused just like "false", but with words of its own.
TEST(WindowManagerFit, HerbstluftwmSplitsOnlyWithItsSettingOn) {
    struct Case {
        const char* what;
        std::optional<std::string> answer;
        // The part of the message that differs between the two refusals; the text around it is the
        // same.
        const char* found;  // nothing when the split goes ahead
    } cases[] = {
        {"on", "true", nullptr},
        {"off", "false", "herbstclient says it is false"},
        {"no answer", std::nullopt, "herbstclient did not answer whether it is"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int asked = 0;
        const auto refusal = windowManagerRefusal("herbstluftwm", herbstclientSaying(c.answer, &asked));
        EXPECT_EQ(asked, 1);
        if (!c.found) {
            EXPECT_FALSE(refusal);
            continue;
        }
        // Ends the test before an empty refusal would be read.
        ASSERT_TRUE(refusal);
        EXPECT_EQ(
            refusal->message,
            std::string("The window manager herbstluftwm follows the panes only with its setting "
                        "auto_detect_monitors on, and ") +
                c.found +
                ", so Vistrel does not split yet. Run herbstclient set auto_detect_monitors 1 and start "
                "the split again (in herbstluftwm's autostart file, it holds at every login).");
        // The consequence does not depend on why the setting was not confirmed.
        EXPECT_EQ(refusal->anyway,
                  "herbstluftwm then tiles windows across the whole monitor, over the panes' edges.");
    }
}

// The answer is what the program prints, and it counts only when the program ends with success in
// time. A program that cannot be started, or an empty command, gives no answer rather than an
// error.
TEST(WindowManagerFit, AProgramIsAskedWithATimeLimit) {
    // The blanks on both sides and the newline from echo are trimmed, so the answer can be
    // compared with "true" directly.
    EXPECT_EQ(askProgram({"sh", "-c", "echo '  true '"}), "true");
    EXPECT_EQ(askProgram({"sh", "-c", "echo true; exit 3"}), std::nullopt);  // a failure is no answer
    EXPECT_EQ(askProgram({"vistrel-no-such-program"}), std::nullopt);
    EXPECT_EQ(askProgram({"sleep", "30"}), std::nullopt);  // given up on, not waited for
    EXPECT_EQ(askProgram({}), std::nullopt);
    // On the display it is given, whatever DISPLAY says.
    EXPECT_EQ(askProgram({"sh", "-c", "echo $DISPLAY"}, ":73"), ":73");
}

}  // namespace
}  // namespace vistrel::x11
