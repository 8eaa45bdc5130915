#include "cursor/cursor_router.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <random>

#include "compositor/layer_transaction.h"
#include "core/trace.h"
#include "model/layout.h"

namespace vistrel {

namespace {

constexpr const char* kPointerTopic = "pointer";
constexpr const char* kPointerStays =
    "This desktop does not let Vistrel move the pointer, so it cannot reach the panes of a scaled "
    "split; a split at the default text size works as usual.";
// How far past a pane's bottom edge a pointer pushed out of it may land in one step: a
// fast flick moves it by several dozen points between two looks.
constexpr double kCrossingBand = 64;

// The nearest point of `d` to `v`, the lower bound applied first.
Point clamp(Point v, const Rect& d) {
    return {std::min(std::max(v.x, d.minX()), d.maxX() - 1), std::min(std::max(v.y, d.minY()), d.maxY() - 1)};
}

}  // namespace

class CursorRouter::Core : public std::enable_shared_from_this<Core> {
public:
    Core(Platform& platform, CursorImageLoader& loader)
        : loader(&loader), platform_(platform), random_(std::random_device{}()) {}

    // Guards everything below it; held for a whole tick. Taken before the compositor's
    // `rects` lock, never after it.
    mutable std::mutex lock;
    State state;
    std::shared_ptr<Layer> cursorLayer;
    std::function<PaneRects()> paneRects = [] { return PaneRects(); };
    CursorImageLoader* loader;  // cleared before the loader goes
    // False where the capture draws the cursor into the panes' pictures itself.
    bool drawsCursor = true;

    void tick();
    Platform& platform() { return platform_; }

private:
    Point routed(Point p, const Rect& physicalBounds, bool lostBefore);
    std::optional<DisplayId> paneAcrossTopEdge(Point p, const Rect& physicalBounds);
    void drawCursor(Point p, bool visible);
    std::int32_t currentSeed();
    void imageArrived(std::int32_t seed, const CursorImageLoader::Image& image);

