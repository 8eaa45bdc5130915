// The application's split of a private GNOME session and the pointer: moved onto the
// physical monitor, it is sent back onto the pane that part of the monitor shows, or
// held on the last row of the pane it was pushed out of; by Vistrel where the compositor
// surface sees it (bare mutter), by Vistrel's extension inside GNOME Shell.
#include <gtest/gtest.h>

#include "app_support.h"
#include "gnome_session_fixture.h"
#include "gnome_test_support.h"
#include "platform/gnome/display_config.h"
#include "platform/gnome/mutter_sessions.h"

namespace vistrel::testing {
namespace {

using namespace gnome;

// Bare mutter, or GNOME Shell with Vistrel's extension.
class AppPointerTest : public ::testing::TestWithParam<GnomeSession::Compositor> {
protected:
    AppPointerTest() { session.exportRuntimeDirectory(); }

    GnomeSession session{{"5120x1440"}, GetParam(), GetParam() == GnomeSession::Compositor::Shell};
    QDBusConnection bus = connectTo(session);
    DisplayConfig displays{bus};
    VistrelApp vistrel{session};
};

TEST_P(AppPointerTest, ThePointerOnThePhysicalMonitorGoesBackOntoThePanes) {
    // Two panes of 2560 x 1440 above the 5120 x 1440 monitor, each shown on its half.
    const auto app = vistrel.launch({"--start", "--layout", "0.5,0.5"});
    ASSERT_TRUE(vistrel.waitForSplit());
    // Mutter lays the monitors out anew after each pane's arrival; the split puts its row
    // back after each time.
    QList<QString> connectors;
    ASSERT_TRUE(waitUntil(
        [&] {
            const DisplayState s = stateOf(displays);
            connectors = paneConnectors(s);
            return connectors.size() == 2 && s.geometryOf(connectors[0]) == QRect(0, 0, 2560, 1440) &&
                   s.geometryOf(connectors[1]) == QRect(2560, 0, 2560, 1440) &&
                   s.geometryOf("Meta-0") == QRect(0, 1440, 5120, 1440);
        },
        std::chrono::seconds(60)))
        << describe(stateOf(displays));
    auto left = watchPointer(bus, connectors[0]);
    auto right = watchPointer(bus, connectors[1]);

    // This process moves the pointer onto the physical monitor through a remote desktop
    // session of its own, in the monitor's pixels.
    auto mover = take(RemoteDesktopSession::create(bus));
    ScreenCastStream* physical = take(mover->screenCast().recordMonitor("Meta-0", CursorMode::Hidden));
    expectOk(mover->start());
    ASSERT_TRUE(waitUntil([&] { return physical->nodeId().has_value(); }));
    FrameCollector physicalFrames;
    PipeWireConsumer consumer(physicalFrames.handler());
    expectOk(consumer.connectTo(*physical->nodeId(), {}));

    struct Case {
        const char* name;
        QPointF onPhysical;
        PointerWatch* pane;
        QPoint expected;
    };
    const Case cases[] = {
        {"deep in the right half goes to the point shown there", {3000, 700}, right.get(), {440, 700}},
        {"just past the left pane's bottom stays on its last row", {100, 3}, left.get(), {100, 1439}},
        {"just past the right pane's bottom stays on its last row", {4000, 20}, right.get(), {1440, 1439}},
        {"deep in the left half", {1280, 1000}, left.get(), {1280, 1000}},
    };
    for (const auto& c : cases) {
        expectOk(mover->movePointer(*physical, c.onPhysical));
        const bool sentBack =
            waitUntil([&] { return c.pane->frames.lastCursor() == c.expected; }, std::chrono::seconds(30));
        const auto seen = c.pane->frames.lastCursor();
        EXPECT_TRUE(sentBack) << c.name << ": the pane saw the pointer at "
                              << (seen ? std::to_string(seen->x()) + "," + std::to_string(seen->y())
                                       : "nowhere");
    }
    EXPECT_EQ(vistrel.control({"--quit"}), 0);
}

INSTANTIATE_TEST_SUITE_P(Compositors, AppPointerTest,
                         ::testing::Values(GnomeSession::Compositor::Mutter,
                                           GnomeSession::Compositor::Shell));

}  // namespace
}  // namespace vistrel::testing
