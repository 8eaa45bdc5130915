// Global shortcuts, the cursor and the window moves as tests script them.
#include <gtest/gtest.h>

#include "platform/sim/sim_platform.h"

namespace vistrel {
namespace {

constexpr KeyChord kChord{U'P', KeyModifier::control | KeyModifier::alt | KeyModifier::super};

// A press only queues the callback, which runs when the main loop settles. Tests that read a
// result must settle first, as the zero count straight after the press shows.
TEST(SimGlobalShortcuts, APressRunsTheCallbackOnceOnTheMainThreadWhileGrabbed) {
    SimPlatform sim;
    SimGlobalShortcuts& keys = sim.globalShortcuts();
    int first = 0, second = 0;
    const auto grab = keys.grab(kChord, [&] { ++first; });
    ASSERT_TRUE(grab);
    EXPECT_FALSE(keys.grab(kChord, [&] { ++second; }));  // held already
    const auto other = keys.grab({U'Q', KeyModifier::super}, [&] { ++second; });
    ASSERT_TRUE(other);

    // A press matches on the whole chord. P with super alone is not the held chord, which also has
    // control and alt, so nothing is queued.
    EXPECT_FALSE(keys.press({U'P', KeyModifier::super}));
    EXPECT_TRUE(keys.press(kChord));
    EXPECT_EQ(first, 0);  // queued
    sim.mainLoop().settle();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);

    // Releasing gives up this grab alone. The Q chord still fires, and second goes to 1 rather
    // than 2, so the refused grab above left no callback behind.
    keys.release(*grab);
    EXPECT_FALSE(keys.press(kChord));
    EXPECT_TRUE(keys.press({U'Q', KeyModifier::super}));
    sim.mainLoop().settle();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);

    // A chord held by another client is refused just like one held here.
    keys.takeByOtherClient({U'R', KeyModifier::alt});
    EXPECT_FALSE(keys.grab({U'R', KeyModifier::alt}, [] {}));
    // kChord has been free since its release, so the refusal below comes from this switch and not
    // from a clash.
    keys.setCanGrab(false);
    EXPECT_FALSE(keys.canGrab());
    EXPECT_FALSE(keys.grab(kChord, [] {}));
}

TEST(SimCursor, ScriptedImageAndValues) {
    SimPlatform sim;
    SimCursorServices& cursor = sim.cursor();
    // The 7 is the value that the first byte of the bitmap is checked for below.
    cursor.setCursor(SimCursor{{16, 24}, {3, 4}, SimCursor::Rendering::Bitmap, 7});
    const auto info = cursor.currentCursor();
    ASSERT_TRUE(info && info->image);
    EXPECT_EQ(info->hotSpot, (Point{3, 4}));
    EXPECT_EQ(cursor.currentCursor()->image, info->image);  // the same object until changed
    // The bitmap takes the size of the rect asked for, here twice the 16 x 24 cursor, at four
    // bytes a pixel: 32 * 48 * 4 = 6144.
    const auto bitmap = info->image->bitmapForRect(Rect(0, 0, 32, 48));
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->width, 32);
    EXPECT_EQ(bitmap->rgba.size(), 32u * 48u * 4u);
    EXPECT_EQ(bitmap->rgba[0], 7);

    // There are two ways to have no pixels: a bitmap whose data is empty, and, with None below, no
    // bitmap at all. A caller has to check for both.
    cursor.setCursor(SimCursor{{16, 24}, {3, 4}, SimCursor::Rendering::BitmapWithoutData, 0});
    EXPECT_TRUE(cursor.currentCursor()->image->bitmapForRect(Rect(0, 0, 32, 48))->rgba.empty());
    cursor.setCursor(SimCursor{{16, 24}, {3, 4}, SimCursor::Rendering::None, 0});
    EXPECT_FALSE(cursor.currentCursor()->image->bitmapForRect(Rect(0, 0, 32, 48)));
    cursor.setCursor(std::nullopt);
    EXPECT_FALSE(cursor.currentCursor());

    // The serial still reads 1 after four setCursor calls, so a new image does not advance it. A
    // script that needs another serial sets it.
    EXPECT_EQ(cursor.cursorShown(), true);
    EXPECT_EQ(cursor.cursorSerial(), 1);
    cursor.setShown(false);
    cursor.setSerial(99);
    EXPECT_EQ(cursor.cursorShown(), false);
    EXPECT_EQ(cursor.cursorSerial(), 99);
    // With the reports off the values are withheld: the serial of 99 set just above no longer
    // comes back.
    cursor.setReports(false, false);
    EXPECT_FALSE(cursor.cursorShown());
    EXPECT_FALSE(cursor.cursorSerial());
}

