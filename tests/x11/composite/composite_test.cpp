/*
 * Runs the X11 compositing services against a private X server and judges them by the pixels,
 * events and properties that server reports. A test client draws plain coloured windows in the
 * pane regions at the top of the screen, capture streams turn those regions into surfaces, and
 * compositor layers show the surfaces scaled over the physical monitor's area below. The client
 * then reads the root window back, so the whole path from source window to output is covered. The
 * server and its screen size are shared by the suite, while the services, the client and its
 * windows are made anew for each test. Work on other threads is awaited with time limits, and
 * paintNow makes layer changes visible at a chosen moment. Further tests cover pointer barriers,
 * cursor and pointer state, the frame clock and window listing.
 */
#include <gtest/gtest.h>
#include <xcb/randr.h>
#include <xcb/render.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>
#include <xcb/xtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "core/serial_queue.h"
#include "desktop_session.h"
#include "platform/x11/composite/composite_services.h"
#include "platform/x11/composite/event_thread.h"
#include "platform/x11/composite/frame_clock.h"
#include "platform/x11/composite/x11_capture_service.h"
#include "platform/x11/composite/x11_cursor_services.h"
#include "platform/x11/composite/x11_surface.h"
#include "platform/x11/connection.h"
#include "xorg_fixture.h"

namespace vistrel {
namespace {

using namespace std::chrono_literals;
using testing::connectTo;
using testing::makeSolidCursor;
using testing::waitUntil;
using testing::XorgServer;

// The arrangement of a running split without RandR: three pane regions in a row at the
// top of a grown screen (960, 1920 and 960 points wide, 1080 high) and the physical
// monitor below them, 5120 x 1440.
constexpr DisplayId kPhysical = 1;
// The pane ids must stay consecutive: bounds() uses d - kPane1 as an index into kPaneBounds, and
// showPanes() adds 0 to 2 to kPane1.
constexpr DisplayId kPane1 = 11, kPane2 = 12, kPane3 = 13, kExtra = 20;
const Rect kPhysicalBounds(0, 1080, 5120, 1440);
const Rect kPaneBounds[3] = {Rect(0, 0, 960, 1080), Rect(960, 0, 1920, 1080), Rect(2880, 0, 960, 1080)};

// Displays as the backend's display services give them; only what the compositing
// services ask for.
class FixedDisplays : public DisplayServices {
public:
    // Reported in every mode, and changed by the frame clock test before it creates each clock.
    double refresh = 60.0;
    std::vector<DisplayId> onlineDisplays() override { return {kPhysical, kPane1, kPane2, kPane3}; }
    std::optional<SplitRefusal> splitRefusal() override { return std::nullopt; }
    bool isPaneDisplay(DisplayId) override { return false; }
    DisplayId mirrorsDisplay(DisplayId) override { return 0; }
    // A further display a test may place anywhere on the screen.
    Rect extraBounds;
    // An id that is none of these gets an empty rectangle, which is how a display that does not
    // exist looks to the services.
    Rect bounds(DisplayId d) override {
        if (d == kPhysical) return kPhysicalBounds;
        if (d == kExtra) return extraBounds;
        if (d >= kPane1 && d <= kPane3) return kPaneBounds[d - kPane1];
        return {};
    }
    Size screenSizeMM(DisplayId) override { return {}; }
    // The mode is derived from the bounds, with the same width and height in both pairs, so a
    // point equals a pixel on these displays.
    std::optional<DisplayMode> currentMode(DisplayId d) override {
        const Rect b = bounds(d);
        return DisplayMode{1,
                           std::int64_t(b.width()),
                           std::int64_t(b.height()),
                           std::int64_t(b.width()),
                           std::int64_t(b.height()),
                           refresh};
    }
    std::optional<std::vector<DisplayMode>> allModes(DisplayId d) override {
        return std::vector<DisplayMode>{*currentMode(d)};
    }
    Result<SplitKind> arrange(const Arrangement&) override {
        return Error("no arrangements here", Error::Kind::Unavailable);
    }
    std::unique_ptr<VirtualDisplay> createVirtualDisplay(const VirtualDisplayDescriptor&) override {
        return nullptr;
    }
    std::vector<Screen> screens() override { return {}; }
};

// Equality is exact in each channel, so a blended or filtered pixel never passes for one of the
// plain colours below.
struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};
// Lets a failed expectation print the colour's channels as numbers; the casts keep the bytes from
// being printed as characters.
std::ostream& operator<<(std::ostream& o, const Rgb& c) {
    return o << "rgb(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << ")";
}
constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255}, kBlack{0, 0, 0},
    kMagenta{255, 0, 255};

// Packs the channels as 0xRRGGBB, the pixel layout the tests assume for the root visual: magenta
// (255, 0, 255) becomes 0xff00ff.
std::uint32_t pixelOf(Rgb c) { return std::uint32_t(c.r) << 16 | std::uint32_t(c.g) << 8 | c.b; }

// A client of the private server that puts plain coloured windows on the screen and
// reads the screen back.
class Client {
public:
    explicit Client(const std::string& display) : connection(connectTo(display)) {}

