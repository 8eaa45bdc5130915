#include "platform/gnome/gnome_window_services.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <utility>

#include "core/log.h"
#include "platform/qt/timer_frame_clock.h"
#include "viewporter-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace vistrel::gnome {
namespace {

// How long motion over a surface may be stale after the pointer was sent off it.
constexpr std::chrono::milliseconds kStaleMotion(500);

bool onMainThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

}  // namespace

// ---- SurfacePointer ----

std::optional<Point> SurfacePointer::position() const {
    std::lock_guard guard(mutex_);
    return position_;
}

void SurfacePointer::entered(Point global) {
    {
        std::lock_guard guard(mutex_);
        sentAt_.reset();
        position_ = global;
    }
    observe();
}

void SurfacePointer::moved(Point global) {
    {
        std::lock_guard guard(mutex_);
        if (sentAt_ && Clock::now() - *sentAt_ < kStaleMotion) return;
        sentAt_.reset();
        position_ = global;
    }
    observe();
}

void SurfacePointer::setObserver(std::function<void()> observer) {
    std::lock_guard guard(mutex_);
    observer_ = observer ? std::make_shared<const std::function<void()>>(std::move(observer)) : nullptr;
}

void SurfacePointer::observe() {
    std::shared_ptr<const std::function<void()>> observer;
    {
        std::lock_guard guard(mutex_);
        observer = observer_;
    }
    if (observer) (*observer)();
}

void SurfacePointer::left() {
    std::lock_guard guard(mutex_);
    sentAt_.reset();
    position_.reset();
}

void SurfacePointer::sentOff() {
    std::lock_guard guard(mutex_);
    sentAt_ = Clock::now();
    position_.reset();
}

// ---- PictureSurface ----

namespace {

// A colour as one premultiplied ARGB8888 pixel; `opaque` puts it over black.
std::uint32_t argbOf(const Color& c, bool opaque) {
    const double a = std::clamp(c.alpha, 0.0, 1.0);
    const auto channel = [a](double v) {
        return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * a * 255.0));
    };
    const std::uint32_t alpha = opaque ? 255u : static_cast<std::uint32_t>(std::lround(a * 255.0));
    return alpha << 24 | channel(c.red) << 16 | channel(c.green) << 8 | channel(c.blue);
}

// What a layer's contents show as an image, when it is not a stream's picture shown in
// place: null for none, for a surface of another kind and for a bitmap without its bytes.
QImage imageOf(const LayerContents& contents) {
    if (const auto* surface = std::get_if<std::shared_ptr<Surface>>(&contents)) {
        const auto* picture = dynamic_cast<const FramePicture*>(surface->get());
        return picture ? picture->image() : QImage();
    }
    if (const auto* bitmap = std::get_if<std::shared_ptr<const Bitmap>>(&contents); bitmap && *bitmap) {
        const Bitmap& b = **bitmap;
        if (b.width <= 0 || b.height <= 0 || b.width > (1 << 15) || b.height > (1 << 15) ||
            b.rgba.size() < static_cast<std::size_t>(b.width * b.height * 4)) {
            return QImage();
        }
        return QImage(b.rgba.data(), static_cast<int>(b.width), static_cast<int>(b.height),
                      static_cast<qsizetype>(b.width * 4),
                      b.premultiplied ? QImage::Format_RGBA8888_Premultiplied : QImage::Format_RGBA8888);
    }
    return QImage();
}

// The contents as the object that holds them; null for none.
std::shared_ptr<const void> holderOf(const LayerContents& contents) {
    if (const auto* surface = std::get_if<std::shared_ptr<Surface>>(&contents)) return *surface;
    if (const auto* bitmap = std::get_if<std::shared_ptr<const Bitmap>>(&contents)) return *bitmap;
    return nullptr;
}

}  // namespace

// The compositor's handle of a buffer, busy from its attachment until the compositor
// releases it. A stream's picture in it is held meanwhile, away from the stream.
struct PictureSurface::Buffer {
    PictureSurface* owner = nullptr;
    wl_buffer* buffer = nullptr;
    QSize size;
    bool opaque = false;
    bool busy = false;
    bool wanted = true;  // destroyed when released otherwise
    std::vector<std::shared_ptr<const void>> holds;
};

