/*
 * Keeps a tree of layers and paints it into an X window with core copies and Render, reading the
 * panes' pixels from the root window. A layer change marks rectangles dirty up the tree to the
 * renderer and, outside a batch, wakes its painter thread; a paint takes the dirty list and a flat
 * copy of the tree under the tree lock, then draws without that lock. Locks are taken in the order
 * paint, tree, request. Server-side copies of pane edges and bitmaps are kept between paints and
 * freed once a paint does not use them.
 */
#include "platform/x11/composite/layer_tree.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace vistrel {

namespace {

// Every live renderer, for commits and flushes that name no window. Tree lock. Never
// destroyed, like the lock: the painter, frame-clock and capture threads still use it
// while exit() (which Qt's xcb plugin calls when its connection breaks) runs the
// destructors of statics made after main's exit guard.
std::vector<std::weak_ptr<LayerRenderer>>& renderers() {
    static auto* const list = new std::vector<std::weak_ptr<LayerRenderer>>;
    return *list;
}

// Returns strong references, so callers can paint after the tree lock is released. A paint takes
// its own lock before the tree lock, and painting from inside this loop would take them the other
// way round.
std::vector<std::shared_ptr<LayerRenderer>> liveRenderers(bool onlyDirty) {
    std::lock_guard guard(LayerBatch::treeMutex());
    std::vector<std::shared_ptr<LayerRenderer>> live;
    auto& list = renderers();
    std::erase_if(list, [](const auto& w) { return w.expired(); });
    for (const auto& w : list) {
        if (auto r = w.lock(); r && (!onlyDirty || r->hasDirtyLocked())) live.push_back(std::move(r));
    }
    return live;
}

// Render wants colours premultiplied by alpha in 16 bits: red 1.0 at alpha 0.5 becomes 32768 in
// both the red and the alpha channel.
xcb_render_color_t renderColor(const Color& c) {
    auto channel = [&](double v) {
        return static_cast<std::uint16_t>(std::lround(std::clamp(v * c.alpha, 0.0, 1.0) * 65535.0));
    };
    return {channel(c.red), channel(c.green), channel(c.blue),
            static_cast<std::uint16_t>(std::lround(std::clamp(c.alpha, 0.0, 1.0) * 65535.0))};
}

}  // namespace

namespace layer_transaction {
// Wakes the painter threads and returns without waiting for them.
void requestPaints() {
    for (auto& r : liveRenderers(true)) r->requestPaint();
}
// Paints on the calling thread, one window after another, and waits for the server to carry each
// paint out.
void flushPaints() {
    // Every window: a paint the painter thread has begun counts too.
    for (auto& r : liveRenderers(false)) r->paint(true);
}
}  // namespace layer_transaction

// ---- X11Layer ----

X11Layer::~X11Layer() {
    // The stream knows this follower by the layer's address, so it is withdrawn before that
    // address can belong to another layer.
    if (const auto* s = std::get_if<std::shared_ptr<Surface>>(&contents_)) {
        if (const auto surface = std::dynamic_pointer_cast<X11Surface>(*s); surface && surface->live())
            surface->live()->unfollow(this);
    }
}

// Takes a rectangle in this layer's own coordinates and adds the frame's origin at each step up,
// until the root marks it in the window. A rectangle at (5, 5) in a layer at (10, 20) under a root
// at (0, 0) becomes dirty at (15, 25). Gives null when the tree has no renderer, and then there is
// nothing to paint.
std::shared_ptr<LayerRenderer> X11Layer::invalidateChildRect(Rect r) {
    r.origin.x += frame_.origin.x;
    r.origin.y += frame_.origin.y;
    if (superlayer_) return superlayer_->invalidateChildRect(r);
    auto renderer = renderer_.lock();
    if (renderer) renderer->addDirtyLocked(r);
    return renderer;
}

// The frame is already in the superlayer's coordinates, so it goes to the superlayer without this
// layer's origin being added.
std::shared_ptr<LayerRenderer> X11Layer::invalidateOwnFrame() {
    if (superlayer_) return superlayer_->invalidateChildRect(frame_);
    auto renderer = renderer_.lock();
    if (renderer) renderer->addDirtyLocked(frame_);
    return renderer;
}

void X11Layer::changed(const std::shared_ptr<LayerRenderer>& renderer) {
    // Outside a batch a change counts as committed at once.
    if (renderer && !LayerBatch::current().isOpen()) renderer->requestPaint();
}

void X11Layer::setFrame(Rect frame) {
    std::lock_guard guard(LayerBatch::treeMutex());
    if (frame == frame_) return;
    // The old place is marked before the frame changes, since what lay beneath it must show again;
    // the new place is marked afterwards.
    invalidateOwnFrame();
    frame_ = frame;
    changed(invalidateOwnFrame());
}

Rect X11Layer::frame() const {
    std::lock_guard guard(LayerBatch::treeMutex());
    return frame_;
}

void X11Layer::setFilter(LayerFilter filter) {
    std::lock_guard guard(LayerBatch::treeMutex());
    filter_ = filter;
    changed(invalidateOwnFrame());
}

void X11Layer::setBackgroundColor(Color color) {
    std::lock_guard guard(LayerBatch::treeMutex());
    background_ = color;
    changed(invalidateOwnFrame());
}

void X11Layer::setHidden(bool hidden) {
    std::lock_guard guard(LayerBatch::treeMutex());
    if (hidden == hidden_) return;
    hidden_ = hidden;
    // Needed both ways: hiding uncovers what lies below, showing draws the layer again.
    changed(invalidateOwnFrame());
}

bool X11Layer::isHidden() const {
    std::lock_guard guard(LayerBatch::treeMutex());
    return hidden_;
}

