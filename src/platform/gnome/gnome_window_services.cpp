#include "platform/gnome/gnome_window_services.h"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QThread>
#include <chrono>
#include <cmath>

#include "platform/qt/timer_frame_clock.h"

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

// ---- SurfaceWindow ----

// Collects the changed parts of the root layer from any thread and asks the window, on
// the main thread, to paint them: one request at a time, however many changes come.
class SurfaceWindow::Sink : public LayerSink {
public:
    explicit Sink(SurfaceWindow* window) : window_(window) {}

    void changed(QRectF area) override {
        std::lock_guard guard(mutex_);
        pending_ += area.toAlignedRect();
        if (!window_ || posted_) return;
        posted_ = true;
        QMetaObject::invokeMethod(
            window_, [w = window_] { w->paintPending(); }, Qt::QueuedConnection);
    }
    QRegion take() {
        std::lock_guard guard(mutex_);
        posted_ = false;
        return std::exchange(pending_, QRegion());
    }
    // Before the window goes: nothing is posted to it any more.
    void close() {
        std::lock_guard guard(mutex_);
        window_ = nullptr;
    }

private:
    std::mutex mutex_;
    SurfaceWindow* window_;
    QRegion pending_;
    bool posted_ = false;
};

SurfaceWindow::SurfaceWindow(QString connector, Rect bounds, std::shared_ptr<GnomeLayer> root,
                             SurfacePointer& pointer, std::function<void(const std::string&)> lost)
    : connector_(std::move(connector)),
      bounds_(bounds),
      root_(std::move(root)),
      pointer_(pointer),
      sink_(std::make_shared<Sink>(this)),
      lost_(std::move(lost)),
      settle_(new QTimer(this)) {
    settle_->setSingleShot(true);
    settle_->setInterval(kSettle);
    connect(settle_, &QTimer::timeout, this, [this] { settled(); });
    setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    setTitle(QStringLiteral("Vistrel panes"));
    root_->setSink(sink_);
    // Qt may hear of the monitor's new place, or of the monitor itself, after the
    // desktop's layout said so.
    connect(qApp, &QGuiApplication::screenAdded, this, [this] { place(); });
    // Mutter may move a full-screen window onto another monitor when the layout changes.
    connect(this, &QWindow::screenChanged, this, [this] { place(); });
    place();
}

SurfaceWindow::~SurfaceWindow() {
    sink_->close();
    root_->setSink(nullptr);
    pointer_.left();
}

QScreen* SurfaceWindow::monitorScreen() const {
    for (QScreen* s : QGuiApplication::screens()) {
        if (s->name() == connector_) return s;
    }
    return nullptr;
}

void SurfaceWindow::setBounds(Rect bounds) {
    bounds_ = bounds;
    place();
}

void SurfaceWindow::place() {
    if (remapping_) return;
    QScreen* screen = monitorScreen();
    disconnect(screenMoved_);
    if (!screen) return;
    screenMoved_ = connect(screen, &QScreen::geometryChanged, this, [this] { place(); });
    // Only the position is compared: in mutter's physical layout mode a scaled monitor's
    // screen is smaller, in Qt's points, than its place in the layout.
    const QRect at = screen->geometry();
    if (at.x() != static_cast<int>(std::lround(bounds_.minX())) ||
        at.y() != static_cast<int>(std::lround(bounds_.minY()))) {
        return;
    }
    if (isVisible() && this->screen() != screen) {
        remap(screen);
        return;
    }
    if (this->screen() != screen) setScreen(screen);
    setGeometry(at);
    // Full screen without the activation showFullScreen asks for: the panes' windows keep
    // the keyboard.
    if (!isVisible()) {
        setWindowStates(Qt::WindowFullScreen);
        setVisible(true);  // show() would take the state back to normal
    }
    const Rect root = root_->frame();
    invalidate(QRectF(0, 0, root.width(), root.height()));
}

bool SurfaceWindow::onItsMonitor() const {
    QScreen* screen = monitorScreen();
    return screen && isVisible() && this->screen() == screen && (windowStates() & Qt::WindowFullScreen);
}

void SurfaceWindow::remap(QScreen* screen) {
    // A shown toplevel cannot be moved by its client: Wayland lets it only ask for full
    // screen on an output when it is mapped. So it is mapped anew there.
    if (isLost_) return;
    if (++movesInARow_ > kMovesBeforeLost) {
        isLost_ = true;
        settle_->stop();
        setVisible(false);
        if (lost_) {
            const QString on = this->screen() ? this->screen()->name() : QStringLiteral("another monitor");
            lost_(QStringLiteral("The panes' picture could not be kept on the physical monitor %1: mutter "
                                 "moved it onto %2 after each new layout, so the split has stopped.")
                      .arg(connector_, on)
                      .toStdString());
        }
        return;
    }
    ++remaps_;
    remapping_ = true;
    setVisible(false);
    setScreen(screen);
    setGeometry(screen->geometry());
    setWindowStates(Qt::WindowFullScreen);
    setVisible(true);
    remapping_ = false;
    const Rect root = root_->frame();
    invalidate(QRectF(0, 0, root.width(), root.height()));
    settle_->start();
}