// One stream buffer's memory as a pool of the compositor's, and the buffers made in it.
struct PictureSurface::Pool {
    std::weak_ptr<const SharedMemory> memory;
    wl_shm_pool* pool = nullptr;
    std::map<std::tuple<std::size_t, int, int, int>, Buffer*> buffers;  // by offset, size and stride
};

// A subsurface showing one layer, and what it shows.
struct PictureSurface::Plane {
    wl_surface* surface = nullptr;
    wl_subsurface* subsurface = nullptr;
    wp_viewport* viewport = nullptr;
    const void* shownKey = nullptr;         // the contents or colour buffer shown; null for nothing
    std::shared_ptr<const void> shownHold;  // keeps that key unique while it is shown
    QRect place;
    QSize destination{-1, -1};             // the viewport's; unset
    QSize opaque;                          // the size of its opaque region; none when empty
    std::shared_ptr<const void> uploadOf;  // contents copied into `upload`
    Buffer* upload = nullptr;
};

struct PictureSurface::Listeners {
    static void release(void* data, wl_buffer*) {
        auto* b = static_cast<Buffer*>(data);
        b->owner->released(b);
    }
    static void enter(void* data, wl_surface*, wl_output* output) {
        auto* self = static_cast<PictureSurface*>(data);
        self->entered_.push_back(output);
        QMetaObject::invokeMethod(
            self, [self] { self->place(); }, Qt::QueuedConnection);
    }
    static void leave(void* data, wl_surface*, wl_output* output) {
        auto* self = static_cast<PictureSurface*>(data);
        std::erase(self->entered_, output);
    }
    static void toplevelConfigure(void* data, xdg_toplevel*, std::int32_t width, std::int32_t height,
                                  wl_array* states) {
        auto* self = static_cast<PictureSurface*>(data);
        self->pendingSize_ = QSize(width, height);
        self->pendingFullScreen_ = false;
        const auto* state = static_cast<const std::uint32_t*>(states->data);
        for (std::size_t i = 0; i < states->size / sizeof(std::uint32_t); ++i) {
            if (state[i] == XDG_TOPLEVEL_STATE_FULLSCREEN) self->pendingFullScreen_ = true;
        }
    }
    static void toplevelClose(void*, xdg_toplevel*) {}
    static void surfaceConfigure(void* data, xdg_surface* surface, std::uint32_t serial) {
        auto* self = static_cast<PictureSurface*>(data);
        xdg_surface_ack_configure(surface, serial);
        self->size_ = self->pendingSize_.isEmpty()
                          ? QSize(static_cast<int>(std::lround(self->bounds_.width())),
                                  static_cast<int>(std::lround(self->bounds_.height())))
                          : self->pendingSize_;
        self->fullScreen_ = self->pendingFullScreen_;
        self->configured_ = true;
        self->rootShown_ = nullptr;  // shown again at the new size
        wl_region* opaque = wl_compositor_create_region(self->display_.compositor());
        wl_region_add(opaque, 0, 0, self->size_.width(), self->size_.height());
        wl_surface_set_opaque_region(self->surface_, opaque);
        wl_region_destroy(opaque);
        self->showPending();
    }

    static void frameDone(void* data, wl_callback*, std::uint32_t) {
        auto* self = static_cast<PictureSurface*>(data);
        if (self->drawn()) self->showPending();
    }

    static constexpr wl_buffer_listener buffer{.release = &release};
    static constexpr wl_callback_listener frame{.done = &frameDone};
    static constexpr wl_surface_listener surface{.enter = &enter, .leave = &leave};
    static constexpr xdg_toplevel_listener toplevel{.configure = &toplevelConfigure, .close = &toplevelClose};
    static constexpr xdg_surface_listener xdg{.configure = &surfaceConfigure};
};

