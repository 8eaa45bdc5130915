/*
 * Checks what mutter and PipeWire make of virtual monitors in a private GNOME session. A test
 * opens a RemoteDesktopSession, adds monitors to it, usually applies a layout that puts them above
 * the physical monitor Meta-0, and compares the state mutter reports, or the frames a consumer
 * receives, with what was asked for. Mutter reacts in its own time, so results that no call hands
 * back are awaited with waitUntil. The fixture shares the session, the bus connection and the
 * display configuration; the virtual monitors go when the remote desktop session that made them
 * ends.
 */
#include "platform/gnome/virtual_monitor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <cstdio>

#include "gnome_session_fixture.h"
#include "gnome_test_support.h"
#include "platform/gnome/display_config.h"
#include "platform/gnome/layout_keeper.h"
#include "platform/gnome/mutter_sessions.h"

namespace vistrel::testing {
namespace {

using namespace gnome;

// True when each pixel of the picture is `colour`, which must be given with full alpha, since the
// pixels are made opaque before comparing. Rows are read as 32-bit values, so the picture has to
// have a four-byte format. A null picture answers false, which lets a caller poll before the first
// frame has come.
bool uniform(const QImage& picture, QRgb colour) {
    if (picture.isNull()) {
        return false;
    }
    for (int y = 0; y < picture.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            if ((row[x] | 0xff000000u) != colour) {
                return false;
            }
        }
    }
    return true;
}

class VirtualMonitorTest : public ::testing::Test {
protected:
    VirtualMonitorTest() { session.exportRuntimeDirectory(); }

    // Waits for the coroutine while the event loop goes on running, so replies can come in.
    // Without a collector the consumer gets an empty handler. Tests declare a collector before its
    // monitor, so that it is destroyed after the consumer that calls it.
    VirtualMonitor add(RemoteDesktopSession& rd, QSize size, int rate, FrameCollector* frames = nullptr,
                       CursorMode cursor = CursorMode::Embedded) {
        return take(QCoro::waitFor(
            addVirtualMonitor(rd, displays, size, rate, frames ? frames->handler() : nullptr, cursor)));
    }

    // The panes side by side and the physical monitor below them, the first pane primary.
    MonitorsLayout paneLayout(const std::vector<const VirtualMonitor*>& panes) {
        // Sizes and mode ids all come from this one reading of the state, so they agree with each
        // other. Each pane, and Meta-0, must be connected and have a current mode by now.
        const DisplayState state = stateOf(displays);
        QList<QSize> sizes;
        for (const auto* p : panes) {
            const MonitorMode* mode = state.monitor(p->connector)->currentMode();
            sizes.append(QSize(mode->width, mode->height));
        }
        const MonitorMode* physical = state.monitor("Meta-0")->currentMode();
        // One place for each pane in order, then the physical monitor's as the last. Panes of
        // 2560x1440 and 1920x1440 go to x 0 and 2560 at y 0, and a 5120x1440 monitor below them to
        // (0, 1440).
        const QList<QRect> places = paneRowAbove(sizes, QSize(physical->width, physical->height));
        MonitorsLayout layout;
        for (std::size_t i = 0; i < panes.size(); ++i) {
            const QRect r = places[static_cast<qsizetype>(i)];
            // Scale 1 and the mode each monitor already has, so that applying the layout moves
            // monitors without resizing them.
            layout.logicalMonitors.append(
                {r.x(),
                 r.y(),
                 1,
                 0,
                 i == 0,
                 {{panes[i]->connector, state.monitor(panes[i]->connector)->currentMode()->id}}});
        }
        layout.logicalMonitors.append(
            {places.last().x(), places.last().y(), 1, 0, false, {{"Meta-0", physical->id}}});
        return layout;
    }

    bool hasVirtualMonitors() {
        const DisplayState state = stateOf(displays);
        return std::any_of(state.monitors.begin(), state.monitors.end(),
                           [](const Monitor& m) { return m.isVirtual(); });
    }