    xcb_window_t window(PixelRect r, Rgb colour) {
        const xcb_window_t w = x.generateId();
        // The values must follow the order of the mask bits, background pixel before
        // override-redirect. Override-redirect keeps a window manager from placing or framing the
        // window, so it lands exactly at r.
        const std::uint32_t values[] = {pixelOf(colour), 1};
        xcb_create_window(x.get(), XCB_COPY_FROM_PARENT, w, x.root(), std::int16_t(r.x), std::int16_t(r.y),
                          std::uint16_t(r.width), std::uint16_t(r.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(x.get(), w);
        // Waits until the server has handled the requests, so other connections find the window
        // mapped once this returns.
        x.sync();
        windows.push_back(w);
        return w;
    }
    // A new background pixel does not repaint what is already shown. Clearing the window does, and
    // a width and height of 0 reach to its right and bottom edges.
    void recolour(xcb_window_t w, Rgb colour) {
        const std::uint32_t pixel = pixelOf(colour);
        xcb_change_window_attributes(x.get(), w, XCB_CW_BACK_PIXEL, &pixel);
        xcb_clear_area(x.get(), 0, w, 0, 0, 0, 0);
        x.sync();
    }
    Rgb at(int px, int py) {
        auto rows = readRootPixels(x, {px, py, 1, 1});
        // A failed read gives a colour that none of the constants has, so comparing it with an
        // expected colour fails instead of passing by chance.
        if (rows.empty()) return {1, 2, 3};
        // The root's pixels arrive with blue in the first byte and red in the third, hence the
        // reversed indices.
        return {rows[2], rows[1], rows[0]};
    }
    // Removes the windows and waits for the server to do so, which leaves the next test an empty
    // screen. It runs before the connection member is destroyed.
    ~Client() {
        for (xcb_window_t w : windows) xcb_destroy_window(x.get(), w);
        x.sync();
    }

    // Must be declared before x, which is bound to the object it points to; members are
    // initialised in the order of declaration.
    std::unique_ptr<x11::Connection> connection;
    x11::Connection& x = *connection;
    std::vector<xcb_window_t> windows;
};

// Collects a stream's frames.
class Collector : public StreamReceiver {
public:
    void frameArrived(const CapturedFrame& frame) override {
        // Frames are delivered while the test's own thread may be waiting or taking them, so the
        // list is touched only with the mutex held.
        std::lock_guard guard(mutex);
        frames.push_back(frame);
        arrived.notify_all();
    }
    void streamEnded(const Error&) override {}
    // Hands over what has collected so far and leaves the list empty, so a later call or wait sees
    // only newer frames.
    std::vector<CapturedFrame> take() {
        std::lock_guard guard(mutex);
        return std::exchange(frames, {});
    }
    // Looks through the frames already collected before it waits, so a frame that came early is
    // not missed. The match and everything before it are dropped and later frames are kept: with
    // Idle, Complete, Idle collected, waiting for Complete leaves the last Idle. Gives nothing
    // once the limit has passed.
    std::optional<CapturedFrame> waitFor(FrameStatus status, std::chrono::milliseconds limit = 2000ms) {
        std::unique_lock lock(mutex);
        // A fixed end time keeps the total wait within the limit even when frames of other
        // statuses keep waking the loop.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (true) {
            for (auto it = frames.begin(); it != frames.end(); ++it) {
                if (it->status == status) {
                    auto frame = *it;
                    frames.erase(frames.begin(), it + 1);
                    return frame;
                }
            }
            if (arrived.wait_until(lock, end) == std::cv_status::timeout) return std::nullopt;
        }
    }
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<CapturedFrame> frames;
};

class CompositeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        XorgServer& server = XorgServer::shared();
        server.reset();
        // Room for the pane row above the physical monitor's area.
        const auto connection = connectTo(server.displayName());
        x11::Connection& x = *connection;
        // The height is the pane row plus the monitor, 1080 + 1440 = 2520. The last two arguments
        // are millimetres at about 96 dots per inch: 5120 / 96 * 25.4 is about 1355.
        xcb_randr_set_screen_size(x.get(), x.root(), 5120, 2520, 1355, 667);
        x.sync();
    }
    // The screen was resized for this suite, so the shared server is reset before other suites use
    // it.
    static void TearDownTestSuite() { XorgServer::shared().reset(); }

    void SetUp() override {
        auto made = makeCompositeServices(XorgServer::shared().displayName(), displays);
        // If the services cannot be made, this ends SetUp and the test body is not run, so the
        // bodies may use services and client unchecked.
        ASSERT_TRUE(made) << made.error().text;
        services = std::move(*made);
        client = std::make_unique<Client>(XorgServer::shared().displayName());
    }
    void TearDown() override {
        // The client goes first, so its windows disappear while the services are still connected.
        client.reset();
        services = {};
    }

    // The first complete frame of a stream of one pane, as a surface.
    std::shared_ptr<Surface> paneSurface(DisplayId pane) {
        auto collector = std::make_shared<Collector>();
        auto stream = startStream({CaptureSource::Display{pane, {}}}, 60, collector);
        auto frame = collector->waitFor(FrameStatus::Complete);
        stream->stop({});
        if (!frame) return nullptr;
        return frame->pixels->surface();
    }

    // A started stream of `source` at `fps` into `collector`.
    std::shared_ptr<CaptureStream> startStream(const CaptureSource& source, std::int32_t fps,
                                               const std::shared_ptr<Collector>& collector) {
        StreamSettings settings;
        settings.framesPerSecond = fps;
        // The result is dereferenced unchecked, because creating a stream succeeds even for a
        // source that is not on the screen; such a failure is reported by start().
        auto stream = *services.capture->createStream(source, settings, collector, queue);
        stream->start({});
        return stream;
    }

    struct Scene {
        std::unique_ptr<CompositorSurface> surface;
        std::shared_ptr<Layer> root;
        std::vector<std::shared_ptr<Layer>> panes;
    };
    // The compositor's surface with one layer per pane in the shares 1/4, 1/2, 1/4.
    Scene showPanes() {
        Scene s;
        s.surface = services.windows->createSurface(kPhysical, Color::black());
        s.root = s.surface->rootLayer();
        // Left edge and width of each share in output pixels; together they fill the monitor's
        // 5120 columns.
        const double shares[3][2] = {{0, 1280}, {1280, 2560}, {3840, 1280}};
        for (int i = 0; i < 3; ++i) {
            auto layer = services.windows->createLayer();
            layer->setFrame(Rect(shares[i][0], 0, shares[i][1], 1440));
            layer->setFilter(LayerFilter::Linear);
            layer->setBackgroundColor(Color::black());
            layer->setContents(paneSurface(kPane1 + DisplayId(i)));
            s.root->addSublayer(layer);
            s.panes.push_back(layer);
        }
        // Paints the finished tree at once, so a test need not wait for a regular repaint.
        services.windows->paintNow();
        return s;
    }

    // Output pixel at (x, y) of the physical monitor.
    Rgb output(int x, int y) { return client->at(x, 1080 + y); }

    // Declared before the services that were made from it, so it is destroyed after them. Tests
    // change its fields while the services run and expect them to see the new values.
    FixedDisplays displays;
    CompositeServices services;
    std::unique_ptr<Client> client;
    // The capture streams made by startStream() are all given this one queue.
    std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>("test.capture");
};