    Platform& platform_;
    std::mt19937 random_;  // seeds when the desktop gives no cursor serial
};

void CursorRouter::Core::tick() {
    std::lock_guard guard(lock);
    if (state.physical == 0) return;
    DisplayServices& display = platform_.display();
    PointerServices& pointer = platform_.pointer();
    const auto location = pointer.position();
    const bool lostBefore = state.pointerLost;
    state.pointerLost = !location;
    if (!location) {
        // Where the pointer goes meanwhile is unknown (some desktops tell a client only
        // while it is over the client's own windows), so the pane it was in says nothing
        // of where it will come from.
        state.lastInsidePane.reset();
        return;
    }
    const Point l = *location;
    const bool visible = platform_.cursor().cursorShown().value_or(true);
    if (Trace::enabled()) {
        char line[96];
        std::snprintf(line, sizeof line, "loc %.0f,%.0f vis=%d", l.x, l.y, visible ? 1 : 0);
        Trace::log(line);
    }

    const Rect physicalBounds = display.bounds(state.physical);
    Point p = l;
    if (physicalBounds.contains(l)) {
        // A desktop that does not let the pointer be moved leaves it on the monitor,
        // where no pane shows it; one that routes it itself has done so already.
        if (pointer.canMovePointer() && !pointer.routesFromMonitor()) {
            p = routed(l, physicalBounds, lostBefore);
            pointer.movePointer(p);
        }
    } else {
        state.lastInsidePane.reset();
        std::optional<Rect> nearest;
        double nearestDistance = 0;
        for (const PaneShare& pane : state.panes) {
            const Rect d = display.bounds(pane.id);
            if (d.contains(l)) {
                state.lastInsidePane = pane.id;
                break;
            }
            const Point c = clamp(l, d);
            const double distance = std::hypot(c.x - l.x, c.y - l.y);
            if (!nearest || distance < nearestDistance) {
                nearest = d;
                nearestDistance = distance;
            }
        }
        // Neither on a pane nor on the monitor (a scaled row narrower than the monitor
        // leaves such an area, which nothing shows): back to the nearest pane's edge.
        // Barriers keep the mouse out of it where the desktop has them; a warp can still
        // put the pointer there.
        const bool elsewhere = std::any_of(state.otherDisplays.begin(), state.otherDisplays.end(),
                                           [&](const Rect& r) { return r.contains(l); });
        if (!state.lastInsidePane && !elsewhere && nearest && pointer.canMovePointer()) {
            p = clamp(l, *nearest);
            pointer.movePointer(p);
        }
    }
    if (drawsCursor) drawCursor(p, visible);
}

Point CursorRouter::Core::routed(Point p, const Rect& b, bool lostBefore) {
    DisplayServices& display = platform_.display();
    // Pushed out of a pane: held at that pane's edge.
    if (state.lastInsidePane) return clamp(p, display.bounds(*state.lastInsidePane));
    // Out of sight until now and just past the edge the monitor shares with a pane: it
    // was pushed out across that pane's bottom.
    if (lostBefore) {
        if (const auto pane = paneAcrossTopEdge(p, b)) {
            state.lastInsidePane = pane;
            return clamp(p, display.bounds(*pane));
        }
    }

    // Arriving from elsewhere: the same relative place in the pane covering that part
    // of the monitor.
    const double fx = (p.x - b.minX()) / b.width();
    const double fy = (p.y - b.minY()) / b.height();
    if (state.panes.empty()) return p;
    auto pane =
        std::find_if(state.panes.begin(), state.panes.end(), [fx](const PaneShare& s) { return s.end > fx; });
    if (pane == state.panes.end()) pane = std::prev(state.panes.end());
    const double u = (fx - pane->start) / (pane->end - pane->start);
    const Rect d = display.bounds(pane->id);
    state.lastInsidePane = pane->id;
    return clamp({d.minX() + d.width() * u, d.minY() + d.height() * fy}, d);
}

std::optional<DisplayId> CursorRouter::Core::paneAcrossTopEdge(Point p, const Rect& b) {
    if (p.y - b.minY() >= kCrossingBand) return std::nullopt;
    DisplayServices& display = platform_.display();
    std::optional<DisplayId> nearest;
    double nearestDistance = 0;
    for (const PaneShare& pane : state.panes) {
        const Rect d = display.bounds(pane.id);
        if (std::abs(d.maxY() - b.minY()) > 0.5) continue;
        const double distance = p.x < d.minX() ? d.minX() - p.x : std::max(0.0, p.x - (d.maxX() - 1));
        if (!nearest || distance < nearestDistance) {
            nearest = pane.id;
            nearestDistance = distance;
        }
    }
    return nearest;
}

std::int32_t CursorRouter::Core::currentSeed() {
    if (const auto serial = platform_.cursor().cursorSerial()) return *serial;
    return std::uniform_int_distribution<std::int32_t>(0, 0x7fffffff)(random_);
}

void CursorRouter::Core::drawCursor(Point p, bool visible) {
    if (!cursorLayer) return;
    const PaneRects rects = paneRects();
    WindowServices& windows = platform_.windows();
    if (visible) {
        DisplayServices& display = platform_.display();
        std::size_t i = 0;
        Rect d;
        for (; i < state.panes.size(); ++i) {
            d = display.bounds(state.panes[i].id);
            if (d.contains(p)) break;
        }
        if (i < state.panes.size() && i < rects.size()) {
            const std::int32_t seed = currentSeed();
            if (seed != state.cursorSeed) {
                state.cursorSeed = seed;
                if (Trace::enabled()) {
                    char line[32];
                    std::snprintf(line, sizeof line, "cursor seed %d", seed);
                    Trace::log(line);
                }
                loader->load(seed, [weak = weak_from_this(), seed](const CursorImageLoader::Image& image) {
                    if (const auto core = weak.lock()) core->imageArrived(seed, image);
                });
            }
            // No image yet: the layer keeps its visibility.
            if (state.imageSize.width == 0 && state.imageSize.height == 0) return;

            const Rect& r = rects[i];
            const double s = r.width() / d.width();
            const double u = (p.x - d.minX()) / d.width();
            const double v = (p.y - d.minY()) / d.height();
            const double x = r.minX() + r.width() * u;
            const double y = r.minY() + r.height() * v;
            {
                LayerTransaction transaction(windows, LayerTransaction::Flush::Yes);
                cursorLayer->setFrame(Rect(x - state.hotSpot.x * s, y - state.hotSpot.y * s,
                                           state.imageSize.width * s, state.imageSize.height * s));
                cursorLayer->setHidden(false);
            }
            state.hidden = false;
            return;
        }
    }
    // Hidden with a transaction only on the change from shown.
    if (!state.hidden) {
        state.hidden = true;
        LayerTransaction transaction(windows, LayerTransaction::Flush::Yes);
        cursorLayer->setHidden(true);
    }
}

void CursorRouter::Core::imageArrived(std::int32_t seed, const CursorImageLoader::Image& image) {
    std::lock_guard guard(lock);
    // An image for an older seed, or for a router stopped meanwhile, is dropped.
    if (seed != state.cursorSeed || !cursorLayer) return;
    state.hotSpot = image.hotSpot;
    state.imageSize = image.size;
    // The frame for the new image is set by the next tick.
    LayerTransaction transaction(platform_.windows(), LayerTransaction::Flush::No);
    cursorLayer->setContents(image.cgImage);
}

CursorRouter::CursorRouter(Platform& platform)
    : loader_(std::make_unique<CursorImageLoader>(platform.cursor())) {
    core_ = std::make_shared<Core>(platform, *loader_);
}

CursorRouter::~CursorRouter() {
    // Waits for a tick in flight; later ticks find the router idle and leave the loader
    // alone. The loader then finishes its work, whose completions find no layer.
    stop();
    {
        std::lock_guard guard(core_->lock);
        core_->loader = nullptr;
    }
    loader_.reset();
}

void CursorRouter::start(DisplayId physical, const std::vector<std::shared_ptr<VirtualPane>>& panes,
                         std::int64_t physicalPixelWidth, const std::shared_ptr<Compositor>& compositor) {
    stop();
    std::vector<PaneShare> shares;
    shares.reserve(panes.size());
    double s = 0.0;
    for (const auto& pane : panes) {
        const double e = s + static_cast<double>(pane->spec().physicalPixelWidth) /
                                 static_cast<double>(physicalPixelWidth);
        shares.push_back({pane->displayId(), s, e});
        s = e;
    }

    const std::weak_ptr<Compositor> weakCompositor = compositor;
    {
        std::lock_guard guard(core_->lock);
        core_->state = State();
        core_->state.physical = physical;
        core_->state.panes = shares;
        for (const DisplayId id : core_->platform().display().onlineDisplays()) {
            const bool pane =
                std::any_of(shares.begin(), shares.end(), [id](const PaneShare& s) { return s.id == id; });
            if (id != physical && !pane)
                core_->state.otherDisplays.push_back(core_->platform().display().bounds(id));
        }
        core_->cursorLayer = compositor->cursorLayer();
        core_->drawsCursor = !core_->platform().capture().canEmbedCursor();
        core_->paneRects = [weakCompositor] {
            if (const auto target = weakCompositor.lock()) return target->rects.get();
            return PaneRects();
        };
    }

    Platform& platform = core_->platform();
    // The panes and the monitor are where the pointer may go.
    std::vector<Rect> reachable;
    for (const PaneShare& share : shares) reachable.push_back(platform.display().bounds(share.id));
    reachable.push_back(platform.display().bounds(physical));
    keptWithin_ = platform.pointer().keepWithin(reachable);
    // The pointer that reaches the monitor goes where the picture shows each pane.
    const Rect monitor = platform.display().bounds(physical);
    std::vector<PointerServices::ShownPane> shown;
    for (const PaneShare& share : shares) {
        shown.push_back({Rect(monitor.minX() + monitor.width() * share.start, monitor.minY(),
                              monitor.width() * (share.end - share.start), monitor.height()),
                         platform.display().bounds(share.id)});
    }
    routedByDesktop_ = !shown.empty() && platform.pointer().routeFromMonitor(monitor, shown);
    if (!platform.pointer().canMovePointer()) {
        platform.app().notices().post(kPointerTopic, kPointerStays);
    } else if (!shares.empty()) {
        // Where new windows open.
        const Rect target = platform.display().bounds(shares[targetPane(shares.size())].id);
        platform.pointer().movePointer({target.midX(), target.midY()});
    }

    compositor->onFrame.set(FrameHook([weakCore = std::weak_ptr<Core>(core_)] {
        if (const auto core = weakCore.lock()) core->tick();
    }));
    // A desktop that reports motion as it happens has the pointer routed at its first
    // motion onto the monitor, not up to a refresh later.
    platform.pointer().setMotionObserver([weakCore = std::weak_ptr<Core>(core_)] {
        if (const auto core = weakCore.lock()) core->tick();
    });
    detach_ = [weakCompositor, &platform] {
        platform.pointer().setMotionObserver(nullptr);
        if (const auto target = weakCompositor.lock()) target->onFrame.set(FrameHook());
    };
}

void CursorRouter::stop() {
    if (detach_) {
        detach_();
        detach_ = nullptr;
        core_->platform().app().notices().withdraw(kPointerTopic);
    }
    if (keptWithin_) {
        core_->platform().pointer().keepWithin({});
        keptWithin_ = false;
    }
    if (routedByDesktop_) {
        core_->platform().pointer().routeFromMonitor({}, {});
        routedByDesktop_ = false;
    }
    std::lock_guard guard(core_->lock);
    core_->cursorLayer.reset();
    core_->state = State();
}

CursorRouter::State CursorRouter::state() const {
    std::lock_guard guard(core_->lock);
    return core_->state;
}

}  // namespace vistrel