// Turns changed source pixels into dirty parts of the window and also records them for the edge
// copies that updateStaging keeps. The tree lock must be held. The result is null when no change
// reaches the frame.
std::shared_ptr<LayerRenderer> X11Layer::sourceChangedLocked(const PixelRect& region,
                                                             const std::vector<PixelRect>& changed) {
    // Mapped into the frame with a margin for the filter's footprint.
    std::shared_ptr<LayerRenderer> renderer;
    // Frame units per source pixel. A region 200 wide in a frame 100 wide gives 0.5, so a change
    // from 40 to 60 in the region covers 20 to 30 of the frame, and 18 to 32 with the margin.
    const double sx = frame_.width() / region.width, sy = frame_.height() / region.height;
    const double margin = 2.0;
    for (const PixelRect& d : changed) {
        // Recorded before the test for visible size, so the edge copies hear of changes that mark
        // nothing dirty.
        addRect(staleSource_, d.intersected(region));
        // Nothing outside the frame depends on these contents.
        const double left = std::max(frame_.minX(), frame_.minX() + (d.x - region.x) * sx - margin);
        const double right = std::min(frame_.maxX(), frame_.minX() + (d.right() - region.x) * sx + margin);
        const double top = std::max(frame_.minY(), frame_.minY() + (d.y - region.y) * sy - margin);
        const double bottom = std::min(frame_.maxY(), frame_.minY() + (d.bottom() - region.y) * sy + margin);
        if (right <= left || bottom <= top) continue;
        const Rect r(left, top, right - left, bottom - top);
        // The rectangle is in the superlayer's coordinates. A root layer has none to pass it to
        // and marks its whole frame.
        renderer = superlayer_ ? superlayer_->invalidateChildRect(r) : invalidateOwnFrame();
    }
    return renderer;
}

void X11Layer::setContents(LayerContents contents) {
    std::lock_guard guard(LayerBatch::treeMutex());
    auto next = std::holds_alternative<std::shared_ptr<Surface>>(contents)
                    ? std::dynamic_pointer_cast<X11Surface>(std::get<std::shared_ptr<Surface>>(contents))
                    : nullptr;
    auto previous = std::holds_alternative<std::shared_ptr<Surface>>(contents_)
                        ? std::dynamic_pointer_cast<X11Surface>(std::get<std::shared_ptr<Surface>>(contents_))
                        : nullptr;
    std::shared_ptr<LayerRenderer> renderer;
    if (next && previous && next->stream() == previous->stream() && next->region() == previous->region()) {
        // The next frame of the same stream: only what changed in the source needs
        // painting, and nothing when the layer has painted each change as it came.
        if (!next->live()) renderer = sourceChangedLocked(next->region(), next->changed());
    } else {
        // Edge copies made from the old contents are of no use for the new ones: the next paint
        // copies the region afresh, and older stale parts are covered by that.
        stagingReset_ = true;
        staleSource_.clear();
        renderer = invalidateOwnFrame();
        // Both streams would know this layer by the same address, so the old one is left before
        // the new one is followed.
        if (previous && previous->live()) previous->live()->unfollow(this);
        // Every change from here on is told as it happens; those before are in the
        // whole frame painted now.
        if (next && next->live()) {
            // The handler holds the layer weakly, so that the stream does not keep it alive, and
            // keeps its own copy of the region, which it reads without looking at the layer's
            // contents.
            next->live()->follow(this, [weak = weak_from_this(),
                                        region = next->region()](const std::vector<PixelRect>& changed) {
                const auto self = weak.lock();
                if (!self) return;
                std::lock_guard guard(LayerBatch::treeMutex());
                // Inside the handler the plain name is the list of changed parts; the method of
                // that name has to be reached through self.
                self->changed(self->sourceChangedLocked(region, changed));
            });
        }
    }
    // Set after the dirty marks but under the same lock, so a paint cannot collect the new marks
    // with the old contents.
    contents_ = std::move(contents);
    changed(renderer);
}

void X11Layer::addSublayer(const std::shared_ptr<Layer>& layer) {
    auto child = std::dynamic_pointer_cast<X11Layer>(layer);
    // A layer of another implementation cannot be drawn here, and a layer inside itself would make
    // the walks over the tree endless.
    if (!child || child.get() == this) return;
    std::lock_guard guard(LayerBatch::treeMutex());
    // Taking it out first marks its old place dirty and keeps it from being in two lists. Adding a
    // layer again to the superlayer it already has therefore raises it to the top.
    child->removeLocked();
    child->superlayer_ = this;
    sublayers_.push_back(child);
    changed(child->invalidateOwnFrame());
}

void X11Layer::removeLocked() {
    if (!superlayer_) return;
    // Must come before the superlayer is cleared, as the way to the renderer leads through it.
    auto renderer = invalidateOwnFrame();
    X11Layer* parent = superlayer_;
    superlayer_ = nullptr;
    // Keeps this layer alive while it leaves the list.
    auto self = shared_from_this();
    std::erase_if(parent->sublayers_, [this](const auto& l) { return l.get() == this; });
    changed(renderer);
}

void X11Layer::removeFromSuperlayer() {
    std::lock_guard guard(LayerBatch::treeMutex());
    removeLocked();
}

void X11Layer::attachRenderer(const std::shared_ptr<LayerRenderer>& renderer) {
    std::lock_guard guard(LayerBatch::treeMutex());
    renderer_ = renderer;
    renderer->setRoot(this);
    // A square of 32768 pixels is cut to the window's size when added, so this marks the whole
    // window. No paint is requested here.
    renderer->addDirtyPixelsLocked({0, 0, 1 << 15, 1 << 15});
    renderers().push_back(renderer);
}

