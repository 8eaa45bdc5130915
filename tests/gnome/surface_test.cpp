// The compositor surface on a monitor of a private GNOME session, made by a process of
// its own: what mutter shows of its layer tree, read back through a screen cast of the
// monitor, and that a batch of layer changes shows whole or not at all.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <mutex>
#include <sstream>
#include <vector>

#include "gnome_session_fixture.h"
#include "gnome_test_support.h"
#include "platform/gnome/display_config.h"
#include "platform/gnome/mutter_sessions.h"

namespace vistrel::testing {
namespace {

using namespace gnome;

constexpr QRgb kBlue = 0xff2040ff, kRed = 0xffff0000, kGreen = 0xff00ff00, kOrange = 0xffff8000,
               kLeaf = 0xff00c040, kBlack = 0xff000000;

// What one frame of the monitor showed in each region, as the colour that all of a
// region's samples had; 0 where they did not agree.
using Seen = std::vector<QRgb>;

// Watches a monitor through a screen cast and keeps, for every complete frame, what
// each region showed.
class RegionWatcher {
public:
    RegionWatcher(QDBusConnection bus, const QString& connector, std::vector<QRect> regions)
        : regions_(std::move(regions)) {
        cast_ = take(ScreenCastSession::create(bus));
        ScreenCastStream* stream = take(cast_->recordMonitor(connector, CursorMode::Hidden));
        expectOk(cast_->start());
        if (!waitUntil([&] { return stream->nodeId().has_value(); })) throw std::runtime_error("no stream");
        consumer_ = std::make_unique<PipeWireConsumer>([this](const PipeWireFrame& f) { record(f); });
        expectOk(consumer_->connectTo(*stream->nodeId(), {}));
    }
    ~RegionWatcher() { consumer_->disconnect(); }

    std::vector<Seen> frames() const {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    // Waits for a frame that shows `wanted`; answers the index of the first one.
    std::optional<std::size_t> awaitFrame(const Seen& wanted, std::size_t from = 0) const {
        std::optional<std::size_t> found;
        waitUntil(
            [&] {
                const auto all = frames();
                for (std::size_t i = from; i < all.size(); ++i) {
                    if (all[i] == wanted) {
                        found = i;
                        return true;
                    }
                }
                return false;
            },
            std::chrono::seconds(60));
        return found;
    }
    std::string lastSeen() const {
        const auto all = frames();
        if (all.empty()) return "no frame";
        std::ostringstream text;
        text << std::hex;
        for (QRgb c : all.back()) text << (c & 0xffffff) << " ";
        return text.str();
    }

private:
    void record(const PipeWireFrame& frame) {
        if (frame.status != FrameStatus::Complete || !frame.pixels) return;
        Seen seen;
        for (const QRect& r : regions_) {
            std::optional<QRgb> agreed;
            for (int y = r.top() + r.height() / 8; y < r.bottom(); y += std::max(1, r.height() / 4)) {
                for (int x = r.left() + r.width() / 8; x < r.right(); x += std::max(1, r.width() / 4)) {
                    if (x >= frame.size.width() || y >= frame.size.height()) continue;
                    QRgb c;
                    std::memcpy(&c, frame.pixels + y * frame.stride + x * 4, 4);
                    c |= 0xff000000u;
                    if (!agreed) agreed = c;
                    if (*agreed != c) agreed = 0;
                }
            }
            seen.push_back(agreed.value_or(0));
        }
        std::lock_guard lock(mutex_);
        frames_.push_back(std::move(seen));
    }

    std::vector<QRect> regions_;
    std::unique_ptr<ScreenCastSession> cast_;
    std::unique_ptr<PipeWireConsumer> consumer_;
    mutable std::mutex mutex_;
    std::vector<Seen> frames_;
};

class SurfaceTest : public ::testing::Test {
protected:
    SurfaceTest() { session.exportRuntimeDirectory(); }

    // The four quarters of the 2560 x 1440 monitor, and the halves of the last one.
    const std::vector<QRect> regions = {{0, 0, 640, 1440},
                                        {640, 0, 640, 1440},
                                        {1280, 0, 640, 1440},
                                        {1920, 0, 320, 1440},
                                        {2240, 0, 320, 1440}};
    std::unique_ptr<Client> startRunner(std::vector<std::string> arguments = {"Meta-0"}) {
        arguments.insert(arguments.begin(), VISTREL_SURFACE_RUNNER_PATH);
        return std::make_unique<Client>(session, arguments);
    }

