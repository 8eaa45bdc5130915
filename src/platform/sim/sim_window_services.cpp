#include "platform/sim/sim_window_services.h"

#include <algorithm>
#include <utility>

#include "core/serial_queue.h"

namespace vistrel {

// --- layers ---

SimLayer::SimLayer(SimWindowServices& services) : services_(services) {}

void SimLayer::changed() {
    ++changes_;
    services_.layerChanged();
}

template <class F>
void SimLayer::set(F&& change) {
    std::lock_guard guard(services_.treeMutex_);
    change();
    changed();
}

void SimLayer::setFrame(Rect frame) {
    set([&] { frame_ = frame; });
}
void SimLayer::setContentsGravity(ContentsGravity gravity) {
    set([&] { gravity_ = gravity; });
}
void SimLayer::setMinificationFilter(LayerFilter filter) {
    set([&] { minification_ = filter; });
}
void SimLayer::setMagnificationFilter(LayerFilter filter) {
    set([&] { magnification_ = filter; });
}
void SimLayer::setBackgroundColor(Color color) {
    set([&] { background_ = color; });
}
void SimLayer::setZPosition(double z) {
    set([&] { z_ = z; });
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

void SimLayer::addSublayer(const std::shared_ptr<Layer>& layer) {
    auto child = std::dynamic_pointer_cast<SimLayer>(layer);
    if (!child || child.get() == this) return;
    std::lock_guard guard(services_.treeMutex_);
    // A layer has one superlayer: adding it elsewhere moves it.
    if (auto previous = child->superlayer_.lock()) {
        auto& siblings = previous->sublayers_;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), child), siblings.end());
    }
    child->superlayer_ = weak_from_this();
    sublayers_.push_back(std::move(child));
    changed();
}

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

std::optional<ContentsGravity> SimLayer::contentsGravity() const {
    std::lock_guard guard(services_.treeMutex_);
    return gravity_;
}

std::optional<LayerFilter> SimLayer::minificationFilter() const {
    std::lock_guard guard(services_.treeMutex_);
    return minification_;
}

std::optional<LayerFilter> SimLayer::magnificationFilter() const {
    std::lock_guard guard(services_.treeMutex_);
    return magnification_;
}

std::optional<Color> SimLayer::backgroundColor() const {
    std::lock_guard guard(services_.treeMutex_);
    return background_;
}