// Hears of changes to the root layer's tree from any thread and asks the surface, on the
// main thread, to show them: one request at a time, however many changes come.
class PictureSurface::Sink : public LayerSink {
public:
    explicit Sink(PictureSurface* surface) : surface_(surface) {}

    void changed(QRectF) override {
        std::lock_guard guard(mutex_);
        if (!surface_ || posted_) return;
        posted_ = true;
        QMetaObject::invokeMethod(
            surface_, [s = surface_] { s->showPending(); }, Qt::QueuedConnection);
    }
    void taken() {
        std::lock_guard guard(mutex_);
        posted_ = false;
    }
    // Before the surface goes: nothing is posted to it any more.
    void close() {
        std::lock_guard guard(mutex_);
        surface_ = nullptr;
    }

private:
    std::mutex mutex_;
    PictureSurface* surface_;
    bool posted_ = false;
};

PictureSurface::PictureSurface(WaylandDisplay& display, QString connector, Rect bounds,
                               std::shared_ptr<GnomeLayer> root, SurfacePointer& pointer,
                               std::function<void(const std::string&)> lost)
    : display_(display),
      connector_(std::move(connector)),
      bounds_(bounds),
      root_(std::move(root)),
      pointer_(pointer),
      sink_(std::make_shared<Sink>(this)),
      lost_(std::move(lost)),
      check_(new QTimer(this)),
      frameWait_(new QTimer(this)) {
    // A surface that mutter does not draw (a monitor nobody reads, a surface hidden) is
    // told nothing: its next showing waits no longer than this.
    frameWait_->setSingleShot(true);
    frameWait_->setInterval(kFrameWait);
    connect(frameWait_, &QTimer::timeout, this, [this] {
        if (drawn()) showPending();
    });
    check_->setSingleShot(true);
    check_->setInterval(kSettle);
    connect(check_, &QTimer::timeout, this, [this] { check(); });
    // The output may come, or reach its place, after the desktop's layout said so.
    connect(&display_, &WaylandDisplay::outputsChanged, this, [this] { place(); });
    connect(&display_, &WaylandDisplay::outputRemoved, this, [this](const QString& name) {
        if (name == connector_) {
            lose(QStringLiteral("The physical monitor %1 left the desktop, so the split has stopped.")
                     .arg(connector_)
                     .toStdString());
        }
    });
    connect(&display_, &WaylandDisplay::failed, this, [this](const QString& why) {
        lose(QStringLiteral(
                 "The panes' picture on the physical monitor %1 is gone, so the split has stopped: %2.")
                 .arg(connector_, why)
                 .toStdString());
    });
    root_->setSink(sink_);
    place();
    check_->start();
}

PictureSurface::~PictureSurface() {
    sink_->close();
    root_->setSink(nullptr);
    unmap();
    for (auto& [memory, pool] : pools_) wl_shm_pool_destroy(pool->pool);
    for (auto& [handle, buffer] : buffers_) wl_buffer_destroy(handle);
    display_.flush();
    pointer_.left();
}

void PictureSurface::setBounds(Rect bounds) {
    if (bounds == bounds_) return;
    bounds_ = bounds;
    place();
    if (!isLost_ && !onItsMonitor() && !check_->isActive()) check_->start();
}

void PictureSurface::invalidate() { sink_->changed(QRectF()); }

void PictureSurface::place() {
    if (isLost_) return;
    std::erase_if(entered_, [this](wl_output* o) { return !display_.outputOf(o); });
    const WaylandOutput* output = display_.output(connector_);
    if (!output) return;
    // Only the position is compared: in mutter's physical layout mode a scaled monitor's
    // output is smaller, in the surface's coordinates, than its place in the layout.
    if (output->x != static_cast<int>(std::lround(bounds_.minX())) ||
        output->y != static_cast<int>(std::lround(bounds_.minY()))) {
        return;
    }
    if (!surface_) {
        map(*output);
        return;
    }
    if (configured_ && !entered_.empty() &&
        std::find(entered_.begin(), entered_.end(), output->output) == entered_.end()) {
        remap(*output);
    }
}