// The barriers that keep the pointer on the panes and the monitor, and off what neither
// covers: the lines between the union of the areas and the rest of their bounding box.
TEST(PointerBarriers, LinesRunAlongTheEdgesOfWhatNoAreaCovers) {
    struct Case {
        const char* what;
        std::vector<PixelRect> areas;
        std::vector<BarrierLine> lines;
    };
    // In the first case the row ends at x = 3840 while the bounding box reaches 5120, leaving
    // columns 3840 to 5119 of rows 0 to 1079 uncovered. One vertical line closes that hole on the
    // left and one horizontal line closes it below. The box's own outer edges get no line, as the
    // screen ends there.
    const Case cases[] = {
        {"a scaled row narrower than the monitor below it",
         {{0, 0, 960, 1080}, {960, 0, 1920, 1080}, {2880, 0, 960, 1080}, {0, 1080, 5120, 1440}},
         {{3840, 0, 3840, 1079}, {3840, 1080, 5119, 1080}}},
        {"a row as wide as the monitor",
         {{0, 0, 2560, 1440}, {2560, 0, 2560, 1440}, {0, 1440, 5120, 1440}},
         {}},
        {"a row wider than the monitor",
         {{0, 0, 6000, 1000}, {0, 1000, 5120, 1440}},
         {{5120, 1000, 5120, 2439}, {5120, 1000, 5999, 1000}}},
        {"a gap between two areas above a third",
         {{0, 0, 100, 100}, {200, 0, 100, 100}, {0, 100, 300, 100}},
         {{100, 0, 100, 99}, {200, 0, 200, 99}, {100, 100, 199, 100}}},
        {"one area", {{10, 10, 50, 50}}, {}},
        {"none", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<BarrierLine> lines = barrierLines(c.areas);
        // The loop indexes both lists together, so differing lengths must end the test here. The
        // comparison also fixes the order: vertical lines come first, from left to right, then
        // horizontal ones.
        ASSERT_EQ(lines.size(), c.lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i], c.lines[i])
                << lines[i].x1 << "," << lines[i].y1 << " to " << lines[i].x2 << "," << lines[i].y2;
        }
    }
}

TEST_F(CompositeTest, PanesAppearScaledIntoTheirSharesWithoutBleeding) {
    client->window({0, 0, 960, 1080}, kRed);
    client->window({960, 0, 1920, 1080}, kGreen);
    // Mapped after the green window and therefore above it, which gives pane 2 a colour boundary
    // at its middle.
    client->window({960 + 960, 0, 960, 1080}, kBlue);  // right half of pane 2
    client->window({2880, 0, 960, 1080}, kWhite);
    // Something bright right below the panes, where filtering would reach.
    client->window({0, 1080, 5120, 4}, kMagenta);
    // The colour boundary inside pane 2 is 960 points in, which lands at output 1280 + 960 * 4/3 =
    // 2560. Filtering may blend there, so the samples keep 10 pixels away, at 2550 and 2570.
    // Between shares no blending is allowed, so 1279 and 1280 are checked exactly, and row 1439
    // would show any magenta drawn in from below.
    Scene scene = showPanes();

    struct Case {
        int x, y;
        Rgb colour;
    } cases[] = {
        {640, 720, kRed},   {1279, 720, kRed},    {1280, 720, kGreen},  {2550, 720, kGreen},
        {2570, 720, kBlue}, {3839, 720, kBlue},   {3840, 720, kWhite},  {5119, 720, kWhite},
        {640, 1439, kRed},  {2000, 1439, kGreen}, {4000, 1439, kWhite}, {640, 0, kRed},
    };
    // Only the first pixel is waited for; after that the whole picture must be there, so the
    // others are read once.
    ASSERT_TRUE(waitUntil([&] { return output(640, 720) == kRed; }));
    for (const Case& c : cases) EXPECT_EQ(output(c.x, c.y), c.colour) << "at " << c.x << "," << c.y;
}

// A layer shown 1:1 (a plain copy) or magnified a whole number of times (nearest
// filtering) shows every source pixel exactly, its edges included, and nothing from
// beside its region.
TEST_F(CompositeTest, WholeNumberScalesShowTheSourcePixelsExactly) {
    client->window({4000, 0, 50, 100}, kRed);
    client->window({4050, 0, 50, 100}, kGreen);
    client->window({4100, 0, 20, 120}, kMagenta);    // right of the region
    client->window({4000, 100, 100, 20}, kMagenta);  // below it
    // Columns 4000 to 4099 lie right of the pane row, so the region overlaps no pane. It has to be
    // set before paneSurface(kExtra) asks for its bounds.
    displays.extraBounds = Rect(4000, 0, 100, 100);
    auto surface = services.windows->createSurface(kPhysical, Color::black());
    auto root = surface->rootLayer();
    for (int k : {1, 2, 3}) {
        SCOPED_TRACE("x" + std::to_string(k));
        auto layer = services.windows->createLayer();
        const int size = 100 * k;
        layer->setFrame(Rect(0, 0, size, size));  // at the output's origin
        // Linear is requested on purpose: at these scales even a layer set to filter must give
        // unblended pixels.
        layer->setFilter(LayerFilter::Linear);
        layer->setContents(paneSurface(kExtra));
        services.windows->beginLayerChanges();
        root->addSublayer(layer);
        services.windows->commitLayerChanges();
        services.windows->paintNow();
        // The source turns from red to green after 50 columns, so at scale 3 column 149 must still
        // be red and column 150 already green. Column and row 300 lie just outside the layer and
        // must show the black background.
        const int half = 50 * k;
        ASSERT_TRUE(waitUntil([&] { return output(0, 0) == kRed; }));
        const struct {
            int x, y;
            Rgb colour;
        } cases[] = {{0, 0, kRed},
                     {half - 1, size - 1, kRed},
                     {half, 0, kGreen},
                     {size - 1, 0, kGreen},
                     {size - 1, size - 1, kGreen},
                     {0, size - 1, kRed},
                     {size, size / 2, kBlack},
                     {size / 2, size, kBlack}};
        for (const auto& c : cases) EXPECT_EQ(output(c.x, c.y), c.colour) << "at " << c.x << "," << c.y;
        services.windows->beginLayerChanges();
        // Takes the layer away before the next size, so what is read there cannot be left over
        // from this one.
        layer->removeFromSuperlayer();
        services.windows->commitLayerChanges();
        services.windows->paintNow();
    }
}