double SimLayer::zPosition() const {
    std::lock_guard guard(services_.treeMutex_);
    return z_;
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

class SimWindowServices::SimWindow : public Window {
public:
    SimWindow(SimWindowServices& services, std::shared_ptr<SimWindowRecord> record)
        : services_(services), record_(std::move(record)) {}
    ~SimWindow() override {
        update("close", [](SimWindowRecord& r) {
            r.alive = false;
            r.visible = false;
        });
    }

    void setLevel(WindowLevel level) override {
        update("setLevel", [=](SimWindowRecord& r) { r.level = level; });
    }
    void setCollectionBehavior(std::uint64_t behavior) override {
        update("setCollectionBehavior", [=](SimWindowRecord& r) { r.collectionBehavior = behavior; });
    }
    void setIgnoresMouseEvents(bool ignores) override {
        update("setIgnoresMouseEvents", [=](SimWindowRecord& r) { r.ignoresMouseEvents = ignores; });
    }
    void setOpaque(bool opaque) override {
        update("setOpaque", [=](SimWindowRecord& r) { r.opaque = opaque; });
    }
    void setHasShadow(bool shadow) override {
        update("setHasShadow", [=](SimWindowRecord& r) { r.hasShadow = shadow; });
    }
    void setBackgroundColor(Color color) override {
        update("setBackgroundColor", [=](SimWindowRecord& r) { r.backgroundColor = color; });
    }
    void setReleasedWhenClosed(bool released) override {
        update("setReleasedWhenClosed", [=](SimWindowRecord& r) { r.releasedWhenClosed = released; });
    }
    void setSharingType(int type) override {
        update("setSharingType", [=](SimWindowRecord& r) { r.sharingType = type; });
    }
    std::shared_ptr<Layer> setLayerBackedContentView(Rect frame, Color background) override {
        auto root = std::make_shared<SimLayer>(services_);
        root->setFrame(frame);
        root->setBackgroundColor(background);
        services_.registerLayer(root);
        update("setLayerBackedContentView", [&](SimWindowRecord& r) {
            r.contentViewFrame = frame;
            r.contentViewBackground = background;
            r.rootLayer = root;
        });
        return root;
    }
    void setFrame(Rect frame, bool) override {
        update("setFrame", [=](SimWindowRecord& r) {
            r.frame = frame;
            ++r.setFrameCalls;
        });
    }
    Rect frame() const override {
        std::lock_guard guard(services_.mutex_);
        return record_->frame;
    }
    void orderFrontRegardless() override {
        update("orderFrontRegardless", [](SimWindowRecord& r) {
            r.visible = true;
            ++r.orderFrontCalls;
        });
    }
    void orderOut() override {
        update("orderOut", [](SimWindowRecord& r) {
            r.visible = false;
            ++r.orderOutCalls;
        });
    }

private:
    template <class F>
    void update(const char* call, F&& change) {
        std::lock_guard guard(services_.mutex_);
        change(*record_);
        record_->calls.emplace_back(call);
    }

    SimWindowServices& services_;
    std::shared_ptr<SimWindowRecord> record_;
};

// --- frame clocks ---

struct SimWindowServices::ClockCore {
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
        core_->handler = handler ? std::make_shared<std::function<void()>>(std::move(handler)) : nullptr;
    }
    void start() override {
        std::lock_guard guard(core_->mutex);
        core_->started = true;
        core_->stopped = false;
    }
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

SimWindowServices::SimWindowServices(SimMainLoop& loop) : loop_(loop) {}
SimWindowServices::~SimWindowServices() = default;

void SimWindowServices::registerLayer(const std::shared_ptr<SimLayer>& layer) {
    std::lock_guard guard(mutex_);
    layers_.erase(std::remove_if(layers_.begin(), layers_.end(), [](const auto& l) { return l.expired(); }),
                  layers_.end());
    layers_.push_back(layer);
}

std::unique_ptr<Window> SimWindowServices::createWindow(Rect contentRect, std::uint64_t styleMask,
                                                        int backing, bool defer) {
    auto record = std::make_shared<SimWindowRecord>();
    record->contentRect = contentRect;
    record->styleMask = styleMask;
    record->backing = backing;
    record->defer = defer;
    record->frame = contentRect;
    std::lock_guard guard(mutex_);
    record->serial = static_cast<int>(windows_.size()) + 1;
    windows_.push_back(record);
    return std::make_unique<SimWindow>(*this, record);
}

std::shared_ptr<Layer> SimWindowServices::createLayer() {
    auto layer = std::make_shared<SimLayer>(*this);
    registerLayer(layer);
    return layer;
}

void SimWindowServices::beginTransaction() {
    std::lock_guard guard(mutex_);
    ++begun_;
    ++transactions_[std::this_thread::get_id()].depth;
}

void SimWindowServices::setDisableActions(bool disable) {
    std::lock_guard guard(mutex_);
    auto found = transactions_.find(std::this_thread::get_id());
    if (found != transactions_.end() && found->second.depth > 0) found->second.actionsDisabled = disable;
}

void SimWindowServices::commitTransaction() {
    std::lock_guard guard(mutex_);
    auto found = transactions_.find(std::this_thread::get_id());
    if (found == transactions_.end() || found->second.depth == 0) {
        ++unbalanced_;
        return;
    }
    ++committed_;
    if (--found->second.depth == 0) {
        if (found->second.actionsDisabled) ++disabled_;
        transactions_.erase(found);
    }
}

void SimWindowServices::flushTransaction() {
    std::lock_guard guard(mutex_);
    ++flushes_;
}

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
    clocks_.push_back(core);
    return std::make_unique<Clock>(std::move(core));
}

double SimWindowServices::mediaTime() { return loop_.now(); }

std::vector<SimWindowRecord> SimWindowServices::windows() {
    std::lock_guard guard(mutex_);
    std::vector<SimWindowRecord> result;
    for (const auto& record : windows_) result.push_back(*record);
    return result;
}

std::vector<SimWindowRecord> SimWindowServices::liveWindows() {
    std::lock_guard guard(mutex_);
    std::vector<SimWindowRecord> result;
    for (const auto& record : windows_)
        if (record->alive) result.push_back(*record);
    return result;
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

int SimWindowServices::flushes() {
    std::lock_guard guard(mutex_);
    return flushes_;
}

int SimWindowServices::transactionsWithActionsDisabled() {
    std::lock_guard guard(mutex_);
    return disabled_;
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
    const auto found = transactions_.find(std::this_thread::get_id());
    return found == transactions_.end() ? 0 : found->second.depth;
}

void SimWindowServices::refuseFrameClocks(bool refuse) {
    std::lock_guard guard(mutex_);
    refuseClocks_ = refuse;
}

int SimWindowServices::tick(DisplayId display) { return tick(std::optional<DisplayId>(display)); }

int SimWindowServices::tickAll() { return tick(std::optional<DisplayId>()); }

int SimWindowServices::tick(std::optional<DisplayId> display) {
    std::vector<std::shared_ptr<ClockCore>> clocks;
    {
        std::lock_guard guard(mutex_);
        clocks = clocks_;
    }
    int ran = 0;
    for (const auto& core : clocks) {
        if (display && core->display != *display) continue;
        std::lock_guard tick(core->tickMutex);
        std::shared_ptr<std::function<void()>> handler;
        {
            std::lock_guard guard(core->mutex);
            if (!core->alive || !core->started || core->stopped || !core->handler) continue;
            handler = core->handler;
            ++core->ticks;
        }
        core->queue->async([handler] { (*handler)(); });
        core->queue->drain();
        ++ran;
    }
    return ran;
}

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
