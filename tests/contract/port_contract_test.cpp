// What every backend's display, capture and pointer services do alike, on each backend's
// own desktop: the simulated one, a private Xorg and a private headless mutter.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>

#include "core/serial_queue.h"
#include "desktop_under_test.h"

namespace vistrel {

// Failure lines show geometry and modes as numbers.
inline void PrintTo(const Rect& r, std::ostream* out) {
    *out << r.minX() << "," << r.minY() << " " << r.width() << "x" << r.height();
}
inline void PrintTo(const DisplayMode& m, std::ostream* out) {
    *out << m.pixelWidth << "x" << m.pixelHeight << " px, " << m.width << "x" << m.height << " pt, "
         << m.refreshRate << " Hz";
}

}  // namespace vistrel

namespace vistrel::testing {
namespace {

constexpr Rect kMonitor{0, 0, 5120, 1440};

// A mode of `display` with this pixel size, once the display lists it.
std::optional<DisplayMode> listedMode(DisplayServices& display, DisplayId id, std::int64_t pixelWidth,
                                      std::int64_t pixelHeight) {
    for (const DisplayMode& mode : display.allModes(id).value_or(std::vector<DisplayMode>{})) {
        if (mode.pixelWidth == pixelWidth && mode.pixelHeight == pixelHeight) return mode;
    }
    return std::nullopt;
}

VirtualDisplayDescriptor paneDescriptor(std::uint32_t index) {
    VirtualDisplayDescriptor d;
    d.name = "Pane " + std::to_string(index + 1);
    d.paneIndex = index;
    d.maxPixelsWide = 10240;
    d.maxPixelsHigh = 2880;
    d.sizeInMillimeters = Size{300, 340};
    return d;
}

// A pane display at `settings`, once the desktop lists it at their size.
std::unique_ptr<VirtualDisplay> showPane(DesktopUnderTest& desktop, std::uint32_t index,
                                         const VirtualDisplaySettings& settings) {
    auto pane = desktop.display().createVirtualDisplay(paneDescriptor(index));
    if (!pane) throw std::runtime_error("no pane display");
    if (!pane->applySettings(settings)) throw std::runtime_error("pane settings refused");
    const DisplayId id = pane->displayId();
    if (!desktop.waitUntil([&] {
            return listedMode(desktop.display(), id, settings.pixelWidth, settings.pixelHeight).has_value();
        }))
        throw std::runtime_error("the pane display never lists its mode");
    return pane;
}

// What a caller can see of the desktop's displays.
struct Seen {
    std::vector<DisplayId> online;
    std::map<DisplayId, Rect> bounds;
    std::map<DisplayId, std::optional<DisplayMode>> modes;
    friend bool operator==(const Seen&, const Seen&) = default;
};

Seen seen(DisplayServices& display) {
    Seen s;
    s.online = display.onlineDisplays();
    for (DisplayId id : s.online) {
        s.bounds[id] = display.bounds(id);
        s.modes[id] = display.currentMode(id);
    }
    return s;
}

void PrintTo(const Seen& s, std::ostream* out) {
    for (DisplayId id : s.online) {
        *out << "\n  display " << id << ": ";
        PrintTo(s.bounds.at(id), out);
        if (const auto& m = s.modes.at(id)) {
            *out << ", ";
            PrintTo(*m, out);
        }
    }
}

struct Shared {
    std::unique_ptr<DesktopUnderTest> desktop;
    Seen started;  // what it showed then
};

Shared& shared() {
    static Shared shared;
    return shared;
}

}  // namespace

void Contract::TearDownTestSuite() { shared().desktop.reset(); }

void Contract::SetUp() {
    if (shared().desktop) return;
    try {
        shared().desktop = GetParam().start();
    } catch (const std::exception& e) {
        GTEST_FAIL() << "the desktop did not start: " << e.what();
    }
    shared().started = seen(shared().desktop->display());
}

void Contract::TearDown() {
    if (!shared().desktop) return;
    DisplayServices& display = shared().desktop->display();
    EXPECT_TRUE(shared().desktop->waitUntil([&] { return seen(display) == shared().started; }))
        << "left behind:" << ::testing::PrintToString(seen(display));
}

DesktopUnderTest& Contract::desktop() { return *shared().desktop; }

namespace {

// The split most cases stand on: two panes of 1920 x 1080 side by side at the top, the
// second one primary, and the monitor below them.
struct Split {
    std::vector<std::unique_ptr<VirtualDisplay>> panes;
    Arrangement arrangement;
};

constexpr VirtualDisplaySettings kPaneSettings{1920, 1080, 60, false};

Split arrangedSplit(DesktopUnderTest& desktop) {
    Split split;
    for (std::uint32_t i = 0; i < 2; ++i) split.panes.push_back(showPane(desktop, i, kPaneSettings));
    DisplayServices& display = desktop.display();
    for (std::uint32_t i = 0; i < 2; ++i) {
        const DisplayId id = split.panes[i]->displayId();
        split.arrangement.placements.push_back(
            {id, listedMode(display, id, 1920, 1080), static_cast<std::int32_t>(1920 * i), 0, i == 1});
    }
    split.arrangement.placements.push_back({desktop.physical(), std::nullopt, 0, 1080});
    const Result<SplitKind> result = display.arrange(split.arrangement);
    if (!result) throw std::runtime_error("the split was not arranged: " + result.error().text);
    return split;
}

}  // namespace

TEST_P(Contract, ListsThePhysicalMonitorWithItsModes) {
    DisplayServices& display = desktop().display();
    const DisplayId physical = desktop().physical();
    EXPECT_EQ(display.onlineDisplays(), std::vector<DisplayId>{physical});
    EXPECT_FALSE(display.isPaneDisplay(physical));
    EXPECT_EQ(display.mirrorsDisplay(physical), 0u);
    EXPECT_EQ(display.bounds(physical), kMonitor);
    EXPECT_FALSE(display.splitRefusal());

    const auto current = display.currentMode(physical);
    ASSERT_TRUE(current);
    EXPECT_EQ(current->pixelWidth, 5120);
    EXPECT_EQ(current->pixelHeight, 1440);
    EXPECT_EQ(current->width, 5120);
    EXPECT_EQ(current->height, 1440);
    EXPECT_GT(current->refreshRate, 0);
    // The mode it shows is one of those it lists, by the same id.
    const auto modes = display.allModes(physical);
    ASSERT_TRUE(modes);
    EXPECT_NE(std::find(modes->begin(), modes->end(), *current), modes->end());
    for (const DisplayMode& mode : *modes) {
        EXPECT_GT(mode.pixelWidth, 0);
        EXPECT_GT(mode.width, 0);
    }
    // A display the desktop does not have is no pane and has no mode.
    const DisplayId unknown = 0x7ff00042;
    EXPECT_FALSE(display.isPaneDisplay(unknown));
    EXPECT_FALSE(display.currentMode(unknown));
}

// A pane display is the system's own and lists the mode of the settings it was last given,
// at double resolution its pixels at half as many points; settings it cannot show are
// refused.
TEST_P(Contract, PaneDisplaysShowTheSettingsAppliedToThem) {
    DesktopUnderTest& desktop = this->desktop();
    DisplayServices& display = desktop.display();
    enum class Taken { Yes, No, WhereTheDesktopCan };
    struct Case {
        const char* name;
        VirtualDisplaySettings settings;
        Taken taken;
    };
    const Case cases[] = {
        {"the first settings", {1280, 1440, 60, false}, Taken::Yes},
        {"a new size", {2560, 1440, 30, false}, Taken::Yes},
        {"no width", {0, 1440, 60, false}, Taken::No},
        {"wider than the descriptor allows", {20000, 1440, 60, false}, Taken::No},
        {"higher than the descriptor allows", {1280, 4000, 60, false}, Taken::No},
        {"an odd width at double resolution", {2561, 2880, 60, true}, Taken::No},
        // Mutter lays monitors out in pixels unless its logical layout mode is on.
        {"double resolution", {2560, 2880, 60, true}, Taken::WhereTheDesktopCan},
        {"its size again after refusals", {1920, 1080, 60, false}, Taken::Yes},
    };
    auto pane = display.createVirtualDisplay(paneDescriptor(0));
    ASSERT_TRUE(pane);
    const DisplayId id = pane->displayId();
    EXPECT_NE(id, desktop.physical());
    VirtualDisplaySettings shown{};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool took = pane->applySettings(c.settings);
        if (c.taken != Taken::WhereTheDesktopCan) {
            EXPECT_EQ(took, c.taken == Taken::Yes);
        }
        if (took) shown = c.settings;
        ASSERT_TRUE(desktop.waitUntil(
            [&] { return listedMode(display, id, shown.pixelWidth, shown.pixelHeight).has_value(); }));
        const auto mode = listedMode(display, id, shown.pixelWidth, shown.pixelHeight);
        const std::uint32_t pixelsPerPoint = shown.hiDPI ? 2 : 1;
        EXPECT_EQ(mode->width, shown.pixelWidth / pixelsPerPoint);
        EXPECT_EQ(mode->height, shown.pixelHeight / pixelsPerPoint);
        EXPECT_NEAR(mode->refreshRate, shown.refreshRate, 1);
        EXPECT_TRUE(display.isPaneDisplay(id));
        const auto online = display.onlineDisplays();
        EXPECT_NE(std::find(online.begin(), online.end(), id), online.end());
        EXPECT_NE(std::find(online.begin(), online.end(), desktop.physical()), online.end());
    }
}