void PictureSurface::map(const WaylandOutput& output) {
    surface_ = wl_compositor_create_surface(display_.compositor());
    wl_surface_add_listener(surface_, &Listeners::surface, this);
    viewport_ = wp_viewporter_get_viewport(display_.viewporter(), surface_);
    xdgSurface_ = xdg_wm_base_get_xdg_surface(display_.wmBase(), surface_);
    xdg_surface_add_listener(xdgSurface_, &Listeners::xdg, this);
    toplevel_ = xdg_surface_get_toplevel(xdgSurface_);
    xdg_toplevel_add_listener(toplevel_, &Listeners::toplevel, this);
    xdg_toplevel_set_title(toplevel_, "Vistrel panes");
    xdg_toplevel_set_app_id(toplevel_, "vistrel");
    // Full screen from the first configure: a shown toplevel cannot be moved by its
    // client, Wayland lets it only ask for full screen on an output.
    xdg_toplevel_set_fullscreen(toplevel_, output.output);
    display_.setPointerListener(surface_, this);
    wl_surface_commit(surface_);
    display_.flush();
}

void PictureSurface::unmap() {
    if (!surface_) return;
    destroyPlanes();
    display_.setPointerListener(surface_, nullptr);
    xdg_toplevel_destroy(toplevel_);
    xdg_surface_destroy(xdgSurface_);
    wp_viewport_destroy(viewport_);
    wl_surface_destroy(surface_);
    surface_ = nullptr;
    viewport_ = nullptr;
    xdgSurface_ = nullptr;
    toplevel_ = nullptr;
    drawn();
    entered_.clear();
    configured_ = false;
    fullScreen_ = false;
    rootShown_ = nullptr;
    display_.flush();
}

void PictureSurface::askFrame(wl_surface* surface) {
    wl_callback* frame = wl_surface_frame(surface);
    wl_callback_add_listener(frame, &Listeners::frame, this);
    frames_.push_back(frame);
    frameWait_->start();
}

bool PictureSurface::drawn() {
    for (wl_callback* frame : frames_) wl_callback_destroy(frame);
    frames_.clear();
    frameWait_->stop();
    return std::exchange(held_, false);
}

void PictureSurface::destroyPlanes() {
    for (auto& plane : planes_) {
        if (plane->upload) letGo(plane->upload);
        wp_viewport_destroy(plane->viewport);
        wl_subsurface_destroy(plane->subsurface);
        wl_surface_destroy(plane->surface);
    }
    planes_.clear();
}

std::optional<QRect> PictureSurface::shown() const {
    if (!configured_ || !rootShown_) return std::nullopt;
    const WaylandOutput* output = display_.output(connector_);
    if (!output) return std::nullopt;
    return QRect(QPoint(output->x, output->y), size_);
}

bool PictureSurface::onItsMonitor() const {
    const WaylandOutput* output = display_.output(connector_);
    return output && configured_ && fullScreen_ && entered_.size() == 1 && entered_.front() == output->output;
}

void PictureSurface::remap(const WaylandOutput& output) {
    if (++movesInARow_ > kMovesBeforeLost) {
        const WaylandOutput* on = entered_.empty() ? nullptr : display_.outputOf(entered_.front());
        const QString where =
            entered_.empty()
                ? QStringLiteral("showed it on no monitor each time it was mapped")
                : QStringLiteral("moved it onto %1 after each new layout")
                      .arg(on && !on->name.isEmpty() ? on->name : QStringLiteral("another monitor"));
        lose(QStringLiteral("The panes' picture could not be kept on the physical monitor %1: mutter %2, so "
                            "the split has stopped.")
                 .arg(connector_, where)
                 .toStdString());
        return;
    }
    ++remaps_;
    unmap();
    map(output);
    check_->start();
}

void PictureSurface::check() {
    if (isLost_) return;
    if (onItsMonitor()) {
        movesInARow_ = 0;
        return;
    }
    const WaylandOutput* output = display_.output(connector_);
    if (!output) {
        lose(
            QStringLiteral("The physical monitor %1 is not among the monitors mutter shows, so the split has "
                           "stopped.")
                .arg(connector_)
                .toStdString());
        return;
    }
    if (surface_) {
        remap(*output);
        return;
    }
    // The desktop's layout still puts the monitor elsewhere than its output is: the
    // output is where mutter shows it.
    map(*output);
    check_->start();
}

