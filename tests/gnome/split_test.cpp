// A whole split of a private GNOME session, made by a process of its own as the
// application makes it: the composite on the physical monitor, read back through a
// screen cast of that monitor; the pointer sent back; the layout put back.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <cstdio>
#include <sstream>

#include "gnome_session_fixture.h"
#include "gnome_test_support.h"
#include "platform/gnome/display_config.h"
#include "platform/gnome/mutter_sessions.h"

namespace vistrel::testing {
namespace {

using namespace gnome;

// What the runner printed once its panes were up.
struct SplitLine {
    // Connectors in the order the sizes were asked for; shown has the same order.
    std::vector<std::string> panes;
    QRect physical;
    // Where the composite draws each pane, measured from the window's own corner and not in layout
    // coordinates: the first starts at (0, 0) although the physical monitor lies at y 1440.
    std::vector<QRect> shown;
};

// The pane names run up to the word "physical", so their number need not be known beforehand; the
// rectangles after "shown" are read in fours until the line ends.
SplitLine parseSplit(const std::string& line) {
    std::istringstream in(line);
    std::string word;
    SplitLine split;
    in >> word;
    // A split that did not start prints "failed: ..." instead, and the exception carries that line
    // into the test's output.
    if (word != "split") throw std::runtime_error("the split did not start: " + line);
    while (in >> word && word != "physical") split.panes.push_back(word);
    int x, y, w, h;
    in >> x >> y >> w >> h;
    split.physical = QRect(x, y, w, h);
    in >> word;
    while (in >> x >> y >> w >> h) split.shown.emplace_back(x, y, w, h);
    return split;
}

// The share of `region`'s pixels of `picture` that are `colour`, on a grid of samples.
double shareOf(const QImage& picture, QRect region, QRgb colour) {
    // Every 23rd pixel both ways, starting 5 in from the edge: a region of 2560x1440 gives 112 x
    // 63 = 7056 samples, and a share above 0.99 then allows at most 70 of them to differ. The
    // region must lie inside the picture.
    int hits = 0, all = 0;
    for (int y = region.top() + 5; y < region.bottom(); y += 23) {
        for (int x = region.left() + 5; x < region.right(); x += 23) {
            ++all;
            // The top byte is forced to opaque so that only red, green and blue are compared; qRgb
            // makes opaque colours.
            hits += (picture.pixel(x, y) | 0xff000000u) == colour ? 1 : 0;
        }
    }
    return all ? static_cast<double>(hits) / all : 0;
}

class SplitTest : public ::testing::Test {
protected:
    SplitTest() { session.exportRuntimeDirectory(); }

    std::unique_ptr<Client> runner(std::vector<std::string> panes) {
        // The arguments the runner expects: the physical monitor's connector, then one size per
        // pane.
        std::vector<std::string> argv = {VISTREL_SPLIT_RUNNER_PATH, "Meta-0"};
        argv.insert(argv.end(), panes.begin(), panes.end());
        return std::make_unique<Client>(session, argv);
    }

    // A screen cast of a monitor of the session, read by this process.
    struct Watched {
        // The consumer is declared last and so destroyed first, before the collector it delivers
        // to and the cast whose stream it reads.
        std::unique_ptr<ScreenCastSession> cast;
        FrameCollector frames;
        std::unique_ptr<PipeWireConsumer> consumer;
    };
    std::unique_ptr<Watched> watch(const QString& connector, CursorMode cursor) {
        // On the heap, so the collector stays at one address while the consumer delivers frames to
        // it.
        auto w = std::make_unique<Watched>();
        w->cast = take(ScreenCastSession::create(bus));
        ScreenCastStream* stream = take(w->cast->recordMonitor(connector, cursor));
        expectOk(w->cast->start());
        // The stream has a node to connect to only some time after the cast starts. This throws
        // because gtest's ASSERT macros work only in functions that return void.
        if (!waitUntil([&] { return stream->nodeId().has_value(); })) throw std::runtime_error("no stream");
        w->consumer = std::make_unique<PipeWireConsumer>(w->frames.handler());
        expectOk(w->consumer->connectTo(*stream->nodeId(), {}));
        return w;
    }

