#include <gtest/gtest.h>
#include <signal.h>

#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <mutex>

#include "core/serial_queue.h"
#include "gnome_session_fixture.h"
#include "gnome_test_support.h"
#include "platform/gnome/frame_picture.h"
#include "platform/gnome/gnome_desktop.h"

namespace vistrel::testing {
namespace {

using namespace gnome;

std::optional<DisplayMode> modeOf(DisplayServices& display, DisplayId id, std::int64_t pixelWidth,
                                  std::int64_t pixelHeight) {
    for (const DisplayMode& mode : display.allModes(id).value_or(std::vector<DisplayMode>{})) {
        if (mode.pixelWidth == pixelWidth && mode.pixelHeight == pixelHeight) return mode;
    }
    return std::nullopt;
}

bool anyVirtualMonitor(DisplayConfig& config) {
    const DisplayState state = stateOf(config);
    return std::any_of(state.monitors.begin(), state.monitors.end(),
                       [](const Monitor& m) { return m.isVirtual(); });
}

VirtualDisplayDescriptor descriptor(std::uint32_t index) {
    VirtualDisplayDescriptor d;
    d.name = "Pane " + std::to_string(index + 1);
    d.paneIndex = index;
    d.maxPixelsWide = 10240;
    d.maxPixelsHigh = 2880;
    return d;
}

// The display port on a private headless mutter whose one monitor, Meta-0, stands for
// the physical one.
class GnomeDisplayPortTest : public ::testing::Test {
protected:
    GnomeDisplayPortTest() {
        session.exportRuntimeDirectory();
        desktop = std::make_unique<GnomeDesktop>(bus, recovery);
        desktop->display().setNoticeHandler([this](const DisplayNotice& n) { notices.push_back(n); });
    }

    DisplayServices& display() { return desktop->display(); }
    DisplayId physical() const { return displayIdOf(QStringLiteral("Meta-0")); }

    // A pane display of these settings, once mutter shows it at their size.
    std::unique_ptr<VirtualDisplay> pane(std::uint32_t index, VirtualDisplaySettings settings) {
        auto made = display().createVirtualDisplay(descriptor(index));
        if (!made) throw std::runtime_error("no pane display");
        if (!made->applySettings(settings)) throw std::runtime_error("pane settings refused");
        return made;
    }
    bool shows(DisplayId id, std::int64_t w, std::int64_t h) {
        return waitUntil([&] { return modeOf(display(), id, w, h).has_value(); }, std::chrono::seconds(30));
    }