void X11Layer::detachRenderer() {
    std::lock_guard guard(LayerBatch::treeMutex());
    // Without a root, a later paint collects no layers and does not touch this tree.
    if (auto renderer = renderer_.lock()) renderer->setRoot(nullptr);
    renderer_.reset();
}

// ---- LayerRenderer ----

LayerRenderer::LayerRenderer(std::shared_ptr<x11::Connection> connection, xcb_window_t window,
                             std::int32_t width, std::int32_t height)
    : connection_(std::move(connection)),
      x_(*connection_),
      c_(connection_->get()),
      formats_(connection_->renderFormats().value_or(x11::RenderFormats{})),
      window_(window),
      width_(width),
      height_(height) {
    copyGc_ = x_.generateId();
    // With exposures on, each copy would send an event back to this connection.
    const std::uint32_t noExposures[] = {0};
    xcb_create_gc(c_, copyGc_, window_, XCB_GC_GRAPHICS_EXPOSURES, noExposures);
    inferiorsGc_ = x_.generateId();
    // Copying from the root normally leaves out the areas its child windows cover; including
    // inferiors reads the screen as it is seen. The values follow the order of the mask bits, and
    // the picture below reads just the first of them.
    const std::uint32_t inferiors[] = {XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS, 0};
    xcb_create_gc(c_, inferiorsGc_, x_.root(), XCB_GC_SUBWINDOW_MODE | XCB_GC_GRAPHICS_EXPOSURES, inferiors);
    rootPicture_ = x_.generateId();
    xcb_render_create_picture(c_, rootPicture_, x_.root(), formats_.root, XCB_RENDER_CP_SUBWINDOW_MODE,
                              inferiors);
    windowPicture_ = x_.generateId();
    xcb_render_create_picture(c_, windowPicture_, window_, formats_.root, 0, nullptr);
}

LayerRenderer::~LayerRenderer() { shutdown(); }

void LayerRenderer::start() {
    thread_ = std::thread([this] { run(); });
}

void LayerRenderer::shutdown() {
    {
        std::lock_guard guard(requestMutex_);
        // Set under the request lock, so the painter cannot miss it between testing its condition
        // and going to sleep.
        stopping_ = true;
        requested_.notify_all();
    }
    // The painter itself may run this when it drops the last reference, and a thread cannot join
    // itself.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    // Another thread may still be painting through a flush. Once this lock is held no paint is
    // under way, and the closed flag turns away later paints and a second shutdown.
    std::lock_guard guard(paintMutex_);
    if (closed_) return;
    closed_ = true;
    // The reply of the last paint would otherwise stay queued for the connection's life.
    if (pending_) xcb_discard_reply(c_, pending_->sequence);
    pending_.reset();
    for (auto& [key, s] : staging_) freeStaging(s);
    staging_.clear();
    for (auto& [key, u] : uploads_) {
        xcb_render_free_picture(c_, u.picture);
        xcb_free_pixmap(c_, u.pixmap);
    }
    uploads_.clear();
    freeBackBuffer();
    xcb_render_free_picture(c_, rootPicture_);
    xcb_render_free_picture(c_, windowPicture_);
    xcb_free_gc(c_, copyGc_);
    xcb_free_gc(c_, inferiorsGc_);
    xcb_flush(c_);
}

void LayerRenderer::ensureBackBuffer(std::int32_t width, std::int32_t height) {
    if (back_ && width <= backWidth_ && height <= backHeight_) return;
    // Grown in steps, so that a cursor growing a pixel at a time does not make a pixmap
    // each frame.
    const auto step = [](std::int32_t n) {
        // Rounds up to a multiple of 64: 0 and 64 give 64, 65 gives 128. The result is capped at
        // the largest side, so callers must not ask for more than that.
        return std::min(kBackBufferSide, (std::max(n, 1) + 63) / 64 * 64);
    };
    // Neither side shrinks, so alternating wide and tall requests settle on one buffer. Worked out
    // before the old buffer is freed, because freeing sets the kept sizes to zero.
    const std::int32_t w = std::max(step(width), backWidth_), h = std::max(step(height), backHeight_);
    freeBackBuffer();
    back_ = x_.generateId();
    xcb_create_pixmap(c_, x_.screen()->root_depth, back_, window_, static_cast<std::uint16_t>(w),
                      static_cast<std::uint16_t>(h));
    backPicture_ = x_.generateId();
    xcb_render_create_picture(c_, backPicture_, back_, formats_.root, 0, nullptr);
    backWidth_ = w;
    backHeight_ = h;
}

void LayerRenderer::freeBackBuffer() {
    if (backPicture_) xcb_render_free_picture(c_, backPicture_);
    if (back_) xcb_free_pixmap(c_, back_);
    backPicture_ = 0;
    back_ = 0;
    backWidth_ = backHeight_ = 0;
}

void LayerRenderer::resize(std::int32_t width, std::int32_t height) {
    {
        std::lock_guard guard(paintMutex_);
        if (closed_ || (width == width_ && height == height_)) return;
        // Taken after the paint lock, in the order paint uses. The size is written under both
        // locks, so a reader needs just one of them.
        std::lock_guard tree(LayerBatch::treeMutex());
        width_ = width;
        height_ = height;
        // Replaces the list instead of adding to it: the older parts were cut to the former size
        // and lie within the whole window or outside it.
        dirty_.assign(1, PixelRect{0, 0, width, height});
    }
    requestPaint();
}

