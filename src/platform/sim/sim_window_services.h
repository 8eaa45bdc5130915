#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/sim/sim_main_loop.h"
#include "platform/window_services.h"

namespace vistrel {

class SimWindowServices;

// A layer that records every property. Changes apply at once (there is no staged
// copy); the services count changes made off the main thread outside a transaction.
// One lock guards the whole layer tree, so a tree can be read from any thread.
class SimLayer : public Layer, public std::enable_shared_from_this<SimLayer> {
public:
    explicit SimLayer(SimWindowServices& services);

    // --- the port ---
    void setFrame(Rect frame) override;
    Rect frame() const override;
    void setContentsGravity(ContentsGravity gravity) override;
    void setMinificationFilter(LayerFilter filter) override;
    void setMagnificationFilter(LayerFilter filter) override;
    void setBackgroundColor(Color color) override;
    void setZPosition(double z) override;
    void setHidden(bool hidden) override;
    bool isHidden() const override;
    void setContents(LayerContents contents) override;
    void addSublayer(const std::shared_ptr<Layer>& layer) override;
    void removeFromSuperlayer() override;

    // --- inspection (unset properties are absent) ---
    std::optional<ContentsGravity> contentsGravity() const;
    std::optional<LayerFilter> minificationFilter() const;
    std::optional<LayerFilter> magnificationFilter() const;
    std::optional<Color> backgroundColor() const;
    double zPosition() const;
    LayerContents contents() const;
    std::shared_ptr<Surface> contentsSurface() const;          // null unless a surface is shown
    std::shared_ptr<const Bitmap> contentsBitmap() const;      // null unless a bitmap is shown
    std::vector<std::shared_ptr<SimLayer>> sublayers() const;  // in order of addition
    std::shared_ptr<SimLayer> superlayer() const;
    int changes() const;  // property changes so far

private:
    void changed();  // tree lock held
    template <class F>
    void set(F&& change);

    SimWindowServices& services_;
    Rect frame_;
    std::optional<ContentsGravity> gravity_;
    std::optional<LayerFilter> minification_, magnification_;
    std::optional<Color> background_;
    double z_ = 0;
    bool hidden_ = false;
    LayerContents contents_;
    std::vector<std::shared_ptr<SimLayer>> sublayers_;
    std::weak_ptr<SimLayer> superlayer_;
    int changes_ = 0;
};

// Everything done to one window, in the order it was done.
struct SimWindowRecord {
    int serial = 0;  // creation order, from 1
    Rect contentRect;
    std::uint64_t styleMask = 0;
    int backing = 0;
    bool defer = false;
    std::optional<WindowLevel> level;
    std::optional<std::uint64_t> collectionBehavior;
    std::optional<bool> ignoresMouseEvents, opaque, hasShadow, releasedWhenClosed;
    std::optional<Color> backgroundColor;
    std::optional<int> sharingType;
    std::optional<Rect> contentViewFrame;
    std::optional<Color> contentViewBackground;
    std::shared_ptr<SimLayer> rootLayer;  // the content view's layer
    Rect frame;                           // starts as the content rectangle
    int setFrameCalls = 0;
    bool visible = false;
    int orderFrontCalls = 0, orderOutCalls = 0;
    bool alive = true;               // the Window object exists
    std::vector<std::string> calls;  // "setLevel", "setFrame", ... in call order
};

struct SimFrameClockRecord {
    DisplayId display = 0;
    bool alive = false, started = false, stopped = false, hasHandler = false;
    int ticks = 0;  // handler calls
};

// Windows, layers, transactions, frame clocks and media time.
class SimWindowServices : public WindowServices {
public:
    explicit SimWindowServices(SimMainLoop& loop);
    ~SimWindowServices() override;

    // --- the port ---
    std::unique_ptr<Window> createWindow(Rect contentRect, std::uint64_t styleMask, int backing,
                                         bool defer) override;
    std::shared_ptr<Layer> createLayer() override;
    void beginTransaction() override;
    void setDisableActions(bool disable) override;
    void commitTransaction() override;
    void flushTransaction() override;
    std::unique_ptr<FrameClock> createFrameClock(DisplayId display) override;
    double mediaTime() override;

    // --- windows ---
    std::vector<SimWindowRecord> windows();      // every window made, in creation order
    std::vector<SimWindowRecord> liveWindows();  // those whose Window object exists
    std::vector<std::shared_ptr<SimLayer>> layersCreated();

    // --- transactions ---
    int transactionsBegun();
    int transactionsCommitted();  // outermost commits
    int flushes();
    // setDisableActions(true) calls inside an outermost transaction, counted at its commit.
    int transactionsWithActionsDisabled();
    int unbalancedCommits();  // commits without a begin on that thread
    // Layer changes made off the main thread outside any transaction: a fault.
    int unwrappedOffMainChanges();
    int transactionDepthOnThisThread();

    // --- frame clocks ---
    // Only live clocks; refused creation makes createFrameClock answer nothing.
    void refuseFrameClocks(bool refuse = true);
    // Runs the handler of every started, unstopped clock of `display` once, each on its
    // clock's own thread, and returns when they finished; returns how many ran.
    int tick(DisplayId display);
    int tickAll();
    std::vector<SimFrameClockRecord> frameClocks();  // every clock made, in creation order

private:
    friend class SimLayer;
    class SimWindow;
    class Clock;
    struct ClockCore;
    struct ThreadTransaction {
        int depth = 0;
        bool actionsDisabled = false;
    };

    void layerChanged();  // any thread
    void registerLayer(const std::shared_ptr<SimLayer>& layer);
    int tick(std::optional<DisplayId> display);

    SimMainLoop& loop_;
    mutable std::mutex treeMutex_;  // every layer's state
    std::mutex mutex_;
    std::vector<std::shared_ptr<SimWindowRecord>> windows_;
    std::vector<std::weak_ptr<SimLayer>> layers_;
    std::map<std::thread::id, ThreadTransaction> transactions_;
    int begun_ = 0, committed_ = 0, flushes_ = 0, disabled_ = 0, unbalanced_ = 0, unwrapped_ = 0;
    bool refuseClocks_ = false;
    std::vector<std::shared_ptr<ClockCore>> clocks_;
};

}  // namespace vistrel
