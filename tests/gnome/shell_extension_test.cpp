// Vistrel's GNOME Shell extension on a private headless GNOME Shell, through the client
// Vistrel uses (ShellExtension): what it refuses from any client of the session bus, the
// windows it lists and moves, and the pointer it sends from a monitor onto the pane shown
// there until the client that asked leaves the bus.
#include "platform/gnome/shell_extension.h"

#include <gtest/gtest.h>

#include <QDBusMessage>
#include <algorithm>
#include <functional>
#include <thread>

#include "gnome_session_fixture.h"
#include "gnome_test_support.h"
#include "platform/gnome/display_config.h"
#include "platform/gnome/mutter_sessions.h"

namespace vistrel::testing {
namespace {

using namespace gnome;

// Two monitors stand for the panes and a wide one for the monitor a split hides.
class ShellExtensionTest : public ::testing::Test {
protected:
    ShellExtensionTest() { session.exportRuntimeDirectory(); }

    QRect geometryOf(const char* connector) {
        return stateOf(displays).geometryOf(QString::fromLatin1(connector));
    }

    // The left half of the wide monitor shows Meta-0, the right half Meta-1.
    std::vector<ShellExtension::RoutedPane> halves() {
        const QRect m = geometryOf("Meta-2");
        return {{QRect(m.x(), m.y(), m.width() / 2, m.height()), geometryOf("Meta-0")},
                {QRect(m.x() + m.width() / 2, m.y(), m.width() / 2, m.height()), geometryOf("Meta-1")}};
    }

    // Whether a client that never routed the pointer may release it: only while nobody
    // routes it.
    bool nobodyRoutes() {
        const QDBusMessage reply = connectTo(session).call(QDBusMessage::createMethodCall(
            QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/vistrel/Shell"),
            QStringLiteral("org.vistrel.Shell1"), QStringLiteral("ReleasePointer")));
        return reply.type() == QDBusMessage::ReplyMessage;
    }

    // Moves the pointer to `point` of the wide monitor (its pixels) as a mouse would.
    void movePointerOnMonitor(QPointF point) {
        if (!mover) {
            mover = take(RemoteDesktopSession::create(bus));
            moverStream =
                take(mover->screenCast().recordMonitor(QStringLiteral("Meta-2"), CursorMode::Hidden));
            expectOk(mover->start());
            ASSERT_TRUE(waitUntil([&] { return moverStream->nodeId().has_value(); }));
            moverConsumer = std::make_unique<PipeWireConsumer>(moverFrames.handler());
            expectOk(moverConsumer->connectTo(*moverStream->nodeId(), {}));
        }
        expectOk(mover->movePointer(*moverStream, point));
    }