TEST_F(CompositeTest, HiddenLayersAndTheirChangesLeaveTheBackground) {
    // One window covers panes 2 and 3, from column 960 to 3839, so both of their shares are white
    // before the third is hidden.
    client->window({960, 0, 2880, 1080}, kWhite);
    Scene scene = showPanes();
    ASSERT_TRUE(waitUntil([&] { return output(4400, 700) == kWhite; }));
    scene.panes[2]->setHidden(true);
    services.windows->paintNow();
    // Read once without waiting: when paintNow() returns, the change must already be on the
    // screen.
    EXPECT_EQ(output(4400, 700), kBlack);
    // The background fills the pane's share whole, which is larger than the back
    // buffer, and nothing beyond it.
    for (auto [x, y] : {std::pair{3840, 0}, {5119, 0}, {3840, 1439}, {5119, 1439}, {4351, 511}, {4352, 512}})
        EXPECT_EQ(output(x, y), kBlack) << "at " << x << "," << y;
    // Column 3839 is the last one of the middle share, directly beside the hidden pane, and has to
    // keep its picture.
    for (auto [x, y] : {std::pair{3839, 0}, {3839, 1439}, {3000, 700}})
        EXPECT_EQ(output(x, y), kWhite) << "at " << x << "," << y;
    scene.panes[2]->setHidden(false);
    services.windows->paintNow();
    EXPECT_EQ(output(4400, 700), kWhite);
    // Removal must clear the share just as hiding did. The layer was shown again in between, so
    // the black read below cannot be left from before.
    scene.panes[2]->removeFromSuperlayer();
    services.windows->paintNow();
    EXPECT_EQ(output(4400, 700), kBlack);
}

TEST_F(CompositeTest, TheSurfaceStaysAboveEveryWindowAndLetsInputThrough) {
    client->window({0, 0, 960, 1080}, kRed);
    Scene scene = showPanes();
    ASSERT_TRUE(waitUntil([&] { return output(640, 720) == kRed; }));
    // Another window mapped over the output later is put below the compositor again.
    client->window({400, 1080 + 500, 300, 300}, kMagenta);
    EXPECT_TRUE(waitUntil([&] { return output(500, 600) == kRed; }));

    // No input region: pointer events go to whatever lies below.
    x11::Connection& x = client->x;
    x11::Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(x.get(), xcb_query_tree(x.get(), x.root()), nullptr));
    ASSERT_TRUE(tree);
    // The server lists children from bottom to top, so the last one is the topmost window.
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const xcb_window_t top = children[xcb_query_tree_children_length(tree.get()) - 1];
    x11::Reply<xcb_shape_get_rectangles_reply_t> input(xcb_shape_get_rectangles_reply(
        x.get(), xcb_shape_get_rectangles(x.get(), top, XCB_SHAPE_SK_INPUT), nullptr));
    ASSERT_TRUE(input);
    // An input shape without rectangles takes no pointer events anywhere in the window.
    EXPECT_EQ(input->rectangles_len, 0u);
    x11::Reply<xcb_get_geometry_reply_t> g(
        xcb_get_geometry_reply(x.get(), xcb_get_geometry(x.get(), top), nullptr));
    ASSERT_TRUE(g);
    EXPECT_EQ(g->y, 1080);  // the compositor, covering the physical monitor
    EXPECT_EQ(g->width, 5120);
}

TEST_F(CompositeTest, ABitmapLayerIsDrawnScaledOverThePanes) {
    client->window({960, 0, 1920, 1080}, kGreen);
    Scene scene = showPanes();
    // A 16 x 16 point cursor rendered at twice its size: a magenta square whose
    // right half is transparent.
    auto bitmap = std::make_shared<Bitmap>();
    bitmap->width = bitmap->height = 32;
    bitmap->rgba.assign(32 * 32 * 4, 0);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 16; ++x) {
            // Four bytes per pixel in the order red, green, blue, alpha. Only columns 0 to 15 are
            // set; the rest keep the zeros from assign() and with them an alpha of 0.
            std::uint8_t* p = &bitmap->rgba[(y * 32 + x) * 4];
            p[0] = 255, p[2] = 255, p[3] = 255;
        }
    auto cursor = services.windows->createLayer();
    cursor->setFrame(Rect(2000, 500, 16, 16));  // at (2000, 500) on the output
    cursor->setContents(std::shared_ptr<const Bitmap>(bitmap));
    services.windows->beginLayerChanges();
    scene.root->addSublayer(cursor);
    services.windows->commitLayerChanges();
    services.windows->paintNow();
    // The 32 bitmap columns are drawn over 16 output pixels, so the magenta half covers 2000 to
    // 2007 and the transparent half 2008 to 2015. The samples at 2004, 2012 and 1996 fall inside
    // the first, inside the second and left of the layer.
    EXPECT_EQ(output(2004, 508), kMagenta);
    EXPECT_EQ(output(2012, 508), kGreen);  // the transparent half shows the pane
    EXPECT_EQ(output(1996, 508), kGreen);

    services.windows->beginLayerChanges();
    cursor->setHidden(true);
    services.windows->commitLayerChanges();
    services.windows->paintNow();
    EXPECT_EQ(output(2004, 508), kGreen);
}

TEST_F(CompositeTest, AChangeInAPaneReachesTheOutputThroughItsStream) {
    const xcb_window_t w = client->window({1200, 300, 200, 200}, kRed);
    Scene scene = showPanes();
    auto collector = std::make_shared<Collector>();
    auto stream = startStream({CaptureSource::Display{kPane2, {}}}, 60, collector);
    auto first = collector->waitFor(FrameStatus::Complete);
    ASSERT_TRUE(first);
    // The layer so far shows the surface that showPanes() took from another stream; from here it
    // shows this stream's own.
    scene.panes[1]->setContents(first->pixels->surface());
    services.windows->paintNow();
    // Pane 2 point (240 + 100, 300 + 100) lies at output (1280 + 340 * 4/3, 400 * 4/3).
    ASSERT_TRUE(waitUntil([&] { return output(1280 + 453, 533) == kRed; }));
    // Nothing changes: an idle frame, then silence.
    ASSERT_TRUE(collector->waitFor(FrameStatus::Idle));
    // 100 ms is about six frame intervals at 60 frames per second, enough for a needless complete
    // frame to show up.
    std::this_thread::sleep_for(100ms);
    for (auto& frame : collector->take()) EXPECT_NE(frame.status, FrameStatus::Complete);

    client->recolour(w, kBlue);
    auto next = collector->waitFor(FrameStatus::Complete);
    ASSERT_TRUE(next);
    auto surface = std::dynamic_pointer_cast<X11Surface>(next->pixels->surface());
    ASSERT_TRUE(surface);
    // Both the region and the changed rectangles are in root coordinates, not relative to the
    // pane: the recoloured window is reported at x = 1200, where it was created, and not at 240.
    EXPECT_EQ(surface->region(), (PixelRect{960, 0, 1920, 1080}));
    // The changes may come as several rectangles, so their union is compared; it has to match the
    // window exactly, with nothing extra marked as changed.
    PixelRect changed;
    for (const PixelRect& r : surface->changed()) changed = changed.united(r);
    EXPECT_EQ(changed, (PixelRect{1200, 300, 200, 200}));
    scene.panes[1]->setContents(next->pixels->surface());
    services.windows->paintNow();
    EXPECT_EQ(output(1280 + 453, 533), kBlue);
    stream->stop({});
}