    GnomeSession session;
    QDBusConnection bus = connectTo(session);
    DisplayConfig config{bus};
    QTemporaryDir dir;
    LayoutRecovery recovery{dir.filePath(QStringLiteral("vistrel/gnome-layout.json"))};
    std::unique_ptr<GnomeDesktop> desktop;
    std::vector<DisplayNotice> notices;
};

// The same monitor has the same id in every run, another monitor another.
TEST_F(GnomeDisplayPortTest, AMonitorsIdFollowsItsConnector) {
    EXPECT_EQ(display().onlineDisplays(), std::vector<DisplayId>{physical()});
    EXPECT_EQ(displayIdOf(QStringLiteral("Meta-0")), displayIdOf(QStringLiteral("Meta-0")));
    EXPECT_NE(displayIdOf(QStringLiteral("Meta-0")), displayIdOf(QStringLiteral("Meta-1")));
}

// A pane display that mutter shows has a monitor (a connector) of its own and runs in
// the split's remote desktop session, and the layout from before is kept for a crash;
// a new size is taken on the live stream.
TEST_F(GnomeDisplayPortTest, PaneDisplaysAreMonitorsOfTheSplitsSession) {
    std::vector<std::unique_ptr<VirtualDisplay>> panes;
    for (std::uint32_t i = 0; i < 2; ++i) panes.push_back(pane(i, {1280, 1440, 60, false}));
    for (const auto& p : panes) {
        ASSERT_TRUE(shows(p->displayId(), 1280, 1440));
        EXPECT_FALSE(desktop->connectorOf(p->displayId()).isEmpty());
    }
    EXPECT_NE(desktop->connectorOf(panes[0]->displayId()), desktop->connectorOf(panes[1]->displayId()));
    EXPECT_TRUE(desktop->hasSession());
    EXPECT_TRUE(recovery.exists());

    const QString connector = desktop->connectorOf(panes[0]->displayId());
    ASSERT_TRUE(panes[0]->applySettings({1920, 1440, 60, false}));
    EXPECT_TRUE(shows(panes[0]->displayId(), 1920, 1440)) << describe(stateOf(config));
    EXPECT_EQ(desktop->connectorOf(panes[0]->displayId()), connector);
}

// A pane at double resolution lists the reading of two pixels per point in either of
// mutter's layout modes: the arrangement places it by those points.
TEST_F(GnomeDisplayPortTest, DoubleResolutionListsTwoPixelsPerPoint) {
    auto made = display().createVirtualDisplay(descriptor(0));
    ASSERT_TRUE(made);
    ASSERT_TRUE(made->applySettings({2560, 2880, 60, true}));
    ASSERT_TRUE(shows(made->displayId(), 2560, 2880));
    EXPECT_EQ(modeOf(display(), made->displayId(), 2560, 2880)->width, 1280);
    EXPECT_TRUE(notices.empty()) << notices.front().message;
}

// The text sizes the panes can have: in mutter's pixel layout those of their share's
// pixels at scale 1 and 2, with the reason; in the logical layout any.
TEST_F(GnomeDisplayPortTest, PaneTextSizesFollowTheLayoutMode) {
    const auto sizes = display().paneTextSizes(physical());
    if (stateOf(config).layoutMode == LayoutMode::Logical) {
        EXPECT_FALSE(sizes);
        return;
    }
    ASSERT_TRUE(sizes);
    EXPECT_EQ(sizes->heights, (std::vector<std::int64_t>{1440, 720}));
    EXPECT_NE(sizes->why.find("in pixels"), std::string::npos) << sizes->why;
    EXPECT_FALSE(display().paneTextSizes(displayIdOf(QStringLiteral("Meta-9"))));
}

// An arrangement is mutter's layout, the pane it marks primary, or a refusal in words that
// leaves the monitors as they were.
TEST_F(GnomeDisplayPortTest, ArrangeLaysOutThePanesOrSaysWhyNot) {
    auto left = pane(0, {1280, 1440, 60, false});
    auto right = pane(1, {1280, 1440, 60, false});
    ASSERT_TRUE(shows(left->displayId(), 1280, 1440));
    ASSERT_TRUE(shows(right->displayId(), 1280, 1440));
    struct Case {
        const char* name;
        std::int32_t physicalX, physicalY;
        bool arranged;
        const char* says;  // in the failure
    };
    const Case cases[] = {
        {"below the row", 0, 1440, true, ""},         {"a gap below the row", 0, 1500, false, "mutter"},
        {"over the panes", 0, 1000, false, "mutter"}, {"only a corner touching", 2560, 1440, false, "mutter"},
        {"below the row again", 0, 1440, true, ""},
    };
    for (const auto& c : cases) {
        const DisplayState before = stateOf(config);
        Arrangement a;
        a.placements = {
            {left->displayId(), modeOf(display(), left->displayId(), 1280, 1440), 0, 0},
            {right->displayId(), modeOf(display(), right->displayId(), 1280, 1440), 1280, 0, true},
            {physical(), std::nullopt, c.physicalX, c.physicalY}};
        const Result<SplitKind> result = display().arrange(a);
        if (c.arranged) {
            ASSERT_TRUE(result) << c.name << ": " << result.error().text;
            EXPECT_EQ(*result, SplitKind::Composited);
            EXPECT_EQ(display().bounds(left->displayId()), Rect(0, 0, 1280, 1440)) << c.name;
            EXPECT_EQ(display().bounds(right->displayId()), Rect(1280, 0, 1280, 1440)) << c.name;
            EXPECT_EQ(display().bounds(physical()), Rect(c.physicalX, c.physicalY, 5120, 1440)) << c.name;
            const DisplayState after = stateOf(config);
            EXPECT_TRUE(after.logicalMonitorOf(desktop->connectorOf(right->displayId()))->primary) << c.name;
            EXPECT_EQ(desktop->paneStreams().size(), 2u);
        } else {
            ASSERT_FALSE(result) << c.name;
            EXPECT_NE(result.error().kind, Error::Kind::Unavailable) << c.name;
            EXPECT_NE(result.error().text.find(c.says), std::string::npos)
                << c.name << ": " << result.error().text;
            EXPECT_TRUE(samePlaces(stateOf(config).layout(), before.layout()))
                << c.name << ": " << describe(stateOf(config));
        }
    }
    // Another client's layout (the desktop's settings, say) is undone.
    MonitorsLayout other = stateOf(config).layout();
    for (auto& l : other.logicalMonitors)
        l.y = l.monitors.first().connector == QStringLiteral("Meta-0") ? 0 : 1440;
    for (auto& l : other.logicalMonitors)
        l.primary = l.monitors.first().connector == QStringLiteral("Meta-0");
    ASSERT_TRUE(stateOf(config).faultOf(other).isEmpty()) << stateOf(config).faultOf(other).toStdString();
    expectOk(config.apply(other));
    EXPECT_TRUE(waitUntil(
        [&] {
            return display().bounds(physical()) == Rect(0, 1440, 5120, 1440) &&
                   display().bounds(right->displayId()) == Rect(1280, 0, 1280, 1440);
        },
        std::chrono::seconds(30)))
        << describe(stateOf(config));
    EXPECT_TRUE(notices.empty()) << notices.front().message;
}

int virtualMonitors(DisplayConfig& config, bool onlyOn) {
    const DisplayState state = stateOf(config);
    return static_cast<int>(
        std::count_if(state.monitors.begin(), state.monitors.end(), [&](const Monitor& m) {
            return m.isVirtual() && (!onlyOn || state.logicalMonitorOf(m.spec.connector));
        }));
}

// However the user had laid the monitor out, releasing the panes puts that layout back
// with the pane monitors off; they stay for the next split until the services go, which
// ends them, and the saved copy goes then.
TEST_F(GnomeDisplayPortTest, ReleasingThePanesPutsTheLayoutBack) {
    DisplayState before;
    for (const double scale : {2.0, 1.0}) {
        MonitorsLayout users = stateOf(config).layout();
        users.logicalMonitors[0].scale = scale;
        expectOk(config.apply(users));
        before = stateOf(config);
        {
            auto left = pane(0, {1280, 1440, 60, false});
            auto right = pane(1, {1280, 1440, 60, false});
            ASSERT_TRUE(shows(left->displayId(), 1280, 1440));
            ASSERT_TRUE(shows(right->displayId(), 1280, 1440));
            const Rect physicalBounds = display().bounds(physical());
            Arrangement a;
            a.placements = {{left->displayId(), std::nullopt, 0, 0},
                            {right->displayId(), std::nullopt, 1280, 0},
                            {physical(), std::nullopt, 0, 1440}};
            const Result<SplitKind> arranged = display().arrange(a);
            ASSERT_TRUE(arranged) << "scale " << scale << ": " << arranged.error().text << " "
                                  << describe(stateOf(config));
            EXPECT_EQ(display().bounds(physical()),
                      Rect(0, 1440, physicalBounds.width(), physicalBounds.height()))
                << "scale " << scale;
        }
        EXPECT_EQ(virtualMonitors(config, true), 0) << "scale " << scale << describe(stateOf(config));
        EXPECT_EQ(virtualMonitors(config, false), 2) << "scale " << scale;
        EXPECT_TRUE(samePlaces(stateOf(config).layout(), before.layout())) << describe(stateOf(config));
        EXPECT_EQ(display().onlineDisplays(), std::vector<DisplayId>{physical()});
        EXPECT_TRUE(recovery.exists()) << "kept while the pane monitors live";
    }
    desktop.reset();
    EXPECT_TRUE(waitUntil([&] { return !anyVirtualMonitor(config); }, std::chrono::seconds(30)));
    EXPECT_TRUE(samePlaces(stateOf(config).layout(), before.layout())) << describe(stateOf(config));
    EXPECT_FALSE(recovery.exists());
}

// Mutter 43 never frees a virtual monitor before its session ends, and every new one
// costs it memory: a split that changes its pane count, or stops and starts again,
// takes the monitors it made before, and each pane monitor is either a pane of the
// layout or off.
TEST_F(GnomeDisplayPortTest, PaneMonitorsAreMadeOnceAndReused) {
    const DisplayState before = stateOf(config);
    std::vector<std::unique_ptr<VirtualDisplay>> panes;
    int most = 0;
    for (const std::size_t count : {3u, 2u, 3u, 1u, 0u, 2u, 0u, 3u}) {
        const std::uint32_t width = 5120 / static_cast<std::uint32_t>(std::max<std::size_t>(count, 1));
        panes.resize(std::min(panes.size(), count));
        for (auto& p : panes) ASSERT_TRUE(p->applySettings({width, 1440, 60, false})) << count;
        while (panes.size() < count)
            panes.push_back(pane(static_cast<std::uint32_t>(panes.size()), {width, 1440, 60, false}));
        most = std::max(most, static_cast<int>(count));
        if (count == 0) {
            EXPECT_TRUE(samePlaces(stateOf(config).layout(), before.layout())) << describe(stateOf(config));
            EXPECT_EQ(virtualMonitors(config, true), 0) << describe(stateOf(config));
            EXPECT_EQ(display().onlineDisplays(), std::vector<DisplayId>{physical()});
            continue;
        }
        Arrangement a;
        for (std::size_t i = 0; i < count; ++i) {
            ASSERT_TRUE(shows(panes[i]->displayId(), width, 1440))
                << count << " panes: " << describe(stateOf(config));
            a.placements.push_back({panes[i]->displayId(),
                                    modeOf(display(), panes[i]->displayId(), width, 1440),
                                    static_cast<std::int32_t>(i * width), 0, i == count / 2});
        }
        a.placements.push_back({physical(), std::nullopt, 0, 1440});
        const Result<SplitKind> result = display().arrange(a);
        ASSERT_TRUE(result) << count << ": " << result.error().text;
        EXPECT_EQ(virtualMonitors(config, false), most) << count << " panes: " << describe(stateOf(config));
        EXPECT_TRUE(waitUntil([&] { return virtualMonitors(config, true) == static_cast<int>(count); }))
            << count << " panes: " << describe(stateOf(config));
        for (std::size_t i = 0; i < count; ++i)
            EXPECT_EQ(display().bounds(panes[i]->displayId()),
                      Rect(static_cast<double>(i * width), 0, width, 1440))
                << count << " panes, pane " << i;
        EXPECT_EQ(display().bounds(physical()), Rect(0, 1440, 5120, 1440)) << count;
        EXPECT_EQ(display().onlineDisplays().size(), count + 1);
    }
    for (const DisplayNotice& n : notices) ADD_FAILURE() << n.message;
    panes.clear();
    desktop.reset();
    EXPECT_TRUE(waitUntil([&] { return !anyVirtualMonitor(config); }, std::chrono::seconds(30)));
    EXPECT_TRUE(samePlaces(stateOf(config).layout(), before.layout())) << describe(stateOf(config));
}

// A split that comes back as it went (a toggle) costs mutter one new layout, its spares
// turned on at their last places at once; one that changes on the way back, and a pane's
// new size after such a start, take the longer way that keeps mutter alive: a spare
// never off under its consumer, mutter never back on the layout without the panes.
TEST_F(GnomeDisplayPortTest, ASplitThatComesBackAsItWentTakesOneLayout) {
    const DisplayState before = stateOf(config);
    int layouts = 0;
    QObject::connect(&config, &DisplayConfig::monitorsChanged, [&] { ++layouts; });
    struct Step {
        std::vector<std::uint32_t> widths;  // none: the split off
        std::optional<int> layoutsToStart;  // of mutter's, when known
    };
    const std::vector<Step> steps = {
        {{2560, 2560}, std::nullopt},
        {{}, {}},
        {{2560, 2560}, 1},
        {{}, {}},
        {{2560, 2560}, 1},
        {{1280, 2560, 1280}, std::nullopt},
        {{}, {}},
        {{1280, 2560, 1280}, 1},
        {{2560, 2560}, std::nullopt},
        {{}, {}},
        {{1280, 3840}, std::nullopt},
        {{2560, 2560}, std::nullopt},
    };
    std::vector<std::unique_ptr<VirtualDisplay>> panes;
    int n = 0;
    for (const Step& step : steps) {
        const std::string name = "step " + std::to_string(++n);
        const int start = layouts;
        panes.resize(std::min(panes.size(), step.widths.size()));
        for (std::size_t i = 0; i < panes.size(); ++i)
            ASSERT_TRUE(panes[i]->applySettings({step.widths[i], 1440, 60, false})) << name;
        while (panes.size() < step.widths.size())
            panes.push_back(
                pane(static_cast<std::uint32_t>(panes.size()), {step.widths[panes.size()], 1440, 60, false}));
        if (step.widths.empty()) {
            EXPECT_TRUE(samePlaces(stateOf(config).layout(), before.layout())) << name;
            QCoreApplication::processEvents();
            continue;
        }
        Arrangement a;
        std::int32_t x = 0;
        for (std::size_t i = 0; i < panes.size(); ++i) {
            ASSERT_TRUE(shows(panes[i]->displayId(), step.widths[i], 1440))
                << name << ": " << describe(stateOf(config));
            a.placements.push_back({panes[i]->displayId(),
                                    modeOf(display(), panes[i]->displayId(), step.widths[i], 1440), x, 0,
                                    i == panes.size() / 2});
            x += static_cast<std::int32_t>(step.widths[i]);
        }
        a.placements.push_back({physical(), std::nullopt, 0, 1440});
        const Result<SplitKind> result = display().arrange(a);
        ASSERT_TRUE(result) << name << ": " << result.error().text;
        // Mutter's signals come before its answers: those of the layouts made so far are in.
        EXPECT_EQ(stateOf(config).geometryOf(QStringLiteral("Meta-0")), QRect(0, 1440, 5120, 1440)) << name;
        QCoreApplication::processEvents();
        x = 0;
        for (std::size_t i = 0; i < panes.size(); ++i) {
            EXPECT_EQ(display().bounds(panes[i]->displayId()), Rect(x, 0, step.widths[i], 1440)) << name;
            x += static_cast<std::int32_t>(step.widths[i]);
        }
        if (step.layoutsToStart) {
            EXPECT_EQ(layouts - start, *step.layoutsToStart) << name;
        }
        ASSERT_TRUE(::kill(session.mutterPid(), 0) == 0) << name << ": mutter ended";
    }
    for (const DisplayNotice& n : notices) ADD_FAILURE() << n.message;
}

// A layout saved by a split that did not live to put it back comes back at the next
// start; the layout this process's own running split saved is left to that split.
TEST_F(GnomeDisplayPortTest, TheNextStartAfterACrashPutsTheLayoutBack) {
    MonitorsLayout users = stateOf(config).layout();
    users.logicalMonitors[0].scale = 2;
    ASSERT_TRUE(recovery.save(users));
    EXPECT_TRUE(desktop->recoverCrashedRun().isEmpty());
    EXPECT_EQ(stateOf(config).logicalMonitors[0].scale, 2);
    EXPECT_FALSE(recovery.exists());

    auto running = pane(0, {1280, 1440, 60, false});
    ASSERT_TRUE(shows(running->displayId(), 1280, 1440));
    EXPECT_TRUE(desktop->recoverCrashedRun().isEmpty());
    EXPECT_TRUE(recovery.exists());
    EXPECT_TRUE(anyVirtualMonitor(config));
}

// When what the split stands on goes (here PipeWire, and with it the panes' streams),
// the user is told and the split ends; releasing its panes still puts the layout back.
TEST_F(GnomeDisplayPortTest, LosingTheStreamsEndsTheSplitAndTheLayoutStillComesBack) {
    const DisplayState before = stateOf(config);
    auto shown = pane(0, {1280, 1440, 60, false});
    ASSERT_TRUE(shows(shown->displayId(), 1280, 1440));
    Arrangement a;
    a.placements = {{shown->displayId(), modeOf(display(), shown->displayId(), 1280, 1440), 0, 0},
                    {physical(), std::nullopt, 0, 1440}};
    ASSERT_TRUE(display().arrange(a));

    ::kill(session.pipewirePid(), SIGKILL);
    ASSERT_TRUE(waitUntil(
        [&] {
            return std::any_of(notices.begin(), notices.end(), [](const auto& n) { return n.endsSplit; });
        },
        std::chrono::seconds(30)));
    // Its monitor gone, the pane cannot be placed any more.
    ASSERT_TRUE(waitUntil([&] { return !anyVirtualMonitor(config); }, std::chrono::seconds(30)));
    const Result<SplitKind> again = display().arrange(a);
    ASSERT_FALSE(again);
    EXPECT_NE(again.error().kind, Error::Kind::Unavailable);
    EXPECT_FALSE(again.error().text.empty());
    shown.reset();
    EXPECT_TRUE(samePlaces(stateOf(config).layout(), before.layout())) << describe(stateOf(config));
    EXPECT_FALSE(recovery.exists());
}

// Every byte of a picture, summed by its place.
std::uint64_t checksum(const QImage& image) {
    std::uint64_t sum = 0;
    for (int y = 0; y < image.height(); ++y) {
        const std::uint8_t* row = image.constScanLine(y);
        for (int x = 0; x < image.width() * 4; ++x) sum = sum * 31 + row[x];
    }
    return sum;
}

// Keeps what a capture stream hands over, and on which thread; the last `keeps`
// pictures themselves, as a layer keeps the one it shows.
class Receiver : public StreamReceiver {
public:
    explicit Receiver(std::shared_ptr<SerialQueue> queue, int keeps = 0)
        : queue_(std::move(queue)), keeps_(keeps) {}
    void frameArrived(const CapturedFrame& frame) override {
        if (!queue_->isCurrent()) offQueue = true;
        ++all;
        if (frame.status != vistrel::FrameStatus::Complete) return;
        auto picture = std::dynamic_pointer_cast<FramePicture>(frame.pixels->surface());
        std::lock_guard hold(lock);
        if (!picture) return;
        size = picture->image().size();
        bool read = frame.pixels->readPixels(
            [&](const std::uint8_t*, std::size_t bytesPerRow) { rowBytes = bytesPerRow; });
        if (read) ++complete;
        if (keeps_ > 0) {
            kept.push_back({picture, checksum(picture->image())});
            if (static_cast<int>(kept.size()) > keeps_) kept.erase(kept.begin());
        }
    }
    void streamEnded(const Error& error) override {
        std::lock_guard hold(lock);
        ended = error.text;
    }
    std::shared_ptr<SerialQueue> queue_;
    int keeps_;
    struct Kept {
        std::shared_ptr<FramePicture> picture;
        std::uint64_t checksum = 0;  // when it came
    };
    std::vector<Kept> kept;
    std::atomic<bool> offQueue{false};
    std::atomic<int> complete{0};
    std::atomic<int> all{0};
    std::mutex lock;
    QSize size;
    std::size_t rowBytes = 0;
    std::string ended;
};

std::optional<CapturableContent> contentOf(CaptureService& capture) {
    std::optional<CapturableContent> found;
    capture.capturableContent({}, [&](Result<CapturableContent> r) {
        if (r) found = *r;
    });
    return found;
}

bool lists(CaptureService& capture, DisplayId id) {
    const auto content = contentOf(capture);
    return content && std::any_of(content->displays.begin(), content->displays.end(),
                                  [&](const CapturableDisplay& d) { return d.displayId == id; });
}

// A pane display's frames reach a receiver from its own stream, on the receiver's
// queue, as pictures a layer can show, and stay the receiver's once it keeps them.
// Windows are not offered.
TEST_F(GnomeDisplayPortTest, CapturedFramesReachTheReceiver) {
    CaptureService& capture = desktop->capture();
    EXPECT_TRUE(capture.canEmbedCursor());
    auto shown = pane(0, {1280, 1440, 60, false});
    ASSERT_TRUE(waitUntil([&] { return lists(capture, shown->displayId()); }, std::chrono::seconds(30)));
    EXPECT_TRUE(contentOf(capture)->windows.empty());
    EXPECT_TRUE(lists(capture, physical()));

    // Mutter sends a frame when the picture changes: the pointer moving over a pane,
    // whose frames draw it, makes one.
    struct Case {
        const char* name;
        CaptureSource source;
        QSize size;
        int frames;     // at least
        int keeps = 0;  // pictures the receiver holds on to
    };
    const CaptureSource wholePane{CaptureSource::Display{shown->displayId(), std::nullopt}};
    const Case cases[] = {
        {"pane", wholePane, QSize(1280, 1440), 3},
        // More frames than the stream has buffers: the buffers of the pictures let go
        // must reach mutter again, while those kept stay the receiver's.
        {"pane, its last pictures kept", wholePane, QSize(1280, 1440), 20, 2},
    };
    for (const auto& c : cases) {
        auto queue = std::make_shared<SerialQueue>("test.feed");
        auto receiver = std::make_shared<Receiver>(queue, c.keeps);
        StreamSettings settings;
        settings.pixelWidth = c.size.width();
        settings.pixelHeight = c.size.height();
        auto created = capture.createStream(c.source, settings, receiver, queue);
        ASSERT_TRUE(created.has_value()) << c.name;
        auto stream = *created;
        std::optional<Status> started;
        stream->start([&](Status outcome) { started = std::move(outcome); });
        ASSERT_TRUE(waitUntil([&] { return started.has_value(); }, std::chrono::seconds(30))) << c.name;
        ASSERT_TRUE(*started) << c.name << ": " << started->error().text;
        int step = 0;
        EXPECT_TRUE(waitUntil(
            [&] {
                const Rect on = display().bounds(shown->displayId());
                desktop->movePointerTo(Point{on.minX() + 100 + (++step % 200), on.minY() + 100});
                return receiver->complete >= c.frames;
            },
            std::chrono::seconds(30)))
            << c.name << " " << receiver->all << " " << receiver->complete;
        bool stopped = false;
        stream->stop([&](Status) { stopped = true; });
        EXPECT_TRUE(waitUntil([&] { return stopped; })) << c.name;
        queue->drain();
        std::lock_guard hold(receiver->lock);
        EXPECT_EQ(receiver->size, c.size) << c.name;
        EXPECT_GE(receiver->rowBytes, static_cast<std::size_t>(c.size.width()) * 4) << c.name;
        EXPECT_FALSE(receiver->offQueue) << c.name;
        EXPECT_TRUE(receiver->ended.empty()) << c.name << ": a stop is no end of the stream";
        // A picture kept past later frames and the stream's stop is still the one that came.
        EXPECT_EQ(static_cast<int>(receiver->kept.size()), c.keeps) << c.name;
        for (const auto& k : receiver->kept) {
            EXPECT_EQ(k.picture->image().size(), c.size) << c.name;
            EXPECT_EQ(checksum(k.picture->image()), k.checksum) << c.name;
        }
    }
    auto window = capture.createStream(CaptureSource{CaptureSource::Window{1}}, {}, {}, nullptr);
    EXPECT_TRUE(!window);

    // A receiver still attached when its pane display goes is told.
    auto queue = std::make_shared<SerialQueue>("test.feed");
    auto receiver = std::make_shared<Receiver>(queue);
    auto created = capture.createStream(
        CaptureSource{CaptureSource::Display{shown->displayId(), std::nullopt}}, {}, receiver, queue);
    auto stream = (*created);
    stream->start([](Status) {});
    shown.reset();
    std::lock_guard hold(receiver->lock);
    EXPECT_FALSE(receiver->ended.empty());
}

}  // namespace
}  // namespace vistrel::testing
