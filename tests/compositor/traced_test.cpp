// Behaviour with tracing on: the latency marker, the per-frame trace lines, the frame
// lines of the feeds and the physical display probe.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "compositor/compositor.h"
#include "compositor/pane_feed.h"
#include "compositor/physical_probe.h"
#include "core/trace.h"
#include "sim_desktop.h"
#include "trace_file.h"

namespace vistrel {
namespace {

// Reads the whole file anew at each call. The file is shared by the tests of the process, so it
// also holds the lines of earlier tests, which is why they look at it through a TraceCursor.
std::vector<std::string> messages() { return test::traceMessages(test::traceFile()); }

// The messages written from now on.
class TraceCursor {
public:
    // Remembers a position as a number of lines. Create it after the set-up whose lines should not
    // count and before the action under test.
    TraceCursor() : start_(messages().size()) {}
    std::vector<std::string> since() const {
        auto all = messages();
        // The smaller of the two counts keeps the start inside the vector should the file have
        // become shorter: with 12 lines at the start, 15 now give the last three and 10 now give
        // none.
        return std::vector<std::string>(
            all.begin() + static_cast<std::ptrdiff_t>(std::min(start_, all.size())), all.end());
    }

private:
    std::size_t start_;
};

// Keeps the lines in file order. Searching backwards from position 0 can match only at the very
// beginning, so a prefix in the middle of a line does not count.
std::vector<std::string> startingWith(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> result;
    for (const auto& line : lines)
        if (line.rfind(prefix, 0) == 0) result.push_back(line);
    return result;
}

class TracedCompositorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp() makes GoogleTest skip the test body, so without tracing these
        // tests fail here instead of on missing lines or a null marker.
        ASSERT_TRUE(Trace::enabled());
        monitor = desk.addMonitor(5120, 2880, 2560, 1440, {0, 1440});
        panes = desk.addPanes({{2560, 2560, 1440}, {2560, 2560, 1440}});
    }

    test::SimDesktop desk;
    DisplayId monitor = 0;
    std::vector<std::shared_ptr<VirtualPane>> panes;
    // Holds a reference to the desktop's platform. Being declared last, it is released before the
    // panes and the desktop.
    std::shared_ptr<Compositor> compositor = std::make_shared<Compositor>(desk.sim);
};

TEST_F(TracedCompositorTest, MarkerSitsInTheTopLeftCornerAboveEverything) {
    desk.run(compositor->show(monitor, panes, 5120, 60));
    const auto marker = std::dynamic_pointer_cast<SimLayer>(compositor->markerLayer());
    EXPECT_EQ(marker->frame(), Rect(0, 0, 8, 8));
    const auto sublayers = desk.sim.windows().liveSurfaces().at(0).rootLayer->sublayers();
    // Two pane layers come first, then the cursor and the marker. A layer added to the compositor
    // changes these indexes.
    ASSERT_EQ(sublayers.size(), 4u);
    EXPECT_EQ(sublayers[2], compositor->cursorLayer());
    EXPECT_EQ(sublayers[3], compositor->markerLayer());
}

// A layer still under a root that a tear-down let go would point into freed memory
// when the next show places it again.
TEST_F(TracedCompositorTest, TearDownTakesTheMarkerOffTheOldRoot) {
    desk.run(compositor->show(monitor, panes, 5120, 60));
    // Taken while the surface is still live, so that the old root's sublayers can be examined
    // after the tear-down.
    const auto root = desk.sim.windows().liveSurfaces().at(0).rootLayer;
    compositor->tearDown();
    const auto marker = std::dynamic_pointer_cast<SimLayer>(compositor->markerLayer());
    EXPECT_EQ(marker->superlayer(), nullptr);
    for (const auto& layer : root->sublayers()) EXPECT_NE(layer, compositor->markerLayer());

    // The marker layer outlives the tear-down and is used again: the second show must hang the
    // same object under the new root.
    desk.run(compositor->show(monitor, panes, 5120, 60));
    EXPECT_EQ(marker->superlayer(), desk.sim.windows().liveSurfaces().at(0).rootLayer);
}

