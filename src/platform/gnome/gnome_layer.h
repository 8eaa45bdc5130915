#pragma once

#include <QRectF>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/window_services.h"

namespace vistrel::gnome {

// Where a surface's root layer reports the parts of it that changed, in the root
// layer's points. Any thread; called with the layer tree's lock held, so it must not
// touch layers.
class LayerSink {
public:
    virtual ~LayerSink() = default;
    virtual void changed(QRectF area) = 0;
};

struct ShownLayer;

// A layer of a GNOME compositor surface. Each layer keeps two copies of its properties
// and place in the tree: the one set last, which its getters answer, and the one shown,
// which the surface shows. A change made inside a batch on some thread reaches the shown
// copy only when that thread's outermost batch commits, so a batch is never painted in
// part, whichever thread shows it meanwhile; a change outside any batch is shown at once.
// One lock guards every layer.
class GnomeLayer : public Layer, public std::enable_shared_from_this<GnomeLayer> {
public:
    void setFrame(Rect frame) override;
    Rect frame() const override;
    void setFilter(LayerFilter filter) override;
    void setBackgroundColor(Color color) override;
    void setHidden(bool hidden) override;
    bool isHidden() const override;
    void setContents(LayerContents contents) override;
    void addSublayer(const std::shared_ptr<Layer>& layer) override;
    void removeFromSuperlayer() override;

    // Makes this layer the root of a surface, whose changes go to `sink`; null detaches.
    void setSink(std::shared_ptr<LayerSink> sink);

    // Batches of this thread: changes between the outermost begin and its commit are
    // shown together at that commit. A commit without a begin does nothing.
    static void beginChanges();
    static void commitChanges();

    struct Properties {
        Rect frame;
        std::optional<Color> background;
        bool hidden = false;
        LayerContents contents;
    };

private:
    friend std::vector<ShownLayer> shownLayers(const GnomeLayer& root);
    struct Place {
        std::weak_ptr<GnomeLayer> superlayer;
        std::vector<std::shared_ptr<GnomeLayer>> sublayers;
    };

    // Sets a property in the copy set last and, now or at the commit, in the shown one.
    void change(const std::function<void(Properties&)>& apply);
    // Tree lock held for these.
    void showChangeLocked(const std::function<void(Properties&)>& apply);
    void attachShownLocked(const std::shared_ptr<GnomeLayer>& child);
    void detachShownLocked();
    // The shown frame in the root's points and the root's sink; none off a surface.
    std::optional<QRectF> shownAreaLocked(std::shared_ptr<LayerSink>* sink) const;
    void reportShownLocked();

    Properties set_, shown_;
    Place setPlace_, shownPlace_;
    std::shared_ptr<LayerSink> sink_;  // the root's only
};

// A layer as its surface shows it: its frame in the root's points from the root's
// top-left, its background colour and its contents. `layer` names it, for as long as the
// tree holds it.
struct ShownLayer {
    const GnomeLayer* layer = nullptr;
    QRectF frame;
    std::optional<Color> background;
    LayerContents contents;
};

// The shown tree of `root`, root first, in the order it is drawn, bottom to top: each
// layer, then its sublayers in the order added. Hidden layers and their sublayers are
// left out.
std::vector<ShownLayer> shownLayers(const GnomeLayer& root);

}  // namespace vistrel::gnome