void SurfaceWindow::settled() {
    if (onItsMonitor()) movesInARow_ = 0;
}

QRect SurfaceWindow::windowArea(const QRectF& rootArea) const {
    const Rect root = root_->frame();
    const double sx = root.width() > 0 ? width() / root.width() : 1;
    const double sy = root.height() > 0 ? height() / root.height() : 1;
    return QRectF(rootArea.x() * sx, rootArea.y() * sy, rootArea.width() * sx, rootArea.height() * sy)
        .toAlignedRect();
}

void SurfaceWindow::invalidate(QRectF area) { sink_->changed(area); }

void SurfaceWindow::paintPending() {
    QRegion region;
    for (const QRect& r : sink_->take()) region += windowArea(r);
    if (!region.isEmpty()) update(region);
}

void SurfaceWindow::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const Rect root = root_->frame();
    if (root.width() <= 0 || root.height() <= 0) {
        painter.fillRect(QRect(QPoint(), size()), Qt::black);
    } else {
        const double sx = width() / root.width(), sy = height() / root.height();
        painter.scale(sx, sy);
        // The region in the root layer's points, rounded outwards.
        QRegion area;
        for (const QRect& r : event->region()) {
            area += QRectF(r.x() / sx, r.y() / sy, r.width() / sx, r.height() / sy).toAlignedRect();
        }
        paintLayerTree(painter, *root_, area);
    }
    ++paints_;
}

bool SurfaceWindow::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::Enter:
            pointer_.entered(globalPoint(static_cast<QEnterEvent*>(event)->position()));
            break;
        case QEvent::Leave:
            pointer_.left();
            break;
        default:
            break;
    }
    return QRasterWindow::event(event);
}

void SurfaceWindow::mouseMoveEvent(QMouseEvent* event) { pointer_.moved(globalPoint(event->position())); }

Point SurfaceWindow::globalPoint(QPointF windowPoint) const {
    // The window's points are the layout's only where mutter lays monitors out in logical
    // units; in its physical layout mode a scaled monitor's window is smaller.
    const double kx = width() > 0 ? bounds_.width() / width() : 1;
    const double ky = height() > 0 ? bounds_.height() / height() : 1;
    return {bounds_.minX() + windowPoint.x() * kx, bounds_.minY() + windowPoint.y() * ky};
}

// ---- the services ----

class GnomeWindowServices::Surface : public CompositorSurface {
public:
    Surface(GnomeWindowServices& services, DisplayId monitor, std::shared_ptr<GnomeLayer> root,
            std::unique_ptr<SurfaceWindow> window)
        : services_(services), monitor_(monitor), root_(std::move(root)), window_(std::move(window)) {
        services_.windows_.push_back(window_.get());
    }
    ~Surface() override { std::erase(services_.windows_, window_.get()); }

    std::shared_ptr<Layer> rootLayer() const override { return root_; }
    void fitMonitor() override {
        const Rect bounds = services_.display_.bounds(monitor_);
        const Size size = services_.screenSize(monitor_, bounds);
        root_->setFrame(Rect(0, 0, size.width, size.height));
        window_->setBounds(bounds);
    }

private:
    GnomeWindowServices& services_;
    DisplayId monitor_;
    std::shared_ptr<GnomeLayer> root_;
    std::unique_ptr<SurfaceWindow> window_;
};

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
    auto root = std::make_shared<GnomeLayer>();
    const Size size = screenSize(monitor, bounds);
    root->setFrame(Rect(0, 0, size.width, size.height));
    root->setBackgroundColor(background);
    auto window =
        std::make_unique<SurfaceWindow>(connector, bounds, root, pointer_, [this](const std::string& why) {
            // The surface goes with the split, which the message ends; not from inside its
            // own handler.
            QMetaObject::invokeMethod(
                qApp,
                [lost = lost_, why] {
                    if (lost) lost(why);
                },
                Qt::QueuedConnection);
        });
    return std::unique_ptr<CompositorSurface>(
        std::make_unique<Surface>(*this, monitor, std::move(root), std::move(window)));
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
    // Every shown change has asked its window for a paint already, which the main thread
    // carries out at mutter's next frame; on the main thread itself that is now.
    if (!onMainThread()) return;
    for (SurfaceWindow* window : windows_) window->paintPending();
}

std::unique_ptr<FrameClock> GnomeWindowServices::createFrameClock(DisplayId display) {
    const auto mode = display_.currentMode(display);
    return std::make_unique<TimerFrameClock>(mode ? mode->refreshRate : 0);
}

}  // namespace vistrel::gnome
