// The GNOME pointer without mutter: what is known of it from a surface's pointer
// events, and what a move onto a pane does to that.
#include <gtest/gtest.h>

#include <vector>

#include "platform/gnome/gnome_pointer_services.h"
#include "platform/gnome/shell_extension.h"

namespace vistrel::gnome {
namespace {

class GnomePointerTest : public ::testing::Test {
protected:
    SurfacePointer surfaces;
    bool session = true;
    bool paneHoldsPoint = true;
    std::vector<Point> sent;
    // No bus: GNOME Shell and its extension are absent.
    ShellExtension extension{QDBusConnection(QStringLiteral("vistrel-no-bus"))};
    GnomePointerServices pointer{surfaces, extension, [this] { return session; },
                                 [this](Point to) {
                                     if (!session || !paneHoldsPoint) return false;
                                     sent.push_back(to);
                                     return true;
                                 }};
};

TEST_F(GnomePointerTest, ThePositionIsKnownOnlyWhileThePointerIsOverASurface) {
    EXPECT_FALSE(pointer.position());
    surfaces.entered({10, 1500});
    EXPECT_EQ(pointer.position(), (Point{10, 1500}));
    surfaces.moved({12, 1510});
    EXPECT_EQ(pointer.position(), (Point{12, 1510}));
    surfaces.left();
    EXPECT_FALSE(pointer.position());
}

TEST_F(GnomePointerTest, SentOntoAPaneThePointerIsNoLongerWhereTheSurfaceSawIt) {
    struct Case {
        const char* what;
        bool session, paneHoldsPoint;
        std::optional<Point> after;  // the position right after the move
    };
    const Case cases[] = {
        {"sent: unknown until the surface sees it again", true, true, std::nullopt},
        {"no pane holds the point: still on the surface", true, false, Point{100, 1600}},
        {"no session: still on the surface", false, true, Point{100, 1600}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        session = c.session;
        paneHoldsPoint = c.paneHoldsPoint;
        sent.clear();
        surfaces.entered({100, 1600});
        EXPECT_EQ(pointer.canMovePointer(), c.session);
        pointer.movePointer({100, 1439});
        EXPECT_EQ(pointer.position(), c.after);
        EXPECT_EQ(sent.size(), c.after ? 0u : 1u);
    }
}

TEST_F(GnomePointerTest, MotionReportedBeforeTheMoveTookEffectIsStale) {
    surfaces.entered({100, 1600});
    pointer.movePointer({100, 1439});
    // Motion the surface heard of before mutter carried the move out.
    surfaces.moved({100, 1620});
    EXPECT_FALSE(pointer.position());
    // Once the pointer has left, or comes back, the surface's news is current again.
    surfaces.left();
    surfaces.entered({300, 1450});
    EXPECT_EQ(pointer.position(), (Point{300, 1450}));
    surfaces.moved({310, 1460});
    EXPECT_EQ(pointer.position(), (Point{310, 1460}));
}

TEST_F(GnomePointerTest, EachNewPositionIsToldAtOnceAndStaleMotionIsNot) {
    // The observer reads the position, as the cursor router does: no lock is held then.
    std::vector<std::optional<Point>> told;
    pointer.setMotionObserver([&] { told.push_back(pointer.position()); });
    surfaces.entered({100, 1600});
    surfaces.moved({110, 1610});
    pointer.movePointer({100, 1439});
    surfaces.moved({120, 1620});  // heard before mutter carried the move out
    surfaces.left();
    surfaces.entered({300, 1450});
    pointer.setMotionObserver(nullptr);
    surfaces.moved({310, 1460});
    const std::vector<std::optional<Point>> expected = {Point{100, 1600}, Point{110, 1610}, Point{300, 1450}};
    EXPECT_EQ(told, expected);
}

}  // namespace
}  // namespace vistrel::gnome