// Rounds outwards, so 10.2 to 20.5 marks pixels 10 to 21. toPixels rounds to the nearest pixel,
// which never goes beyond this, so a layer's drawn pixels lie within its marked ones.
void LayerRenderer::addDirtyLocked(Rect r) {
    const auto left = static_cast<std::int32_t>(std::floor(r.minX()));
    const auto right = static_cast<std::int32_t>(std::ceil(r.maxX()));
    const auto top = static_cast<std::int32_t>(std::floor(r.minY()));
    const auto bottom = static_cast<std::int32_t>(std::ceil(r.maxY()));
    addRect(dirty_, PixelRect{left, top, right - left, bottom - top}.intersected({0, 0, width_, height_}));
}

void LayerRenderer::addDirtyPixels(PixelRect rect) {
    std::lock_guard guard(LayerBatch::treeMutex());
    addDirtyPixelsLocked(rect);
}

void LayerRenderer::addDirtyPixelsLocked(PixelRect rect) {
    addRect(dirty_, rect.intersected({0, 0, width_, height_}));
}

void LayerRenderer::requestPaint() {
    std::lock_guard guard(requestMutex_);
    // A flag and not a count: requests that arrive before the painter wakes share one paint.
    paintRequested_ = true;
    requested_.notify_one();
}

void LayerRenderer::run() {
    pthread_setname_np(pthread_self(), "x11.paint");
    std::unique_lock lock(requestMutex_);
    while (true) {
        requested_.wait(lock, [&] { return paintRequested_ || stopping_; });
        if (stopping_) return;
        // Cleared before painting, so a request made during the paint brings another one.
        paintRequested_ = false;
        // Layer setters request paints while they hold the tree lock, and paint takes the tree
        // lock, so keeping this lock across the paint could deadlock.
        lock.unlock();
        paint();
        lock.lock();
    }
}

// Rounds the edges and not the sizes, so layers that touch still touch in pixels: 0 to 10.4 and
// 10.4 to 20.8 become 0 to 10 and 10 to 21, with no gap or overlap.
PixelRect LayerRenderer::toPixels(Rect r) const {
    const auto left = static_cast<std::int32_t>(std::lround(r.minX()));
    const auto right = static_cast<std::int32_t>(std::lround(r.maxX()));
    const auto top = static_cast<std::int32_t>(std::lround(r.minY()));
    const auto bottom = static_cast<std::int32_t>(std::lround(r.maxY()));
    return {left, top, right - left, bottom - top};
}

// Flattens the tree with each layer before its sublayers, so a later item lies above an earlier
// one. The offsets are the superlayer's origin in the window, and a hidden layer takes its whole
// subtree out.
void LayerRenderer::collectLocked(X11Layer& layer, double ox, double oy, std::vector<DrawItem>& items) {
    if (layer.hidden_) {
        return;
    }
    const Rect frame(layer.frame_.minX() + ox, layer.frame_.minY() + oy, layer.frame_.width(),
                     layer.frame_.height());
    DrawItem item;
    item.key = &layer;
    item.rect = toPixels(frame);
    item.background = layer.background_;
    item.filter = layer.filter_;
    if (auto* s = std::get_if<std::shared_ptr<Surface>>(&layer.contents_)) {
        item.surface = std::dynamic_pointer_cast<X11Surface>(*s);
        if (item.surface) {
            // The item takes the stale parts and the reset mark over, so each is handled by one
            // paint. A hidden layer is not reached here and keeps its own until it shows again.
            item.stale.swap(layer.staleSource_);
            item.reset = layer.stagingReset_;
            layer.stagingReset_ = false;
        }
    } else if (auto* b = std::get_if<std::shared_ptr<const Bitmap>>(&layer.contents_)) {
        item.bitmap = *b;
    }
    items.push_back(std::move(item));
    for (const auto& child : layer.sublayers_) collectLocked(*child, frame.minX(), frame.minY(), items);
}

// Render's transform leads from destination to source: source = scale * destination + offset. A
// region 200 wide at x 300, shown 100 wide, has scale 2 and offset 300, so destination pixel 10
// reads from 320.
void LayerRenderer::setScale(xcb_render_picture_t picture, double sx, double sy, double tx, double ty,
                             LayerFilter filter) {
    const xcb_render_transform_t t = {
        x11::toFixed(sx), 0, x11::toFixed(tx), 0, x11::toFixed(sy), x11::toFixed(ty), 0, 0,
        x11::toFixed(1.0)};
    xcb_render_set_picture_transform(c_, picture, t);
    const char* name = filter == LayerFilter::Nearest ? "nearest" : "best";
    xcb_render_set_picture_filter(c_, picture, static_cast<std::uint16_t>(std::strlen(name)), name, 0,
                                  nullptr);
}

namespace {

// Destination pixels along an edge whose bilinear footprint, at source pixels per
// destination pixel `scale`, reaches past the edge of the source; one more for safety.
std::int32_t edgeWidth(double scale) { return static_cast<std::int32_t>(std::ceil(0.5 / scale)) + 1; }

xcb_rectangle_t xrect(const PixelRect& r) {
    return {static_cast<std::int16_t>(r.x), static_cast<std::int16_t>(r.y),
            static_cast<std::uint16_t>(r.width), static_cast<std::uint16_t>(r.height)};
}

}  // namespace

void LayerRenderer::freeStaging(const Staging& staging) {
    for (const Staging::Band& band : staging.bands) {
        // A band that has not been made yet has no pixmap to free.
        if (!band.pixmap) continue;
        xcb_render_free_picture(c_, band.picture);
        xcb_free_pixmap(c_, band.pixmap);
    }
}

