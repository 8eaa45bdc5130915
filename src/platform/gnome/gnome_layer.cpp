/*
 * Keeps a tree of layers in two copies, one as last set and one as shown, and tells the surface's
 * sink which areas to repaint. A setter changes the first copy at once and hands the same change
 * for the second to the thread's LayerBatch, which runs it now or holds it for commitChanges.
 * Showing a change reports areas to the sink found at the top of the shown tree, and shownLayers
 * then reads that tree for painting. The tree mutex covers both copies.
 */
#include "platform/gnome/gnome_layer.h"

#include <algorithm>

#include "platform/layer_batch.h"

namespace vistrel::gnome {
namespace {

QRectF toQt(const Rect& r) { return QRectF(r.minX(), r.minY(), r.width(), r.height()); }

}  // namespace

void GnomeLayer::beginChanges() { LayerBatch::current().begin(); }

void GnomeLayer::commitChanges() {
    LayerBatch& batch = LayerBatch::current();
    // Without a true result there is nothing to show here, and the held changes are left alone.
    if (!batch.commit()) return;
    const auto held = batch.takeHeld();
    // One lock spans all the held changes, so shownLayers, which takes the same lock, sees none or
    // all of them.
    std::lock_guard guard(LayerBatch::treeMutex());
    for (const auto& show : held) show();
}

void GnomeLayer::change(const std::function<void(Properties&)>& apply) {
    std::lock_guard guard(LayerBatch::treeMutex());
    apply(set_);
    // The closure owns the layer and a copy of the change, since it may run long after this call
    // has returned. shared_from_this requires that a shared_ptr already owns the layer.
    LayerBatch::current().showOrHold([self = shared_from_this(), apply] { self->showChangeLocked(apply); });
}

void GnomeLayer::showChangeLocked(const std::function<void(Properties&)>& apply) {
    // Reported before and after the change, because the place a layer leaves needs repainting as
    // well as the one it takes. A layer moved from x 0 to x 200 reports both places.
    reportShownLocked();
    apply(shown_);
    reportShownLocked();
}

void GnomeLayer::setFrame(Rect frame) {
    change([frame](Properties& p) { p.frame = frame; });
}

Rect GnomeLayer::frame() const {
    std::lock_guard guard(LayerBatch::treeMutex());
    return set_.frame;
}

// The compositor scales a surface's picture with a filter of its own choosing.
void GnomeLayer::setFilter(LayerFilter) {}

void GnomeLayer::setBackgroundColor(Color color) {
    change([color](Properties& p) { p.background = color; });
}

void GnomeLayer::setHidden(bool hidden) {
    change([hidden](Properties& p) { p.hidden = hidden; });
}

bool GnomeLayer::isHidden() const {
    std::lock_guard guard(LayerBatch::treeMutex());
    return set_.hidden;
}

void GnomeLayer::setContents(LayerContents contents) {
    change([contents = std::move(contents)](Properties& p) { p.contents = contents; });
}

void GnomeLayer::addSublayer(const std::shared_ptr<Layer>& layer) {
    auto child = std::dynamic_pointer_cast<GnomeLayer>(layer);
    if (!child) return;
    std::lock_guard guard(LayerBatch::treeMutex());
    // Nor into its own subtree: the tree would become a cycle.
    for (auto up = std::static_pointer_cast<const GnomeLayer>(shared_from_this()); up;
         up = up->setPlace_.superlayer.lock()) {
        if (up == child) return;
    }
    // A layer has one superlayer at a time, so it leaves the previous one first. Adding it again
    // to the same superlayer moves it to the end, which is drawn on top.
    if (auto previous = child->setPlace_.superlayer.lock()) std::erase(previous->setPlace_.sublayers, child);
    child->setPlace_.superlayer = weak_from_this();
    setPlace_.sublayers.push_back(child);
    LayerBatch::current().showOrHold([self = shared_from_this(), child] { self->attachShownLocked(child); });
}

void GnomeLayer::removeFromSuperlayer() {
    std::lock_guard guard(LayerBatch::treeMutex());
    if (auto previous = setPlace_.superlayer.lock())
        std::erase(previous->setPlace_.sublayers, shared_from_this());
    setPlace_.superlayer.reset();
    LayerBatch::current().showOrHold([self = shared_from_this()] { self->detachShownLocked(); });
}

void GnomeLayer::attachShownLocked(const std::shared_ptr<GnomeLayer>& child) {
    // Detaching first reports the area to the surface the child leaves, which may not be the one
    // it joins.
    child->detachShownLocked();
    child->shownPlace_.superlayer = weak_from_this();
    shownPlace_.sublayers.push_back(child);
    child->reportShownLocked();
}

void GnomeLayer::detachShownLocked() {
    const auto parent = shownPlace_.superlayer.lock();
    if (!parent) return;
    // Has to come before the unlinking: afterwards the walk up from this layer no longer reaches
    // the root's sink.
    reportShownLocked();
    std::erase(parent->shownPlace_.sublayers, shared_from_this());
    shownPlace_.superlayer.reset();
}

void GnomeLayer::setSink(std::shared_ptr<LayerSink> sink) {
    std::lock_guard guard(LayerBatch::treeMutex());
    sink_ = std::move(sink);
    // Reports the layer's area to a new sink at once, even inside a batch. With a null sink on a
    // root, nothing is reported.
    reportShownLocked();
}

std::optional<QRectF> GnomeLayer::shownAreaLocked(std::shared_ptr<LayerSink>* sink) const {
    // The area of the whole subtree: sublayers may reach past their superlayer's frame.
    std::function<QRectF(const GnomeLayer&, QPointF)> subtree = [&](const GnomeLayer& l, QPointF origin) {
        QRectF area = toQt(l.shown_.frame).translated(origin);
        for (const auto& s : l.shownPlace_.sublayers) area |= subtree(*s, area.topLeft());
        return area;
    };
    QPointF origin;
    const GnomeLayer* top = this;
    // Climbs to the top of the shown tree, adding up the superlayers' offsets: with superlayers at
    // (100, 50) and (10, 5), the origin becomes (110, 55). Only the topmost layer's sink is asked.
    for (auto up = shownPlace_.superlayer.lock(); up; up = up->shownPlace_.superlayer.lock()) {
        origin += toQt(up->shown_.frame).topLeft();
        top = up.get();
    }
    if (!top->sink_) return std::nullopt;
    *sink = top->sink_;
    return subtree(*this, origin);
}

void GnomeLayer::reportShownLocked() {
    std::shared_ptr<LayerSink> sink;
    if (const auto area = shownAreaLocked(&sink); area && !area->isEmpty()) sink->changed(*area);
}

std::vector<ShownLayer> shownLayers(const GnomeLayer& root) {
    std::vector<ShownLayer> shown;
    std::lock_guard guard(LayerBatch::treeMutex());
    std::function<void(const GnomeLayer&, QPointF)> collect = [&](const GnomeLayer& l, QPointF origin) {
        const GnomeLayer::Properties& p = l.shown_;
        // Returning before the loop below leaves out the sublayers too, whatever their own hidden
        // flag says.
        if (p.hidden) return;
        const QRectF frame = toQt(p.frame).translated(origin);
        shown.push_back(ShownLayer{&l, frame, p.background, p.contents});
        // Sublayer frames are relative to this layer's top-left: a layer at (5, 5) inside one
        // placed at (10, 20) comes out at (15, 25).
        for (const auto& s : l.shownPlace_.sublayers) collect(*s, frame.topLeft());
    };
    collect(root, QPointF());
    return shown;
}

}  // namespace vistrel::gnome
