/*
 * Runs the whole snapshot against a simulated platform and checks its console lines, its result
 * and the files it leaves. Each test adds the windows it needs, may replace the image result, and
 * then drives the snapshot on the simulated main loop. Images come from windowImage, whose clear
 * border lets the tests tell trimmed files from untrimmed ones. The failure tests pin down which
 * problems end the run at once and which still let the second window be attempted.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <memory>

#include "platform/sim/sim_platform.h"
#include "platform/sim/sim_task.h"
#include "snapshot/snapshot.h"

namespace vistrel {
namespace {

namespace fs = std::filesystem;

// The owner may be absent, as a window can come without an application. The snapshot picks windows
// by owner, title and height, so these values decide what it finds.
SimCaptureWindow simWindow(std::uint64_t id, std::optional<std::string> owner, std::string title,
                           Rect frame) {
    SimCaptureWindow window;
    window.window.windowId = id;
    window.window.application = std::move(owner);
    window.window.title = std::move(title);
    window.window.frame = frame;
    return window;
}

// An image of the asked size: transparent, with an opaque block inset by 40 pixels on
// every side, the way a window with its shadow margin comes back.
Result<std::shared_ptr<Bitmap>> windowImage(const CaptureSource&, const ImageSettings& settings) {
    // The size follows the settings asked for. A 640 x 600 window is asked for at 1440 x 1360, and
    // with 40 clear pixels on each side the visible block is 1360 x 1280.
    auto bitmap = std::make_shared<Bitmap>();
    bitmap->width = settings.pixelWidth;
    bitmap->height = settings.pixelHeight;
    // Zero bytes are fully transparent pixels, so the border that the loops skip is what trimming
    // removes.
    bitmap->rgba.assign(static_cast<std::size_t>(bitmap->width * bitmap->height * 4), 0);
    for (std::int64_t y = 40; y < bitmap->height - 40; ++y) {
        for (std::int64_t x = 40; x < bitmap->width - 40; ++x) {
            std::uint8_t* pixel = &bitmap->rgba[static_cast<std::size_t>((y * bitmap->width + x) * 4)];
            pixel[0] = 30, pixel[1] = 60, pixel[2] = 90, pixel[3] = 255;
        }
    }
    return bitmap;
}

class SnapshotRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep runs in parallel apart. Clearing the path first
        // removes what an earlier run with the same id may have left, since several tests check
        // that files are absent.
        directory =
            fs::temp_directory_path() / ("vistrel-snapshot-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(directory);
        fs::create_directories(directory);
        sim.capture().setImageResult(windowImage);
    }
    void TearDown() override { fs::remove_all(directory); }

    // The owner and the title must both fit for the snapshot to take this as the settings window.
    void addSettingsWindow() {
        sim.capture().addWindow(simWindow(11, sim.windowOwnerId(), "Vistrel", Rect(100, 100, 640, 600)));
    }
    // The default height is well over the 200 points the snapshot demands of this window; a test
    // passes less to have it passed over.
    void addDisplaysWindow(double height = 640) {
        sim.capture().addWindow(
            simWindow(22, sim.texts().systemSettingsOwner, "Displays", Rect(300, 200, 900, height)));
    }
    // Reads directory at the time of the call, so a test can point it elsewhere first.
    bool run() { return runToCompletion(sim.mainLoop(), Snapshot::run(sim, directory)); }

    // Declared per fixture, so windows, console lines and image requests start empty for each
    // test.
    SimPlatform sim;
    fs::path directory;
};

TEST_F(SnapshotRunTest, WaitsSixSecondsThenWritesBothWindowsTrimmed) {
    addSettingsWindow();
    addDisplaysWindow();
    // Time is read from the simulated main loop, the same clock that runFor advances.
    const double began = sim.mainLoop().now();
    EXPECT_TRUE(run());
    EXPECT_GE(sim.mainLoop().now() - began, 6.0);
    // The sizes of the files, after trimming.
    EXPECT_EQ(sim.console().lines(),
              (std::vector<std::string>{"Vistrel snapshot: wrote settings.png 1360x1280",
                                        "Vistrel snapshot: wrote displays.png 1880x1360"}));
    const std::vector<ContentQuery> queries = sim.capture().contentQueries();
    // One listing serves both windows.
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_FALSE(queries[0].desktopWindows);
    EXPECT_FALSE(queries[0].offScreenWindows);

    const std::vector<SimImageRequest> requests = sim.capture().imageRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(std::get<CaptureSource::Window>(requests[0].source.content).window, 11u);
    EXPECT_EQ(std::get<CaptureSource::Window>(requests[1].source.content).window, 22u);
    EXPECT_TRUE(requests[1].settings.keepsTransparency);

    const QImage settings(QString::fromStdString((directory / "settings.png").string()));
    // The file is smaller than the capture by the 40 clear pixels on each side: 1440 - 80 = 1360
    // wide and 1360 - 80 = 1280 high.
    EXPECT_EQ(settings.size(), QSize(1440 - 80, 1360 - 80));
    const QImage displays(QString::fromStdString((directory / "displays.png").string()));
    EXPECT_EQ(displays.size(), QSize(1960 - 80, 1440 - 80));
    // The corner pixel already has the block's colour, so the crop left no clear row or column at
    // the top or left.
    EXPECT_EQ(displays.pixelColor(0, 0), QColor(30, 60, 90));
}

TEST_F(SnapshotRunTest, MissingSettingsWindowStillAttemptsTheDisplaysWindow) {
    // At 150 points the window is too low to be chosen, so both windows count as missing and
    // nothing is captured. The lack of a settings window alone makes the run fail.
    addDisplaysWindow(150);
    EXPECT_FALSE(run());
    EXPECT_EQ(sim.console().lines(),
              (std::vector<std::string>{"Vistrel snapshot failed: no settings window",
                                        "Vistrel snapshot: no window of the display settings tool"}));
    EXPECT_TRUE(sim.capture().imageRequests().empty());
}

TEST_F(SnapshotRunTest, ContentThatCannotBeListedEndsTheSnapshot) {
    addSettingsWindow();
    // Without a list there is nothing to choose from, so the error's own text is the one line
    // written.
    sim.capture().failContentQueries(
        Error{"The user declined TCCs for application, window, display capture"});
    EXPECT_FALSE(run());
    EXPECT_EQ(
        sim.console().lines(),
        (std::vector<std::string>{
            "Vistrel snapshot failed: The user declined TCCs for application, window, display capture"}));
}

TEST_F(SnapshotRunTest, FailedCaptureEndsTheWholeSnapshot) {
    addSettingsWindow();
    addDisplaysWindow();
    // The percent signs would be read as conversions if the text were ever used as a format
    // string.
    sim.capture().setImageResult(Result<std::shared_ptr<Bitmap>>(Error{"capture %s %n failed"}));
    EXPECT_FALSE(run());
    // Written verbatim: the description is never a format.
    EXPECT_EQ(sim.console().lines(),
              (std::vector<std::string>{"Vistrel snapshot failed: capture %s %n failed"}));
    // The displays window is there but is never asked for: a failed capture stops the run, unlike
    // a missing settings window.
    EXPECT_EQ(sim.capture().imageRequests().size(), 1u);
}

TEST_F(SnapshotRunTest, MissingDirectoryFailsAtTheFirstWriteAndStops) {
    addSettingsWindow();
    addDisplaysWindow();
    // The snapshot does not create the directory it is given; the last check below confirms that.
    directory /= "absent";
    EXPECT_FALSE(run());
    const std::vector<std::string> lines = sim.console().lines();
    ASSERT_EQ(lines.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The rest of the line is left open apart from the file name.
    EXPECT_EQ(lines[0].rfind("Vistrel snapshot failed: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("settings.png"), std::string::npos) << lines[0];
    // The first image was captured before its write failed, and the second was never requested.
    EXPECT_EQ(sim.capture().imageRequests().size(), 1u);
    EXPECT_FALSE(fs::exists(directory));
}

TEST_F(SnapshotRunTest, DirectoryNameThatIsNotUtf8IsWrittenInto) {
    // File names are bytes: a directory named in Latin-1 is still the one given.
    directory /= "caf\xE9";
    fs::create_directories(directory);
    addSettingsWindow();
    // The display settings tool need not be open.
    EXPECT_TRUE(run());
    // A missing displays window is reported but does not turn the result to false.
    EXPECT_EQ(sim.console().lines(),
              (std::vector<std::string>{"Vistrel snapshot: wrote settings.png 1360x1280",
                                        "Vistrel snapshot: no window of the display settings tool"}));
    EXPECT_TRUE(fs::exists(directory / "settings.png"));
    // Nothing lands anywhere else, such as in a directory named by a replacement character.
    EXPECT_EQ(std::distance(fs::directory_iterator(directory.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(SnapshotRunTest, ImageThatCannotBeEncodedIsNamedAndFailsTheSnapshot) {
    addSettingsWindow();
    addDisplaysWindow();
    sim.capture().setImageResult([](const CaptureSource& source, const ImageSettings& settings) {
        // Only the settings window gets an empty bitmap. The capture itself succeeds, so the run
        // goes on to write the displays window and fails at the end.
        if (std::get<CaptureSource::Window>(source.content).window == 11) {
            return Result<std::shared_ptr<Bitmap>>(std::make_shared<Bitmap>());
        }
        return windowImage(source, settings);
    });
    EXPECT_FALSE(run());
    EXPECT_EQ(
        sim.console().lines(),
        (std::vector<std::string>{"Vistrel snapshot failed: the settings window's picture could not be made",
                                  "Vistrel snapshot: wrote displays.png 1880x1360"}));
    EXPECT_FALSE(fs::exists(directory / "settings.png"));
}

TEST_F(SnapshotRunTest, RunIfRequestedQueuesAndReturnsAtOnceThenReportsTheOutcome) {
    addSettingsWindow();
    // Stays empty until the callback runs, which keeps "not called yet" apart from a reported
    // failure.
    std::optional<bool> outcome;
    Snapshot::runIfRequested(sim, directory.string(), [&outcome](bool written) { outcome = written; });
    EXPECT_TRUE(sim.console().lines().empty());
    // Just short of the six seconds the snapshot waits. The next 0.2 take the clock to 6.1, past
    // the wait.
    sim.mainLoop().runFor(5.9);
    EXPECT_TRUE(sim.console().lines().empty());
    sim.mainLoop().runFor(0.2);
    sim.mainLoop().settle();
    EXPECT_EQ(sim.console().lines().front(), "Vistrel snapshot: wrote settings.png 1360x1280");
    EXPECT_EQ(outcome, true);
}

TEST_F(SnapshotRunTest, AnEmptyDirectoryIsRefusedRatherThanTheCurrentOne) {
    addSettingsWindow();
    std::optional<bool> outcome;
    Snapshot::runIfRequested(sim, "", [&outcome](bool written) { outcome = written; });
    // Longer than the six-second wait, so a snapshot that had been started would have captured the
    // settings window by now.
    sim.mainLoop().runFor(10);
    EXPECT_EQ(outcome, false);
    EXPECT_EQ(
        sim.console().lines(),
        (std::vector<std::string>{"Vistrel snapshot failed: --snapshot needs the directory to write into"}));
    EXPECT_TRUE(sim.capture().imageRequests().empty());
}

}  // namespace
}  // namespace vistrel