namespace {

// Whether a layer shows its region magnified a whole number of times, 1:1 included:
// every output pixel is then one source pixel and never samples outside the region.
bool wholeScale(const PixelRect& d, const PixelRect& region) {
    // A region of 100 shown at 200 passes and at 150 does not; one made smaller fails as well, as
    // 100 % 200 is 100. The two directions may have different factors. Callers rule out an empty
    // region first, because of the division.
    return d.width % region.width == 0 && d.height % region.height == 0;
}

// The parts of `r` outside `cut`, appended to `out`.
void subtract(const PixelRect& r, const PixelRect& cut, std::vector<PixelRect>& out) {
    const PixelRect c = r.intersected(cut);
    if (c.empty()) {
        out.push_back(r);
        return;
    }
    // Full-width strips above and below the cut, then the pieces left and right of it at its
    // height. A 10 by 10 square less 4 by 4 at (3, 3) leaves 10x3 twice and 3x4 twice: 84 pixels,
    // none of them counted twice.
    const PixelRect parts[4] = {{r.x, r.y, r.width, c.y - r.y},
                                {r.x, c.bottom(), r.width, r.bottom() - c.bottom()},
                                {r.x, c.y, c.x - r.x, c.height},
                                {c.right(), c.y, r.right() - c.right(), c.height}};
    for (const PixelRect& p : parts) {
        if (!p.empty()) out.push_back(p);
    }
}

}  // namespace

// Copies the strips of screen along the region's four edges into pixmaps that repeat their border.
// A filter sampling past the region's edge then finds the pane's own last pixels and not those of
// whatever is next to it on the screen. Whole scales need no such copies.
void LayerRenderer::updateStaging(DrawItem& item) {
    const PixelRect& region = item.surface->region();
    const PixelRect& d = item.rect;
    if (d.empty() || region.empty() || wholeScale(d, region)) return;
    const double sx = double(region.width) / d.width, sy = double(region.height) / d.height;
    // For a region 200 wide shown 100 wide the scale is 2: edgeWidth gives 2 output pixels, and
    // the band that feeds them is ceil(3 * 2) + 2 = 8 source pixels wide. Both are capped at the
    // size of the layer and of the region.
    const std::int32_t ex = std::min(edgeWidth(sx), d.width), ey = std::min(edgeWidth(sy), d.height);
    // The source bands the edge pixels sample.
    const std::int32_t bx = std::min(region.width, static_cast<std::int32_t>(std::ceil((ex + 1) * sx)) + 2);
    const std::int32_t by = std::min(region.height, static_cast<std::int32_t>(std::ceil((ey + 1) * sy)) + 2);
    // Top and bottom span the full width and the sides the full height, so the corners are in two
    // bands and each band can be sampled by itself.
    const PixelRect bands[4] = {{region.x, region.y, region.width, by},
                                {region.x, region.bottom() - by, region.width, by},
                                {region.x, region.y, bx, region.height},
                                {region.right() - bx, region.y, bx, region.height}};
    Staging& st = staging_[item.key];
    st.used = true;
    bool fresh = false;
    for (int i = 0; i < 4; ++i) {
        Staging::Band& band = st.bands[i];
        // A pixmap of the right size is kept even if the band has moved; the comparison of regions
        // below has it filled anew.
        if (band.pixmap && band.rect.width == bands[i].width && band.rect.height == bands[i].height) continue;
        if (band.pixmap) {
            xcb_render_free_picture(c_, band.picture);
            xcb_free_pixmap(c_, band.pixmap);
        }
        band.pixmap = x_.generateId();
        xcb_create_pixmap(c_, x_.screen()->root_depth, band.pixmap, x_.root(),
                          static_cast<std::uint16_t>(bands[i].width),
                          static_cast<std::uint16_t>(bands[i].height));
        band.picture = x_.generateId();
        const std::uint32_t pad[] = {XCB_RENDER_REPEAT_PAD};
        xcb_render_create_picture(c_, band.picture, band.pixmap, formats_.root, XCB_RENDER_CP_REPEAT, pad);
        fresh = true;
    }
    // A new pixmap has undefined contents, and after a move the old pixels belong to another
    // place, so the whole region is copied instead of the stale parts.
    if (fresh || !(st.region == region)) item.reset = true;
    st.region = region;
    st.edges = {ex, ey};
    // Both branches give a temporary vector, which the reference keeps alive until the function
    // ends.
    const std::vector<PixelRect>& changed = item.reset ? std::vector<PixelRect>{region} : item.stale;
    for (int i = 0; i < 4; ++i) {
        Staging::Band& band = st.bands[i];
        band.rect = bands[i];
        for (const PixelRect& c : changed) {
            const PixelRect r = c.intersected(band.rect);
            if (r.empty()) continue;
            // The source is in root coordinates and the destination is counted from the band's own
            // corner.
            xcb_copy_area(c_, x_.root(), band.pixmap, inferiorsGc_, static_cast<std::int16_t>(r.x),
                          static_cast<std::int16_t>(r.y), static_cast<std::int16_t>(r.x - band.rect.x),
                          static_cast<std::int16_t>(r.y - band.rect.y), static_cast<std::uint16_t>(r.width),
                          static_cast<std::uint16_t>(r.height));
        }
    }
}

