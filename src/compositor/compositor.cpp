#include "compositor/compositor.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string_view>

#include "compositor/layer_transaction.h"
#include "compositor/pane_feed.h"
#include "compositor/physical_probe.h"
#include "core/trace.h"

namespace vistrel {

namespace {

constexpr const char* kNoSurface =
    "The physical monitor cannot show the panes: the desktop made no surface on it";
constexpr double kMarkerSide = 8;
constexpr std::int64_t kMarkerCycle = 200;
constexpr std::int64_t kMarkerBase = 30;

// `value` with `decimals` digits after a point, as "%.Nf" writes it in the C locale;
// snprintf would take the decimal separator of the user's locale. Returns the end.
char* appendFixed(char* out, char* end, double value, int decimals) {
    return std::to_chars(out, end, value, std::chars_format::fixed, decimals).ptr;
}

// Checks no bounds: the caller's buffer must have room for the text.
char* appendText(char* out, std::string_view text) { return std::copy(text.begin(), text.end(), out); }

// The result points into `screens`, so the caller keeps that list in a variable for as long as it
// uses the screen. Null when no screen has that id; screens without an id are passed over.
const Screen* findScreen(const std::vector<Screen>& screens, DisplayId on) {
    for (const Screen& screen : screens) {
        if (screen.displayId && *screen.displayId == on) return &screen;
    }
    return nullptr;
}

}  // namespace

Compositor::Compositor(Platform& platform)
    : platform_(platform),
      cursorLayer_(platform.windows().createLayer()),
      markerLayer_(platform.windows().createLayer()) {
    cursorLayer_->setHidden(true);
}

Compositor::~Compositor() { tearDown(); }

QCoro::Task<Status> Compositor::show(DisplayId on, std::vector<std::shared_ptr<VirtualPane>> panes,
                                     std::int64_t physicalPixelWidth, double fps) {
    // Alive until the feeds and the probe have started, whatever the owner does meanwhile.
    const auto self = weak_from_this().lock();
    tearDown();
    const std::uint64_t generation = generation_;
    WindowServices& windows = platform_.windows();

    const auto screens = platform_.display().screens();
    const Screen* screen = findScreen(screens, on);
    if (!screen) co_return Error(platform_.texts().screenNotFound);
    const Rect screenFrame = screen->frame;
    const double W = screenFrame.width();
    const double H = screenFrame.height();

    auto surface = windows.createSurface(on, Color::black());
    if (!surface) co_return Error(kNoSurface);
    const auto root = surface->rootLayer();
    surface_ = std::move(surface);
    screenFrame_ = screenFrame;

    std::vector<Rect> frames;
    frames.reserve(panes.size());
    double x = 0.0;
    for (const auto& pane : panes) {
        // Multiply first, then divide; no rounding.
        const double w = static_cast<double>(pane->spec().physicalPixelWidth) * W /
                         static_cast<double>(physicalPixelWidth);
        auto layer = windows.createLayer();
        layer->setFrame(Rect(x, 0, w, H));
        layer->setFilter(LayerFilter::Linear);
        layer->setBackgroundColor(Color::black());
        root->addSublayer(layer);
        frames.push_back(layer->frame());
        feeds_.push_back(std::make_shared<PaneFeed>(platform_, layer, *pane));
        paneLayers_.push_back(std::move(layer));
        x += w;
    }

    // Above the panes, and the marker above the cursor: sublayers stack as added.
    root->addSublayer(cursorLayer_);
    const bool tracing = Trace::enabled();
    if (tracing) {
        markerLayer_->setFrame(Rect(0, 0, kMarkerSide, kMarkerSide));
        root->addSublayer(markerLayer_);
    }
    rects.set(PaneRects(std::move(frames)));

    // Without a clock the split runs with no per-frame hook: the cursor is neither
    // routed nor drawn.
    if (auto clock = windows.createFrameClock(on)) {
        frameState_ = FrameState();
        clock->setOutputHandler([this] { frame(); });
        clock->start();
        displayLink_ = std::move(clock);
    }

    // The feeds start one after another; the first failure ends the show, leaving what
    // was built for the caller's tear-down.
    const auto feeds = feeds_;
    for (const auto& feed : feeds) {
        const Status started = co_await feed->start(fps);
        if (!started) co_return started;
        if (generation_ != generation) co_return Status();
    }

    if (tracing) {
        if (!probe_) probe_ = std::make_unique<PhysicalProbe>(platform_);
        co_await probe_->start(on);
    }
    co_return Status();
}

void Compositor::frame() {
    FrameState& state = frameState_;
    WindowServices& windows = platform_.windows();
    MainLoop& clock = platform_.app().mainLoop();
    const double now = clock.now();
    if (const FrameHook hook = onFrame.get()) hook();
    if (Trace::enabled()) {
        state.counter += 1;
        const std::int64_t gray = state.counter % kMarkerCycle + kMarkerBase;
        {
            LayerTransaction transaction(windows, LayerTransaction::Flush::Yes);
            markerLayer_->setBackgroundColor(Color::gray(static_cast<double>(gray) / 255.0, 1.0));
        }
        char line[64];
        std::snprintf(line, sizeof line, "mark %lld", static_cast<long long>(gray));
        Trace::log(line);
        // "tick gap=%.1fms work=%.2fms"; a fixed-point double takes at most 313 characters,
        // so both always fit.
        char tick[800];
        char* const end = tick + sizeof tick;
        char* out = appendText(tick, "tick gap=");
        out = appendFixed(out, end, (now - state.previousStart) * 1000.0, 1);
        out = appendText(out, "ms work=");
        out = appendFixed(out, end, (clock.now() - now) * 1000.0, 2);
        out = appendText(out, "ms");
        Trace::log(std::string_view(tick, static_cast<std::size_t>(out - tick)));
    }
    state.previousStart = now;
}

void Compositor::refit(DisplayId on) {
    if (!surface_) return;
    const auto screens = platform_.display().screens();
    const Screen* screen = findScreen(screens, on);
    // An unchanged frame needs no refit, and a monitor missing from the list keeps the last one.
    if (!screen || screen->frame == screenFrame_) return;
    screenFrame_ = screen->frame;
    surface_->fitMonitor();
}

// The counter goes up first, so a show still waiting gives up when it resumes. The clock stops
// before the layers and rectangles its hook may use are taken away, and the surface goes last,
// after its layers are detached and the feeds told to stop. With nothing shown it finds empty
// lists and null pointers, so it may be called again at any time on the main thread.
void Compositor::tearDown() {
    ++generation_;
    if (displayLink_) {
        displayLink_->stop();
        displayLink_.reset();
    }
    for (const auto& layer : paneLayers_) layer->removeFromSuperlayer();
    paneLayers_.clear();
    rects.set(PaneRects());
    cursorLayer_->removeFromSuperlayer();
    cursorLayer_->setHidden(true);
    markerLayer_->removeFromSuperlayer();
    for (const auto& feed : feeds_) feed->stop();
    feeds_.clear();
    surface_.reset();
}

}  // namespace vistrel
