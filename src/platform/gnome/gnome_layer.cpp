#include "platform/gnome/gnome_layer.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "platform/gnome/frame_picture.h"
#include "platform/layer_batch.h"

namespace vistrel::gnome {
namespace {

// The whole points inside `r`.
QRect inside(const QRectF& r) {
    const int left = static_cast<int>(std::ceil(r.left())), top = static_cast<int>(std::ceil(r.top()));
    return QRect(QPoint(left, top), QPoint(static_cast<int>(std::floor(r.right())) - 1,
                                           static_cast<int>(std::floor(r.bottom())) - 1));
}

QRectF toQt(const Rect& r) { return QRectF(r.minX(), r.minY(), r.width(), r.height()); }

QColor toQt(const Color& c) {
    return QColor::fromRgbF(
        static_cast<float>(std::clamp(c.red, 0.0, 1.0)), static_cast<float>(std::clamp(c.green, 0.0, 1.0)),
        static_cast<float>(std::clamp(c.blue, 0.0, 1.0)), static_cast<float>(std::clamp(c.alpha, 0.0, 1.0)));
}

// What a layer's contents show as an image; null for none, for a surface of another
// kind and for a bitmap without its bytes. The image may refer to bytes it does not own
// (a bitmap's, or a stream's buffer), which `keep` holds while it is painted.
QImage imageOf(const LayerContents& contents, std::shared_ptr<const void>& keep) {
    if (const auto* surface = std::get_if<std::shared_ptr<Surface>>(&contents)) {
        const auto* picture = dynamic_cast<const FramePicture*>(surface->get());
        if (!picture) return QImage();
        keep = *surface;
        return picture->image();
    }
    if (const auto* bitmap = std::get_if<std::shared_ptr<const Bitmap>>(&contents); bitmap && *bitmap) {
        const Bitmap& b = **bitmap;
        if (b.width <= 0 || b.height <= 0 || b.width > (1 << 15) || b.height > (1 << 15) ||
            b.rgba.size() < static_cast<std::size_t>(b.width * b.height * 4)) {
            return QImage();
        }
        keep = *bitmap;
        return QImage(b.rgba.data(), static_cast<int>(b.width), static_cast<int>(b.height),
                      static_cast<qsizetype>(b.width * 4),
                      b.premultiplied ? QImage::Format_RGBA8888_Premultiplied : QImage::Format_RGBA8888);
    }
    return QImage();
}

// One layer as the painter draws it, in the root's points.
struct DrawItem {
    QRectF rect;
    std::optional<QColor> background;
    QImage image;
    std::shared_ptr<const void> keep;
    LayerFilter filter = LayerFilter::Linear;
};

}  // namespace

void GnomeLayer::beginChanges() { LayerBatch::current().begin(); }

void GnomeLayer::commitChanges() {
    LayerBatch& batch = LayerBatch::current();
    if (!batch.commit()) return;
    const auto held = batch.takeHeld();
    std::lock_guard guard(LayerBatch::treeMutex());
    for (const auto& show : held) show();
}

void GnomeLayer::change(const std::function<void(Properties&)>& apply) {
    std::lock_guard guard(LayerBatch::treeMutex());
    apply(set_);
    LayerBatch::current().showOrHold([self = shared_from_this(), apply] { self->showChangeLocked(apply); });
}

void GnomeLayer::showChangeLocked(const std::function<void(Properties&)>& apply) {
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

void GnomeLayer::setFilter(LayerFilter filter) {
    change([filter](Properties& p) { p.filter = filter; });
}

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
    child->detachShownLocked();
    child->shownPlace_.superlayer = weak_from_this();
    shownPlace_.sublayers.push_back(child);
    child->reportShownLocked();
}

void GnomeLayer::detachShownLocked() {
    const auto parent = shownPlace_.superlayer.lock();
    if (!parent) return;
    reportShownLocked();
    std::erase(parent->shownPlace_.sublayers, shared_from_this());
    shownPlace_.superlayer.reset();
}

void GnomeLayer::setSink(std::shared_ptr<LayerSink> sink) {
    std::lock_guard guard(LayerBatch::treeMutex());
    sink_ = std::move(sink);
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

void paintLayerTree(QPainter& painter, const GnomeLayer& root, const QRegion& area) {
    std::vector<DrawItem> items;
    {
        std::lock_guard guard(LayerBatch::treeMutex());
        std::function<void(const GnomeLayer&, QPointF)> collect = [&](const GnomeLayer& l, QPointF origin) {
            const GnomeLayer::Properties& p = l.shown_;
            if (p.hidden) return;
            DrawItem item;
            item.rect = toQt(p.frame).translated(origin);
            if (p.background) item.background = toQt(*p.background);
            item.image = imageOf(p.contents, item.keep);
            item.filter = p.filter;
            const QPointF inner = item.rect.topLeft();
            items.push_back(std::move(item));
            for (const auto& s : l.shownPlace_.sublayers) collect(*s, inner);
        };
        collect(root, QPointF());
    }
    // Each layer paints its background and then its contents. Going down from the top,
    // a part that something opaque above covers whole is not painted at all: of a pane
    // in motion only its picture is drawn, not the backgrounds under it.
    struct Op {
        const DrawItem* item;
        bool contents;
    };
    std::vector<Op> ops;
    for (const DrawItem& item : items) {
        if (item.rect.isEmpty()) continue;
        if (item.background) ops.push_back({&item, false});
        if (!item.image.isNull()) ops.push_back({&item, true});
    }
    std::vector<bool> shown(ops.size());
    QRegion covered;
    for (std::size_t i = ops.size(); i-- > 0;) {
        const Op& op = ops[i];
        shown[i] = !((area & op.item->rect.toAlignedRect()) - covered).isEmpty();
        const bool opaque =
            op.contents ? !op.item->image.hasAlphaChannel() : op.item->background->alphaF() >= 1.0f;
        if (opaque) covered += inside(op.item->rect);
    }
    painter.save();
    painter.setClipRegion(area, Qt::IntersectClip);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    for (const QRect& r : area - covered) painter.fillRect(r, Qt::black);
    for (std::size_t i = 0; i < ops.size(); ++i) {
        if (!shown[i]) continue;
        const DrawItem& item = *ops[i].item;
        if (!ops[i].contents) {
            painter.fillRect(item.rect, *item.background);
            continue;
        }
        painter.setRenderHint(QPainter::SmoothPixmapTransform, item.filter != LayerFilter::Nearest);
        painter.drawImage(item.rect, item.image);
    }
    painter.restore();
}

}  // namespace vistrel::gnome