// Draws the given parts of a pane, in window pixels, into the window or the back buffer. The parts
// must lie within the item's rectangle, as both callers arrange by intersecting them. There are
// three ways: a copy at 1:1, one nearest scale at whole factors, and padded edges with a separate
// inside for the rest.
void LayerRenderer::drawSurface(const DrawItem& item, const std::vector<PixelRect>& areas, Target target) {
    const PixelRect& region = item.surface->region();
    const PixelRect& d = item.rect;
    if (d.empty() || region.empty() || areas.empty()) return;
    // Shown 1:1: a plain copy.
    if (d.width == region.width && d.height == region.height) {
        // An area 5 pixels into the layer reads 5 pixels into the region. The target's origin is
        // taken off, because the back buffer begins at some place within the window.
        for (const PixelRect& a : areas) {
            xcb_copy_area(
                c_, x_.root(), target.drawable, inferiorsGc_, static_cast<std::int16_t>(region.x + a.x - d.x),
                static_cast<std::int16_t>(region.y + a.y - d.y), static_cast<std::int16_t>(a.x - target.x),
                static_cast<std::int16_t>(a.y - target.y), static_cast<std::uint16_t>(a.width),
                static_cast<std::uint16_t>(a.height));
        }
        return;
    }
    const double sx = double(region.width) / d.width, sy = double(region.height) / d.height;
    // Source positions are counted from the layer's corner, so the transform set before leads them
    // into the region.
    auto composite = [&](xcb_render_picture_t source, const PixelRect& a) {
        const xcb_rectangle_t r = xrect({a.x - target.x, a.y - target.y, a.width, a.height});
        xcb_render_composite(c_, XCB_RENDER_PICT_OP_SRC, source, XCB_NONE, target.picture,
                             static_cast<std::int16_t>(a.x - d.x), static_cast<std::int16_t>(a.y - d.y), 0, 0,
                             r.x, r.y, r.width, r.height);
    };
    if (wholeScale(d, region)) {
        // The layer's own filter is not asked here.
        setScale(rootPicture_, sx, sy, region.x, region.y, LayerFilter::Nearest);
        for (const PixelRect& a : areas) composite(rootPicture_, a);
        return;
    }
    // updateStaging has made the entry earlier in the same paint.
    const auto st = staging_.find(item.key);
    if (st == staging_.end()) return;
    const LayerFilter filter = item.filter;
    // The edges from their padded bands, the inside straight from the screen: each
    // output pixel is drawn once, so a paint straight into the window shows no pixel
    // that samples a neighbouring pane. The edges go first, so once the inside shows a
    // change the whole layer does.
    const auto [ex, ey] = st->second.edges;
    // With edges of 2, a layer of 100 by 80 has an inside of 96 by 76, strips of 100 by 2 above
    // and below and sides of 2 by 76: 8000 pixels together, the whole layer.
    const PixelRect inside{d.x + ex, d.y + ey, d.width - 2 * ex, d.height - 2 * ey};
    const PixelRect edges[4] = {{d.x, d.y, d.width, ey},
                                {d.x, d.bottom() - ey, d.width, ey},
                                {d.x, d.y + ey, ex, d.height - 2 * ey},
                                {d.right() - ex, d.y + ey, ex, d.height - 2 * ey}};
    for (int i = 0; i < 4; ++i) {
        const Staging::Band& band = st->second.bands[i];
        // The offset counts from the band's corner. With a region 200 high and a bottom band of 8
        // it is -192, so output row 99 at scale 2 reads row 6 of the band.
        setScale(band.picture, sx, sy, region.x - band.rect.x, region.y - band.rect.y, filter);
        for (const PixelRect& a : areas) {
            if (const PixelRect part = edges[i].intersected(a); !part.empty()) composite(band.picture, part);
        }
    }
    setScale(rootPicture_, sx, sy, region.x, region.y, filter);
    for (const PixelRect& a : areas) {
        if (const PixelRect part = inside.intersected(a); !part.empty()) composite(rootPicture_, part);
    }
}

// Uploads the bitmap the first time it is seen, later paints reuse the upload, and blends it over
// what the target holds.
void LayerRenderer::drawBitmap(DrawItem& item, Target target) {
    const Bitmap& bitmap = *item.bitmap;
    if (bitmap.width <= 0 || bitmap.height <= 0 ||
        bitmap.rgba.size() < static_cast<std::size_t>(bitmap.width * bitmap.height * 4) ||
        item.rect.empty()) {
        return;
    }
    Upload& u = uploads_[&bitmap];
    // Uploads are found by the bitmap's address, which a new bitmap may get after the old one is
    // gone. The weak reference tells the two apart.
    if (!u.pixmap || u.bitmap.lock() != item.bitmap) {
        if (u.pixmap) {
            xcb_render_free_picture(c_, u.picture);
            xcb_free_pixmap(c_, u.pixmap);
        }
        u.bitmap = item.bitmap;
        u.pixmap = x_.generateId();
        xcb_create_pixmap(c_, 32, u.pixmap, x_.root(), static_cast<std::uint16_t>(bitmap.width),
                          static_cast<std::uint16_t>(bitmap.height));
        xcb_gcontext_t gc = x_.generateId();
        xcb_create_gc(c_, gc, u.pixmap, 0, nullptr);
        // ARGB32 in the server's byte order is B, G, R, A in memory, premultiplied.
        const auto w = static_cast<std::size_t>(bitmap.width);
        // The server gives its limit in units of four bytes, and 64 bytes are left for the
        // request's header. At the lower bound of 65536 this makes 65472, so a bitmap 64 wide,
        // with 256 bytes a row, goes up in chunks of 255 rows.
        const std::size_t maxBytes =
            std::max<std::size_t>(xcb_get_maximum_request_length(c_) * 4, 65536) - 64;
        // At least one row, so the loop moves on.
        const std::size_t rowsPerChunk = std::max<std::size_t>(1, maxBytes / (w * 4));
        std::vector<std::uint8_t> data;
        for (std::size_t row = 0; row < static_cast<std::size_t>(bitmap.height); row += rowsPerChunk) {
            const std::size_t rows = std::min(rowsPerChunk, static_cast<std::size_t>(bitmap.height) - row);
            data.resize(rows * w * 4);
            for (std::size_t i = 0; i < rows * w; ++i) {
                const std::uint8_t* p = &bitmap.rgba[(row * w + i) * 4];
                const unsigned a = p[3];
                // Adding 127 rounds to the nearest value: 200 at alpha 128 gives 25727 / 255 =
                // 100.
                auto pm = [&](unsigned v) { return bitmap.premultiplied ? v : (v * a + 127) / 255; };
                data[i * 4 + 0] = static_cast<std::uint8_t>(pm(p[2]));
                data[i * 4 + 1] = static_cast<std::uint8_t>(pm(p[1]));
                data[i * 4 + 2] = static_cast<std::uint8_t>(pm(p[0]));
                data[i * 4 + 3] = static_cast<std::uint8_t>(a);
            }
            xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, u.pixmap, gc, static_cast<std::uint16_t>(w),
                          static_cast<std::uint16_t>(rows), 0, static_cast<std::int16_t>(row), 0, 32,
                          static_cast<std::uint32_t>(data.size()), data.data());
        }
        xcb_free_gc(c_, gc);
        u.picture = x_.generateId();
        const std::uint32_t pad[] = {XCB_RENDER_REPEAT_PAD};
        xcb_render_create_picture(c_, u.picture, u.pixmap, formats_.argb, XCB_RENDER_CP_REPEAT, pad);
    }
    u.used = true;
    setScale(u.picture, double(bitmap.width) / item.rect.width, double(bitmap.height) / item.rect.height, 0,
             0, item.filter);
    // Covers the bitmap's whole rectangle; the clip that composeInBackBuffer put on the target
    // keeps it to the dirty parts.
    xcb_render_composite(
        c_, XCB_RENDER_PICT_OP_OVER, u.picture, XCB_NONE, target.picture, 0, 0, 0, 0,
        static_cast<std::int16_t>(item.rect.x - target.x), static_cast<std::int16_t>(item.rect.y - target.y),
        static_cast<std::uint16_t>(item.rect.width), static_cast<std::uint16_t>(item.rect.height));
}