    // The order matters: the bus is connected from the session and the display configuration is
    // made from the bus, and destruction goes the other way. The tests rely on the default session
    // having a physical monitor Meta-0 of 5120x1440.
    GnomeSession session;
    QDBusConnection bus = connectTo(session);
    DisplayConfig displays{bus};
};

TEST_F(VirtualMonitorTest, MonitorsAppearAtTheirSizesAndRatesAndGoWhereTheLayoutSays) {
    auto rd = take(RemoteDesktopSession::create(bus));
    VirtualMonitor first = add(*rd, {2560, 1440}, 60);
    std::printf("after the first virtual monitor: %s\n", describe(stateOf(displays)).c_str());
    VirtualMonitor second = add(*rd, {1920, 1440}, 30);
    DisplayState state = stateOf(displays);
    std::printf("after the second virtual monitor: %s\n", describe(state).c_str());
    ASSERT_NE(first.connector, second.connector);
    EXPECT_EQ(first.consumer->format()->size, QSize(2560, 1440));
    EXPECT_EQ(second.consumer->format()->maxFramesPerSecond, 30);
    const Monitor* a = state.monitor(first.connector);
    const Monitor* b = state.monitor(second.connector);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->isVirtual());
    EXPECT_NEAR(a->currentMode()->refreshRate, 60, 0.01);
    EXPECT_NEAR(b->currentMode()->refreshRate, 30, 0.01);
    EXPECT_EQ(a->modes.size(), 1);

    const MonitorsLayout layout = paneLayout({&first, &second});
    expectOk(displays.apply(layout));
    state = stateOf(displays);
    std::printf("arranged: %s\n", describe(state).c_str());
    EXPECT_EQ(state.geometryOf(first.connector), QRect(0, 0, 2560, 1440));
    EXPECT_EQ(state.geometryOf(second.connector), QRect(2560, 0, 1920, 1440));
    EXPECT_EQ(state.geometryOf("Meta-0"), QRect(0, 1440, 5120, 1440));
    EXPECT_TRUE(state.logicalMonitorOf(first.connector)->primary);
    EXPECT_EQ(state.layout(), layout);
}

// A virtual monitor offers a single mode, so its size is changed by negotiating another format on
// its stream rather than by applying a layout.
TEST_F(VirtualMonitorTest, RenegotiationResizesTheMonitorLiveAndTheLayoutIsAppliedAgain) {
    auto rd = take(RemoteDesktopSession::create(bus));
    VirtualMonitor pane = add(*rd, {2560, 1440}, 60);
    expectOk(displays.apply(paneLayout({&pane})));
    std::printf("arranged: %s\n", describe(stateOf(displays)).c_str());

    expectOk(pane.consumer->renegotiate({QSize(1280, 1440), 60}));
    auto resized = QCoro::waitFor(waitForState(
        displays,
        [&](const DisplayState& s) {
            const Monitor* m = s.monitor(pane.connector);
            return m && m->currentMode() && m->currentMode()->width == 1280;
        },
        std::chrono::seconds(10)));
    ASSERT_TRUE(resized) << describe(stateOf(displays));
    std::printf("after renegotiating: %s\n", describe(*resized).c_str());
    // The consumer learns its format over PipeWire, apart from the state read over D-Bus, so the
    // two may change at different moments and are awaited separately.
    EXPECT_TRUE(waitUntil(
        [&] { return pane.consumer->format() && pane.consumer->format()->size == QSize(1280, 1440); }));

    // Built anew because a layout names modes: the first one holds the id of the 2560-wide mode,
    // which the pane no longer has. The narrower pane stays at (0, 0) and Meta-0 below it at y
    // 1440.
    const MonitorsLayout again = paneLayout({&pane});
    expectOk(displays.apply(again));
    const DisplayState state = stateOf(displays);
    EXPECT_EQ(state.geometryOf(pane.connector), QRect(0, 0, 1280, 1440));
    EXPECT_EQ(state.geometryOf("Meta-0"), QRect(0, 1440, 5120, 1440));
}

