/*
 * Keeps an in-memory layer tree, compositor surfaces, per-thread batches of layer changes and
 * manually ticked frame clocks, and counts what callers do with them. Every layer change runs
 * under the one tree mutex and then reports to the services, which take their own mutex to check
 * for an open batch; the order is therefore tree mutex first, services mutex second. Surfaces and
 * clocks are handed out as owning handles, while the services keep a shared record of each that
 * outlives the handle. A frame clock runs its handler only when a tick is requested, on the
 * clock's own queue, and the tick waits for it.
 */
#include "platform/sim/sim_window_services.h"

#include <algorithm>
#include <utility>

#include "core/serial_queue.h"

namespace vistrel {

// --- layers ---

SimLayer::SimLayer(SimWindowServices& services) : services_(services) {}

// Needs the tree mutex held by the caller, which also protects changes_. The services mutex is
// taken inside the call, so code holding that mutex must not change a layer.
void SimLayer::changed() {
    ++changes_;
    services_.layerChanged();
}

// The change runs with the tree mutex held, so it must touch the fields directly: the public
// getters lock the same non-recursive mutex. Setting an equal value still counts as a change.
template <class F>
void SimLayer::set(F&& change) {
    std::lock_guard guard(services_.treeMutex_);
    change();
    changed();
}

void SimLayer::setFrame(Rect frame) {
    set([&] { frame_ = frame; });
}
void SimLayer::setFilter(LayerFilter filter) {
    set([&] { filter_ = filter; });
}
void SimLayer::setBackgroundColor(Color color) {
    set([&] { background_ = color; });
}
void SimLayer::setHidden(bool hidden) {
    set([&] { hidden_ = hidden; });
}
void SimLayer::setContents(LayerContents contents) {
    set([&] { contents_ = std::move(contents); });
}

Rect SimLayer::frame() const {
    std::lock_guard guard(services_.treeMutex_);
    return frame_;
}

bool SimLayer::isHidden() const {
    std::lock_guard guard(services_.treeMutex_);
    return hidden_;
}

// A null layer, a layer of another implementation and the layer itself are silently ignored. The
// change is counted on the new parent only, not on the child or its previous parent.
void SimLayer::addSublayer(const std::shared_ptr<Layer>& layer) {
    auto child = std::dynamic_pointer_cast<SimLayer>(layer);
    if (!child || child.get() == this) return;
    std::lock_guard guard(services_.treeMutex_);
    // A layer has one superlayer: adding it elsewhere moves it.
    if (auto previous = child->superlayer_.lock()) {
        // The previous parent may be this very layer; the child then leaves its old place and goes
        // to the end, without appearing twice.
        auto& siblings = previous->sublayers_;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), child), siblings.end());
    }
    // The link upwards is weak because the parent owns its children; a strong one would form a
    // cycle that keeps both alive.
    child->superlayer_ = weak_from_this();
    sublayers_.push_back(std::move(child));
    changed();
}

// Without a living parent this does nothing and counts no change. Otherwise the change is counted
// on the removed layer, not on the parent.
void SimLayer::removeFromSuperlayer() {
    std::lock_guard guard(services_.treeMutex_);
    const auto parent = superlayer_.lock();
    if (!parent) return;
    auto& siblings = parent->sublayers_;
    siblings.erase(
        std::remove_if(siblings.begin(), siblings.end(), [this](const auto& l) { return l.get() == this; }),
        siblings.end());
    superlayer_.reset();
    changed();
}

std::optional<LayerFilter> SimLayer::filter() const {
    std::lock_guard guard(services_.treeMutex_);
    return filter_;
}

std::optional<Color> SimLayer::backgroundColor() const {
    std::lock_guard guard(services_.treeMutex_);
    return background_;
}

LayerContents SimLayer::contents() const {
    std::lock_guard guard(services_.treeMutex_);
    return contents_;
}

std::shared_ptr<Surface> SimLayer::contentsSurface() const {
    std::lock_guard guard(services_.treeMutex_);
    const auto* surface = std::get_if<std::shared_ptr<Surface>>(&contents_);
    return surface ? *surface : nullptr;
}