// A layer showing a stream repaints each change of the stream's region as the server
// reports it, without waiting for the stream's next frame, which it is never given here.
TEST_F(CompositeTest, ALayerShowsChangesOfItsStreamBeforeTheNextFrame) {
    const xcb_window_t w = client->window({1200, 300, 200, 200}, kRed);
    Scene scene = showPanes();
    auto collector = std::make_shared<Collector>();
    // One frame per second leaves a long gap between frames, and later ones are never passed to
    // the layers, so what the layers show can only come from following the region's changes.
    auto stream = startStream({CaptureSource::Display{kPane2, {}}}, 1, collector);
    auto first = collector->waitFor(FrameStatus::Complete);
    ASSERT_TRUE(first);
    // Shown twice: in the middle share and, narrower, in the left one.
    scene.panes[1]->setContents(first->pixels->surface());
    // The left share squeezes pane 2 to 1280 / 1920 = 2/3 of its width but keeps the 4/3 in
    // height, so pane point (340, 400) appears there at about (226, 533).
    scene.panes[0]->setContents(first->pixels->surface());
    services.windows->paintNow();
    ASSERT_TRUE(waitUntil([&] { return output(1280 + 453, 533) == kRed && output(226, 533) == kRed; }));
    // Each colour differs from the one before it, starting from red, so a wait cannot be satisfied
    // by a stale picture.
    for (const Rgb colour : {kBlue, kWhite, kGreen}) {
        client->recolour(w, colour);
        EXPECT_TRUE(waitUntil([&] { return output(1280 + 453, 533) == colour; })) << colour;
        EXPECT_TRUE(waitUntil([&] { return output(226, 533) == colour; })) << colour;
    }
    // Another stream's surface in its place: the layer follows that one instead.
    auto other = std::make_shared<Collector>();
    auto otherStream = startStream({CaptureSource::Display{kPane1, {}}}, 1, other);
    auto otherFirst = other->waitFor(FrameStatus::Complete);
    ASSERT_TRUE(otherFirst);
    // The window covers the first 200 columns of pane 1. The middle share widens that pane by 2560
    // / 960 = 8/3, so they reach from output column 1280 to about 1813.
    const xcb_window_t v = client->window({0, 300, 200, 200}, kMagenta);
    scene.panes[1]->setContents(otherFirst->pixels->surface());
    services.windows->paintNow();
    // Recoloured only after the layer has its new contents, so white can appear only if the layer
    // follows the second stream's changes.
    client->recolour(v, kWhite);
    // Pane 1 point (100, 400) shown in the middle share.
    EXPECT_TRUE(waitUntil([&] { return output(1280 + 133, 533) == kWhite; }));
    stream->stop({});
    otherStream->stop({});
}