    GnomeSession session{{"2560x1440"}};
    QDBusConnection bus = connectTo(session);
    DisplayConfig displays{bus};
};

TEST_F(SurfaceTest, TheLayerTreeShowsOnTheMonitorItCovers) {
    struct Case {
        double scale;
        const char* shown;  // the window in Qt's points
    };
    // In mutter's physical layout mode (its default) a monitor at scale 2 is a window of
    // half as many points, each two pixels a side.
    for (const Case c : {Case{1, "shown 0 0 2560 1440"}, Case{2, "shown 0 0 1280 720"}}) {
        SCOPED_TRACE(c.scale);
        MonitorsLayout layout = stateOf(displays).layout();
        layout.logicalMonitors[0].scale = c.scale;
        expectOk(displays.apply(layout));
        auto runner = startRunner();
        ASSERT_EQ(runner->line(std::chrono::seconds(60)), c.shown);
        RegionWatcher monitor(bus, "Meta-0", regions);
        // Three coloured layers, and a picture of two colours magnified.
        EXPECT_TRUE(monitor.awaitFrame({kBlue, kBlue, kBlue, kOrange, kLeaf})) << monitor.lastSeen();
        runner->send("hide");
        ASSERT_EQ(runner->line(), "ok");
        // Under a hidden layer, its superlayer's own background.
        EXPECT_TRUE(monitor.awaitFrame({kBlue, kBlue, kBlue, kBlack, kBlack})) << monitor.lastSeen();
    }
}

TEST_F(SurfaceTest, APictureWhoseMonitorTheLayoutPutsElsewhereIsShownOnItsOutputOrLostWithTheReason) {
    struct Case {
        const char* connector;
        const char* place;  // where the desktop's layout is taken to put the monitor
        const char* said;
        bool drawn;
    };
    RegionWatcher monitor(bus, "Meta-0", regions);
    for (const Case c : {
             // A layout read before mutter moved the monitor back, and never read again.
             Case{"Meta-0", "2560,0", "shown 0 0 2560 1440", true},
             // A monitor that has no output.
             Case{"Meta-7", "0,0",
                  "lost The physical monitor Meta-7 is not among the monitors mutter shows, so the split "
                  "has stopped.",
                  false},
         }) {
        SCOPED_TRACE(c.connector);
        const std::size_t from = monitor.frames().size();
        auto runner = startRunner({c.connector, c.place});
        EXPECT_EQ(runner->line(std::chrono::seconds(60)), c.said);
        if (c.drawn) {
            EXPECT_TRUE(monitor.awaitFrame({kBlue, kBlue, kBlue, kOrange, kLeaf}, from))
                << monitor.lastSeen();
        }
    }
}

TEST_F(SurfaceTest, ABatchShowsWholeEvenWhenAnotherThreadsBatchIsPaintedMeanwhile) {
    auto owner = startRunner();
    Client& runner = *owner;
    ASSERT_EQ(runner.line(std::chrono::seconds(60)), "shown 0 0 2560 1440");
    RegionWatcher monitor(bus, "Meta-0", regions);
    ASSERT_TRUE(monitor.awaitFrame({kBlue, kBlue, kBlue, kOrange, kLeaf})) << monitor.lastSeen();

    runner.send("open");  // the first layer red, in a batch left open
    ASSERT_EQ(runner.line(), "ok");
    runner.send("other");  // the third layer green, committed and painted
    ASSERT_EQ(runner.line(), "ok");
    EXPECT_TRUE(monitor.awaitFrame({kBlue, kBlue, kGreen, kOrange, kLeaf})) << monitor.lastSeen();
    const std::size_t closing = monitor.frames().size();
    runner.send("close");  // the second layer red too, and the batch committed
    ASSERT_EQ(runner.line(), "ok");
    const auto whole = monitor.awaitFrame({kRed, kRed, kGreen, kOrange, kLeaf}, closing);
    EXPECT_TRUE(whole) << monitor.lastSeen();

    // No frame ever showed one of the batch's changes without the other.
    const auto frames = monitor.frames();
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i][0] == kRed, frames[i][1] == kRed) << "frame " << i;
    }
}

TEST_F(SurfaceTest, AStreamsPicturesAreShownFromTheirOwnFilesAndEachIsLetGoOnceReplaced) {
    auto runner = startRunner();
    ASSERT_EQ(runner->line(std::chrono::seconds(60)), "shown 0 0 2560 1440");
    RegionWatcher monitor(bus, "Meta-0", regions);
    ASSERT_TRUE(monitor.awaitFrame({kBlue, kBlue, kBlue, kOrange, kLeaf})) << monitor.lastSeen();
    // More pictures than a stream has buffers: one the compositor kept would starve it.
    constexpr int kPictures = 24;
    runner->send("stream " + std::to_string(kPictures));
    ASSERT_EQ(runner->line(), "ok");
    EXPECT_TRUE(monitor.awaitFrame({kBlue, kBlue, kBlue, kRed, kRed})) << monitor.lastSeen();
    // All but the one shown go back, once the compositor released them.
    std::string given;
    EXPECT_TRUE(waitUntil(
        [&] {
            runner->send("given");
            given = runner->line();
            return given == "given " + std::to_string(kPictures - 1);
        },
        std::chrono::seconds(30)))
        << given;
}

}  // namespace
}  // namespace vistrel::testing