std::shared_ptr<const Bitmap> SimLayer::contentsBitmap() const {
    std::lock_guard guard(services_.treeMutex_);
    const auto* bitmap = std::get_if<std::shared_ptr<const Bitmap>>(&contents_);
    return bitmap ? *bitmap : nullptr;
}

std::vector<std::shared_ptr<SimLayer>> SimLayer::sublayers() const {
    std::lock_guard guard(services_.treeMutex_);
    return sublayers_;
}

std::shared_ptr<SimLayer> SimLayer::superlayer() const {
    std::lock_guard guard(services_.treeMutex_);
    return superlayer_.lock();
}

int SimLayer::changes() const {
    std::lock_guard guard(services_.treeMutex_);
    return changes_;
}

// --- windows ---

class SimWindowServices::SimCompositorSurface : public CompositorSurface {
public:
    SimCompositorSurface(SimWindowServices& services, std::shared_ptr<SimSurfaceRecord> record)
        : services_(services), record_(std::move(record)) {}
    // Only marks the record: surfaces() goes on reporting it, with its root layer kept alive,
    // while liveSurfaces() leaves it out.
    ~SimCompositorSurface() override {
        std::lock_guard guard(services_.mutex_);
        record_->alive = false;
    }

    std::shared_ptr<Layer> rootLayer() const override { return record_->rootLayer; }
    void fitMonitor() override {
        // The display services are asked before the lock is taken, so the services mutex is not
        // held during a call into another object.
        const Rect bounds = services_.display_.bounds(record_->monitor);
        std::lock_guard guard(services_.mutex_);
        record_->frame = bounds;
        ++record_->fits;
    }

private:
    SimWindowServices& services_;
    std::shared_ptr<SimSurfaceRecord> record_;
};

// --- frame clocks ---

struct SimWindowServices::ClockCore {
    // Shared by the Clock handle and the services' list, so a clock's record can still be read
    // after the handle is gone.
    DisplayId display = 0;
    std::mutex mutex;  // the fields below
    // Shared, not copied, for each tick: a handler with state of its own keeps it.
    std::shared_ptr<std::function<void()>> handler;
    bool alive = true, started = false, stopped = false;
    int ticks = 0;
    // Held for a whole tick, so stop and destruction wait for a handler in flight.
    std::mutex tickMutex;
    std::unique_ptr<SerialQueue> queue = std::make_unique<SerialQueue>("frame.clock");
};

class SimWindowServices::Clock : public FrameClock {
public:
    explicit Clock(std::shared_ptr<ClockCore> core) : core_(std::move(core)) {}
    // Takes the tick mutex before the state mutex, the same order as tick(). Holding both, it can
    // drop the queue without a tick using it. The clock must not be destroyed from its own
    // handler, since the tick holds the tick mutex until that handler returns.
    ~Clock() override {
        stop();
        std::lock_guard tick(core_->tickMutex);
        std::lock_guard guard(core_->mutex);
        core_->alive = false;
        core_->handler = nullptr;
        core_->queue.reset();  // joins the clock's thread
    }
    void setOutputHandler(std::function<void()> handler) override {
        std::lock_guard guard(core_->mutex);
        // An empty function becomes a null pointer, which tick() skips. A tick under way keeps its
        // own reference, so replacing the handler does not destroy the one running.
        core_->handler = handler ? std::make_shared<std::function<void()>>(std::move(handler)) : nullptr;
    }
    // Clearing stopped lets a stopped clock run again; started stays true from the first start on.
    void start() override {
        std::lock_guard guard(core_->mutex);
        core_->started = true;
        core_->stopped = false;
    }
    // The state mutex is released before waiting on the tick mutex. Holding it would deadlock with
    // tick(), which takes them in the opposite order.
    void stop() override {
        {
            std::lock_guard guard(core_->mutex);
            core_->stopped = true;
            // From the handler itself: its tick is the last one.
            if (core_->queue && core_->queue->isCurrent()) return;
        }
        // Waits for a tick in flight; none starts after this.
        std::lock_guard tick(core_->tickMutex);
    }

private:
    std::shared_ptr<ClockCore> core_;
};

SimWindowServices::SimWindowServices(SimMainLoop& loop, DisplayServices& display)
    : loop_(loop), display_(display) {}
