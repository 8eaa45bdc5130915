#include "platform/gnome/gnome_display_services.h"

#include <QCoro/QCoroTask>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>

#include "core/log.h"
#include "platform/gnome/dbus_util.h"
#include "platform/gnome/gnome_guardian.h"
#include "platform/gnome/monitors_layout.h"
#include "platform/gnome/mutter_services.h"

namespace vistrel::gnome {
namespace {

// What is left after a split mutter or PipeWire ended.
const QString kStillRuns = QStringLiteral(
    "Vistrel still runs and the monitors are as they were; a new start makes the panes again.");

constexpr DisplayId kPaneIdBit = 0x80000000u;
// The panes are made at one or two pixels per point.
constexpr double kMostPixelsPerPoint = 2;
// How long an arrangement waits for mutter's layout to reach this application's screens.
constexpr std::chrono::seconds kScreensTimeout(5);
// How long an arrangement waits for mutter to show every pane at its size. Mutter
// brings the panes up one after another, each after a new layout of its own, which on a
// busy machine takes longer than the panes' modes are waited for before an arrangement.
constexpr std::chrono::seconds kPanesTimeout(10);
// How often and how long after a renegotiation a stream that kept its size is asked again.
constexpr int kRenegotiations = 10;
constexpr std::chrono::milliseconds kRenegotiationCheck(500);
// How long a pane that goes waits for mutter to let its stream go.
constexpr std::chrono::seconds kStreamLetGo(5);

std::uint64_t fnv1a(const QString& text) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : text.toUtf8()) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

bool rotated(quint32 transform) { return transform % 2 == 1; }

QScreen* screenNamed(const QString& connector) {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return nullptr;
    for (QScreen* s : QGuiApplication::screens()) {
        if (s->name() == connector) return s;
    }
    return nullptr;
}

Rect rectOf(const QRect& r) { return Rect(r.x(), r.y(), r.width(), r.height()); }

bool offersScale(const MonitorMode& mode, double scale) {
    return std::any_of(mode.supportedScales.begin(), mode.supportedScales.end(),
                       [&](double offered) { return std::abs(offered - scale) < 1e-6; });
}

std::string paneName(const VirtualDisplayDescriptor& d) { return d.name; }

// The mode a spare pane monitor is turned on at: its last one, which mutter offers alone.
const MonitorMode* spareMode(const Monitor* m) {
    if (!m) return nullptr;
    if (const MonitorMode* preferred = m->preferredMode()) return preferred;
    return m->modes.isEmpty() ? nullptr : &m->modes.first();
}

// The layout as it stands without the logical monitors that show a virtual monitor (the
// session's, since no split is made while another program's are there), moved so that
// the top-left-most edges are at 0 again, as mutter wants.
MonitorsLayout withoutPaneMonitors(const DisplayState& s) {
    MonitorsLayout without = s.layout();
    without.logicalMonitors.removeIf([&](const LogicalMonitorConfig& l) {
        return std::any_of(l.monitors.begin(), l.monitors.end(), [&](const MonitorAssignment& a) {
            const Monitor* m = s.monitor(a.connector);
            return m && m->isVirtual();
        });
    });
    if (without.logicalMonitors.isEmpty()) return without;
    int left = INT_MAX, top = INT_MAX;
    for (const LogicalMonitorConfig& l : without.logicalMonitors) {
        left = std::min(left, l.x);
        top = std::min(top, l.y);
    }
    for (LogicalMonitorConfig& l : without.logicalMonitors) {
        l.x -= left;
        l.y -= top;
    }
    return without;
}

}  // namespace

DisplayId displayIdOf(const QString& connector) {
    const auto hash = static_cast<DisplayId>(fnv1a(connector) & ~DisplayId{kPaneIdBit});
    return hash == 0 ? 1 : hash;
}

struct GnomeDisplayServices::Pane {
    DisplayId id = 0;
    VirtualDisplayDescriptor descriptor;
    ScreenCastStream* stream = nullptr;  // the session's
    std::optional<quint32> node;
    std::optional<VirtualDisplaySettings> settings;
    std::unique_ptr<PipeWireConsumer> consumer;
    QSet<QString> known;       // the connectors there were when the consumer connected
    QString connector;         // once mutter shows the monitor
    StreamRequest requested;   // of the consumer, last
    bool streamEnded = false;  // for good: its monitor is not kept
    std::shared_ptr<FrameDelivery> frames = std::make_shared<FrameDelivery>();
};

GnomeDisplayServices::GnomeDisplayServices(QDBusConnection bus, DisplayConfig& config,
                                           LayoutRecovery recovery)
    : bus_(std::move(bus)),
      config_(config),
      recovery_(std::move(recovery)),
      keeper_(config),
      self_(std::make_shared<GnomeDisplayServices*>(this)) {
    connect(&config_, &DisplayConfig::monitorsChanged, this, &GnomeDisplayServices::monitorsChanged);
    // A pane's monitor is never turned off under its consumer, which would end mutter 43.
    keeper_.setGuard([this](const QString& connector) { return paneOn(connector) != nullptr; });
    connect(&keeper_, &LayoutKeeper::applied, this, [this] { resumed_ = false; });
    connect(&keeper_, &LayoutKeeper::refused, this, [this](const Error& error) {
        if (arranging_) {
            refusal_ = error;
        } else {
            report(QStringLiteral("mutter refused the panes' layout: %1").arg(textOf(error)), true);
        }
    });
}

GnomeDisplayServices::~GnomeDisplayServices() {
    *self_ = nullptr;
    // Whoever handled notices may be gone; what the end meets is logged instead.
    setNoticeHandler([](const DisplayNotice& n) { log(LogLevel::Warning, n.message); });
    endSplit();
}

// ---- state ----------------------------------------------------------------------

const DisplayState* GnomeDisplayServices::state() {
    if (stale_ || !state_) {
        auto read = config_.currentState();
        if (read) {
            state_ = std::move(*read);
            stale_ = false;
            publish();
        }
    }
    return state_ ? &*state_ : nullptr;
}