TEST_F(VirtualMonitorTest, AKeptLayoutComesBackAfterMutterLaysTheMonitorsOutAnew) {
    auto rd = take(RemoteDesktopSession::create(bus));
    VirtualMonitor pane = add(*rd, {2560, 1440}, 60);
    LayoutKeeper keeper(displays);
    QSignalSpy applied(&keeper, &LayoutKeeper::applied);
    QSignalSpy refused(&keeper, &LayoutKeeper::refused);
    keeper.keep(paneLayout({&pane}));
    EXPECT_EQ(applied.count(), 1);
    EXPECT_EQ(stateOf(displays).geometryOf("Meta-0"), QRect(0, 1440, 5120, 1440));

    // The layout for the new size names a mode the monitor has only once mutter has
    // taken the renegotiated size; it is applied then, over mutter's own layout.
    expectOk(pane.consumer->renegotiate({QSize(1280, 1440), 60}));
    // Only the mode id has to change: the pane stays at (0, 0) and keeps its height of 1440, so
    // the physical monitor's place below it still fits.
    MonitorsLayout narrower = keeper.kept().value();
    for (auto& l : narrower.logicalMonitors) {
        if (l.monitors[0].connector == pane.connector) {
            l.monitors[0].modeId = QStringLiteral("1280x1440@60.000");
        }
    }
    keeper.keep(narrower);
    ASSERT_TRUE(waitUntil([&] {
        const DisplayState s = stateOf(displays);
        return s.geometryOf(pane.connector) == QRect(0, 0, 1280, 1440) &&
               s.geometryOf("Meta-0") == QRect(0, 1440, 5120, 1440);
    })) << describe(stateOf(displays));
    // Applied again after each of mutter's new layouts (one or two per renegotiation),
    // and then left alone: no fight with itself.
    EXPECT_GE(applied.count(), 2);
    // A condition that is never met turns waitUntil into a pause in which signals still arrive.
    // This first one lets late layout changes run out before the count is taken.
    waitUntil([] { return false; }, std::chrono::milliseconds(500));
    const int settled = applied.count();
    waitUntil([] { return false; }, std::chrono::milliseconds(700));
    // A keeper that answered the changes caused by its own applying would have raised the count
    // during the second pause.
    EXPECT_EQ(applied.count(), settled);
    EXPECT_EQ(stateOf(displays).geometryOf(pane.connector), QRect(0, 0, 1280, 1440));
    EXPECT_EQ(refused.count(), 0);

    keeper.release();
    expectOk(pane.consumer->renegotiate({QSize(1920, 1440), 60}));
    ASSERT_TRUE(waitUntil([&] { return stateOf(displays).geometryOf(pane.connector).width() == 1920; }));
    EXPECT_EQ(applied.count(), settled);
}

TEST_F(VirtualMonitorTest, AConsumerHearsWhenTheSessionEnds) {
    auto rd = take(RemoteDesktopSession::create(bus));
    VirtualMonitor pane = add(*rd, {1920, 1080}, 60);
    // Streaming has to be on before the spies attach, so that the change they record is the one
    // caused by the stop.
    ASSERT_TRUE(waitUntil([&] { return pane.consumer->isStreaming(); }));
    QSignalSpy failed(pane.consumer.get(), &PipeWireConsumer::failed);
    QSignalSpy streaming(pane.consumer.get(), &PipeWireConsumer::streamingChanged);
    expectOk(rd->stop());
    ASSERT_TRUE(waitUntil([&] { return failed.count() > 0; }));
    std::printf("the consumer was told: %s\n", qPrintable(failed.first().first().toString()));
    EXPECT_FALSE(pane.consumer->isStreaming());
    EXPECT_GE(streaming.count(), 1);
}

// The state of a PipeWire node as the daemon reports it ("running", "idle", ...).
std::string nodeState(quint32 node) {
    QProcess dump;
    dump.start(QStringLiteral("pw-dump"), {QString::number(node)});
    if (!dump.waitForFinished(30000)) return "pw-dump did not finish";
    // pw-dump prints a JSON array of objects. Output that does not parse gives an empty array and
    // ends in "no such node", the same as an id that is gone.
    for (const QJsonValue& object : QJsonDocument::fromJson(dump.readAllStandardOutput()).array()) {
        if (object[QStringLiteral("id")].toInt() == static_cast<int>(node))
            return object[QStringLiteral("info")][QStringLiteral("state")].toString().toStdString();
    }
    return "no such node";
}