    // The order matters: the bus connection is made to the session, and the display configuration
    // uses that connection. They are destroyed the other way round.
    GnomeSession session;
    QDBusConnection bus = connectTo(session);
    DisplayConfig displays{bus};
};

TEST_F(SplitTest, EachPanesPictureShowsOnThePhysicalMonitorWhereTheCompositeShowsIt) {
    auto split = runner({"2560x1440", "2560x1440"});
    const SplitLine up = parseSplit(split->line(std::chrono::seconds(60)));
    ASSERT_EQ(up.panes.size(), 2u);
    const DisplayState state = stateOf(displays);
    std::printf("split: %s\n", describe(state).c_str());
    EXPECT_EQ(state.geometryOf(QString::fromStdString(up.panes[0])), QRect(0, 0, 2560, 1440));
    EXPECT_EQ(state.geometryOf(QString::fromStdString(up.panes[1])), QRect(2560, 0, 2560, 1440));
    EXPECT_EQ(state.geometryOf("Meta-0"), QRect(0, 1440, 5120, 1440));
    EXPECT_TRUE(state.logicalMonitorOf(QString::fromStdString(up.panes[0]))->primary);
    // An assertion that ends the test, since both rectangles are used as sampling regions below.
    ASSERT_EQ(up.shown, (std::vector<QRect>{{0, 0, 2560, 1440}, {2560, 0, 2560, 1440}}));

    // The same colours as the clients get as text, #ff8000 and #2040ff.
    const QRgb orange = qRgb(0xff, 0x80, 0x00), blue = qRgb(0x20, 0x40, 0xff);
    Client left(session, {VISTREL_FULLSCREEN_CLIENT_PATH, up.panes[0], "#ff8000"});
    Client right(session, {VISTREL_FULLSCREEN_CLIENT_PATH, up.panes[1], "#2040ff"});
    EXPECT_EQ(left.line(), "shown 0 0 2560 1440");
    EXPECT_EQ(right.line(), "shown 2560 0 2560 1440");

    // Without the pointer, whose image would cover some of the sampled pixels.
    auto physical = watch("Meta-0", CursorMode::Hidden);
    // A pane's picture goes through its stream, the composite's paint and the physical
    // monitor's own stream: on a loaded machine that takes a while.
    const bool shown = waitUntil(
        [&] {
            // The size is tested first, so no pixel is read from a picture that is missing or of
            // another size.
            const QImage picture = physical->frames.lastPicture();
            return picture.size() == QSize(5120, 1440) && shareOf(picture, up.shown[0], orange) > 0.99 &&
                   shareOf(picture, up.shown[1], blue) > 0.99;
        },
        std::chrono::seconds(60));
    const QImage last = physical->frames.lastPicture();
    // Kept in the session's directory to look at when the shares are too low.
    if (!last.isNull()) last.save(QString::fromStdString(session.directory() + "/physical.png"));
    EXPECT_TRUE(shown) << "orange " << (last.isNull() ? 0 : shareOf(last, up.shown[0], orange)) << ", blue "
                       << (last.isNull() ? 0 : shareOf(last, up.shown[1], blue));
    split->send("stop");
    EXPECT_EQ(split->line(std::chrono::seconds(60)), "stopped");
}

TEST_F(SplitTest, ThePointerOnThePhysicalMonitorIsSentBackOntoThePane) {
    // At scale 2 in mutter's physical layout mode (its default) the composite window is
    // half the monitor's layout size in Qt's points.
    for (const double scale : {1.0, 2.0}) {
        // Read anew each round: the runner of the round before has put the layout back, so index 0
        // is again the only monitor. The scale has to be set before the runner starts, as the
        // split is built on the layout it finds.
        MonitorsLayout user = stateOf(displays).layout();
        user.logicalMonitors[0].scale = scale;
        expectOk(displays.apply(user));
        auto split = runner({"2560x1440", "2560x1440"});
        const SplitLine up = parseSplit(split->line(std::chrono::seconds(60)));
        ASSERT_EQ(up.panes.size(), 2u);
        // The pointer's place on each pane, as mutter tells a screen cast of it.
        auto leftPane = watch(QString::fromStdString(up.panes[0]), CursorMode::Metadata);
        auto rightPane = watch(QString::fromStdString(up.panes[1]), CursorMode::Metadata);
        // This process moves the pointer onto the physical monitor through a stream of it,
        // whose pixels are the monitor's.
        auto mover = take(RemoteDesktopSession::create(bus));
        // Recorded through the mover's own screen cast, because movePointer places the pointer
        // relative to one of its streams.
        ScreenCastStream* physical = take(mover->screenCast().recordMonitor("Meta-0", CursorMode::Hidden));
        expectOk(mover->start());
        ASSERT_TRUE(waitUntil([&] { return physical->nodeId().has_value(); }));
        FrameCollector physicalFrames;
        PipeWireConsumer consumer(physicalFrames.handler());
        expectOk(consumer.connectTo(*physical->nodeId(), {}));

        struct Case {
            const char* name;
            QPointF onPhysical;
            Watched* pane;
            QPoint expected;
        };
        // The composite shows the right pane from x 2560, so 3000 becomes 3000 - 2560 = 440 on
        // that pane. At y 3 the pointer has only just crossed from the left pane, whose last row
        // is 1439, so it is held there instead of jumping to row 3. Further in, at y 1000, the
        // point shown there counts. The two left cases expect different places, so an old position
        // cannot pass for a new one.
        const Case cases[] = {
            {"deep in the right half goes to the point shown there",
             {3000, 700},
             rightPane.get(),
             {440, 700}},
            {"just past the left pane's bottom stays on its last row", {100, 3}, leftPane.get(), {100, 1439}},
            {"deep in the left half", {1280, 1000}, leftPane.get(), {1280, 1000}},
        };
        for (const auto& c : cases) {
            expectOk(mover->movePointer(*physical, c.onPhysical));
            const bool sentBack = waitUntil([&] { return c.pane->frames.lastCursor() == c.expected; },
                                            std::chrono::seconds(30));
            const auto seen = c.pane->frames.lastCursor();
            EXPECT_TRUE(sentBack) << "scale " << scale << ", " << c.name << ": the pane saw the pointer at "
                                  << (seen ? std::to_string(seen->x()) + "," + std::to_string(seen->y())
                                           : "nowhere");
        }
        // The count is printed for the log and not checked.
        split->send("sent");
        std::printf("scale %.0f: the runner %s\n", scale, split->line().c_str());
        split->send("stop");
        EXPECT_EQ(split->line(std::chrono::seconds(60)), "stopped");
    }
}

TEST_F(SplitTest, StopTermAndKillNineLeaveTheLayoutExactlyAsItWas) {
    // A layout of the user's own that mutter would not choose by itself.
    MonitorsLayout scaled = stateOf(displays).layout();
    // The scale must survive the split and come back with the rest of the layout.
    scaled.logicalMonitors[0].scale = 2;
    expectOk(displays.apply(scaled));
    const DisplayState user = stateOf(displays);
    std::printf("the user's layout: %s\n", describe(user).c_str());

    struct Case {
        const char* name;
        std::function<void(Client&)> end;
        const char* restore;  // what the next start says
    };
    // The first two ends let the runner put the layout back itself, which leaves nothing for the
    // next start. A SIGKILL cannot be handled, so the saved layout remains and the next start has
    // to restore it.
    const Case cases[] = {
        {"stop",
         [](Client& c) {
             c.send("stop");
             EXPECT_EQ(c.line(std::chrono::seconds(60)), "stopped");
         },
         "nothing saved"},
        {"SIGTERM",
         [](Client& c) {
             ::kill(c.pid(), SIGTERM);
             // The signal handler only writes a byte to a pipe; the runner's loop sees it and
             // stops along the same path as for "stop".
             EXPECT_EQ(c.line(std::chrono::seconds(60)), "stopped");
         },
         "nothing saved"},
        {"kill -9", [](Client& c) { c.kill(SIGKILL); }, "restored"},
    };
    for (const auto& c : cases) {
        {
            auto split = runner({"2560x1440", "2560x1440"});
            // This also waits until the panes are up and throws if they never came, so the state
            // read next is that of the split.
            const SplitLine up = parseSplit(split->line(std::chrono::seconds(60)));
            const DisplayState during = stateOf(displays);
            std::printf("%s: split %s\n", c.name, describe(during).c_str());
            // Only the position changes during the split. In the physical layout mode scale 2 does
            // not shrink the monitor's place, so its size stays the same too.
            EXPECT_EQ(during.geometryOf("Meta-0"), QRect(QPoint(0, 1440), user.geometryOf("Meta-0").size()))
                << c.name;
            EXPECT_EQ(during.logicalMonitorOf("Meta-0")->scale, 2) << c.name;
            c.end(*split);
        }
        // After a kill it is mutter that removes the panes, in its own time. The restore has to
        // wait until just the user's monitors are left.
        ASSERT_TRUE(waitUntil(
            [&] {
                const DisplayState s = stateOf(displays);
                return s.monitors.size() == user.monitors.size();
            },
            std::chrono::seconds(30)))
            << c.name << ": " << describe(stateOf(displays));
        Client next(session, {VISTREL_SPLIT_RUNNER_PATH, "--restore"});
        EXPECT_EQ(next.line(std::chrono::seconds(60)), c.restore) << c.name;
        const DisplayState after = stateOf(displays);
        std::printf("%s: after %s\n", c.name, describe(after).c_str());
        EXPECT_EQ(after.monitors, user.monitors) << c.name;
        EXPECT_EQ(after.logicalMonitors, user.logicalMonitors) << c.name;
    }
}

}  // namespace
}  // namespace vistrel::testing