void GnomeDisplayServices::monitorsChanged() {
    stale_ = true;
    const DisplayState* s = state();
    if (!s) return;
    const auto claimed = [this](const QString& connector) {
        return paneOn(connector) || std::any_of(spares_.begin(), spares_.end(), [&](const Spare& spare) {
                   return spare.connector == connector;
               });
    };
    // The monitor of the pane whose consumer connected last: a virtual one new since.
    // A spare whose pane went before its monitor came claims it the same way.
    for (auto& p : panes_) {
        if (!p->consumer || !p->connector.isEmpty()) continue;
        for (const Monitor& m : s->monitors) {
            if (!m.isVirtual() || p->known.contains(m.spec.connector) || claimed(m.spec.connector)) continue;
            p->connector = m.spec.connector;
            break;
        }
    }
    for (Spare& spare : spares_) {
        if (!spare.connector.isEmpty() || spare.known.isEmpty()) continue;
        for (const Monitor& m : s->monitors) {
            if (!m.isVirtual() || spare.known.contains(m.spec.connector) || claimed(m.spec.connector))
                continue;
            spare.connector = m.spec.connector;
            break;
        }
    }
    publish();
    if (suspended()) {
        keepSuspended();
        return;
    }
    connectNext();
}

GnomeDisplayServices::Pane* GnomeDisplayServices::pane(DisplayId id) {
    for (auto& p : panes_) {
        if (p->id == id) return p.get();
    }
    return nullptr;
}

GnomeDisplayServices::Pane* GnomeDisplayServices::paneOn(const QString& connector) {
    for (auto& p : panes_) {
        if (!p->connector.isEmpty() && p->connector == connector) return p.get();
    }
    return nullptr;
}

QString GnomeDisplayServices::connectorOf(DisplayId display) {
    if (display & kPaneIdBit) {
        const Pane* p = pane(display);
        return p ? p->connector : QString();
    }
    const DisplayState* s = state();
    if (!s) return {};
    for (const Monitor& m : s->monitors) {
        if (displayIdOf(m.spec.connector) == display && !paneOn(m.spec.connector)) return m.spec.connector;
    }
    return {};
}

void GnomeDisplayServices::publish() {
    std::map<DisplayId, Rect> bounds;
    std::vector<PaneStream> streams;
    if (state_) {
        for (const Monitor& m : state_->monitors) {
            const QRect r = state_->geometryOf(m.spec.connector);
            if (r.isEmpty()) continue;
            const Pane* p = paneOn(m.spec.connector);
            bounds[p ? p->id : displayIdOf(m.spec.connector)] = rectOf(r);
        }
        for (const auto& p : panes_) {
            const Monitor* m = p->connector.isEmpty() ? nullptr : state_->monitor(p->connector);
            const QRect r = m ? state_->geometryOf(p->connector) : QRect();
            if (!m || !m->currentMode() || r.isEmpty()) continue;
            streams.push_back({p->id, p->stream->objectPath(), rectOf(r),
                               QSize(m->currentMode()->width, m->currentMode()->height)});
        }
    }
    std::lock_guard hold(copyLock_);
    boundsCopy_ = std::move(bounds);
    streamsCopy_ = std::move(streams);
    sessionPath_ =
        session_ && session_->isStarted() && !session_->isClosed() ? session_->objectPath() : QString();
}

void GnomeDisplayServices::report(const QString& message, bool endsSplit) {
    notify(DisplayNotice{message.toStdString(), endsSplit});
}

// ---- displays -------------------------------------------------------------------

std::optional<DisplayServices::SplitRefusal> GnomeDisplayServices::splitRefusal() {
    const MutterServices services = probeMutterServices(bus_);
    if (!services.canSplit()) return SplitRefusal{services.missing().toStdString(), false};
    const DisplayState* s = state();
    if (!s) return SplitRefusal{"mutter does not say which monitors it shows.", false};
    if (!session_) {
        for (const Monitor& m : s->monitors) {
            if (m.isVirtual()) {
                return SplitRefusal{
                    "mutter shows virtual monitors of another program already (another split, or a remote "
                    "desktop session); end that first.",
                    false};
            }
        }
    }
    return std::nullopt;
}

std::vector<DisplayId> GnomeDisplayServices::onlineDisplays() {
    std::vector<DisplayId> ids;
    const DisplayState* s = state();
    if (!s) return ids;
    for (const Monitor& m : s->monitors) {
        if (!m.currentMode() || !s->logicalMonitorOf(m.spec.connector)) continue;
        if (const Pane* p = paneOn(m.spec.connector)) {
            ids.push_back(p->id);
        } else if (!(session_ && m.isVirtual())) {
            // A virtual monitor of the session that no pane has claimed yet is a pane's
            // in the making, not a monitor of the desktop's.
            ids.push_back(displayIdOf(m.spec.connector));
        }
    }
    return ids;
}

bool GnomeDisplayServices::isPaneDisplay(DisplayId display) { return pane(display) != nullptr; }

// Mutter shows a mirror as one logical monitor of several monitors; the first of them
// stands for it, and the others are not listed apart.
DisplayId GnomeDisplayServices::mirrorsDisplay(DisplayId) { return 0; }

Rect GnomeDisplayServices::bounds(DisplayId display) {
    std::lock_guard hold(copyLock_);
    auto it = boundsCopy_.find(display);
    return it == boundsCopy_.end() ? Rect() : it->second;
}

Size GnomeDisplayServices::screenSizeMM(DisplayId display) {
    // DisplayConfig's state says nothing of sizes; the Wayland output does.
    if (QScreen* screen = screenNamed(connectorOf(display))) {
        return {screen->physicalSize().width(), screen->physicalSize().height()};
    }
    return {};
}