// A consumer that lets go returns once mutter has paused the stream, so that the monitor
// can then be turned off: before that, turning it off ends mutter 43.
TEST_F(VirtualMonitorTest, AConsumerLettingGoReturnsOnceMutterHasPausedTheStream) {
    // Read before the pane exists, so its layout does not name the pane; applying it further down
    // is what turns the pane off.
    const DisplayState before = stateOf(displays);
    auto rd = take(RemoteDesktopSession::create(bus));
    VirtualMonitor pane = add(*rd, {2560, 1440}, 60);
    expectOk(displays.apply(paneLayout({&pane})));
    ASSERT_TRUE(waitUntil([&] { return pane.consumer->isStreaming(); }));
    const quint32 node = *pane.stream->nodeId();
    ASSERT_EQ(nodeState(node), "running");

    EXPECT_TRUE(pane.consumer->disconnectAndWait(std::chrono::seconds(30)));
    // Asked at once, without a wait: the state must already have changed when disconnectAndWait
    // returns. A node that has gone altogether passes too.
    EXPECT_NE(nodeState(node), "running");
    expectOk(displays.apply(before.layout()));
    EXPECT_TRUE(samePlaces(stateOf(displays).layout(), before.layout())) << describe(stateOf(displays));
    // Once let go, it may go again without waiting.
    EXPECT_TRUE(pane.consumer->disconnectAndWait(std::chrono::seconds(30)));
}

TEST_F(VirtualMonitorTest, AFullScreenClientFillsExactlyItsPane) {
    auto rd = take(RemoteDesktopSession::create(bus));
    FrameCollector frames;
    VirtualMonitor pane = add(*rd, {1920, 1080}, 60, &frames);
    const QRgb orange = qRgb(0xff, 0x80, 0x00);

    // Shown where mutter put the pane by itself, right of the physical monitor.
    Client client(session, {VISTREL_FULLSCREEN_CLIENT_PATH, pane.connector.toStdString(), "#ff8000"});
    // The physical monitor is 5120 wide, so a pane to its right starts at x 5120. This line is
    // also what tells the test that the window is up.
    const std::string shown = client.line();
    ASSERT_EQ(shown, "shown 5120 0 1920 1080") << shown;
    EXPECT_TRUE(waitUntil([&] { return uniform(frames.lastPicture(), orange); }))
        << "the pane's picture is not the client's colour alone";

    // Mutter leaves a full-screen window where it was when the layout moves its monitor:
    // the window is then on the physical monitor, and the pane shows it no more.
    expectOk(displays.apply(paneLayout({&pane})));
    FrameCollector physicalFrames;
    auto monitorSession = take(ScreenCastSession::create(bus));
    ScreenCastStream* physical = take(monitorSession->recordMonitor("Meta-0", CursorMode::Hidden));
    expectOk(monitorSession->start());
    ASSERT_TRUE(waitUntil([&] { return physical->nodeId().has_value(); }));
    PipeWireConsumer consumer(physicalFrames.handler());
    expectOk(consumer.connectTo(*physical->nodeId(), {}));
    ASSERT_TRUE(waitUntil([&] { return physicalFrames.complete() > 0; }));
    waitUntil([] { return false; }, std::chrono::milliseconds(500));
    const QImage whole = physicalFrames.lastPicture();
    // Counted only for the printed line; no expectation rests on where mutter leaves the window.
    int onPhysical = 0;
    for (int y = 0; y < whole.height(); ++y) {
        for (int x = 0; x < whole.width(); ++x) {
            onPhysical += (whole.pixel(x, y) | 0xff000000u) == orange ? 1 : 0;
        }
    }
    std::printf(
        "after the layout moved the pane: the pane shows %s, the physical monitor %d of the window's "
        "pixels\n",
        uniform(frames.lastPicture(), orange) ? "the window" : "something else", onPhysical);
}