TEST_F(TracedCompositorTest, MarkerGrayRunsThroughTwoHundredValues) {
    desk.run(compositor->show(monitor, panes, 5120, 60));
    const auto marker = std::dynamic_pointer_cast<SimLayer>(compositor->markerLayer());
    const TraceCursor cursor;
    const int flushes = desk.sim.windows().paints();
    // Paints one tick and turns the marker's red, a fraction from 0 to 1, back into a step from 0
    // to 255. Rounding matters, as 31/255 times 255 may come out just below 31. A marker without a
    // colour gives 0, which is outside the expected range, instead of a crash.
    auto grayAfterTick = [&] {
        EXPECT_EQ(desk.sim.windows().tick(monitor), 1);
        return std::lround(marker->backgroundColor().value_or(Color()).red * 255);
    };
    // The gray is 30 plus the tick number modulo 200: tick 1 gives 31, tick 199 gives 229, tick
    // 200 falls back to 30 and tick 201 repeats the 31 of the first.
    EXPECT_EQ(grayAfterTick(), 31);
    // Runs ticks 2 to 198. With the first tick and the three checked below, that makes the 201
    // flushes and mark lines expected further down.
    for (int tick = 2; tick < 199; ++tick) grayAfterTick();
    EXPECT_EQ(grayAfterTick(), 229);  // tick 199
    EXPECT_EQ(grayAfterTick(), 30);   // tick 200
    EXPECT_EQ(grayAfterTick(), 31);   // tick 201
    EXPECT_EQ(marker->backgroundColor()->alpha, 1.0);
    EXPECT_EQ(desk.sim.windows().paints() - flushes, 201);
    EXPECT_EQ(desk.sim.windows().unwrappedOffMainChanges(), 0);

    const auto lines = cursor.since();
    const auto marks = startingWith(lines, "mark ");
    ASSERT_EQ(marks.size(), 201u);
    EXPECT_EQ(marks[0], "mark 31");
    EXPECT_EQ(marks[198], "mark 229");
    EXPECT_EQ(marks[199], "mark 30");
    const auto ticks = startingWith(lines, "tick ");
    ASSERT_EQ(ticks.size(), 201u);
    // Each tick line follows its mark line; the simulated clock stands still, so the
    // gaps after the first tick are zero.
    EXPECT_EQ(lines[1].rfind("tick gap=", 0), 0u);
    // The second tick is the first with a predecessor to measure from, so only its line is
    // compared in full. The line of the first is checked by its beginning alone.
    EXPECT_EQ(ticks[1], "tick gap=0.0ms work=0.00ms");
}

TEST_F(TracedCompositorTest, TickGapIsTheTimeSinceThePreviousTick) {
    desk.run(compositor->show(monitor, panes, 5120, 60));
    // Gives the next tick something to measure from. Its own line is written before the cursor is
    // made and so is not among those compared.
    desk.sim.windows().tick(monitor);
    desk.sim.mainLoop().runFor(0.0125);
    const TraceCursor cursor;
    desk.sim.windows().tick(monitor);
    EXPECT_EQ(startingWith(cursor.since(), "tick "), std::vector<std::string>{"tick gap=12.5ms work=0.00ms"});
}

