#include <gtest/gtest.h>

#include <algorithm>

#include "display/display_arranger.h"
#include "window_manager.h"
#include "windows/window_gatherer.h"
#include "x11_fixture.h"

namespace vistrel::testing {
namespace {

class GathererTest : public X11Test, public ::testing::WithParamInterface<bool> {
protected:
    // Three panes of 1280, 2560 and 1280 on the 5120 x 1440 monitor: the monitor goes to
    // (0, 1440), the target (middle) pane is (1280, 0, 2560, 1440).
    void split() {
        const PhysicalDisplay p = physical();
        createPanes({1280, 2560, 1280}, 1440, true);
        DisplayArranger::arrange(panes, p.id, *platform);
        physicalId = p.id;
        ASSERT_EQ(display().bounds(physicalId), Rect(0, 1440, 5120, 1440));
        ASSERT_EQ(display().bounds(panes[1]->displayId()), Rect(1280, 0, 2560, 1440));
    }
    DisplayId physicalId = 0;
};

TEST_P(GathererTest, MovesStrandedWindowsIntoTheTargetPane) {
    std::unique_ptr<Openbox> wm;
    if (GetParam()) {
        wm = std::make_unique<Openbox>(server().displayName());
        ASSERT_TRUE(wm->running());
    }
    split();
    ForeignClient client(server().displayName(), GetParam());
    // The physical output has no monitor of its own: a window manager that reads
    // monitors keeps windows off the hidden area, and only windows that no manager
    // placed end up there. Under openbox the last pane stands in for that area, which
    // the gatherer empties the same way, through the manager.
    const Rect source = GetParam() ? display().bounds(panes[2]->displayId()) : display().bounds(physicalId);
    const auto at = [&](double x, double y) { return Point{source.minX() + x, source.minY() + y}; };
    const auto openAt = [&](Point p, const char* type = nullptr, const char* wmClass = "Editor") {
        return client.open(static_cast<int>(p.x), static_cast<int>(p.y), type, wmClass);
    };
    const xcb_window_t middle = openAt(at(source.width() / 2, 720));
    const xcb_window_t corner = openAt(at(0, 0));
    const xcb_window_t onPane = client.open(600, 100);
    const xcb_window_t own = openAt(at(300, 160), nullptr, x11::kApplicationClass);
    ASSERT_TRUE(client.frameAt(middle, at(source.width() / 2, 720)));
    ASSERT_TRUE(client.frameAt(corner, at(0, 0)));
    ASSERT_TRUE(client.frameAt(own, at(300, 160)));
    ASSERT_TRUE(client.frameAt(onPane, {600, 100}));
    std::optional<xcb_window_t> dock;
    if (!GetParam()) {
        // Without a window manager nothing else places a dock: it must stay put.
        dock = client.open(100, 2000, "_NET_WM_WINDOW_TYPE_DOCK");
    }

    const DisplayId from = GetParam() ? panes[2]->displayId() : physicalId;
    const std::int64_t moved = WindowGatherer::gather(from, panes[1]->displayId(), *platform);
    EXPECT_EQ(moved, 2);
    // x = 1280 + 2560 * rx * 0.5, y = 0 + max(30, 1440 * ry).
    EXPECT_TRUE(client.frameAt(middle, {1920, 720}))
        << client.frame(middle)->x << "," << client.frame(middle)->y;
    EXPECT_TRUE(client.frameAt(corner, {1280, 30}))
        << client.frame(corner)->x << "," << client.frame(corner)->y;
    EXPECT_EQ(client.frame(onPane), (Point{600, 100}));
    EXPECT_EQ(client.frame(own), at(300, 160));
    if (dock) {
        EXPECT_EQ(client.frame(*dock), (Point{100, 2000}));
    }
}

INSTANTIATE_TEST_SUITE_P(WindowManager, GathererTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Openbox" : "NoWindowManager"; });

}  // namespace
}  // namespace vistrel::testing