// An arrangement puts every display where it says, at the mode it says, at once.
TEST_P(Contract, AnArrangementPlacesEveryDisplay) {
    DesktopUnderTest& desktop = this->desktop();
    DisplayServices& display = desktop.display();
    const Split split = arrangedSplit(desktop);
    EXPECT_EQ(display.bounds(split.panes[0]->displayId()), Rect(0, 0, 1920, 1080));
    EXPECT_EQ(display.bounds(split.panes[1]->displayId()), Rect(1920, 0, 1920, 1080));
    EXPECT_EQ(display.bounds(desktop.physical()), Rect(0, 1080, 5120, 1440));
    for (const DisplayPlacement& placement : split.arrangement.placements) {
        if (placement.mode) {
            EXPECT_EQ(display.currentMode(placement.display), placement.mode);
        }
    }
    EXPECT_EQ(display.onlineDisplays().size(), 3u);

    // The same arrangement again changes nothing.
    const Seen before = seen(display);
    const Result<SplitKind> again = display.arrange(split.arrangement);
    EXPECT_TRUE(again) << again.error().text;
    EXPECT_EQ(seen(display), before);
}

// An arrangement the desktop cannot take is refused, with a reason for the user, and
// leaves every display as it was: none of its good placements (the panes swapped) is
// made either.
TEST_P(Contract, ARefusedArrangementChangesNothing) {
    DesktopUnderTest& desktop = this->desktop();
    DisplayServices& display = desktop.display();
    const Split split = arrangedSplit(desktop);
    const DisplayId left = split.panes[0]->displayId(), right = split.panes[1]->displayId();
    DisplayMode unlisted = *display.currentMode(left);
    unlisted.id = 0x7ff00042;
    unlisted.pixelWidth = unlisted.width = 1234;
    const auto swapped = [&](std::optional<DisplayMode> leftMode, std::optional<DisplayMode> monitorMode) {
        return std::vector<DisplayPlacement>{{left, leftMode, 1920, 0},
                                             {right, std::nullopt, 0, 0, true},
                                             {desktop.physical(), monitorMode, 0, 1080}};
    };
    struct Case {
        const char* name;
        std::vector<DisplayPlacement> placements;
    };
    Case cases[] = {
        {"a display the desktop does not have", swapped(std::nullopt, std::nullopt)},
        {"a mode a pane does not list", swapped(unlisted, std::nullopt)},
        {"a mode the monitor does not list", swapped(std::nullopt, unlisted)},
    };
    cases[0].placements.push_back({0x7ff00042, std::nullopt, 3840, 0});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Seen before = seen(display);
        const Result<SplitKind> result = display.arrange({c.placements});
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().kind, Error::Kind::Unavailable);
        EXPECT_FALSE(result.error().text.empty());
        EXPECT_EQ(seen(display), before);
    }
    // The same panes swapped, as such, are taken.
    const Result<SplitKind> taken = display.arrange({swapped(std::nullopt, std::nullopt)});
    EXPECT_TRUE(taken) << taken.error().text;
    EXPECT_EQ(display.bounds(left), Rect(1920, 0, 1920, 1080));
}