TEST_F(CompositeTest, FramesAreSpacedByTheMinimumInterval) {
    client->window({0, 0, 960, 1080}, kRed);
    auto collector = std::make_shared<Collector>();
    // The first frame is taken out before the changes begin, so it is not part of the count below.
    auto stream = startStream({CaptureSource::Display{kPane1, {}}}, 10, collector);  // 100 ms apart
    ASSERT_TRUE(collector->waitFor(FrameStatus::Complete));
    const xcb_window_t w = client->window({10, 10, 50, 50}, kGreen);
    // Many changes in quick succession give few frames.
    for (int i = 0; i < 20; ++i) {
        client->recolour(w, i % 2 ? kBlue : kWhite);
        std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(150ms);
    int complete = 0;
    for (auto& frame : collector->take()) complete += frame.status == FrameStatus::Complete;
    EXPECT_GE(complete, 1);
    // The changes take about 200 ms and the wait after them 150 ms. At 100 ms apart, some 350 ms
    // have room for at most four frames, although there were twenty changes.
    EXPECT_LE(complete, 4);
    stream->stop({});
}

// A stream of nothing on the screen (an unknown display, a window that has gone) would
// never show a frame: starting it fails instead.
TEST_F(CompositeTest, AStreamOfNothingOnTheScreenFailsToStart) {
    // Neither id belongs to anything here: the display gets empty bounds from FixedDisplays, and
    // no window has the second id.
    const CaptureSource sources[] = {{CaptureSource::Display{0x7fff0000u, {}}},
                                     {CaptureSource::Window{0x7fffffffu}}};
    for (const CaptureSource& source : sources) {
        // Creating the stream still succeeds; the failure must come through the handler given to
        // start(). No receiver is needed, since no frame is expected.
        auto stream = *services.capture->createStream(source, StreamSettings{}, {}, queue);
        std::promise<Status> started;
        stream->start([&](Status outcome) { started.set_value(std::move(outcome)); });
        auto result = started.get_future();
        // The wait is bounded, so a handler that is never called fails the test instead of hanging
        // it.
        ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
        EXPECT_FALSE(result.get());
    }
}

// The screen grows after the services connected (as a split grows it): regions are
// clipped to its size now, so what lies beyond the old size is captured whole.
TEST_F(CompositeTest, ARegionBeyondTheScreenSizeAtConnectionIsCapturedWhole) {
    // Rows 2600 to 2699 lie wholly below the suite's screen height of 2520, so the region exists
    // only once the screen has grown to 2880.
    displays.extraBounds = Rect(4000, 2600, 100, 100);
    {
        const auto connection = connectTo(XorgServer::shared().displayName());
        x11::Connection& x = *connection;
        xcb_randr_set_screen_size(x.get(), x.root(), 5120, 2880, 1355, 762);
        x.sync();
    }
    client->window({4000, 2600, 100, 100}, kGreen);
    ImageSettings settings;
    settings.pixelWidth = settings.pixelHeight = 100;
    std::promise<Result<std::shared_ptr<Bitmap>>> done;
    services.capture->captureImage({CaptureSource::Display{kExtra, {}}}, settings,
                                   [&](auto r) { done.set_value(std::move(r)); });
    auto future = done.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    const auto result = future.get();
    {
        const auto connection = connectTo(XorgServer::shared().displayName());
        x11::Connection& x = *connection;
        // The size is put back before the result is checked, because those checks may end the test
        // early and the screen is shared with the tests that follow.
        xcb_randr_set_screen_size(x.get(), x.root(), 5120, 2520, 1355, 667);
        x.sync();
    }
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ((*result)->width, 100);
    EXPECT_EQ((*result)->height, 100);
    // The last four bytes are the bottom right pixel, which would be missing if the region were
    // clipped to the old height.
    const std::uint8_t* last = &(*result)->rgba[((*result)->rgba.size()) - 4];
    EXPECT_EQ((Rgb{last[0], last[1], last[2]}), kGreen);
}

TEST_F(CompositeTest, TheProbeReadsTheMarkerInTheOutputsCorner) {
    Scene scene = showPanes();
    auto marker = services.windows->createLayer();
    marker->setFrame(Rect(0, 0, 8, 8));
    scene.root->addSublayer(marker);
    auto collector = std::make_shared<Collector>();
    // The rectangle counts from the display's own corner, so it matches the marker layer's frame
    // on the output and not the top of the root window.
    auto stream = startStream({CaptureSource::Display{kPhysical, Rect(0, 0, 8, 8)}}, 240, collector);
    // Uses up the frame from before the loop, so the first wait inside it gets the frame that
    // follows the colour change.
    ASSERT_TRUE(collector->waitFor(FrameStatus::Complete));
    for (int gray : {31, 117, 229}) {
        services.windows->beginLayerChanges();
        // The level is divided by 255 and must come back from the screen as the same whole number;
        // the three levels are spread over the range to show up rounding or scaling.
        marker->setBackgroundColor(Color::gray(gray / 255.0));
        services.windows->commitLayerChanges();
        services.windows->paintNow();
        auto frame = collector->waitFor(FrameStatus::Complete);
        ASSERT_TRUE(frame);
        std::size_t rowBytes = 0;
        // Starts outside the range of a byte, so a level that was never read cannot match.
        int green = -1;
        ASSERT_TRUE(frame->pixels->readPixels([&](const std::uint8_t* rows, std::size_t bytesPerRow) {
            rowBytes = bytesPerRow;
            // Row 4, then byte 17: pixel 4 starts at byte 16 and its second byte is green. That is
            // a pixel near the middle of the 8 x 8 marker, away from its edges.
            green = rows[bytesPerRow * 4 + 17];
        }));
        // Eight pixels of four bytes each, with no padding at the end of the row.
        EXPECT_EQ(rowBytes, 32u);
        EXPECT_EQ(green, gray);
    }
    stream->stop({});
}

TEST_F(CompositeTest, TheFrameClockTicksAtTheOutputsRefresh) {
    struct Case {
        double refresh;
        FramePacing pacing;
    } cases[] = {{60.0, FramePacing::Present}, {120.0, FramePacing::Timer}};
    for (const Case& c : cases) {
        // The clock looks up its display's refresh, so this has to be set before the clock is
        // created.
        displays.refresh = c.refresh;
        auto clock = services.windows->createFrameClock(kPhysical);
        ASSERT_TRUE(clock);
        std::mutex m;
        std::vector<std::chrono::steady_clock::time_point> ticks;
        std::thread::id clockThread;
        clock->setOutputHandler([&] {
            // The handler runs on the clock's own thread, so the ticks and the thread id are
            // shared with the test under this mutex.
            std::lock_guard guard(m);
            ticks.push_back(std::chrono::steady_clock::now());
            clockThread = std::this_thread::get_id();
        });
        clock->start();
        std::this_thread::sleep_for(600ms);
        clock->stop();
        std::lock_guard guard(m);
        const std::size_t count = ticks.size();
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(ticks.size(), count) << "no tick after stop";
        EXPECT_NE(clockThread, std::this_thread::get_id());
        // 600 ms hold about 36 ticks at 60 Hz and 72 at 120 Hz. Asking for more than 20 allows for
        // a slow start and leaves enough gaps for the median.
        ASSERT_GT(ticks.size(), 20u);
        std::vector<double> gaps;
        // Only the second half of the ticks is measured, which leaves out the time in which the
        // clock may still be settling.
        for (std::size_t i = ticks.size() / 2; i + 1 < ticks.size(); ++i)
            gaps.push_back(std::chrono::duration<double>(ticks[i + 1] - ticks[i]).count());
        std::sort(gaps.begin(), gaps.end());
        // The median ignores a few late ticks on a busy machine. It may be off by a tenth of the
        // interval: about 1.7 ms at 60 Hz and 0.8 ms at 120 Hz.
        EXPECT_NEAR(gaps[gaps.size() / 2], 1.0 / c.refresh, 0.1 / c.refresh) << c.refresh << " Hz";
        const FramePacing pacing = static_cast<X11FrameClock&>(*clock).pacing();
#ifdef __SANITIZE_THREAD__
        // Under the thread sanitizer the clock's thread can be slow enough to miss
        // Present's pace, and the clock then takes its timer, as it is made to; the pace
        // checked above is what counts there.
        if (c.pacing == FramePacing::Present && pacing == FramePacing::Timer) continue;
#endif
        EXPECT_EQ(pacing, c.pacing) << c.refresh << " Hz";
    }
}

TEST_F(CompositeTest, TheCursorImageSerialAndVisibilityFollowTheServer) {
    x11::Connection& x = client->x;
    // An opaque 24 x 24 square with hot spot (3, 5) and a fully transparent cursor.
    const xcb_cursor_t opaque = makeSolidCursor(x, 0xff00ff00, 24, 3, 5);
    const xcb_cursor_t blank = makeSolidCursor(x, 0x00000000, 24, 0, 0);
    const xcb_window_t w = client->window({100, 100, 200, 200}, kWhite);
    // Point (200, 200) is inside the window just created, so the cursor set on that window is the
    // one the server displays.
    xcb_warp_pointer(x.get(), XCB_NONE, x.root(), 0, 0, 0, 0, 200, 200);
    CursorServices& cursor = *services.cursor;
    const auto seed = [&cursor] { return cursor.cursorSerial().value(); };
    const auto visible = [&cursor] { return cursor.cursorShown().value(); };
    // Read before the cursor changes, as the reference for noticing that the serial has moved on.
    const std::int32_t initialSeed = seed();

    xcb_change_window_attributes(x.get(), w, XCB_CW_CURSOR, &opaque);
    x.sync();
    ASSERT_TRUE(waitUntil(
        [&] {
            auto c = services.cursor->currentCursor();
            return c && c->image->size() == Size{24, 24};
        },
        5000ms));
    // The change serial moves with the cursor shown, without a request per read.
    ASSERT_TRUE(waitUntil([&] { return seed() != initialSeed; }, 5000ms));
    EXPECT_TRUE(visible());
    const std::int32_t opaqueSeed = seed();
    auto current = services.cursor->currentCursor();
    EXPECT_EQ(current->hotSpot, (Point{3, 5}));
    // Asking for 48 x 48 pixels of a 24 x 24 cursor enlarges it to twice its size. The pixel read
    // below, (47, 47), is the last one, so the square must fill the bitmap up to its corner.
    auto bitmap = current->image->bitmapForRect(Rect(0, 0, 48, 48));
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->width, 48);
    EXPECT_EQ(bitmap->rgba[(47 * 48 + 47) * 4 + 1], 255);  // green
    EXPECT_EQ(bitmap->rgba[(47 * 48 + 47) * 4 + 3], 255);

    xcb_change_window_attributes(x.get(), w, XCB_CW_CURSOR, &blank);
    x.sync();
    // Nobody hides the cursor here; an image without one visible pixel has to count as not shown.
    EXPECT_TRUE(waitUntil([&] { return !visible(); }, 5000ms));
    EXPECT_NE(seed(), opaqueSeed);
    // The serial is a signed number, and it must not turn negative as it changes.
    EXPECT_GE(seed(), 0);

    xcb_change_window_attributes(x.get(), w, XCB_CW_CURSOR, &opaque);
    x.sync();
    EXPECT_TRUE(waitUntil([&] { return visible(); }, 5000ms));
    xcb_free_cursor(x.get(), opaque);
    xcb_free_cursor(x.get(), blank);
}