// A numeric locale whose decimal separator is a comma, made for this process, for as
// long as the object lives; the application takes the user's locale at start-up.
class CommaDecimalLocale {
public:
    // Writes a locale source, has localedef compile it and loads the result by way of LOCPATH.
    // active_ becomes true only when the load succeeds, so a system without localedef ends in a
    // skipped test.
    CommaDecimalLocale() {
        namespace fs = std::filesystem;
        // The process id in the name keeps test processes that run at the same time out of each
        // other's directory.
        const fs::path dir = fs::temp_directory_path() / ("vistrel-locale-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        dir_ = dir.string();
        {
            std::FILE* source = std::fopen((dir / "comma").c_str(), "w");
            if (!source) return;
            // U002C is the comma. The source defines LC_NUMERIC alone, and the constructor
            // switches only that category.
            std::fputs(
                "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"\"\ngrouping -1\nEND LC_NUMERIC\n",
                source);
            std::fclose(source);
        }
        const std::string command = "localedef -c -i '" + (dir / "comma").string() + "' -f UTF-8 '" +
                                    (dir / "comma.UTF-8").string() + "' >/dev/null 2>&1";
        // A failure shows as the locale not loading below.
        [[maybe_unused]] const int built = std::system(command.c_str());
        ::setenv("LOCPATH", dir_.c_str(), 1);
        // With a null locale setlocale() only reports the current name. The name is copied into a
        // string because the next call may overwrite the buffer it points to.
        previous_ = std::setlocale(LC_NUMERIC, nullptr);
        active_ = std::setlocale(LC_NUMERIC, "comma.UTF-8") != nullptr;
    }
    ~CommaDecimalLocale() {
        std::setlocale(LC_NUMERIC, previous_.c_str());
        ::unsetenv("LOCPATH");
        // With an error code, remove_all() reports a file system error instead of throwing, and an
        // exception leaving a destructor would end the process.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    bool active() const { return active_; }

private:
    std::string dir_;
    std::string previous_;
    bool active_ = false;
};

TEST_F(TracedCompositorTest, TickLineUsesAPointWhateverTheLocale) {
    desk.run(compositor->show(monitor, panes, 5120, 60));
    desk.sim.windows().tick(monitor);
    desk.sim.mainLoop().runFor(0.0125);
    // Made after the first tick, yet the time localedef takes does not enter the gap, since the
    // clock is simulated. Formatting that followed this locale would write 12,5ms.
    const CommaDecimalLocale locale;
    if (!locale.active()) GTEST_SKIP() << "localedef cannot make a locale here";
    const TraceCursor cursor;
    desk.sim.windows().tick(monitor);
    EXPECT_EQ(startingWith(cursor.since(), "tick "), std::vector<std::string>{"tick gap=12.5ms work=0.00ms"});
}

TEST_F(TracedCompositorTest, ShowStartsTheProbeOnTheMonitor) {
    desk.run(compositor->show(monitor, panes, 5120, 60));
    ASSERT_NE(compositor->probe(), nullptr);
    EXPECT_TRUE(compositor->probe()->isStarted());
    // Asking by the monitor's id leaves out the streams of the panes, which capture their own
    // virtual displays.
    const auto streams = desk.sim.capture().streams(monitor);
    ASSERT_EQ(streams.size(), 1u);
    const auto* source = std::get_if<CaptureSource::Display>(&streams[0]->source().content);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->region, Rect(0, 0, 8, 8));
    // A second show keeps the probe it has.
    desk.run(compositor->show(monitor, panes, 5120, 60));
    // The single stream counted below shows two things: the second show did not start another, and
    // a tear-down leaves the probe running for the next show.
    compositor->tearDown();
    desk.settle();
    EXPECT_EQ(desk.sim.capture().streams(monitor).size(), 1u);
}

TEST_F(TracedCompositorTest, ProbeGoesWithTheCompositor) {
    desk.run(compositor->show(monitor, panes, 5120, 60));
    // The thread names itself only once it runs, so the test waits for the name. Without this
    // check, the wait for zero below could pass before the thread had appeared.
    EXPECT_EQ(test::awaitThreadsNamed("phys.probe", 1), 1);
    // A weak pointer, so that the test itself does not keep the stream alive.
    const std::weak_ptr<SimCaptureStream> stream = desk.sim.capture().streams(monitor).at(0);
    compositor.reset();
    EXPECT_EQ(test::awaitThreadsNamed("phys.probe", 0), 0);
    EXPECT_EQ(test::awaitThreadsNamed("pane.feed", 0), 0);
    // Its stream is stopped and released in the background.
    desk.settle();
    EXPECT_TRUE(stream.expired());
}

TEST_F(TracedCompositorTest, CompleteFramesAreTracedWithTheirPaneNumber) {
    desk.run(compositor->show(monitor, panes, 5120, 60));
    const TraceCursor cursor;
    desk.sim.capture().streams(panes[1]->displayId()).at(0)->deliverAndWait(SimFrame::complete());
    desk.sim.capture()
        .streams(panes[1]->displayId())
        .at(0)
        ->deliverAndWait(SimFrame::withStatus(FrameStatus::Idle));
    // The prefix has no trailing blank, so every kind of frame line would show up here. Exactly
    // one is expected: the idle frame leaves none, and the pane with index 1 is written as pane2.
    EXPECT_EQ(startingWith(cursor.since(), "frame"), std::vector<std::string>{"frame pane2"});
}

class PhysicalProbeTest : public ::testing::Test {
protected:
    void SetUp() override { monitor = desk.addMonitor(5120, 2880, 2560, 1440); }

    // Null stands for no stream as well as for more than one, so the callers' ASSERT_TRUE covers
    // both.
    std::shared_ptr<SimCaptureStream> stream() {
        const auto streams = desk.sim.capture().streams(monitor);
        return streams.size() == 1 ? streams[0] : nullptr;
    }

    test::SimDesktop desk;
    DisplayId monitor = 0;
    // Declared after desk, which it refers to, so that it is destroyed first.
    PhysicalProbe probe{desk.sim};
};

TEST_F(PhysicalProbeTest, CapturesTheTopLeftCornerFast) {
    desk.run(probe.start(monitor));
    ASSERT_TRUE(stream());
    const auto* source = std::get_if<CaptureSource::Display>(&stream()->source().content);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->display, monitor);
    // The same rectangle that the compositor gives its marker layer. The two have to change
    // together, or the probe would no longer look at the marker.
    EXPECT_EQ(source->region, Rect(0, 0, 8, 8));
    const StreamSettings& settings = stream()->settings();
    EXPECT_EQ(settings.pixelWidth, 8);
    EXPECT_EQ(settings.pixelHeight, 8);
    EXPECT_EQ(settings.framesPerSecond, 240);
    EXPECT_FALSE(settings.showsCursor);
    EXPECT_EQ(settings.bufferedFrames, 8);
    EXPECT_TRUE(stream()->isCapturing());
}