double GnomeDisplayServices::paneScale(const Pane& p, const DisplayState& s) const {
    if (!p.settings || !p.settings->hiDPI) return 1;
    const Monitor* m = s.monitor(p.connector);
    const MonitorMode* mode = m ? m->currentMode() : nullptr;
    return mode && offersScale(*mode, 2) ? 2 : 1;
}

std::vector<DisplayMode> GnomeDisplayServices::modesOf(const QString& connector, const DisplayState& s,
                                                       const Pane* p) const {
    std::vector<DisplayMode> modes;
    const Monitor* m = s.monitor(connector);
    if (!m) return modes;
    const LogicalMonitor* l = s.logicalMonitorOf(connector);
    const quint32 transform = p || !l ? 0 : l->transform;
    const bool logicalMode = s.layoutMode == LayoutMode::Logical;
    for (const MonitorMode& mode : m->modes) {
        QSize points;
        if (p && !logicalMode) {
            // In the pixel layout a pane takes its pixels' place at any scale: its points
            // are the reading it was made for, which arrange shows at that scale.
            const int k = p->settings && p->settings->hiDPI ? 2 : 1;
            points = QSize(mode.width / k, mode.height / k);
        } else {
            const double scale = p ? paneScale(*p, s) : l ? l->scale : mode.preferredScale;
            points = layoutSize(mode.width, mode.height, scale, transform, logicalMode);
        }
        const bool turned = rotated(transform);
        modes.push_back({fnv1a(mode.id), turned ? mode.height : mode.width, turned ? mode.width : mode.height,
                         points.width(), points.height(), mode.refreshRate});
    }
    return modes;
}

std::optional<DisplayMode> GnomeDisplayServices::currentMode(DisplayId display) {
    const QString connector = connectorOf(display);
    const DisplayState* s = state();
    if (connector.isEmpty() || !s) return std::nullopt;
    const Monitor* m = s->monitor(connector);
    const MonitorMode* current = m ? m->currentMode() : nullptr;
    if (!current) return std::nullopt;
    for (const DisplayMode& mode : modesOf(connector, *s, pane(display))) {
        if (mode.id == fnv1a(current->id)) return mode;
    }
    return std::nullopt;
}

std::optional<DisplayServices::Shown> GnomeDisplayServices::shown(DisplayId display) {
    const QString connector = connectorOf(display);
    const DisplayState* s = state();
    if (connector.isEmpty() || !s) return std::nullopt;
    const Monitor* m = s->monitor(connector);
    const MonitorMode* mode = m ? m->currentMode() : nullptr;
    const LogicalMonitor* l = s->logicalMonitorOf(connector);
    if (!mode || !l) return std::nullopt;
    const bool turned = rotated(l->transform);
    return Shown{turned ? mode->height : mode->width, turned ? mode->width : mode->height, l->scale};
}

std::optional<Size> GnomeDisplayServices::looksLikeSize(DisplayId display) {
    const DisplayState* s = state();
    if (!s || s->layoutMode == LayoutMode::Logical || pane(display)) return std::nullopt;
    // At a larger scale than the panes' two pixels per point the monitor looks like its
    // pixels to them, and they take its scale (see arrange).
    const auto seen = shown(display);
    if (!seen || !(seen->scale > 0) || seen->scale > kMostPixelsPerPoint) return std::nullopt;
    return Size{static_cast<double>(seen->pixelWidth) / seen->scale,
                static_cast<double>(seen->pixelHeight) / seen->scale};
}

std::optional<std::vector<DisplayMode>> GnomeDisplayServices::allModes(DisplayId display) {
    const DisplayState* s = state();
    if (!s) return std::nullopt;
    const QString connector = connectorOf(display);
    // A pane display has no modes until mutter shows its monitor.
    if (connector.isEmpty()) {
        if (pane(display)) return std::vector<DisplayMode>{};
        return std::nullopt;
    }
    return modesOf(connector, *s, pane(display));
}

std::vector<Screen> GnomeDisplayServices::screens() {
    std::vector<Screen> screens;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return screens;
    // Qt names a Wayland screen by its output's connector.
    for (QScreen* screen : QGuiApplication::screens()) {
        Screen s;
        if (const Pane* p = paneOn(screen->name())) {
            s.displayId = p->id;
        } else if (!screen->name().isEmpty()) {
            s.displayId = displayIdOf(screen->name());
        }
        s.frame = rectOf(screen->geometry());
        screens.push_back(s);
    }
    return screens;
}

std::optional<DisplayServices::PaneTextSizes> GnomeDisplayServices::paneTextSizes(DisplayId display) {
    const DisplayState* s = state();
    if (!s || s->layoutMode == LayoutMode::Logical) return std::nullopt;
    const QString connector = connectorOf(display);
    const Monitor* m = s->monitor(connector);
    const MonitorMode* mode = m ? m->currentMode() : nullptr;
    if (!mode) return std::nullopt;
    // A pane takes the place of its pixels in this layout, so it has its share's pixels,
    // at one or two of them per point (a point height is even).
    const LogicalMonitor* l = s->logicalMonitorOf(connector);
    const int pixels = rotated(l ? l->transform : 0) ? mode->width : mode->height;
    std::vector<std::int64_t> heights{pixels};
    const std::string high = std::to_string(pixels);
    if (l && l->scale > kMostPixelsPerPoint) {
        return PaneTextSizes{heights,
                             "GNOME lays the monitors out in pixels here, so Vistrel shows the panes at "
                             "the monitor's own scale of " +
                                 QString::number(l->scale).toStdString() + ", as high as its " + high +
                                 " pixels, so that their text is the size of the monitor's; a pane of "
                                 "other pixels would not fit its share in the layout. GNOME's scaled "
                                 "layout (the experimental \"scale-monitor-framebuffer\" feature) "
                                 "allows other text sizes"};
    }
    if (pixels % 4 == 0 && offersScale(*mode, 2)) heights.push_back(pixels / 2);
    return PaneTextSizes{
        heights,
        "GNOME lays the monitors out in pixels here, so a pane takes the place of its pixels whatever its "
        "scale: Vistrel makes each pane of its share of the monitor's pixels, " +
            high + " high, and shows it at scale 1" +
            (heights.size() > 1 ? " or 2, which gives text sizes of " + high + " and " +
                                      std::to_string(pixels / 2) + " points"
                                : ", which gives a text size of " + high + " points") +
            "; another size would not fit the pane's share in the layout. GNOME's scaled layout (the "
            "experimental \"scale-monitor-framebuffer\" feature) allows other text sizes"};
}