// Another client's ways of moving the pointer: XTest motion, relative and absolute,
// inside a grab of its own too, which raw motion reports, and a warp, which sends none.
struct PointerMoves {
    // The grabbing window is needed because the server only grants a pointer grab on a window that
    // is viewable.
    explicit PointerMoves(Client& client)
        : x(client.x), grabber(client.window({0, 1080, 200, 200}, kWhite)) {}

    struct Case {
        const char* how;
        std::function<void()> move;
        Point expected;
        // False for a move that sends no raw motion; followEach() leaves such a move out when raw
        // motion is the only source of updates.
        bool rawMotion;
    };
    // The 1 given as detail makes XTest take the coordinates as an offset from the current
    // position; the absolute case passes 0. The returned function uses this object, which must
    // outlive it.
    std::function<void()> relative(int dx, int dy) {
        return [this, dx, dy] {
            xcb_test_fake_input(x, XCB_MOTION_NOTIFY, 1, XCB_CURRENT_TIME, XCB_NONE, std::int16_t(dx),
                                std::int16_t(dy), 0);
        };
    }
    // The moves form a chain, so their order matters: the first goes from (1000, 500) by (20, -10)
    // to (1020, 490), and the grabbed one adds (5, 5) to the (2000, 1300) reached before it. The
    // warp comes last, so leaving it out changes no other expected position.
    std::vector<Case> cases() {
        return {
            {"XTest relative motion", relative(20, -10), {1020, 490}, true},
            {"XTest absolute motion",
             [this] {
                 xcb_test_fake_input(x, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, x.root(), 2000, 1300, 0);
             },
             {2000, 1300},
             true},
            {"XTest motion while another client grabs the pointer",
             [this] {
                 auto grab = x.reply(
                     xcb_grab_pointer_reply,
                     xcb_grab_pointer(x, 0, grabber, XCB_EVENT_MASK_POINTER_MOTION, XCB_GRAB_MODE_ASYNC,
                                      XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME));
                 EXPECT_TRUE(grab && (*grab)->status == XCB_GRAB_STATUS_SUCCESS);
                 relative(5, 5)();
                 xcb_ungrab_pointer(x, XCB_CURRENT_TIME);
             },
             {2005, 1305},
             true},
            {"a warp by another client",
             [this] { xcb_warp_pointer(x, XCB_NONE, x.root(), 0, 0, 0, 0, 300, 200); },
             {300, 200},
             false},
        };
    }
    // Asks the server directly, as a check on what the services report. A failed query gives (-1,
    // -1), which no test expects.
    Point server() {
        auto reply = x.reply(xcb_query_pointer_reply, xcb_query_pointer(x, x.root()));
        return reply ? Point{double((*reply)->root_x), double((*reply)->root_y)} : Point{-1, -1};
    }
    // Starts at (1000, 500) and makes each move in turn; the reads follow each.
    void followEach(PointerServices& pointer, bool rawMotionOnly) {
        // This warp is made before the first read of the position, so that even a reader without
        // rechecks for warps starts from the right place.
        xcb_warp_pointer(x, XCB_NONE, x.root(), 0, 0, 0, 0, 1000, 500);
        x.sync();
        ASSERT_TRUE(waitUntil([&] { return pointer.position() == Point{1000, 500}; }));
        for (const Case& c : cases()) {
            if (rawMotionOnly && !c.rawMotion) continue;
            c.move();
            x.sync();
            // The reads in the wait also keep the position in use, so the services go on tracking
            // it from one move to the next.
            EXPECT_TRUE(waitUntil([&] { return pointer.position() == c.expected; })) << c.how;
        }
    }

    x11::Connection& x;
    xcb_window_t grabber;
};