TEST_F(VirtualMonitorTest, EndingTheSessionRemovesItsMonitors) {
    const DisplayState before = stateOf(displays);
    auto rd = take(RemoteDesktopSession::create(bus));
    VirtualMonitor pane = add(*rd, {2560, 1440}, 60);
    expectOk(displays.apply(paneLayout({&pane})));
    QSignalSpy closed(rd.get(), &RemoteDesktopSession::closed);
    expectOk(rd->stop());
    ASSERT_TRUE(waitUntil([&] { return !hasVirtualMonitors(); })) << describe(stateOf(displays));
    const DisplayState after = stateOf(displays);
    std::printf("after the session ended: %s\n", describe(after).c_str());
    // The list of monitors must return by itself, but the layout need not, so the one from before
    // is applied before the logical monitors are compared.
    EXPECT_EQ(after.monitors, before.monitors);
    expectOk(displays.apply(before.layout()));
    EXPECT_EQ(stateOf(displays).logicalMonitors, before.logicalMonitors);
}

TEST_F(VirtualMonitorTest, PointerGoesOntoThePaneAndIsDrawnIntoItsFrames) {
    auto rd = take(RemoteDesktopSession::create(bus));
    FrameCollector metadata, embedded;
    // One pane gets the pointer as metadata beside the picture, the other has it painted into the
    // picture, so both cursor modes are tried in one session.
    VirtualMonitor left = add(*rd, {1920, 1080}, 60, &metadata, CursorMode::Metadata);
    VirtualMonitor right = add(*rd, {1920, 1080}, 60, &embedded, CursorMode::Embedded);
    expectOk(displays.apply(paneLayout({&left, &right})));
    const int atApply = embedded.complete();

    // Positions are relative to the stream's monitor, not to the desktop: (500, 600) on the right
    // pane further down is x 2420 on the desktop.
    expectOk(rd->movePointer(*left.stream, QPointF(300, 400)));
    EXPECT_TRUE(waitUntil([&] { return metadata.lastCursor() == QPoint(300, 400); }))
        << (metadata.lastCursor() ? metadata.lastCursor()->x() : -1) << "," << metadata.all() << " buffers";
    // With the pointer as metadata, a move alone brings a buffer without a new picture. On
    // a busy machine a repaint still pending from the layout may carry the first moves, so
    // the pointer goes on moving by a pixel until such a buffer comes.
    EXPECT_TRUE(waitUntil([&, step = 0]() mutable {
        // The counter lives in the lambda. Step 1 moves to x 301, step 2 back to 300, and so on,
        // so each further poll is a real move.
        if (metadata.idle() > 0) return true;
        expectOk(rd->movePointer(*left.stream, QPointF(300 + (++step % 2), 400)));
        return false;
    }));

    // Mutter's default plugin paints every monitor a random colour anew at each change of
    // monitors: the picture to compare with is one drawn after the layout was applied.
    ASSERT_TRUE(waitUntil([&] { return embedded.complete() > atApply; }));
    // Lets repaints still under way land first, since one arriving between the two pictures would
    // count as changes far from the pointer.
    waitUntil([] { return false; }, std::chrono::milliseconds(300));
    const QImage without = embedded.lastPicture();
    const int before = embedded.complete();
    expectOk(rd->movePointer(*right.stream, QPointF(500, 600)));
    ASSERT_TRUE(waitUntil([&] { return embedded.complete() > before; }));
    waitUntil([] { return false; }, std::chrono::milliseconds(300));
    const QImage with = embedded.lastPicture();
    ASSERT_EQ(with.size(), QSize(1920, 1080));
    // The pointer's image sits at its hot spot, below and to the right of it.
    const QRect around(500 - 4, 600 - 4, 40, 40);
    // The rectangle spans x 496 to 535 and y 596 to 635. The pointer was on the left pane until
    // now, so the first picture has none and every difference in the second should lie inside.
    int changedNear = 0, changedFar = 0;
    for (int y = 0; y < with.height(); y += 1) {
        for (int x = 0; x < with.width(); x += 1) {
            if (with.pixel(x, y) != without.pixel(x, y)) {
                (around.contains(x, y) ? changedNear : changedFar) += 1;
            }
        }
    }
    std::printf("pixels changed by the pointer: %d near it, %d elsewhere\n", changedNear, changedFar);
    EXPECT_GT(changedNear, 20);
    EXPECT_EQ(changedFar, 0);
}