// Once the pane displays go, the desktop is as it was before the split: its one
// monitor where it was, at the mode it had.
TEST_P(Contract, RemovedPanesLeaveNothingBehind) {
    DesktopUnderTest& desktop = this->desktop();
    DisplayServices& display = desktop.display();
    {
        Split split = arrangedSplit(desktop);
        // One pane goes first, then the other.
        const DisplayId first = split.panes[0]->displayId();
        split.panes.erase(split.panes.begin());
        EXPECT_TRUE(desktop.waitUntil([&] {
            const auto online = display.onlineDisplays();
            return std::find(online.begin(), online.end(), first) == online.end();
        }));
        EXPECT_FALSE(display.isPaneDisplay(first));
    }
    EXPECT_TRUE(desktop.waitUntil([&] { return seen(display) == shared().started; }));
    EXPECT_EQ(display.onlineDisplays(), std::vector<DisplayId>{desktop.physical()});
    EXPECT_EQ(display.bounds(desktop.physical()), kMonitor);
}

namespace {

// What a stream hands over: the size of each complete frame's picture, the length of its
// rows as read, and whether every frame came on the stream's queue.
class Frames : public StreamReceiver {
public:
    explicit Frames(std::shared_ptr<SerialQueue> queue) : queue(std::move(queue)) {}