TEST_F(PhysicalProbeTest, TracesTheGreenOfTheMiddlePixel) {
    desk.run(probe.start(monitor));
    ASSERT_TRUE(stream());
    const TraceCursor cursor;
    auto frame = SimFrame::complete();
    SimFrame::pixels(frame)->fill(0, 0, 0, 255);
    // Every channel has its own value on a black frame, so a mistake shows in the number: another
    // colour channel would trace 10 or 30, and another pixel 0. In an 8 x 8 capture the middle
    // pixel is (4, 4).
    SimFrame::pixels(frame)->setPixel(4, 4, 10, 20, 30, 255);
    stream()->deliverAndWait(frame);
    EXPECT_EQ(startingWith(cursor.since(), "phys "), std::vector<std::string>{"phys 20"});
}

TEST_F(PhysicalProbeTest, IncompleteFramesAndFramesWithoutPixelsAreNotTraced) {
    desk.run(probe.start(monitor));
    ASSERT_TRUE(stream());
    const TraceCursor cursor;
    // Each of these frames must be dropped without a line, not even one with a value of zero,
    // which would read like a black marker.
    for (const auto& frame : {SimFrame::withStatus(FrameStatus::Idle), SimFrame::withoutStatus(),
                              SimFrame::withoutPixels(), SimFrame::unreadable()})
        stream()->deliverAndWait(frame);
    EXPECT_TRUE(startingWith(cursor.since(), "phys ").empty());
}

TEST_F(PhysicalProbeTest, UnlistedDisplayLeavesItUnstartedUntilAListedOne) {
    // An id that the desktop has not given to a display. The query succeeds but does not list it,
    // and that must not use up the probe's one start.
    desk.run(probe.start(monitor + 100));
    EXPECT_FALSE(probe.isStarted());
    EXPECT_EQ(desk.sim.capture().streamsCreated(), 0);
    desk.run(probe.start(monitor));
    EXPECT_TRUE(probe.isStarted());
    EXPECT_EQ(desk.sim.capture().streamsCreated(), 1);
}

TEST_F(PhysicalProbeTest, StartedProbeIgnoresLaterStarts) {
    const DisplayId other = desk.addMonitor(1920, 1080, 1920, 1080, {2560, 0});
    desk.run(probe.start(monitor));
    // The second start names another monitor, and an unchanged query count proves that it returned
    // before asking the service anything.
    const auto queries = desk.sim.capture().contentQueries().size();
    desk.run(probe.start(other));
    EXPECT_EQ(desk.sim.capture().contentQueries().size(), queries);
    EXPECT_EQ(desk.sim.capture().streamsCreated(), 1);
}

TEST_F(PhysicalProbeTest, FailedQueryIsSilentAndRetried) {
    desk.sim.capture().failContentQueries(Error{"denied"});
    desk.run(probe.start(monitor));
    EXPECT_FALSE(probe.isStarted());
    // Clears the scripted failure, so the second start finds a working service.
    desk.sim.capture().failContentQueries(std::nullopt);
    desk.run(probe.start(monitor));
    EXPECT_TRUE(probe.isStarted());
}

// Marks the line between a start that may be repeated and one that may not. A failed query or an
// unlisted display leaves the probe unstarted, but once it has tried to make a stream it counts as
// started, even if that failed.
TEST(PhysicalProbeFailures, AStreamThatCannotBeMadeOrStartedIsNotTriedAgain) {
    struct Case {
        const char* what;
        std::function<void(SimCaptureService&)> script;
        int streamsCreated;
    };
    const std::vector<Case> cases = {
        {"made", [](SimCaptureService& c) { c.failCreateStream(Error{"no stream"}); }, 0},
        {"started", [](SimCaptureService& c) { c.failStartCapture(Error{"no start"}); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::SimDesktop desk;
        const DisplayId monitor = desk.addMonitor(5120, 2880, 2560, 1440);
        PhysicalProbe probe(desk.sim);
        c.script(desk.sim.capture());
        desk.run(probe.start(monitor));
        EXPECT_TRUE(probe.isStarted());
        // The failure is still scripted for the second start, so the unchanged query count, not
        // the lack of a stream, is what shows that nothing was tried.
        const auto queries = desk.sim.capture().contentQueries().size();
        desk.run(probe.start(monitor));
        EXPECT_EQ(desk.sim.capture().contentQueries().size(), queries);
        EXPECT_EQ(desk.sim.capture().streamsCreated(), c.streamsCreated);
    }
}

}  // namespace
}  // namespace vistrel