SimWindowServices::~SimWindowServices() = default;

// The list holds weak references, so registering does not prolong a layer's life; expired entries
// are swept out at each registration.
void SimWindowServices::registerLayer(const std::shared_ptr<SimLayer>& layer) {
    std::lock_guard guard(mutex_);
    layers_.erase(std::remove_if(layers_.begin(), layers_.end(), [](const auto& l) { return l.expired(); }),
                  layers_.end());
    layers_.push_back(layer);
}

std::unique_ptr<CompositorSurface> SimWindowServices::createSurface(DisplayId monitor, Color background) {
    // The root is set up before the services mutex is taken, because its setters lock the tree and
    // may then lock that mutex. These two setters leave a new root with changes() at 2, and off
    // the main thread outside a batch they add 2 to the unwrapped count.
    auto root = std::make_shared<SimLayer>(*this);
    root->setBackgroundColor(background);
    registerLayer(root);
    auto record = std::make_shared<SimSurfaceRecord>();
    record->monitor = monitor;
    record->frame = display_.bounds(monitor);
    // The root's frame is relative to the surface: for a monitor of 1920 by 1080 at (1920, 0), the
    // record keeps that position while the root starts at (0, 0) with the same size.
    root->setFrame(Rect(0, 0, record->frame.width(), record->frame.height()));
    record->background = background;
    record->rootLayer = root;
    std::lock_guard guard(mutex_);
    // On refusal the new root is released on return, so its weak entry expires and layersCreated()
    // does not show it.
    if (refuseSurfaces_) return nullptr;
    record->serial = static_cast<int>(surfaces_.size()) + 1;
    surfaces_.push_back(record);
    return std::make_unique<SimCompositorSurface>(*this, record);
}

std::shared_ptr<Layer> SimWindowServices::createLayer() {
    auto layer = std::make_shared<SimLayer>(*this);
    registerLayer(layer);
    return layer;
}

void SimWindowServices::beginLayerChanges() {
    std::lock_guard guard(mutex_);
    ++begun_;
    // Depth is kept per thread; a thread's first begin creates its entry at 0 and raises it to 1.
    ++transactions_[std::this_thread::get_id()].depth;
}

// Closes the innermost batch of the calling thread. Begin twice and commit three times: begun is
// 2, committed is 2, and the third commit counts as unbalanced instead.
void SimWindowServices::commitLayerChanges() {
    std::lock_guard guard(mutex_);
    auto found = transactions_.find(std::this_thread::get_id());
    if (found == transactions_.end() || found->second.depth == 0) {
        ++unbalanced_;
        return;
    }
    ++committed_;
    // Dropping the entry at depth 0 keeps the map limited to threads with an open batch.
    if (--found->second.depth == 0) transactions_.erase(found);
}

void SimWindowServices::paintNow() {
    std::lock_guard guard(mutex_);
    ++paints_;
}

// Called with the tree mutex held. Changes on the main thread need no batch; elsewhere the batch
// must be open on the same thread, one open on another thread does not help.
void SimWindowServices::layerChanged() {
    if (loop_.isMainThread()) return;
    std::lock_guard guard(mutex_);
    const auto found = transactions_.find(std::this_thread::get_id());
    if (found == transactions_.end() || found->second.depth == 0) ++unwrapped_;
}

std::unique_ptr<FrameClock> SimWindowServices::createFrameClock(DisplayId display) {
    std::lock_guard guard(mutex_);
    if (refuseClocks_) return nullptr;
    auto core = std::make_shared<ClockCore>();
    core->display = display;
    // The core stays in the list after its clock is destroyed, which is how frameClocks() can
    // report dead clocks.
    clocks_.push_back(core);
    return std::make_unique<Clock>(std::move(core));
}

// Returns copies of the records, so later fits or destruction do not show in them; the root layers
// are shared and do change.
std::vector<SimSurfaceRecord> SimWindowServices::surfaces() {
    std::lock_guard guard(mutex_);
    std::vector<SimSurfaceRecord> result;
    for (const auto& record : surfaces_) result.push_back(*record);
    return result;
}