// The position read every refresh follows the server whoever moves the pointer; the
// services' own warps are read at once, and motion goes on from where they land.
TEST_F(CompositeTest, ThePointerReadFollowsEveryWayThePointerMoves) {
    PointerMoves moves(*client);
    PointerServices& pointer = *services.pointer;
    moves.followEach(pointer, false);

    pointer.movePointer({1500, 600});
    // Read once without waiting: the services' own warp must be visible to the next read, before
    // any event could be relied on to report it.
    EXPECT_EQ(pointer.position(), (Point{1500, 600}));
    ASSERT_TRUE(waitUntil([&] { return moves.server() == Point{1500, 600}; }));
    moves.relative(7, 0)();
    moves.x.sync();
    EXPECT_TRUE(waitUntil([&] { return pointer.position() == Point{1507, 600}; }));

    // Left unread, the position is no longer kept; the next read is the server's, a
    // warp by another client made meanwhile included.
    auto* kept = dynamic_cast<X11PointerServices*>(services.pointer.get());
    ASSERT_NE(kept, nullptr);
    // The wait asks only keepsPosition(); calling position() here would count as a read and start
    // the tracking again.
    ASSERT_TRUE(waitUntil([&] { return !kept->keepsPosition(); }, 5000ms));
    xcb_warp_pointer(moves.x, XCB_NONE, moves.x.root(), 0, 0, 0, 0, 700, 300);
    moves.x.sync();
    // Again a single read without waiting, and it must already include the warp made while nothing
    // was tracked. Reading also resumes the tracking, as the next line checks.
    EXPECT_EQ(pointer.position(), (Point{700, 300}));
    EXPECT_TRUE(kept->keepsPosition());
}

// Raw motion alone keeps the read current, wherever the pointer is and whoever grabs it:
// here nothing rechecks the position for other clients' warps.
TEST_F(CompositeTest, RawMotionAloneKeepsThePointerReadCurrent) {
    const std::string& display = XorgServer::shared().displayName();
    auto events = std::make_shared<EventThread>(*x11::Connection::open(display));
    // The interval of one hour puts any recheck far beyond the test's duration, leaving raw motion
    // as the only way to learn of a move.
    X11PointerServices pointer(events, connectTo(display), std::chrono::hours(1));
    // Installed before the event thread starts, so the thread delivers nothing before the pointer
    // services are ready for it.
    pointer.install();
    events->start();
    PointerMoves moves(*client);
    moves.followEach(pointer, true);
    // And once the pointer has been still long enough to count as still (while the
    // reader keeps asking).
    for (int i = 0; i < 30; ++i) {
        pointer.position();
        std::this_thread::sleep_for(10ms);
    }
    // After the moves with raw motion the pointer rests at (2005, 1305), so the relative move
    // below should take it to (1985, 1315).
    const Point from = *pointer.position();
    moves.relative(-20, 10)();
    moves.x.sync();
    EXPECT_TRUE(waitUntil([&] { return pointer.position() == Point{from.x - 20, from.y + 10}; }));
    // The thread is stopped while the pointer services it works with still exist.
    events->stop();
}

TEST_F(CompositeTest, CapturableContentListsDisplaysAndTopLevelWindows) {
    x11::Connection& x = client->x;
    const xcb_window_t w = x.generateId();
    const std::uint32_t white[] = {0xffffff};
    xcb_create_window(x.get(), XCB_COPY_FROM_PARENT, w, x.root(), 300, 200, 640, 480, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, white);
    // WM_CLASS holds two strings, instance and class, each ended by a zero byte; sizeof counts the
    // closing one too. The listing is expected to give the second string as the application.
    static const char wmClass[] = "display-settings\0DisplaySettings";
    xcb_change_property(x.get(), XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        sizeof wmClass, wmClass);
    xcb_change_property(x.get(), XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 8,
                        "Displays");
    // Created but never mapped, to show that such a window is left out of the listing.
    const xcb_window_t hidden = x.generateId();
    xcb_create_window(x.get(), XCB_COPY_FROM_PARENT, hidden, x.root(), 0, 0, 50, 50, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_map_window(x.get(), w);
    x.sync();

    std::mutex m;
    std::condition_variable cv;
    std::optional<Result<CapturableContent>> result;
    // The handler may run on another thread, so the result is passed under the mutex and the wait
    // below checks for it first, in case it has already arrived.
    services.capture->capturableContent({true, false}, [&](Result<CapturableContent> r) {
        std::lock_guard guard(m);
        result = std::move(r);
        cv.notify_all();
    });
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 2s, [&] { return result.has_value(); }));
    ASSERT_TRUE(*result) << result->error().text;
    const CapturableContent& content = **result;
    ASSERT_EQ(content.displays.size(), 4u);
    // The displays keep the order of onlineDisplays(): the physical monitor, then the panes, so
    // index 2 is the second pane.
    EXPECT_EQ(content.displays[2].displayId, kPane2);
    EXPECT_EQ(content.displays[2].frame, kPaneBounds[1]);
    const CapturableWindow* found = nullptr;
    for (const auto& cw : content.windows) {
        EXPECT_NE(cw.windowId, hidden) << "unmapped windows are not on screen";
        if (cw.windowId == w) found = &cw;
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(found->application, "DisplaySettings");
    EXPECT_EQ(found->title, "Displays");
    EXPECT_EQ(found->frame, Rect(300, 200, 640, 480));
    // The next handler locks the same mutex, so it must be free while the capture is under way.
    lock.unlock();

    // A screenshot of the window alone keeps transparent surroundings.
    std::optional<Result<std::shared_ptr<Bitmap>>> shot;
    ImageSettings settings;
    // Twice the window's size plus 160 pixels each way, 1440 x 1120, so the picture is larger than
    // the window and has surroundings to show.
    settings.pixelWidth = 2 * 640 + 160;
    settings.pixelHeight = 2 * 480 + 160;
    settings.keepsTransparency = true;
    services.capture->captureImage({CaptureSource::Window{w}}, settings, [&](auto r) {
        std::lock_guard guard(m);
        shot = std::move(r);
        cv.notify_all();
    });
    lock.lock();
    ASSERT_TRUE(cv.wait_for(lock, 2s, [&] { return shot.has_value(); }));
    ASSERT_TRUE(*shot) << shot->error().text;
    const Bitmap& bitmap = ***shot;
    EXPECT_EQ(bitmap.width, 1440);
    EXPECT_EQ(bitmap.height, 1120);
    EXPECT_EQ(bitmap.rgba[3], 0);  // corner: transparent
    // Row 560 and column 720 are the middle of the 1440 x 1120 bitmap, where the white window must
    // be opaque.
    const std::size_t centre = (560 * 1440 + 720) * 4;
    EXPECT_EQ(bitmap.rgba[centre + 0], 255);
    EXPECT_EQ(bitmap.rgba[centre + 3], 255);
    // These windows were created directly and not through Client::window(), so the client's
    // destructor does not know of them.
    xcb_destroy_window(x.get(), w);
    xcb_destroy_window(x.get(), hidden);
    x.sync();
}

}  // namespace
}  // namespace vistrel