    struct Picture {
        Size size;
        std::size_t bytesPerRow = 0;  // 0: its pixels could not be read
    };
    void frameArrived(const CapturedFrame& frame) override {
        if (!queue->isCurrent()) offQueue = true;
        if (frame.status != FrameStatus::Complete || !frame.pixels) return;
        const auto surface = frame.pixels->surface();
        if (!surface) return;
        Picture picture{Size{static_cast<double>(surface->width()), static_cast<double>(surface->height())}};
        frame.pixels->readPixels(
            [&](const std::uint8_t*, std::size_t bytesPerRow) { picture.bytesPerRow = bytesPerRow; });
        std::lock_guard hold(lock_);
        pictures_.push_back(picture);
        complete = static_cast<int>(pictures_.size());
    }
    void streamEnded(const Error& error) override {
        std::lock_guard hold(lock_);
        ended_ = error.text;
    }
    std::vector<Picture> pictures() {
        std::lock_guard hold(lock_);
        return pictures_;
    }
    std::string ended() {
        std::lock_guard hold(lock_);
        return ended_;
    }

    const std::shared_ptr<SerialQueue> queue;
    std::atomic<int> complete{0};
    std::atomic<bool> offQueue{false};

private:
    std::mutex lock_;
    std::vector<Picture> pictures_;
    std::string ended_;
};

// A stream of `source` at `width` x `height` pixels, its frames going to `frames`, or
// the error its creation answered.
Result<std::shared_ptr<CaptureStream>> streamOf(DesktopUnderTest& desktop, const CaptureSource& source,
                                                std::int64_t width, std::int64_t height,
                                                const std::shared_ptr<Frames>& frames) {
    StreamSettings settings;
    settings.pixelWidth = width;
    settings.pixelHeight = height;
    return desktop.capture().createStream(source, settings, frames, frames->queue);
}

// The answer of a stream's start or stop, which may come on any thread, even after the
// wait for it gave up.
class Answer {
public:
    std::function<void(Status)> completion() {
        return [state = state_](Status status) {
            std::lock_guard hold(state->lock);
            state->answer = std::move(status);
        };
    }
    std::optional<Status> get() const {
        std::lock_guard hold(state_->lock);
        return state_->answer;
    }

private:
    struct State {
        std::mutex lock;
        std::optional<Status> answer;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// What the start or stop of `stream` answered, once it has.
Status answered(DesktopUnderTest& desktop, CaptureStream& stream,
                void (CaptureStream::*call)(std::function<void(Status)>)) {
    Answer answer;
    (stream.*call)(answer.completion());
    if (!desktop.waitUntil([&] { return answer.get().has_value(); })) return Error("no answer came");
    return *answer.get();
}

}  // namespace

// A stream of a display, or of a region of it, hands over frames of that size on the
// stream's queue, their pixels readable.
TEST_P(Contract, AStreamDeliversFramesOfItsRegionsSize) {
    DesktopUnderTest& desktop = this->desktop();
    const Split split = arrangedSplit(desktop);
    const DisplayId pane = split.panes[1]->displayId();
    struct Case {
        const char* name;
        CaptureSource::Display source;
        std::int64_t width, height;
    };
    const Case cases[] = {
        {"a whole pane", {pane, std::nullopt}, 1920, 1080},
        {"a region of the monitor", {desktop.physical(), Rect(0, 0, 64, 32)}, 64, 32},
        {"a region of a pane", {pane, Rect(100, 200, 320, 240)}, 320, 240},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto frames = std::make_shared<Frames>(std::make_shared<SerialQueue>("test.contract.frames"));
        auto created = streamOf(desktop, CaptureSource{c.source}, c.width, c.height, frames);
        ASSERT_TRUE(created) << created.error().text;
        auto stream = *created;
        const Status started = answered(desktop, *stream, &CaptureStream::start);
        ASSERT_TRUE(started) << started.error().text;
        // A desktop may send a frame only when the picture changes: the pointer moving
        // over a pane, where its frames draw it, changes it.
        const Rect on = desktop.display().bounds(c.source.display);
        const Rect region = c.source.region.value_or(Rect(0, 0, on.width(), on.height()));
        int step = 0;
        EXPECT_TRUE(desktop.waitUntil([&] {
            if (desktop.display().isPaneDisplay(c.source.display))
                desktop.pointer().movePointer(
                    {on.minX() + region.minX() + 10 + (++step % 50), on.minY() + region.minY() + 10});
            return frames->complete >= 1;
        }));
        EXPECT_TRUE(answered(desktop, *stream, &CaptureStream::stop));
        frames->queue->drain();
        for (const Frames::Picture& picture : frames->pictures()) {
            EXPECT_EQ(picture.size.width, c.width);
            EXPECT_EQ(picture.size.height, c.height);
            EXPECT_GE(picture.bytesPerRow, static_cast<std::size_t>(c.width) * 4);
        }
        EXPECT_FALSE(frames->offQueue);
        EXPECT_EQ(frames->ended(), "") << "a stop is no end of the stream";
    }
}

// A stream of a display the desktop does not have is refused, when it is made or when
// it starts, and hands over nothing.
TEST_P(Contract, AStreamOfNoDisplayIsRefused) {
    DesktopUnderTest& desktop = this->desktop();
    auto frames = std::make_shared<Frames>(std::make_shared<SerialQueue>("test.contract.frames"));
    auto created =
        streamOf(desktop, CaptureSource{CaptureSource::Display{0x7ff00042, std::nullopt}}, 64, 32, frames);
    if (created) {
        EXPECT_FALSE(answered(desktop, **created, &CaptureStream::start));
        (*created)->stop([](Status) {});
    } else {
        EXPECT_FALSE(created.error().text.empty());
    }
    frames->queue->drain();
    EXPECT_TRUE(frames->pictures().empty());
}

// The pointer put on a pane is there, for the desktop and for the port's reading where
// the desktop lets it be read.
TEST_P(Contract, APointerMovedOntoAPaneLandsThere) {
    DesktopUnderTest& desktop = this->desktop();
    PointerServices& pointer = desktop.pointer();
    const Split split = arrangedSplit(desktop);
    ASSERT_TRUE(desktop.waitUntil([&] { return pointer.canMovePointer(); }));
    for (const Point target : {Point{100, 100}, Point{1919, 1079}, Point{1920, 0}, Point{3000, 500}}) {
        SCOPED_TRACE(::testing::Message() << target.x << "," << target.y);
        pointer.movePointer(target);
        if (desktop.pointerAsTheDesktopHasIt()) {
            EXPECT_TRUE(desktop.waitUntil([&] { return desktop.pointerAsTheDesktopHasIt() == target; }));
        }
        const auto read = pointer.position();
        if (read) {
            EXPECT_EQ(*read, target);
        }
    }
}

// The pointer sent beyond every display stays within the box around them, as the desktop
// shows it and, once the port has read where it landed, as the port reads it.
TEST_P(Contract, APointerSentBeyondTheDisplaysStaysAmongThem) {
    DesktopUnderTest& desktop = this->desktop();
    PointerServices& pointer = desktop.pointer();
    const Split split = arrangedSplit(desktop);
    const Rect box(0, 0, 5120, 1080 + 1440);  // the row above the monitor
    const Point onAPane{100, 100};
    const auto seen = [&] {
        const auto at = desktop.pointerAsTheDesktopHasIt();
        return at ? at : pointer.position();
    };
    for (const Point target : {Point{100000, -50}, Point{-20, 5000}}) {
        SCOPED_TRACE(::testing::Message() << target.x << "," << target.y);
        pointer.movePointer(onAPane);
        if (!seen()) continue;  // a desktop that shows the pointer to no one here
        ASSERT_TRUE(desktop.waitUntil([&] { return seen() == onAPane; }));
        pointer.movePointer(target);
        EXPECT_TRUE(desktop.waitUntil([&] {
            const auto at = seen();
            return at && *at != onAPane && box.contains(*at);
        }));
        EXPECT_TRUE(desktop.waitUntil([&] {
            const auto read = pointer.position();
            return !read || box.contains(*read);
        }));
    }
}

}  // namespace vistrel::testing
