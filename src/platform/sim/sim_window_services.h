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

#include "platform/display_services.h"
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
    void setFilter(LayerFilter filter) override;
    void setBackgroundColor(Color color) override;
    void setHidden(bool hidden) override;
    bool isHidden() const override;
    void setContents(LayerContents contents) override;
    void addSublayer(const std::shared_ptr<Layer>& layer) override;
    void removeFromSuperlayer() override;

    // --- inspection (unset properties are absent) ---
    std::optional<LayerFilter> filter() const;
    std::optional<Color> backgroundColor() const;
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
    std::optional<LayerFilter> filter_;
    std::optional<Color> background_;
    bool hidden_ = false;
    LayerContents contents_;
    std::vector<std::shared_ptr<SimLayer>> sublayers_;
    std::weak_ptr<SimLayer> superlayer_;
    int changes_ = 0;
};

// One compositor surface as made, and what became of it.
struct SimSurfaceRecord {
    int serial = 0;  // creation order, from 1
    DisplayId monitor = 0;
    Rect frame;  // the monitor's bounds when the surface was made or last fitted
    Color background;
    std::shared_ptr<SimLayer> rootLayer;
    int fits = 0;       // fitMonitor calls
    bool alive = true;  // the surface exists, and so shows
};

struct SimFrameClockRecord {
    DisplayId display = 0;
    bool alive = false, started = false, stopped = false, hasHandler = false;
    int ticks = 0;  // handler calls
};

// Compositor surfaces, layers, batches of layer changes, frame clocks and media time.
// A surface covers its monitor's bounds as the display services give them.
class SimWindowServices : public WindowServices {
public:
    SimWindowServices(SimMainLoop& loop, DisplayServices& display);
    ~SimWindowServices() override;

    // --- the port ---
    std::unique_ptr<CompositorSurface> createSurface(DisplayId monitor, Color background) override;
    std::shared_ptr<Layer> createLayer() override;
    void beginLayerChanges() override;
    void commitLayerChanges() override;
    void paintNow() override;
    std::unique_ptr<FrameClock> createFrameClock(DisplayId display) override;

    // --- surfaces ---
    std::vector<SimSurfaceRecord> surfaces();      // every surface made, in creation order
    std::vector<SimSurfaceRecord> liveSurfaces();  // those that still exist
    // While set, createSurface answers nothing.
    void refuseSurfaces(bool refuse = true);
    std::vector<std::shared_ptr<SimLayer>> layersCreated();

    // --- batches of layer changes ---
    int transactionsBegun();
    int transactionsCommitted();  // commits, nested ones included
    int paints();                 // paintNow calls
    int unbalancedCommits();      // commits without a begin on that thread
    // Layer changes made off the main thread outside any batch: a fault.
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
    class SimCompositorSurface;
    class Clock;
    struct ClockCore;
    struct ThreadTransaction {
        int depth = 0;
    };

    void layerChanged();  // any thread
    void registerLayer(const std::shared_ptr<SimLayer>& layer);
    int tick(std::optional<DisplayId> display);

    SimMainLoop& loop_;
    DisplayServices& display_;
    mutable std::mutex treeMutex_;  // every layer's state
    std::mutex mutex_;
    std::vector<std::shared_ptr<SimSurfaceRecord>> surfaces_;
    std::vector<std::weak_ptr<SimLayer>> layers_;
    std::map<std::thread::id, ThreadTransaction> transactions_;
    int begun_ = 0, committed_ = 0, paints_ = 0, unbalanced_ = 0, unwrapped_ = 0;
    bool refuseClocks_ = false, refuseSurfaces_ = false;
    std::vector<std::shared_ptr<ClockCore>> clocks_;
};

}  // namespace vistrel