// Brings the window up to date with the tree: takes the dirty parts, refreshes the edge copies,
// draws and sends. Any thread may call it, one at a time. With wait it returns after the server
// has carried out the requests, otherwise that wait falls to the next paint.
void LayerRenderer::paint(bool wait) {
    std::lock_guard paintGuard(paintMutex_);
    if (closed_) return;
    // Back-pressure: the previous paint has been carried out before the next is sent,
    // so painting never runs ahead of the server.
    if (pending_) {
        // The focus itself is of no interest. The server answers requests in order, so this reply
        // shows that all the requests before it have been handled.
        std::free(xcb_get_input_focus_reply(c_, *pending_, nullptr));
        pending_.reset();
    }
    std::vector<PixelRect> dirty;
    std::vector<DrawItem> items;
    {
        std::lock_guard guard(LayerBatch::treeMutex());
        // Taken under the same lock as the tree, so the parts and the layers belong together.
        // Changes made from here on go into the emptied list for the next paint, while the items
        // hold their own references to surfaces and bitmaps.
        dirty.swap(dirty_);
        if (dirty.empty()) return;  // any earlier paint has been waited for above
        if (root_) collectLocked(*root_, 0, 0, items);
    }
    // Drawing marks what it needs again, and what is still unmarked at the end is freed.
    for (auto& [key, s] : staging_) s.used = false;
    for (auto& [key, u] : uploads_) u.used = false;
    // Staging copies happen even when nothing of the layer is painted, so the staging
    // picture never misses a change.
    for (DrawItem& item : items) {
        if (item.surface) updateStaging(item);
    }

    // Where a pane's picture is all that shows, it is drawn straight into the window:
    // one copy or scale of the pixels instead of two. Whatever shows above it there (the
    // cursor, a marker) and what no pane covers are composed in the back buffer first,
    // so the window never shows a part-drawn stack of layers.
    std::vector<std::vector<PixelRect>> direct(items.size());
    std::vector<PixelRect> buffered;
    // Splits each dirty part. For 100 by 100 inside a pane with a 20 by 20 cursor at (40, 40), the
    // pane gets 100x40 twice and 40x20 twice to draw directly, and the cursor's 20x20 goes to the
    // buffer.
    for (const PixelRect& d : dirty) {
        std::vector<PixelRect> rest{d};
        for (std::size_t i = 0; i < items.size() && !rest.empty(); ++i) {
            const DrawItem& item = items[i];
            if (!item.surface || item.rect.empty() || item.surface->region().empty()) continue;
            std::vector<PixelRect> outside;
            for (const PixelRect& r : rest) {
                const PixelRect a = r.intersected(item.rect);
                subtract(r, item.rect, outside);
                if (a.empty()) continue;
                std::vector<PixelRect> shown{a};
                // Each later item counts, whatever it shows, so at worst a part is buffered
                // without need.
                for (std::size_t j = i + 1; j < items.size(); ++j) {
                    const PixelRect above = a.intersected(items[j].rect);
                    if (above.empty()) continue;
                    buffered.push_back(above);
                    std::vector<PixelRect> left;
                    for (const PixelRect& p : shown) subtract(p, items[j].rect, left);
                    shown.swap(left);
                }
                direct[i].insert(direct[i].end(), shown.begin(), shown.end());
            }
            // The lowest pane takes its share and the rest is offered to the panes after it; what
            // no pane takes is buffered.
            rest.swap(outside);
        }
        buffered.insert(buffered.end(), rest.begin(), rest.end());
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!direct[i].empty()) drawSurface(items[i], direct[i], {window_, windowPicture_});
    }
    if (!buffered.empty()) paintBuffered(items, buffered);

    // A layer that was hidden, removed or brought to a whole scale loses its copies here. When it
    // needs them again they are new and filled whole.
    std::erase_if(staging_, [&](auto& entry) {
        if (entry.second.used) return false;
        freeStaging(entry.second);
        return true;
    });
    std::erase_if(uploads_, [&](auto& entry) {
        if (entry.second.used) return false;
        xcb_render_free_picture(c_, entry.second.picture);
        xcb_free_pixmap(c_, entry.second.pixmap);
        return true;
    });
    // Sent last, so its reply marks the end of this paint's requests.
    pending_ = xcb_get_input_focus(c_);
    xcb_flush(c_);
    if (wait) {
        std::free(xcb_get_input_focus_reply(c_, *pending_, nullptr));
        pending_.reset();
    }
}