// ---- pane displays --------------------------------------------------------------

std::unique_ptr<VirtualDisplay> GnomeDisplayServices::createVirtualDisplay(
    const VirtualDisplayDescriptor& descriptor) {
    if (ending_) return nullptr;
    stale_ = true;
    const DisplayState* s = state();
    if (!s) {
        report(QStringLiteral("mutter does not say which monitors it shows"), false);
        return nullptr;
    }
    const bool first = !session_;
    const MonitorsLayout now = withoutPaneMonitors(*s);
    if (suspended() && now.logicalMonitors.size() == s->logicalMonitors.size()) {
        // The user's layout as it is now, whatever changed while no split ran, is the one
        // the end of this split puts back; one with a spare on is mutter's own, and the
        // saved one stays.
        if (const Status saved = recovery_.save(now); !saved) {
            report(QStringLiteral("The monitors' layout cannot be saved, so no split is made: %1")
                       .arg(textOf(saved.error())),
                   false);
            return nullptr;
        }
        saved_ = true;
    }
    if (first) {
        // Saved before anything changes, so that a crash from here on still finds it.
        if (!saved_) {
            if (const Status saved = recovery_.save(s->layout()); !saved) {
                report(QStringLiteral("The monitors' layout cannot be saved, so no split is made: %1")
                           .arg(textOf(saved.error())),
                       false);
                return nullptr;
            }
            saved_ = true;
        }
        if (!guardian_) {
            auto started = startGuardian(recovery_);
            if (started)
                guardian_ = std::move(*started);
            else
                report(QStringLiteral(
                           "Vistrel's guardian could not start (%1); should Vistrel end unexpectedly, "
                           "its next start puts the monitors' layout back.")
                           .arg(textOf(started.error())),
                       false);
        }
        auto created = RemoteDesktopSession::create(bus_);
        if (!created) {
            report(textOf(created.error()), false);
            endSplit();
            return nullptr;
        }
        session_ = std::move(*created);
        connect(session_.get(), &RemoteDesktopSession::closed, this, [this] {
            if (ending_) return;
            publish();
            emit sessionChanged();
            // Mutter ends the session when PipeWire, which carries the panes, goes.
            report(
                pipeWireAnswers()
                    ? QStringLiteral("mutter ended the remote desktop session that holds the panes, so the "
                                     "split has ended. ") +
                          kStillRuns
                    : QStringLiteral("PipeWire, which carries the panes' pictures, has stopped, and mutter "
                                     "ended the panes with it, so the split has ended. Vistrel still runs "
                                     "and the monitors are as they were; start the split again once "
                                     "PipeWire runs again."),
                true);
        });
    }
    auto p = std::make_unique<Pane>();
    p->id = kPaneIdBit | (nextSerial_++ & ~kPaneIdBit);
    p->descriptor = descriptor;
    const DisplayId id = p->id;
    // A spare monitor first, one mutter shows before one still to come.
    auto taken =
        std::find_if(spares_.begin(), spares_.end(), [](const Spare& s) { return !s.connector.isEmpty(); });
    if (taken == spares_.end()) taken = spares_.begin();
    if (taken != spares_.end()) {
        p->stream = taken->stream;
        p->node = taken->node;
        p->connector = taken->connector;
        p->known = taken->known;
        spares_.erase(taken);
    } else {
        auto added = session_->addVirtualMonitor(CursorMode::Embedded);
        if (!added) {
            report(
                QString::fromStdString(paneName(descriptor)) + QStringLiteral(": ") + textOf(added.error()),
                false);
            if (panes_.empty()) suspendSplit();
            return nullptr;
        }
        p->stream = *added;
        p->node = p->stream->nodeId();
    }
    // The node may come after the stream is taken again, and is the stream's for good.
    connect(p->stream, &ScreenCastStream::pipeWireStreamAdded, this,
            [this, stream = p->stream](quint32 node) {
                for (auto& q : panes_) {
                    if (q->stream == stream) q->node = node;
                }
                for (Spare& spare : spares_) {
                    if (spare.stream == stream) spare.node = node;
                }
                connectNext();
            });
    panes_.push_back(std::move(p));
    if (!session_->isStarted()) {
        if (const Status done = session_->start(); !done) {
            report(textOf(done.error()), false);
            panes_.pop_back();
            if (panes_.empty()) suspendSplit();
            return nullptr;
        }
    }
    publish();
    if (first) emit sessionChanged();
    return std::make_unique<PaneDisplayHandle<GnomeDisplayServices>>(self_, id);
}

bool GnomeDisplayServices::applyPaneSettings(DisplayId id, const VirtualDisplaySettings& settings) {
    Pane* p = pane(id);
    if (!p || ending_) return false;
    const std::uint32_t w = settings.pixelWidth, h = settings.pixelHeight;
    if (w == 0 || h == 0 || w > p->descriptor.maxPixelsWide || h > p->descriptor.maxPixelsHigh) return false;
    if (settings.hiDPI && (w % 2 || h % 2)) return false;
    p->settings = settings;
    if (p->consumer) renegotiate(*p);
    // A start that may resume the last arrangement waits for all its pane displays.
    const bool resuming = lastArrangement_ && std::none_of(panes_.begin(), panes_.end(), [](const auto& q) {
                              return q->consumer != nullptr;
                          });
    if (!resuming) {
        connectNext();
    } else if (!connectQueued_) {
        connectQueued_ = true;
        QTimer::singleShot(0, this, &GnomeDisplayServices::connectQueued);
    }
    return true;
}