TEST(SimPointer, MovesPutThePointerThereUnlessRefused) {
    SimPlatform sim;
    SimPointerServices& pointer = sim.pointer();
    EXPECT_EQ(pointer.position(), (Point{0, 0}));
    // The position can be unknown while moves are still possible, and the next move makes it known
    // again.
    pointer.setPosition(std::nullopt);
    EXPECT_FALSE(pointer.position());
    ASSERT_TRUE(pointer.canMovePointer());
    pointer.movePointer({10, 20});
    EXPECT_EQ(pointer.position(), (Point{10, 20}));

    pointer.setCanMove(false);
    EXPECT_FALSE(pointer.canMovePointer());
    // A refused move leaves no trace: the position stays where it was and the list of moves holds
    // the first one alone.
    pointer.movePointer({30, 40});
    EXPECT_EQ(pointer.position(), (Point{10, 20}));
    EXPECT_EQ(pointer.moves(), std::vector<Point>{(Point{10, 20})});
}

// A move beyond the displays stops at the edge of the box around them, as an X server
// holds the pointer on its screen; the move asked for is what is recorded.
TEST(SimPointer, AMoveBeyondTheDisplaysStopsAtTheirEdge) {
    SimPlatform sim;
    addCommonMonitor(sim);  // 5120 x 1440 at the origin
    // This monitor is narrower and sits under the first, so the box around both is 5120 wide and
    // 1440 + 1080 = 2520 high. Its last pixel is (5119, 2519), which the cases below run into.
    SimMonitor below;
    below.modes = {SimMonitor::mode(1920, 1080, 60)};
    below.origin = Point{0, 1440};
    sim.display().addMonitor(below);
    SimPointerServices& pointer = sim.pointer();
    struct Case {
        Point asked, landed;
    };
    // Each axis is held separately. In the third case x drops from 100000 to 5119 while y rises
    // from -50 to 0.
    const Case cases[] = {
        {{100, 100}, {100, 100}},
        {{4000, 2000}, {4000, 2000}},  // beside the monitor below, inside the box
        {{100000, -50}, {5119, 0}},
        {{-20, 5000}, {0, 2519}},
    };
    for (const Case& c : cases) {
        pointer.movePointer(c.asked);
        EXPECT_EQ(pointer.position(), c.landed) << c.asked.x << "," << c.asked.y;
        EXPECT_EQ(pointer.moves().back(), c.asked);
    }
}

TEST(SimWindowMoves, WindowsListMoveRefuseAndIgnore) {
    SimPlatform sim;
    SimWindowMoves& moves = sim.windowMoves();
    const auto dock = moves.addWindow(Point{0, 0}, SimWindowMoves::Kind::Other);
    const auto moving = moves.addWindow(Point{10, 20});
    const auto stuck = moves.addWindow(Point{30, 40});
    const auto hidden = moves.addWindow(std::nullopt);
    const auto own = moves.addWindow(Point{50, 60}, SimWindowMoves::Kind::Own);
    // Ignoring differs from refusing: the move below reports success, yet the window stays at (30,
    // 40). Callers can't take a true result as proof of a new place.
    stuck->ignoreMoves();

    // The list keeps the order of the addWindow calls, and the indices below depend on it. A
    // window added without a place is still listed, with no topLeft.
    const std::vector<DesktopWindow> windows = moves.windows();
    ASSERT_EQ(windows.size(), 5u);
    EXPECT_FALSE(windows[0].ordinary);
    EXPECT_TRUE(windows[1].ordinary && !windows[1].own);
    EXPECT_FALSE(windows[3].topLeft);
    EXPECT_TRUE(windows[4].ordinary && windows[4].own);
    EXPECT_TRUE(moves.move(windows[1].handle, Point{1, 2}));
    EXPECT_EQ(moves.windows()[1].topLeft, (Point{1, 2}));
    EXPECT_TRUE(moves.move(windows[2].handle, Point{1, 2}));
    EXPECT_EQ(stuck->location(), (Point{30, 40}));
    // A refused move returns false but is still recorded, so moveRequests ends with both (1, 2)
    // and (5, 5).
    moving->refuseMoves();
    EXPECT_FALSE(moves.move(windows[1].handle, Point{5, 5}));
    EXPECT_EQ(moving->moveRequests(), (std::vector<Point>{{1, 2}, {5, 5}}));
    // A handle that belongs to no window fails in the same way as a refusal.
    EXPECT_FALSE(moves.move(999, Point{5, 5}));
    (void)dock, (void)hidden, (void)own;

    EXPECT_EQ(moves.permission().access(), Access::Open);
    moves.permission().setAccess(Access::Unavailable);
    EXPECT_EQ(moves.permission().access(), Access::Unavailable);
}

}  // namespace
}  // namespace vistrel