void LayerRenderer::paintBuffered(std::vector<DrawItem>& items, const std::vector<PixelRect>& dirty) {
    // The parts, cut into pieces no bigger than the largest back buffer.
    std::vector<PixelRect> pieces;
    PixelRect box;
    for (const PixelRect& d : dirty) {
        // A part two and a half sides wide gives three pieces across, the last of them half a
        // side.
        for (std::int32_t y = d.y; y < d.bottom(); y += kBackBufferSide) {
            for (std::int32_t x = d.x; x < d.right(); x += kBackBufferSide) {
                const PixelRect piece{x, y, std::min(kBackBufferSide, d.right() - x),
                                      std::min(kBackBufferSide, d.bottom() - y)};
                pieces.push_back(piece);
                box = box.united(piece);
            }
        }
    }
    if (pieces.empty()) return;
    // Usually a cursor and a marker: composed together when the buffer holds both.
    if (box.width <= kBackBufferSide && box.height <= kBackBufferSide) {
        ensureBackBuffer(box.width, box.height);
        composeInBackBuffer(items, pieces, {back_, backPicture_, box.x, box.y});
        return;
    }
    // The pieces share one buffer, and each is copied to the window before the next is composed.
    // The buffer is ensured first because growing it gives it new ids, which the target then picks
    // up.
    for (const PixelRect& piece : pieces) {
        ensureBackBuffer(piece.width, piece.height);
        composeInBackBuffer(items, {piece}, {back_, backPicture_, piece.x, piece.y});
    }
}

// Draws the layers from the bottom up at their place in the buffer, then copies the dirty parts to
// the window in one step each.
void LayerRenderer::composeInBackBuffer(std::vector<DrawItem>& items, const std::vector<PixelRect>& dirty,
                                        Target target) {
    // Rectangles in the window's pixels, drawn at their place in the buffer.
    const auto inBuffer = [&](const PixelRect& r) {
        return xrect({r.x - target.x, r.y - target.y, r.width, r.height});
    };
    std::vector<xcb_rectangle_t> clip;
    for (const PixelRect& d : dirty) clip.push_back(inBuffer(d));
    // Replaces the clip of the previous composition. Fills, scaled panes and bitmaps drawn through
    // this picture cannot go beyond the dirty parts.
    xcb_render_set_picture_clip_rectangles(c_, target.picture, 0, 0, static_cast<std::uint32_t>(clip.size()),
                                           clip.data());
    // Parts that a later opaque layer covers whole are not painted at all.
    auto opaque = [](const DrawItem& i) {
        // A pane's pixels replace what is below them, so it counts as opaque. A bitmap may have
        // transparent pixels and counts only if the background behind it is opaque.
        return !i.rect.empty() && (i.surface || (i.background && i.background->alpha >= 1.0));
    };
    auto covered = [&](std::size_t from, const PixelRect& area) {
        for (std::size_t j = from; j < items.size(); ++j) {
            // One layer has to cover the area by itself. Two that cover half each are not added
            // up, which costs a needless draw but does not leave a hole.
            if (opaque(items[j]) && items[j].rect.intersected(area) == area) return true;
        }
        return false;
    };
    // Nothing of the tree below the dirty parts: black, as an opaque window shows.
    for (const PixelRect& d : dirty) {
        if (covered(0, d)) continue;
        const xcb_rectangle_t r = inBuffer(d);
        xcb_render_fill_rectangles(c_, XCB_RENDER_PICT_OP_SRC, target.picture, renderColor(Color::black()), 1,
                                   &r);
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        DrawItem& item = items[i];
        // The dirty parts of this layer that no later opaque layer hides.
        std::vector<PixelRect> areas;
        for (const PixelRect& d : dirty) {
            const PixelRect area = item.rect.intersected(d);
            if (!area.empty() && !covered(i + 1, area)) areas.push_back(area);
        }
        // A pane's picture fills its rectangle, so its background would not be seen.
        if (item.background && !item.surface) {
            // An opaque colour replaces what is there; a translucent one is blended with it.
            const std::uint8_t op =
                item.background->alpha >= 1.0 ? XCB_RENDER_PICT_OP_SRC : XCB_RENDER_PICT_OP_OVER;
            for (const PixelRect& a : areas) {
                const xcb_rectangle_t r = inBuffer(a);
                xcb_render_fill_rectangles(c_, op, target.picture, renderColor(*item.background), 1, &r);
            }
        }
        if (item.surface) {
            drawSurface(item, areas, target);
        } else if (item.bitmap && !areas.empty()) {
            drawBitmap(item, target);
        } else if (item.bitmap) {
            // Nothing of the bitmap is drawn this time, but the mark keeps its upload for a later
            // paint.
            if (auto it = uploads_.find(item.bitmap.get()); it != uploads_.end()) it->second.used = true;
        }
    }
    for (const PixelRect& d : dirty) {
        const xcb_rectangle_t r = inBuffer(d);
        // The picture's clip does not apply to this copy, so it takes just the dirty parts;
        // elsewhere the buffer may hold pixels of an earlier composition.
        xcb_copy_area(c_, target.drawable, window_, copyGc_, r.x, r.y, static_cast<std::int16_t>(d.x),
                      static_cast<std::int16_t>(d.y), r.width, r.height);
    }
}

}  // namespace vistrel
