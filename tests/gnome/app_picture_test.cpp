// The application's picture through pane-count changes, on bare mutter and on GNOME
// Shell: after every layout, the physical monitor shows each pane under its place in the
// row (read back through a screen cast of the monitor), and the split still runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_support.h"
#include "gnome_session_fixture.h"
#include "gnome_test_support.h"
#include "platform/gnome/display_config.h"
#include "platform/gnome/mutter_sessions.h"

namespace vistrel::testing {
namespace {

using namespace gnome;

class AppPictureTest : public ::testing::TestWithParam<GnomeSession::Compositor> {
protected:
    AppPictureTest() { session.exportRuntimeDirectory(); }

    GnomeSession session{{"5120x1440"}, GetParam()};
    QDBusConnection bus = connectTo(session);
    DisplayConfig displays{bus};
    VistrelApp app{session};
};

TEST_P(AppPictureTest, ThePictureStaysOnThePhysicalMonitorThroughPaneCountChanges) {
    struct Step {
        std::string layout;
        std::vector<QRect> panes;  // in the row, and where the physical monitor shows them
    };
    const Step steps[] = {
        {"0.25,0.5,0.25", {{0, 0, 1280, 1440}, {1280, 0, 2560, 1440}, {3840, 0, 1280, 1440}}},
        {"0.5,0.5", {{0, 0, 2560, 1440}, {2560, 0, 2560, 1440}}},
        {"0.25,0.5,0.25", {{0, 0, 1280, 1440}, {1280, 0, 2560, 1440}, {3840, 0, 1280, 1440}}},
        {"0.5,0.5", {{0, 0, 2560, 1440}, {2560, 0, 2560, 1440}}},
    };
    const QRgb colours[] = {qRgb(0xff, 0x80, 0x00), qRgb(0x20, 0x40, 0xff), qRgb(0x30, 0xc0, 0x60)};
    const char* names[] = {"#ff8000", "#2040ff", "#30c060"};

    int layouts = 0;
    QObject::connect(&displays, &DisplayConfig::monitorsChanged, [&] { ++layouts; });
    // The split makes several layouts for one change (a spare monitor back, its size, the
    // row), and mutter moves the windows of a monitor that a layout takes away: the
    // clients come once no layout has come for two seconds.
    const auto settled = [&] {
        int seen = -1;
        auto since = std::chrono::steady_clock::now();
        return waitUntil(
            [&] {
                const auto now = std::chrono::steady_clock::now();
                if (layouts != seen) {
                    seen = layouts;
                    since = now;
                }
                return now - since > std::chrono::seconds(2);
            },
            std::chrono::seconds(60));
    };

    auto running = app.launch({"--start", "--layout", steps[0].layout});
    ASSERT_TRUE(app.waitForSplit()) << describe(stateOf(displays));
    for (const Step& step : steps) {
        SCOPED_TRACE(step.layout);
        if (&step != &steps[0]) {
            ASSERT_EQ(app.control({"--layout", step.layout}), 0);
        }
        // Mutter lays the monitors out anew by itself after a pane's new size; the split
        // puts its row back each time.
        QList<QString> panes;
        const bool laidOut = waitUntil(
            [&] {
                const DisplayState now = stateOf(displays);
                panes = paneConnectors(now);
                if (static_cast<std::size_t>(panes.size()) != step.panes.size()) return false;
                for (std::size_t i = 0; i < step.panes.size(); ++i) {
                    if (now.geometryOf(panes[i]) != step.panes[i]) return false;
                }
                return now.geometryOf("Meta-0") == QRect(0, 1440, 5120, 1440);
            },
            std::chrono::seconds(60));
        ASSERT_TRUE(laidOut) << describe(stateOf(displays));
        ASSERT_TRUE(settled()) << layouts << " layouts and counting";
        std::vector<std::unique_ptr<Client>> clients;
        for (int i = 0; i < panes.size(); ++i) {
            clients.push_back(std::make_unique<Client>(
                session,
                std::vector<std::string>{VISTREL_FULLSCREEN_CLIENT_PATH, panes[i].toStdString(), names[i]}));
            EXPECT_EQ(clients.back()->line(std::chrono::seconds(60)).rfind("shown ", 0), 0u);
        }
        // A screen cast of the monitor made now: mutter ends a monitor's stream when a
        // layout moves the monitor, and the split's own last layouts of a change can come
        // after the row is right; a cast that has shown nothing for a while is made again.
        const auto allShown = [&](const QImage& picture) {
            if (picture.size() != QSize(5120, 1440)) return false;
            for (std::size_t i = 0; i < step.panes.size(); ++i) {
                if (shareOf(picture, step.panes[i], colours[i]) < 0.99) return false;
            }
            return true;
        };
        std::unique_ptr<ScreenCastSession> cast;
        std::unique_ptr<FrameCollector> frames;
        std::unique_ptr<PipeWireConsumer> consumer;
        bool seen = false;
        QImage last;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (!seen && std::chrono::steady_clock::now() < giveUp) {
            if (consumer) consumer->disconnect();
            consumer.reset();
            frames = std::make_unique<FrameCollector>();
            cast = take(ScreenCastSession::create(bus));
            ScreenCastStream* stream = take(cast->recordMonitor("Meta-0", CursorMode::Hidden));
            expectOk(cast->start());
            ASSERT_TRUE(waitUntil([&] { return stream->nodeId().has_value(); }));
            consumer = std::make_unique<PipeWireConsumer>(frames->handler());
            expectOk(consumer->connectTo(*stream->nodeId(), {}));
            seen = waitUntil([&] { return allShown(frames->lastPicture()); }, std::chrono::seconds(15));
            if (!frames->lastPicture().isNull()) last = frames->lastPicture();
        }
        std::string shares;
        for (std::size_t i = 0; i < step.panes.size() && !last.isNull(); ++i)
            shares += " " + std::to_string(shareOf(last, step.panes[i], colours[i]));
        if (!seen && !last.isNull()) last.save(QStringLiteral("app-picture-failed.png"));
        EXPECT_TRUE(seen) << "picture " << last.width() << "x" << last.height() << "; shares" << shares
                          << "; " << describe(stateOf(displays));
        EXPECT_EQ(app.control({"--status"}), 0);
        if (consumer) consumer->disconnect();
        clients.clear();
    }
    EXPECT_EQ(app.control({"--quit"}), 0);
    EXPECT_EQ(running->exitStatus(), 0);
}

INSTANTIATE_TEST_SUITE_P(Compositors, AppPictureTest,
                         ::testing::Values(GnomeSession::Compositor::Mutter, GnomeSession::Compositor::Shell),
                         [](const auto& info) {
                             return info.param == GnomeSession::Compositor::Shell ? std::string("GnomeShell")
                                                                                  : std::string("Mutter");
                         });

}  // namespace
}  // namespace vistrel::testing