void GnomeDisplayServices::renegotiate(Pane& p, int retries) {
    const StreamRequest wanted = requestOf(*p.settings);
    // A stream takes a new format only once it runs; until then the wish waits.
    if (!p.consumer->isStreaming()) return;
    if (retries == 0 && wanted.size == p.requested.size &&
        wanted.framesPerSecond == p.requested.framesPerSecond)
        return;
    p.requested = wanted;
    // Mutter lays the monitors out by its layout but one after the new mode when that
    // fits (see turnOn): after a resumed arrangement, the one with every pane monitor
    // off, under the consumers. The layout in place goes before it once more.
    const auto format = p.consumer->format();
    if (resumed_ && (!format || format->size != wanted.size)) {
        resumed_ = false;
        stale_ = true;
        if (const DisplayState* s = state(); s) {
            if (const Status again = config_.apply(s->layout()); !again)
                log(LogLevel::Warning, "mutter refused the panes' layout again: " + again.error().text);
        }
        stale_ = true;
    }
    if (const Status done = p.consumer->renegotiate(wanted); !done) {
        report(QString::fromStdString(paneName(p.descriptor)) + QStringLiteral(": ") + textOf(done.error()),
               false);
        return;
    }
    // Mutter passes over a new format that comes while it brings up another stream of
    // the session: it is asked again until the stream has the size.
    if (retries >= kRenegotiations) return;
    QTimer::singleShot(kRenegotiationCheck, this, [this, id = p.id, retries] {
        Pane* q = pane(id);
        if (!q || !q->consumer || ending_) return;
        const auto format = q->consumer->format();
        if (format && q->requested.size && format->size != *q->requested.size) renegotiate(*q, retries + 1);
    });
}

StreamRequest GnomeDisplayServices::requestOf(const VirtualDisplaySettings& settings) {
    return {QSize(static_cast<int>(settings.pixelWidth), static_cast<int>(settings.pixelHeight)),
            framesPerSecond(settings)};
}

int GnomeDisplayServices::framesPerSecond(const VirtualDisplaySettings& settings) {
    const double rate =
        std::isfinite(settings.refreshRate) && settings.refreshRate >= 1 ? settings.refreshRate : 60;
    return static_cast<int>(std::lround(std::min(rate, 1000.0)));
}

bool GnomeDisplayServices::connectQueued() {
    if (!connectQueued_) return false;
    connectQueued_ = false;
    // One consumer a call, as each pane's settings would have connected it.
    for (std::size_t i = 0; i < panes_.size(); ++i) connectNext();
    return true;
}

bool GnomeDisplayServices::resumeArrangement() {
    if (!lastArrangement_ || !putBack_ || panes_.empty()) return false;
    stale_ = true;
    const DisplayState* s = state();
    if (!s || !samePlaces(s->layout(), *putBack_) || !s->faultOf(*lastArrangement_).isEmpty()) return false;
    QSet<QString> spares;
    for (const auto& p : panes_) {
        const Monitor* m = p->connector.isEmpty() ? nullptr : s->monitor(p->connector);
        const MonitorMode* mode = spareMode(m);
        // A spare that is to change its size is turned on alone (see turnOn).
        if (p->consumer || !p->settings || !mode || s->logicalMonitorOf(p->connector) ||
            QSize(mode->width, mode->height) != requestOf(*p->settings).size)
            return false;
        spares.insert(p->connector);
    }
    QSet<QString> placed;
    for (const LogicalMonitorConfig& l : lastArrangement_->logicalMonitors) {
        for (const MonitorAssignment& a : l.monitors) {
            const Monitor* m = s->monitor(a.connector);
            if (m && m->isVirtual()) placed.insert(a.connector);
        }
    }
    if (placed != spares) return false;
    const Status done = config_.apply(*lastArrangement_);
    resumed_ = static_cast<bool>(done);
    stale_ = true;
    if (!done) log(LogLevel::Warning, "mutter refused the last arrangement again: " + done.error().text);
    return static_cast<bool>(done);
}

void GnomeDisplayServices::connectNext() {
    if (!session_ || !session_->isStarted() || ending_ || connectQueued_) return;
    for (const auto& p : panes_) {
        if (p->consumer && p->connector.isEmpty()) return;  // its monitor is still to come
    }
    if (lastArrangement_ &&
        std::all_of(panes_.begin(), panes_.end(), [](const auto& p) { return p->settings.has_value(); })) {
        resumeArrangement();
        lastArrangement_.reset();
    }
    for (auto& p : panes_) {
        if (p->consumer || !p->node || !p->settings) continue;
        stale_ = true;
        const DisplayState* s = state();
        if (!s) return;
        // A spare's consumer first asks for the size its monitor has (a size taken at the
        // connection as well ends mutter 43) and then, streaming, for the pane's.
        std::optional<QSize> spareSize;
        if (p->connector.isEmpty()) {
            p->known.clear();
            for (const Monitor& m : s->monitors) p->known.insert(m.spec.connector);
        } else if (const MonitorMode* mode = spareMode(s->monitor(p->connector));
                   !(spareSize = turnOn(p->connector, !mode || QSize(mode->width, mode->height) !=
                                                                   requestOf(*p->settings).size))) {
            return;
        }
        const DisplayId id = p->id;
        p->consumer = std::make_unique<PipeWireConsumer>(
            [frames = p->frames](const PipeWireFrame& frame) { frames->take(frame); });
        connect(p->consumer.get(), &PipeWireConsumer::failed, this, [this, id](const QString& why) {
            Pane* q = pane(id);
            if (!q || ending_) return;
            q->streamEnded = true;
            q->frames->end(Error{"the pane's stream ended: " + why.toStdString()});
            report(QStringLiteral("%1's stream ended (%2), so the split has ended. ")
                           .arg(QString::fromStdString(paneName(q->descriptor)), why) +
                       kStillRuns,
                   true);
        });
        connect(p->consumer.get(), &PipeWireConsumer::streamingChanged, this, [this, id](bool streaming) {
            Pane* q = pane(id);
            if (!q || !streaming || ending_) return;
            renegotiate(*q);
            publish();
        });
        p->requested = requestOf(*p->settings);
        if (spareSize) p->requested.size = *spareSize;
        if (const Status done = p->consumer->connectTo(*p->node, p->requested); !done) {
            p->consumer.reset();
            report(
                QString::fromStdString(paneName(p->descriptor)) + QStringLiteral(": ") + textOf(done.error()),
                true);
        }
        return;
    }
}