std::vector<SimSurfaceRecord> SimWindowServices::liveSurfaces() {
    std::lock_guard guard(mutex_);
    std::vector<SimSurfaceRecord> result;
    for (const auto& record : surfaces_)
        if (record->alive) result.push_back(*record);
    return result;
}

void SimWindowServices::refuseSurfaces(bool refuse) {
    std::lock_guard guard(mutex_);
    refuseSurfaces_ = refuse;
}

std::vector<std::shared_ptr<SimLayer>> SimWindowServices::layersCreated() {
    std::lock_guard guard(mutex_);
    std::vector<std::shared_ptr<SimLayer>> result;
    for (const auto& weak : layers_)
        if (auto layer = weak.lock()) result.push_back(std::move(layer));
    return result;
}

int SimWindowServices::transactionsBegun() {
    std::lock_guard guard(mutex_);
    return begun_;
}

int SimWindowServices::transactionsCommitted() {
    std::lock_guard guard(mutex_);
    return committed_;
}

int SimWindowServices::paints() {
    std::lock_guard guard(mutex_);
    return paints_;
}

int SimWindowServices::unbalancedCommits() {
    std::lock_guard guard(mutex_);
    return unbalanced_;
}

int SimWindowServices::unwrappedOffMainChanges() {
    std::lock_guard guard(mutex_);
    return unwrapped_;
}

int SimWindowServices::transactionDepthOnThisThread() {
    std::lock_guard guard(mutex_);
    // Uses find, so that merely asking does not create an entry for the thread.
    const auto found = transactions_.find(std::this_thread::get_id());
    return found == transactions_.end() ? 0 : found->second.depth;
}

void SimWindowServices::refuseFrameClocks(bool refuse) {
    std::lock_guard guard(mutex_);
    refuseClocks_ = refuse;
}

// The explicit optional selects the private overload; passing the plain id would call this
// function again without end.
int SimWindowServices::tick(DisplayId display) { return tick(std::optional<DisplayId>(display)); }

int SimWindowServices::tickAll() { return tick(std::optional<DisplayId>()); }

// An absent display matches every clock. Clocks run one after another, not in parallel: with three
// clocks of which one is stopped, two handlers run and the result is 2.
int SimWindowServices::tick(std::optional<DisplayId> display) {
    std::vector<std::shared_ptr<ClockCore>> clocks;
    {
        std::lock_guard guard(mutex_);
        // Works on a copy so that the services mutex is free while handlers run; they may change
        // layers or create clocks, and clocks created meanwhile wait for the next tick.
        clocks = clocks_;
    }
    int ran = 0;
    for (const auto& core : clocks) {
        if (display && core->display != *display) continue;
        // Held until the handler has finished, which is what stop() waits for. A handler must
        // therefore not tick its own clock.
        std::lock_guard tick(core->tickMutex);
        std::shared_ptr<std::function<void()>> handler;
        {
            std::lock_guard guard(core->mutex);
            // Checked after the tick mutex is obtained, so a stop or destruction that completed
            // while waiting is seen. A live clock also still has its queue, since the destructor
            // needs the tick mutex to drop it.
            if (!core->alive || !core->started || core->stopped || !core->handler) continue;
            handler = core->handler;
            ++core->ticks;
        }
        // The state mutex is already released here, so the handler may call start, stop or
        // setOutputHandler on its own clock. Running on the clock's queue is what lets stop()
        // recognise a call from the handler.
        core->queue->post([handler] { (*handler)(); });
        core->queue->drain();
        ++ran;
    }
    return ran;
}

// Locks each core separately after copying the list, so the services mutex is not held together
// with a clock's. A destroyed clock is reported as not alive, stopped and without a handler.
std::vector<SimFrameClockRecord> SimWindowServices::frameClocks() {
    std::vector<std::shared_ptr<ClockCore>> clocks;
    {
        std::lock_guard guard(mutex_);
        clocks = clocks_;
    }
    std::vector<SimFrameClockRecord> result;
    for (const auto& core : clocks) {
        std::lock_guard guard(core->mutex);
        result.push_back(
            {core->display, core->alive, core->started, core->stopped, bool(core->handler), core->ticks});
    }
    return result;
}

}  // namespace vistrel