TEST_F(VirtualMonitorTest, FramesComeFromAPaneAndFromThePhysicalMonitor) {
    auto rd = take(RemoteDesktopSession::create(bus));
    FrameCollector paneFrames, physicalFrames;
    VirtualMonitor pane = add(*rd, {2560, 1440}, 60, &paneFrames);
    expectOk(displays.apply(paneLayout({&pane})));
    ASSERT_TRUE(waitUntil([&] { return paneFrames.complete() > 0; }));
    EXPECT_EQ(paneFrames.lastPicture().size(), QSize(2560, 1440));
    EXPECT_EQ(pane.consumer->format()->format, PixelFormat::BGRx);

    auto monitorSession = take(ScreenCastSession::create(bus));
    ScreenCastStream* physical = take(monitorSession->recordMonitor("Meta-0", CursorMode::Embedded));
    expectOk(monitorSession->start());
    ASSERT_TRUE(waitUntil([&] { return physical->nodeId().has_value(); }));
    PipeWireConsumer consumer(physicalFrames.handler());
    expectOk(consumer.connectTo(*physical->nodeId(), {}));
    ASSERT_TRUE(waitUntil([&] { return physicalFrames.complete() > 0; }))
        << physicalFrames.all() << " buffers";
    EXPECT_EQ(physicalFrames.lastPicture().size(), QSize(5120, 1440));
    EXPECT_EQ(consumer.format()->size, QSize(5120, 1440));
}

TEST_F(VirtualMonitorTest, KillingTheOwnerRemovesItsMonitorsAndTheSavedLayoutPutsTheRestBack) {
    // A layout of the user's own that mutter would not choose by itself.
    DisplayState user = stateOf(displays);
    MonitorsLayout scaled = user.layout();
    scaled.logicalMonitors[0].scale = 2;
    expectOk(displays.apply(scaled));
    // Read back after applying, so that the saved text and the later comparisons hold the layout
    // as mutter reports it.
    user = stateOf(displays);
    const std::string saved = layoutToJson(user.layout());

    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    // The holder's standard output becomes the pipe. O_CLOEXEC keeps other copies of the ends out
    // of the child, and closing the write end here lets the read loop below see the end of the
    // pipe if the holder dies early.
    ChildProcess holder(
        {.argv = {VISTREL_MONITOR_HOLDER_PATH, session.busAddress(), "2560x1440", "2560x1440"},
         .descriptors = {{out[1], 1}}});
    ::close(out[1]);
    std::string line;
    char c = 0;
    // One byte at a time, so nothing past the first line is taken; the loop ends at the newline,
    // at the end of the pipe or on an error.
    while (::read(out[0], &c, 1) == 1 && c != '\n') {
        line += c;
    }
    ::close(out[0]);
    ASSERT_EQ(line.rfind("ready ", 0), 0u) << line;
    const DisplayState split = stateOf(displays);
    std::printf("held: %s\n", describe(split).c_str());
    EXPECT_EQ(split.monitors.size(), 3);

    // SIGKILL cannot be caught, so the holder has no chance to clean up: its monitors have to
    // vanish without its help.
    holder.signal(SIGKILL);
    holder.wait();
    ASSERT_TRUE(waitUntil([&] { return !hasVirtualMonitors(); })) << describe(stateOf(displays));
    const DisplayState left = stateOf(displays);
    std::printf("after kill -9 of the owner: %s\n", describe(left).c_str());
    EXPECT_EQ(left.monitors, user.monitors);

    // What a start after the crash does with the recovery file.
    const auto layout = layoutFromJson(saved);
    ASSERT_TRUE(layout);
    ASSERT_EQ(left.faultOf(*layout), QString());
    expectOk(displays.apply(*layout));
    EXPECT_EQ(stateOf(displays).logicalMonitors, user.logicalMonitors);
}

}  // namespace
}  // namespace vistrel::testing