void GnomeDisplayServices::releasePane(DisplayId id) {
    auto it = std::find_if(panes_.begin(), panes_.end(), [&](const auto& p) { return p->id == id; });
    if (it == panes_.end()) return;
    Pane& p = **it;
    p.frames->end(Error{"the pane display was removed"});
    // The monitor stays, paused, until the session ends: a spare once its consumer is
    // gone, turned off by the next layout.
    // Mutter 43 ends itself when the monitor goes off before it has let the stream go,
    // which it hears of through the PipeWire daemon, after the consumer has gone.
    const bool connected = p.consumer != nullptr;
    if (p.consumer && !p.consumer->disconnectAndWait(kStreamLetGo))
        log(LogLevel::Warning, "mutter was not seen to let " + paneName(p.descriptor) + "'s stream go");
    if (p.stream && !p.streamEnded && !ending_)
        spares_.push_back({p.stream, p.node, p.connector, connected ? p.known : QSet<QString>()});
    panes_.erase(it);
    if (panes_.empty()) {
        suspendSplit();
    } else {
        publish();
        connectNext();
    }
}

void GnomeDisplayServices::suspendSplit() {
    if (ending_) return;
    // A session without a spare to keep (their streams ended with PipeWire, say) goes.
    if (!session_ || session_->isClosed() || !session_->isStarted() || spares_.empty()) {
        endSplit();
        return;
    }
    lastArrangement_ = keeper_.kept();
    putBack_.reset();
    resumed_ = false;
    keeper_.release();
    publish();
    if (!saved_) return;
    const auto saved = recovery_.load();
    stale_ = true;
    const DisplayState* s = state();
    if (!saved || !s) {
        report(QStringLiteral("The monitors' layout from before the split cannot be put back: %1.")
                   .arg(saved ? QStringLiteral("mutter does not say which monitors it shows")
                              : textOf(saved.error())),
               false);
        return;
    }
    if (const QString fault = s->faultOf(*saved); !fault.isEmpty()) {
        report(QStringLiteral("The monitors' layout from before the split no longer fits the monitors (%1); "
                              "mutter's own layout stays.")
                   .arg(fault),
               false);
        return;
    }
    // The saved layout names no pane monitor: each goes off with it.
    if (!samePlaces(s->layout(), *saved)) {
        if (const Status done = config_.apply(*saved); !done) {
            report(QStringLiteral("The monitors' layout from before the split was not put back: %1")
                       .arg(textOf(done.error())),
                   false);
            return;
        }
    }
    putBack_ = *saved;
    stale_ = true;
}

void GnomeDisplayServices::keepSuspended() {
    const DisplayState* s = state();
    if (!s) return;
    const MonitorsLayout without = withoutPaneMonitors(*s);
    const bool spareOn = without.logicalMonitors.size() != s->logicalMonitors.size();
    // Mutter lays the monitors out anew by itself when one comes or goes, with every
    // monitor on; the spares go off again, the others stay where mutter put them.
    if (spareOn) {
        if (!without.logicalMonitors.isEmpty() && s->faultOf(without).isEmpty()) {
            if (const Status done = config_.apply(without); !done) {
                report(QStringLiteral("mutter shows a pane monitor of Vistrel's while no split runs, and "
                                      "refused to turn it off: %1")
                           .arg(textOf(done.error())),
                       false);
            }
        }
        return;
    }
    // The user's own layout now, for the guardian should this process die before the
    // session ends.
    if (saved_) {
        const auto saved = recovery_.load();
        if (!saved || !samePlaces(*saved, without)) recovery_.save(without);
    }
}

std::optional<QSize> GnomeDisplayServices::turnOn(const QString& connector, bool resizes) {
    // The layout is the one that stands, so a change under way elsewhere (another pane's
    // new mode) makes it stale: it is tried again on the newest state a few times.
    constexpr int kAttempts = 5;
    Status applied;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (attempt > 0) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
            while (std::chrono::steady_clock::now() < until)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        stale_ = true;
        const DisplayState* s = state();
        const Monitor* m = s ? s->monitor(connector) : nullptr;
        if (m && m->currentMode() && s->logicalMonitorOf(connector))
            return QSize(m->currentMode()->width, m->currentMode()->height);
        const MonitorMode* mode = spareMode(m);
        if (!mode) {
            report(QStringLiteral("mutter no longer offers the pane monitor %1").arg(connector), false);
            return std::nullopt;
        }
        MonitorsLayout layout = s->layout();
        int right = 0, top = 0;
        for (const LogicalMonitor& l : s->logicalMonitors) {
            if (l.monitors.isEmpty()) continue;
            const QRect r = s->geometryOf(l.monitors.first().connector);
            if (r.x() + r.width() >= right) {
                right = r.x() + r.width();
                top = r.y();
            }
        }
        layout.logicalMonitors.append({right, top, 1, 0, false, {{connector, mode->id}}});
        const QSize size(mode->width, mode->height);
        applied = config_.apply(layout);
        resumed_ = false;
        // When a monitor changes its mode, mutter 43 lays the monitors out by its last
        // layout but one if that still fits: here the one with this monitor off, under
        // the consumer asking for the new size, which ends mutter. Applied twice, the
        // layout but one names the monitor's old mode and no longer fits.
        if (applied && resizes) applied = config_.apply(layout);
        stale_ = true;
        if (applied) return size;
    }
    report(QStringLiteral("mutter refused to turn the pane monitor %1 on again: %2")
               .arg(connector, textOf(applied.error())),
           false);
    return std::nullopt;
}

