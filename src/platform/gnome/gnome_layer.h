#pragma once

#include <QImage>
#include <QRectF>
#include <QRegion>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/window_services.h"

class QPainter;

namespace vistrel::gnome {

// Where a surface's root layer reports the parts of it that changed, in the root
// layer's points. Any thread; called with the layer tree's lock held, so it must not
// touch layers.
class LayerSink {
public:
    virtual ~LayerSink() = default;
    virtual void changed(QRectF area) = 0;
};

// A layer of a GNOME compositor surface. Each layer keeps two copies of its properties
// and place in the tree: the one set last, which its getters answer, and the one shown,
// which the painter reads. A change made inside a batch on some thread reaches the shown
// copy only when that thread's outermost batch commits, so a batch is never painted in
// part, whichever thread paints meanwhile; a change outside any batch is shown at once.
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
        LayerFilter filter = LayerFilter::Linear;
        std::optional<Color> background;
        bool hidden = false;
        LayerContents contents;
    };

private:
    friend void paintLayerTree(QPainter& painter, const GnomeLayer& root, const QRegion& area);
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

// Paints the shown tree below `root` (its own frame included) onto `painter`, in the
// root's points from its top-left, limited to `area`: layers by z position (ties in the
// order added), each its background colour and then its contents scaled to its frame,
// smoothly unless its filter for that direction is the nearest one, then its sublayers.
// Hidden layers and their sublayers are skipped. What no opaque layer covers is black
// underneath, as an opaque window shows.
void paintLayerTree(QPainter& painter, const GnomeLayer& root, const QRegion& area);

}  // namespace vistrel::gnome