void PictureSurface::lose(const std::string& why) {
    if (isLost_) return;
    isLost_ = true;
    check_->stop();
    unmap();
    if (lost_) lost_(why);
}

PictureSurface::Buffer* PictureSurface::adopt(wl_buffer* handle, QSize size, bool opaque) {
    auto buffer = std::make_unique<Buffer>();
    buffer->owner = this;
    buffer->buffer = handle;
    buffer->size = size;
    buffer->opaque = opaque;
    wl_buffer_add_listener(handle, &Listeners::buffer, buffer.get());
    Buffer* adopted = buffer.get();
    buffers_[handle] = std::move(buffer);
    return adopted;
}

PictureSurface::Buffer* PictureSurface::colourBuffer(const Color& colour, bool opaque) {
    const std::uint32_t argb = argbOf(colour, opaque);
    if (auto found = colours_.find(argb); found != colours_.end()) return found->second;
    QImage pixel(1, 1, QImage::Format_ARGB32_Premultiplied);
    pixel.setPixel(0, 0, argb);
    Buffer* buffer = uploaded(pixel);
    if (buffer) colours_[argb] = buffer;
    return buffer;
}

PictureSurface::Buffer* PictureSurface::uploaded(const QImage& image) {
    // An opaque picture says so by its opaque region, not its format: mutter draws
    // XRGB8888 at several times the cost of ARGB8888.
    const bool opaque = !image.hasAlphaChannel() ||
                        (image.width() == 1 && image.height() == 1 && qAlpha(image.pixel(0, 0)) == 255);
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int stride = argb.width() * 4;
    const std::size_t size = static_cast<std::size_t>(stride) * static_cast<std::size_t>(argb.height());
    if (size == 0 || size > INT32_MAX) return nullptr;
    const int fd = memfd_create("vistrel-picture", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    void* bytes = ftruncate(fd, static_cast<off_t>(size)) == 0
                      ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                      : MAP_FAILED;
    if (bytes == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    for (int y = 0; y < argb.height(); ++y) {
        std::memcpy(static_cast<std::uint8_t*>(bytes) + static_cast<std::size_t>(y) * stride,
                    argb.constScanLine(y), static_cast<std::size_t>(stride));
    }
    munmap(bytes, size);
    wl_shm_pool* pool = wl_shm_create_pool(display_.shm(), fd, static_cast<std::int32_t>(size));
    wl_buffer* handle =
        wl_shm_pool_create_buffer(pool, 0, argb.width(), argb.height(), stride, WL_SHM_FORMAT_ARGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);
    return adopt(handle, argb.size(), opaque);
}

PictureSurface::Buffer* PictureSurface::streamBuffer(const FramePicture& picture) {
    const FramePicture::Shared& shared = picture.shared();
    const QImage& image = picture.image();
    if (!shared.memory || image.isNull()) return nullptr;
    const int width = image.width(), height = image.height();
    const auto stride = static_cast<int>(image.bytesPerLine());
    const std::size_t end = shared.offset +
                            static_cast<std::size_t>(stride) * static_cast<std::size_t>(height - 1) +
                            static_cast<std::size_t>(width) * 4;
    if (stride < width * 4 || end > shared.memory->end || shared.memory->end > INT32_MAX) return nullptr;
    auto& pool = pools_[shared.memory.get()];
    if (!pool) {
        pool = std::make_unique<Pool>();
        pool->memory = shared.memory;
        pool->pool = wl_shm_create_pool(display_.shm(), shared.memory->fd,
                                        static_cast<std::int32_t>(shared.memory->end));
    }
    const auto key = std::make_tuple(shared.offset, width, height, stride);
    if (auto found = pool->buffers.find(key); found != pool->buffers.end()) return found->second;
    // BGRx in memory, XRGB8888 as little-endian words; given as ARGB8888, which mutter
    // draws at a fraction of XRGB8888's cost, and opaque by its region, so that mutter
    // draws it unblended whatever the unused byte holds.
    Buffer* buffer = adopt(wl_shm_pool_create_buffer(pool->pool, static_cast<std::int32_t>(shared.offset),
                                                     width, height, stride, WL_SHM_FORMAT_ARGB8888),
                           image.size(), true);
    pool->buffers[key] = buffer;
    return buffer;
}

void PictureSurface::attach(wl_surface* surface, Buffer* buffer, std::shared_ptr<const void> hold) {
    wl_surface_attach(surface, buffer ? buffer->buffer : nullptr, 0, 0);
    if (!buffer) return;
    wl_surface_damage_buffer(surface, 0, 0, buffer->size.width(), buffer->size.height());
    buffer->busy = true;
    if (hold) buffer->holds.push_back(std::move(hold));
}

void PictureSurface::released(Buffer* buffer) {
    buffer->busy = false;
    // Given back to their stream now.
    const auto holds = std::move(buffer->holds);
    buffer->holds.clear();
    if (!buffer->wanted) {
        wl_buffer_destroy(buffer->buffer);
        buffers_.erase(buffer->buffer);
    }
}

void PictureSurface::letGo(Buffer* buffer) {
    buffer->wanted = false;
    if (buffer->busy) return;
    wl_buffer_destroy(buffer->buffer);
    buffers_.erase(buffer->buffer);
}

void PictureSurface::dropStaleStreams() {
    // A stream's buffer removed (at a new format or the stream's end) is no picture's
    // any more: its memory is gone, and none of its buffers is busy.
    for (auto it = pools_.begin(); it != pools_.end();) {
        if (!it->second->memory.expired()) {
            ++it;
            continue;
        }
        for (auto& [key, buffer] : it->second->buffers) letGo(buffer);
        wl_shm_pool_destroy(it->second->pool);
        it = pools_.erase(it);
    }
}

Point PictureSurface::globalPoint(double x, double y) const {
    // The surface's coordinates are the layout's only where mutter lays monitors out in
    // logical units; in its physical layout mode a scaled monitor's surface is smaller.
    const double kx = size_.width() > 0 ? bounds_.width() / size_.width() : 1;
    const double ky = size_.height() > 0 ? bounds_.height() / size_.height() : 1;
    // From the output's place as this connection knows it when the event comes, which
    // the desktop's layout may not tell yet.
    const WaylandOutput* output = display_.output(connector_);
    const double left = output ? output->x : bounds_.minX();
    const double top = output ? output->y : bounds_.minY();
    return {left + x * kx, top + y * ky};
}

void PictureSurface::pointerEntered(double x, double y) { pointer_.entered(globalPoint(x, y)); }

void PictureSurface::pointerMoved(double x, double y) { pointer_.moved(globalPoint(x, y)); }

void PictureSurface::pointerLeft() { pointer_.left(); }

void PictureSurface::showPending() {
    sink_->taken();
    if (!configured_ || isLost_) return;
    if (!frames_.empty()) {
        held_ = true;
        return;
    }
    dropStaleStreams();
    const std::vector<ShownLayer> layers = shownLayers(*root_);
    const Rect root = root_->frame();
    const double sx = root.width() > 0 ? size_.width() / root.width() : 1;
    const double sy = root.height() > 0 ? size_.height() / root.height() : 1;
    bool changed = false;

    // The toplevel: the root's background, over black as an opaque window shows.
    Buffer* background = colourBuffer(
        layers.empty() || !layers.front().background ? Color::black() : *layers.front().background, true);
    if (!background) return;
    if (background != rootShown_ || size_ != rootShownSize_) {
        wp_viewport_set_destination(viewport_, size_.width(), size_.height());
        attach(surface_, background, nullptr);
        rootShown_ = background;
        rootShownSize_ = size_;
        changed = true;
    }

    // A subsurface per layer above the root, each above the one before.
    const std::size_t count = layers.empty() ? 0 : layers.size() - 1;
    while (planes_.size() > count) {
        auto& plane = planes_.back();
        if (plane->upload) letGo(plane->upload);
        wp_viewport_destroy(plane->viewport);
        wl_subsurface_destroy(plane->subsurface);
        wl_surface_destroy(plane->surface);
        planes_.pop_back();
        changed = true;
    }
    while (planes_.size() < count) {
        auto plane = std::make_unique<Plane>();
        plane->surface = wl_compositor_create_surface(display_.compositor());
        plane->subsurface =
            wl_subcompositor_get_subsurface(display_.subcompositor(), plane->surface, surface_);
        plane->viewport = wp_viewporter_get_viewport(display_.viewporter(), plane->surface);
        // The pointer's events go to the toplevel alone.
        wl_region* none = display_.createEmptyRegion();
        wl_surface_set_input_region(plane->surface, none);
        wl_region_destroy(none);
        planes_.push_back(std::move(plane));
    }
    for (std::size_t i = 0; i < count; ++i) {
        const ShownLayer& layer = layers[i + 1];
        Plane& plane = *planes_[i];
        const int left = static_cast<int>(std::lround(layer.frame.left() * sx));
        const int top = static_cast<int>(std::lround(layer.frame.top() * sy));
        const QRect place(QPoint(left, top),
                          QSize(static_cast<int>(std::lround(layer.frame.right() * sx)) - left,
                                static_cast<int>(std::lround(layer.frame.bottom() * sy)) - top));
        // What the layer shows: its contents where it has them, otherwise its colour.
        Buffer* buffer = nullptr;
        const void* key = nullptr;
        std::shared_ptr<const void> hold = holderOf(layer.contents);
        std::shared_ptr<const void> streamHold;
        if (!place.isEmpty() && hold) {
            const auto* surface = std::get_if<std::shared_ptr<Surface>>(&layer.contents);
            const auto* picture = surface ? dynamic_cast<const FramePicture*>(surface->get()) : nullptr;
            if (picture && (buffer = streamBuffer(*picture))) {
                streamHold = hold;
            } else if (hold == plane.uploadOf) {
                buffer = plane.upload;
            } else if (const QImage image = imageOf(layer.contents); !image.isNull()) {
                if (plane.upload) letGo(plane.upload);
                plane.upload = buffer = uploaded(image);
                plane.uploadOf = hold;
            }
            if (buffer) key = hold.get();
        }
        if (!buffer && !place.isEmpty() && layer.background) {
            buffer = colourBuffer(*layer.background, false);
            key = buffer;
            hold.reset();
        }
        if (!buffer) hold.reset();
        if (key == plane.shownKey && place == plane.place) continue;
        if (place != plane.place) {
            wl_subsurface_set_position(plane.subsurface, place.x(), place.y());
            plane.place = place;
        }
        // A picture at its own size is drawn as it is, unscaled: mutter then copies its
        // pixels instead of filtering them.
        if (buffer) {
            const QSize destination = buffer->size == place.size() ? QSize(-1, -1) : place.size();
            if (destination != plane.destination) {
                wp_viewport_set_destination(plane.viewport, destination.width(), destination.height());
                plane.destination = destination;
            }
        }
        if (const QSize opaque = buffer && buffer->opaque ? place.size() : QSize(); opaque != plane.opaque) {
            wl_region* region = nullptr;
            if (!opaque.isEmpty()) {
                region = wl_compositor_create_region(display_.compositor());
                wl_region_add(region, 0, 0, opaque.width(), opaque.height());
            }
            wl_surface_set_opaque_region(plane.surface, region);
            if (region) wl_region_destroy(region);
            plane.opaque = opaque;
        }
        attach(plane.surface, buffer, streamHold);
        // Mutter tells only a surface it draws: the toplevel under its panes may be
        // hidden whole.
        if (buffer) askFrame(plane.surface);
        wl_surface_commit(plane.surface);
        plane.shownKey = key;
        plane.shownHold = std::move(hold);
        changed = true;
    }
    if (!changed) return;
    // The next showing waits for the compositor to have drawn this one: what comes
    // meanwhile is shown together then, and a monitor not being drawn costs little.
    askFrame(surface_);
    wl_surface_commit(surface_);
    display_.flush();
    ++commits_;
}

// ---- the services ----

GnomeSurface::GnomeSurface(GnomeWindowServices& services, DisplayId monitor, std::shared_ptr<GnomeLayer> root,
                           std::unique_ptr<PictureSurface> picture)
    : services_(services), monitor_(monitor), root_(std::move(root)), picture_(std::move(picture)) {
    services_.surfaces_.push_back(this);
}

GnomeSurface::~GnomeSurface() { std::erase(services_.surfaces_, this); }

void GnomeSurface::fitMonitor() {
    const Rect bounds = services_.display_.bounds(monitor_);
    const Size size = services_.screenSize(monitor_, bounds);
    root_->setFrame(Rect(0, 0, size.width, size.height));
    picture_->setBounds(bounds);
}

void GnomeSurface::followMonitor() {
    const Rect bounds = services_.display_.bounds(monitor_);
    if (bounds.width() > 0 && bounds.height() > 0) picture_->setBounds(bounds);
}

GnomeWindowServices::GnomeWindowServices(DisplayServices& display,
                                         std::function<QString(DisplayId)> connectorOf)
    : display_(display), connectorOf_(std::move(connectorOf)) {}

GnomeWindowServices::~GnomeWindowServices() = default;

Result<std::unique_ptr<CompositorSurface>> GnomeWindowServices::createSurface(DisplayId monitor,
                                                                              Color background) {
    const QString connector = connectorOf_(monitor);
    const Rect bounds = display_.bounds(monitor);
    if (connector.isEmpty() || bounds.width() <= 0 || bounds.height() <= 0)
        return Error("mutter does not show that monitor in its layout");
    // A connection that failed is made anew once no surface uses it.
    if (wayland_ && wayland_->hasFailed() && surfaces_.empty()) wayland_.reset();
    if (!wayland_) {
        auto connected = WaylandDisplay::connect();
        if (!connected) return connected.error();
        wayland_ = std::move(*connected);
    }
    auto root = std::make_shared<GnomeLayer>();
    const Size size = screenSize(monitor, bounds);
    root->setFrame(Rect(0, 0, size.width, size.height));
    root->setBackgroundColor(background);
    auto picture = std::make_unique<PictureSurface>(*wayland_, connector, bounds, root, pointer_,
                                                    [this](const std::string& why) {
                                                        // The surface goes with the split, which the message
                                                        // ends; not from inside its own handler.
                                                        QMetaObject::invokeMethod(
                                                            qApp,
                                                            [lost = lost_, why] {
                                                                if (lost) lost(why);
                                                            },
                                                            Qt::QueuedConnection);
                                                    });
    return std::unique_ptr<CompositorSurface>(
        std::make_unique<GnomeSurface>(*this, monitor, std::move(root), std::move(picture)));
}

Size GnomeWindowServices::screenSize(DisplayId monitor, const Rect& bounds) {
    for (const Screen& screen : display_.screens()) {
        if (screen.displayId == monitor) return screen.frame.size;
    }
    return bounds.size;
}

std::shared_ptr<Layer> GnomeWindowServices::createLayer() { return std::make_shared<GnomeLayer>(); }

void GnomeWindowServices::beginLayerChanges() { GnomeLayer::beginChanges(); }

void GnomeWindowServices::commitLayerChanges() { GnomeLayer::commitChanges(); }

void GnomeWindowServices::paintNow() {
    // Every shown change has asked its surface to show it already, which the main thread
    // carries out next; on the main thread itself that is now.
    if (!onMainThread()) return;
    for (GnomeSurface* surface : surfaces_) surface->picture().showPending();
}

void GnomeWindowServices::layoutChanged() {
    for (GnomeSurface* surface : surfaces_) surface->followMonitor();
}

std::unique_ptr<FrameClock> GnomeWindowServices::createFrameClock(DisplayId display) {
    const auto mode = display_.currentMode(display);
    return std::make_unique<TimerFrameClock>(mode ? mode->refreshRate : 0);
}

}  // namespace vistrel::gnome