void GnomeDisplayServices::endSplit() {
    if (ending_) return;
    ending_ = true;
    keeper_.release();
    for (auto& p : panes_) {
        p->frames->end(Error{"the split ended"});
        if (p->consumer) p->consumer->disconnect();
    }
    panes_.clear();
    spares_.clear();
    lastArrangement_.reset();
    putBack_.reset();
    const bool hadSession = session_ != nullptr;
    if (session_) {
        session_->disconnect(this);
        if (const Status done = session_->stop(); !done) log(LogLevel::Warning, done.error().text);
        session_.reset();
    }
    stale_ = true;
    publish();
    if (hadSession) emit sessionChanged();
    if (saved_) {
        // Mutter removes the virtual monitors with the session and then lays the others
        // out by its own defaults; the saved layout goes back once they are gone.
        const RestoreOutcome outcome = QCoro::waitFor(restoreSavedLayout(config_, recovery_));
        saved_ = false;
        guardian_.reset();
        if (!outcome.restored && !outcome.message.isEmpty()) report(outcome.message, false);
    }
    stale_ = true;
    ending_ = false;
}

QString GnomeDisplayServices::recoverCrashedRun() {
    if (session_ || !recovery_.exists()) return {};
    const RestoreOutcome outcome = QCoro::waitFor(restoreSavedLayout(config_, recovery_));
    stale_ = true;
    return outcome.restored ? QString() : outcome.message;
}

// ---- arrangement ----------------------------------------------------------------