    GnomeSession session{{"2560x1440", "2560x1440", "5120x1440"}, GnomeSession::Compositor::Shell, true};
    QDBusConnection bus = connectTo(session);
    DisplayConfig displays{bus};
    ShellExtension extension{bus};
    std::unique_ptr<RemoteDesktopSession> mover;
    ScreenCastStream* moverStream = nullptr;
    FrameCollector moverFrames;
    std::unique_ptr<PipeWireConsumer> moverConsumer;
};

TEST_F(ShellExtensionTest, AnyClientsBadArgumentsAreRefusedAndChangeNothing) {
    ASSERT_TRUE(extension.shellRuns());
    ASSERT_TRUE(extension.available());
    Client window(session, {VISTREL_FULLSCREEN_CLIENT_PATH, "Meta-0", "#3366cc", "listed", "windowed"});
    ASSERT_EQ(window.line().rfind("shown", 0), 0u);
    // Where GNOME Shell placed it: mapped first at the monitor's corner, it is moved once.
    const auto find = [&]() -> std::optional<ShellExtension::Window> {
        for (const auto& w : extension.windows().value_or(std::vector<ShellExtension::Window>{})) {
            if (w.title == QLatin1String("listed") && !w.frame.isEmpty()) return w;
        }
        return std::nullopt;
    };
    std::optional<ShellExtension::Window> listed;
    ASSERT_TRUE(waitUntil([&] {
        const auto earlier = find();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        listed = find();
        return earlier && listed && earlier->frame == listed->frame;
    }));
    EXPECT_TRUE(listed->ordinary);
    EXPECT_EQ(listed->pid, static_cast<std::uint32_t>(window.pid()));
    const QRect monitor = geometryOf("Meta-2");
    const QRect pane = geometryOf("Meta-0");
    const QRect leftHalf(monitor.x(), monitor.y(), monitor.width() / 2, monitor.height());

    struct Case {
        const char* name;
        std::function<Status()> call;
    };
    const std::vector<ShellExtension::RoutedPane> nine(9, {leftHalf, pane});
    const Case cases[] = {
        {"no panes", [&] { return extension.routePointer(monitor, {}); }},
        {"more panes than a split has", [&] { return extension.routePointer(monitor, nine); }},
        {"a monitor without width",
         [&] { return extension.routePointer(QRect(5120, 0, 0, 1440), halves()); }},
        {"a monitor beyond any layout",
         [&] { return extension.routePointer(QRect(1 << 20, 0, 5120, 1440), halves()); }},
        {"a picture off the monitor",
         [&] {
             return extension.routePointer(monitor, {{leftHalf.translated(0, 10), pane}});
         }},
        {"a pane over the monitor",
         [&] {
             return extension.routePointer(monitor, {{leftHalf, leftHalf}});
         }},
        {"a negative pane",
         [&] {
             return extension.routePointer(monitor, {{leftHalf, QRect(0, 0, -5, 10)}});
         }},
        {"a pane on no monitor",
         [&] {
             return extension.routePointer(monitor, {{leftHalf, QRect(-4000, -4000, 2560, 1440)}});
         }},
        {"a window that does not exist",
         [&] { return extension.moveWindow(listed->id + 1000, QPoint(10, 10)); }},
        {"a place on no monitor", [&] { return extension.moveWindow(listed->id, QPoint(-500, -500)); }},
        {"an area across two monitors",
         [&] { return extension.presentWindow(listed->id, QRect(pane.right() - 100, 100, 1000, 500)); }},
        {"an area of nothing", [&] { return extension.presentWindow(listed->id, QRect(10, 10, 0, 0)); }},
    };
    for (const Case& c : cases) {
        const Status refused = c.call();
        EXPECT_FALSE(refused.has_value()) << c.name;
        if (!refused) {
            EXPECT_NE(refused.error().text.find("refused"), std::string::npos) << c.name;
        }
    }
    EXPECT_FALSE(extension.routing());
    EXPECT_TRUE(nobodyRoutes());
    // The window stayed where it was.
    const auto after = extension.windows();
    ASSERT_TRUE(after);
    const auto same =
        std::find_if(after->begin(), after->end(), [&](const auto& w) { return w.id == listed->id; });
    ASSERT_NE(same, after->end());
    EXPECT_EQ(same->frame, listed->frame);

    // A good move: onto the wide monitor, the same size.
    expectOk(extension.moveWindow(listed->id, monitor.topLeft() + QPoint(300, 200)));
    QRect moved;
    EXPECT_TRUE(waitUntil([&] {
        for (const auto& w : extension.windows().value_or(std::vector<ShellExtension::Window>{})) {
            if (w.id == listed->id) moved = w.frame;
        }
        return moved == QRect(monitor.topLeft() + QPoint(300, 200), listed->frame.size());
    })) << "the window is at "
        << ::testing::PrintToString(moved) << " from " << ::testing::PrintToString(listed->frame) << "; "
        << describe(stateOf(displays));
}

TEST_F(ShellExtensionTest, ThePointerOnTheMonitorGoesToThePaneShownThereUntilItsClientLeaves) {
    auto left = watchPointer(bus, QStringLiteral("Meta-0"));
    auto right = watchPointer(bus, QStringLiteral("Meta-1"));
    auto wide = watchPointer(bus, QStringLiteral("Meta-2"));
    expectOk(extension.routePointer(geometryOf("Meta-2"), halves()));
    EXPECT_TRUE(extension.routing());
    EXPECT_FALSE(nobodyRoutes());

    struct Case {
        const char* name;
        QPointF onMonitor;
        PointerWatch* pane;
        QPoint expected;
    };
    const Case cases[] = {
        {"deep in the right half goes to the point shown there", {3840, 720}, right.get(), {1280, 720}},
        {"deep in the left half", {1280, 1000}, left.get(), {1280, 1000}},
        {"the first column", {0, 700}, left.get(), {0, 700}},
        {"the last pixel", {5119, 1439}, right.get(), {2559, 1439}},
    };
    for (const Case& c : cases) {
        movePointerOnMonitor(c.onMonitor);
        const bool sent = waitUntil([&] { return c.pane->frames.lastCursor() == c.expected; });
        const auto seen = c.pane->frames.lastCursor();
        EXPECT_TRUE(sent) << c.name << ": the pane saw the pointer at "
                          << (seen ? std::to_string(seen->x()) + "," + std::to_string(seen->y()) : "nowhere")
                          << "; " << describe(stateOf(displays));
    }

    // Another client routes the pointer, and this one is told it no longer does; that
    // client leaves the bus without a word, as a killed one does: the pointer stays where
    // it is moved, and a third client finds it nobody's.
    const auto text = [](const QRect& r) {
        return "(" + std::to_string(r.x()) + ", " + std::to_string(r.y()) + ", " + std::to_string(r.width()) +
               ", " + std::to_string(r.height()) + ")";
    };
    const auto panes = halves();
    Client(session,
           {"/usr/bin/gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path",
            "/org/vistrel/Shell", "--method", "org.vistrel.Shell1.RoutePointer", text(geometryOf("Meta-2")),
            "[(" + text(panes[0].shown) + ", " + text(panes[0].pane) + ")]"})
        .exitStatus();
    EXPECT_TRUE(waitUntil([&] { return !extension.routing(); }));
    const QPoint free(4000, 800);
    const bool stays = waitUntil([&] {
        movePointerOnMonitor(free);
        return waitUntil([&] { return wide->frames.lastCursor() == free; }, std::chrono::seconds(1));
    });
    EXPECT_TRUE(stays);
    EXPECT_TRUE(nobodyRoutes());
}

}  // namespace
}  // namespace vistrel::testing