Result<SplitKind> GnomeDisplayServices::arrange(const Arrangement& arrangement) {
    const Error unavailable("mutter shows no monitors to arrange now", Error::Kind::Unavailable);
    if (ending_) return unavailable;
    const auto panesShown = [&] {
        const DisplayState* now = state();
        if (!now) return false;
        for (const auto& placement : arrangement.placements) {
            const Pane* p = pane(placement.display);
            if (!p) continue;
            const Monitor* m = p->connector.isEmpty() ? nullptr : now->monitor(p->connector);
            const MonitorMode* mode = m ? m->currentMode() : nullptr;
            if (!mode || !p->settings || mode->width != static_cast<int>(p->settings->pixelWidth) ||
                mode->height != static_cast<int>(p->settings->pixelHeight))
                return false;
        }
        return true;
    };
    stale_ = true;
    if (!state()) return unavailable;
    if (connectQueued()) {
        // The consumers of a start that waited for all its pane displays connect only
        // now: their streams run before the arrangement is answered, as they would
        // after each spare's own layout.
        const auto streaming = [&] {
            return std::all_of(panes_.begin(), panes_.end(),
                               [](const auto& p) { return !p->consumer || p->consumer->isStreaming(); });
        };
        const auto deadline = std::chrono::steady_clock::now() + kPanesTimeout;
        while (!ending_ && !streaming() && std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (ending_) return unavailable;
    }
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        const auto deadline = std::chrono::steady_clock::now() + kPanesTimeout;
        while (!ending_ && !panesShown() && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        if (ending_) return unavailable;
    }
    stale_ = true;
    const DisplayState* s = state();
    if (!s) return unavailable;
    const bool logicalMode = s->layoutMode == LayoutMode::Logical;

    std::size_t paneCount = 0;
    // In the pixel layout a pane takes its pixels' place whatever its scale, and the
    // places given are in the panes' points: they are scaled to pixels.
    double pixelsPerPoint = 1;
    double monitorScale = 1;
    for (const auto& placement : arrangement.placements) {
        if (!pane(placement.display)) {
            if (const LogicalMonitor* l = s->logicalMonitorOf(connectorOf(placement.display)))
                monitorScale = l->scale;
            continue;
        }
        if (paneCount++ == 0 && !logicalMode && placement.mode && placement.mode->width > 0)
            pixelsPerPoint =
                static_cast<double>(placement.mode->pixelWidth) / static_cast<double>(placement.mode->width);
    }
    const auto inPixels = [&](std::int32_t at) {
        return static_cast<int>(std::lround(static_cast<double>(at) * pixelsPerPoint));
    };
    std::vector<std::string> atScaleOne;

    const auto refuse = [](const QString& why) { return errorOf(why); };
    MonitorsLayout layout;
    layout.layoutMode = s->layout().layoutMode;
    QSet<QString> placed;
    std::optional<int> physicalY;
    int right = 0;
    for (const auto& placement : arrangement.placements) {
        const Pane* p = pane(placement.display);
        const QString connector = connectorOf(placement.display);
        if (connector.isEmpty()) {
            return refuse(p ? QStringLiteral("mutter does not show %1 yet")
                                  .arg(QString::fromStdString(paneName(p->descriptor)))
                            : QStringLiteral("a display to place is not connected"));
        }
        const Monitor* m = s->monitor(connector);
        const LogicalMonitor* l = s->logicalMonitorOf(connector);
        const MonitorMode* mode = m ? m->currentMode() : nullptr;
        if (m && placement.mode) {
            mode = nullptr;
            for (const MonitorMode& candidate : m->modes) {
                if (fnv1a(candidate.id) == placement.mode->id) mode = &candidate;
            }
        }
        if (!m || !mode) return refuse(QStringLiteral("mutter has no such mode of %1").arg(connector));
        double scale = l ? l->scale : mode->preferredScale;
        quint32 transform = l ? l->transform : 0;
        const int x = logicalMode ? placement.x : inPixels(placement.x);
        const int y = logicalMode ? placement.y : inPixels(placement.y);
        if (p && !logicalMode) {
            transform = 0;
            scale = pixelsPerPoint;
            // The monitor looks like its pixels to the panes then (looksLikeSize): they
            // take its scale, so that their text is the size of its own.
            if (monitorScale > kMostPixelsPerPoint && scale == 1 && offersScale(*mode, monitorScale))
                scale = monitorScale;
            if (!offersScale(*mode, scale)) {
                atScaleOne.push_back(paneName(p->descriptor) + " (" + std::to_string(mode->width) + "x" +
                                     std::to_string(mode->height) + " pixels)");
                scale = 1;
            }
        } else if (p) {
            transform = 0;
            scale = placement.mode && placement.mode->width > 0
                        ? static_cast<double>(placement.mode->pixelWidth) /
                              static_cast<double>(placement.mode->width)
                        : paneScale(*p, *s);
        } else if (!physicalY) {
            physicalY = y;
        }
        LogicalMonitorConfig config{x, y, scale, transform, placement.primary, {{connector, mode->id}}};
        layout.logicalMonitors.append(config);
        placed.insert(connector);
        right =
            std::max(right, x + layoutSize(mode->width, mode->height, scale, transform, logicalMode).width());
    }
    if (paneCount == 0 && layout.logicalMonitors.size() > 1)
        return refuse(QStringLiteral("an arrangement without panes places one monitor"));
    // The other monitors that are on keep their scale and mode, in a row to the right.
    for (const LogicalMonitor& l : s->logicalMonitors) {
        if (l.monitors.isEmpty() || placed.contains(l.monitors.first().connector)) continue;
        const Monitor* m = s->monitor(l.monitors.first().connector);
        if (!m || !m->currentMode() || paneOn(m->spec.connector) || m->isVirtual()) continue;
        LogicalMonitorConfig other{right, physicalY.value_or(0), l.scale, l.transform, false, {}};
        for (const MonitorSpec& spec : l.monitors) {
            if (const Monitor* shown = s->monitor(spec.connector); shown && shown->currentMode()) {
                other.monitors.append({spec.connector, shown->currentMode()->id});
            }
        }
        layout.logicalMonitors.append(other);
        right +=
            layoutSize(m->currentMode()->width, m->currentMode()->height, l.scale, l.transform, logicalMode)
                .width();
    }
    // Mutter wants one primary monitor: with none marked, the one that is primary now
    // stays so, or the first one when that is not in the layout.
    const auto isPrimary = [](const LogicalMonitorConfig& l) { return l.primary; };
    if (std::none_of(layout.logicalMonitors.begin(), layout.logicalMonitors.end(), isPrimary) &&
        !layout.logicalMonitors.isEmpty()) {
        LogicalMonitorConfig* keep = &layout.logicalMonitors.first();
        for (LogicalMonitorConfig& l : layout.logicalMonitors) {
            const LogicalMonitor* now =
                l.monitors.isEmpty() ? nullptr : s->logicalMonitorOf(l.monitors.first().connector);
            if (now && now->primary) keep = &l;
        }
        keep->primary = true;
    }
    if (const QString fault = s->faultOf(layout); !fault.isEmpty()) {
        return refuse(QStringLiteral("mutter would refuse the layout: %1").arg(fault));
    }

    arranging_ = true;
    refusal_.reset();
    keeper_.keep(layout);
    arranging_ = false;
    if (refusal_) {
        keeper_.release();
        return refuse(QStringLiteral("mutter refused the layout: %1").arg(textOf(*refusal_)));
    }
    // The window system's screens follow DisplayConfig a moment later; the compositor
    // places its surface by them.
    const auto deadline = std::chrono::steady_clock::now() + kScreensTimeout;
    const auto screensMoved = [&] {
        for (const auto& l : layout.logicalMonitors) {
            QScreen* screen = screenNamed(l.monitors.first().connector);
            if (!screen) return false;
            const QRect want(QPoint(l.x, l.y), screen->geometry().size());
            if (screen->geometry() != want) return false;
        }
        return true;
    };
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        while (!screensMoved() && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
    }
    stale_ = true;
    state();
    if (!atScaleOne.empty()) {
        std::string names;
        for (const std::string& name : atScaleOne) names += (names.empty() ? "" : ", ") + name;
        report(
            QString::fromStdString(
                "mutter offers no scale 2 for " + names +
                (atScaleOne.size() == 1 ? ", so it is" : ", so they are") +
                " shown at scale 1, with text half the size asked for; a wider pane, or the text size of the "
                "monitor's pixels, is shown as asked."),
            false);
    }
    return SplitKind::Composited;
}

// ---- the pointer ----------------------------------------------------------------

bool GnomeDisplayServices::hasSession() const {
    std::lock_guard hold(copyLock_);
    return !sessionPath_.isEmpty();
}

std::vector<PaneStream> GnomeDisplayServices::paneStreams() const {
    std::lock_guard hold(copyLock_);
    return streamsCopy_;
}

bool GnomeDisplayServices::movePointer(DisplayId pane, QPointF panePixels) {
    QDBusMessage call;
    {
        std::lock_guard hold(copyLock_);
        if (sessionPath_.isEmpty()) return false;
        auto it = std::find_if(streamsCopy_.begin(), streamsCopy_.end(),
                               [&](const PaneStream& s) { return s.display == pane; });
        if (it == streamsCopy_.end()) return false;
        call = QDBusMessage::createMethodCall(QString::fromLatin1(kRemoteDesktopService), sessionPath_,
                                              QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session"),
                                              QStringLiteral("NotifyPointerMotionAbsolute"));
        call.setArguments({it->streamPath, panePixels.x(), panePixels.y()});
    }
    // No reply is waited for: the pointer moves on at once, and a refusal changes nothing.
    call.setAutoStartService(false);
    return bus_.send(call);
}

std::shared_ptr<FrameDelivery> GnomeDisplayServices::framesOf(DisplayId display) {
    Pane* p = pane(display);
    if (!p || !p->consumer || !p->consumer->isStreaming() || p->connector.isEmpty()) return nullptr;
    return p->frames;
}

}  // namespace vistrel::gnome
