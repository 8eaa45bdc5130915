/*
 * Builds a split in one sequence and takes it down in reverse dependence. bringUp() checks the
 * request, saves the current layout, opens a session, adds the virtual monitors, has a
 * LayoutKeeper apply the layout computed by splitLayout(), and then creates the composite window
 * and the pointer handling. Each step uses what the earlier ones stored in members, and monitors_,
 * paneRects_ and the stream list share the order of request_.panes, so one index means the same
 * pane throughout. A failed step goes back through start(), which runs stop() on the half-built
 * object. Once stopped_ is set, the signal handlers no longer report an end.
 */
#include "platform/gnome/gnome_split.h"

#include <QGuiApplication>
#include <QScreen>

#include "core/async.h"

namespace vistrel::gnome {
namespace {

using Clock = std::chrono::steady_clock;
// Limit for a single wait in bringUp(): for mutter to take the layout, for Qt to see it, and for
// the composite window to be painted.
constexpr std::chrono::seconds kStepTimeout(10);

bool anyVirtual(const DisplayState& state) {
    return std::any_of(state.monitors.begin(), state.monitors.end(),
                       [](const Monitor& m) { return m.isVirtual(); });
}

QScreen* screenNamed(const QString& connector) {
    for (QScreen* s : QGuiApplication::screens()) {
        if (s->name() == connector) return s;
    }
    return nullptr;
}

// The event loop runs for `ms` (or until a screen is added, which is what is waited for).
auto pause(std::chrono::milliseconds ms) { return signalOrTimeout(qApp, &QGuiApplication::screenAdded, ms); }

}  // namespace

// Members are initialised in declaration order, so displays_ and pictures_ read bus_ and request_
// after these were filled. The parameters are already moved from by then.
GnomeSplit::GnomeSplit(QDBusConnection bus, SplitRequest request, LayoutRecovery recovery)
    : bus_(std::move(bus)),
      request_(std::move(request)),
      recovery_(std::move(recovery)),
      displays_(std::make_unique<DisplayConfig>(bus_)),
      pictures_(std::make_unique<PanePictures>(static_cast<int>(request_.panes.size()))) {}

GnomeSplit::~GnomeSplit() {
    // A destructor cannot co_await, so this blocks in a nested event loop until stop() is done;
    // other events may be handled meanwhile.
    if (!stopped_) QCoro::waitFor(stop());
}

QCoro::Task<MutterResult<std::unique_ptr<GnomeSplit>>> GnomeSplit::start(QDBusConnection bus,
                                                                         SplitRequest request,
                                                                         LayoutRecovery recovery) {
    // The constructor is private, so std::make_unique cannot reach it.
    std::unique_ptr<GnomeSplit> split(
        new GnomeSplit(std::move(bus), std::move(request), std::move(recovery)));
    // stop() copes with a bring-up that ended at whatever step: it tests session_ and saved_, and
    // resetting empty pointers does nothing. Awaiting it here leaves nothing for the destructor to
    // block on.
    if (auto error = co_await split->bringUp()) {
        co_await split->stop();
        co_return *error;
    }
    co_return std::move(split);
}

// In pane order, and empty again once stop() has cleared monitors_.
QStringList GnomeSplit::paneConnectors() const {
    QStringList connectors;
    for (const auto& m : monitors_) connectors.append(m.connector);
    return connectors;
}

// Computes the layout from the monitors' modes in `state` and stores the resulting places in
// paneRects_ and physicalRect_, which bringUp() needs later. Nothing is applied here. It must run
// after monitors_ is filled.
MutterResult<MonitorsLayout> GnomeSplit::splitLayout(const DisplayState& state) {
    const bool logicalMode = state.layoutMode == LayoutMode::Logical;
    const LogicalMonitor* physical = state.logicalMonitorOf(request_.physicalConnector);
    const Monitor* physicalMonitor = state.monitor(request_.physicalConnector);
    if (!physical || !physicalMonitor || !physicalMonitor->currentMode()) {
        return MutterError{QStringLiteral("the monitor %1 is off").arg(request_.physicalConnector)};
    }
    const MonitorMode& physicalMode = *physicalMonitor->currentMode();
    QList<QSize> sizes;
    QList<MonitorAssignment> panes;
    for (const auto& m : monitors_) {
        const Monitor* shown = state.monitor(m.connector);
        if (!shown || !shown->currentMode()) {
            return MutterError{QStringLiteral("the virtual monitor %1 went away").arg(m.connector)};
        }
        // The size comes from the mode mutter reports now, not from the request, so the rectangles
        // match what is really laid out.
        sizes.append(QSize(shown->currentMode()->width, shown->currentMode()->height));
        panes.append({m.connector, shown->currentMode()->id});
    }
    // With panes of 1920x1080 and 1280x1440 and a 1920x1080 physical monitor at scale 1, the
    // places are (0,0), (1920,0) and, under the taller pane, (1920,1440).
    const QList<QRect> places =
        paneRowAbove(sizes, layoutSize(physicalMode.width, physicalMode.height, physical->scale,
                                       physical->transform, logicalMode));
    MonitorsLayout layout;
    layout.layoutMode = state.layout().layoutMode;
    // `places` is one longer than `panes`; its last entry is the physical monitor's. Panes get
    // scale 1 and transform 0, so their mode size is also their layout size.
    for (qsizetype i = 0; i < panes.size(); ++i) {
        layout.logicalMonitors.append(
            {places[i].x(), places[i].y(), 1, 0, i == request_.targetPane, {panes[i]}});
    }
    paneRects_ = places.mid(0, panes.size());
    physicalRect_ = places.last();
    layout.logicalMonitors.append({physicalRect_.x(),
                                   physicalRect_.y(),
                                   physical->scale,
                                   physical->transform,
                                   false,
                                   {{request_.physicalConnector, physicalMode.id}}});
    // Other monitors that are on go in a row to the right of the physical one, each as it was.
    int x = physicalRect_.x() + physicalRect_.width();
    // Their top edge is the physical monitor's, which lies at the bottom of the tallest pane, so
    // they share a side with their left neighbour and overlap no pane. In the example above the
    // first one starts at x = 1920 + 1920 = 3840.
    for (const auto& l : state.logicalMonitors) {
        if (&l == physical || l.monitors.isEmpty()) continue;
        const Monitor* m = state.monitor(l.monitors.first().connector);
        if (!m || m->isVirtual() || !m->currentMode()) continue;
        LogicalMonitorConfig other{x, physicalRect_.y(), l.scale, l.transform, false, {}};
        // A logical monitor may be mirrored on several monitors; each that is on stays part of it.
        for (const auto& spec : l.monitors) {
            if (const Monitor* shown = state.monitor(spec.connector); shown && shown->currentMode()) {
                other.monitors.append({spec.connector, shown->currentMode()->id});
            }
        }
        layout.logicalMonitors.append(other);
        // The width must be the one after scale and transform, or the next monitor would overlap
        // this one or leave a gap, and the layout would be refused.
        x += layoutSize(m->currentMode()->width, m->currentMode()->height, l.scale, l.transform, logicalMode)
                 .width();
    }
    return layout;
}

QCoro::Task<MutterStatus> GnomeSplit::bringUp() {
    if (request_.panes.isEmpty() || request_.targetPane < 0 || request_.targetPane >= request_.panes.size()) {
        co_return MutterError{QStringLiteral("a split needs panes and a target pane among them")};
    }
    auto current = displays_->currentState();
    if (auto* error = std::get_if<MutterError>(&current)) co_return *error;
    const DisplayState& before = std::get<DisplayState>(current);
    if (request_.physicalConnector.isEmpty()) {
        // The first physical monitor is taken as a fallback, and a primary one found later
        // replaces it. With A, B (primary) and C in the list, A is chosen first, B replaces it and
        // C changes nothing.
        for (const auto& l : before.logicalMonitors) {
            const Monitor* m = l.monitors.isEmpty() ? nullptr : before.monitor(l.monitors.first().connector);
            if (m && !m->isVirtual() && (l.primary || request_.physicalConnector.isEmpty())) {
                request_.physicalConnector = m->spec.connector;
            }
        }
    }
    const Monitor* physical = before.monitor(request_.physicalConnector);
    if (!physical || physical->isVirtual() || !before.logicalMonitorOf(request_.physicalConnector)) {
        co_return MutterError{
            QStringLiteral("mutter shows no physical monitor %1 that is on").arg(request_.physicalConnector)};
    }
    // restoreSavedLayout() waits until no virtual monitor is left, so one belonging to somebody
    // else would hold up the restore at the end.
    if (anyVirtual(before)) {
        co_return MutterError{
            QStringLiteral("mutter shows virtual monitors already (another split, or a remote desktop "
                           "session): end that first")};
    }

    // Saved before anything changes, so that a crash from here on still finds it.
    QString why;
    if (!recovery_.save(before.layout(), &why)) co_return MutterError{why};
    // From here on stop() restores the layout. A failure before this point leaves an existing
    // recovery file untouched.
    saved_ = true;

    auto session = RemoteDesktopSession::create(bus_);
    if (auto* error = std::get_if<MutterError>(&session)) co_return *error;
    session_ = std::move(std::get<std::unique_ptr<RemoteDesktopSession>>(session));
    connect(session_.get(), &RemoteDesktopSession::closed, this, [this] {
        if (!stopped_)
            emit ended(QStringLiteral("mutter ended the remote desktop session that holds the panes"));
    });
    // Monitors are added one after the other, so monitors_[i] belongs to request_.panes[i] and to
    // picture handler i.
    for (qsizetype i = 0; i < request_.panes.size(); ++i) {
        auto added =
            co_await addVirtualMonitor(*session_, *displays_, request_.panes[i], request_.framesPerSecond,
                                       pictures_->handlerFor(static_cast<int>(i)));
        if (auto* error = std::get_if<MutterError>(&added)) co_return *error;
        monitors_.push_back(std::move(std::get<VirtualMonitor>(added)));
        connect(monitors_.back().consumer.get(), &PipeWireConsumer::failed, this, [this](const QString& why) {
            if (!stopped_) emit ended(QStringLiteral("a pane's stream ended: %1").arg(why));
        });
    }

    // The state is read anew because `before` does not contain the virtual monitors and their
    // modes.
    auto split = displays_->currentState();
    if (auto* error = std::get_if<MutterError>(&split)) co_return *error;
    auto layout = splitLayout(std::get<DisplayState>(split));
    if (auto* error = std::get_if<MutterError>(&layout)) co_return *error;
    const MonitorsLayout wanted = std::get<MonitorsLayout>(layout);
    // LayoutKeeper waits silently while a layout does not fit, so without this check a bad layout
    // would show up only as a timeout.
    if (const QString fault = std::get<DisplayState>(split).faultOf(wanted); !fault.isEmpty()) {
        co_return MutterError{QStringLiteral("the pane row above %1 cannot be laid out: %2")
                                  .arg(request_.physicalConnector, fault)};
    }
    keeper_ = std::make_unique<LayoutKeeper>(*displays_);
    // Connected before keep(), which applies the layout at once and may emit refused() before it
    // returns. While composite_ is null the refusal is only stored, for bringUp() to return;
    // afterwards it ends the split.
    connect(keeper_.get(), &LayoutKeeper::refused, this, [this](const MutterError& error) {
        refused_ = error;
        if (!stopped_ && composite_) {
            emit ended(QStringLiteral("mutter refused the panes' layout: %1").arg(error.description));
        }
    });
    keeper_->keep(wanted);
    if (refused_) co_return refused_;
    if (!co_await waitForState(
            *displays_, [&](const DisplayState& s) { return samePlaces(s.layout(), wanted); },
            kStepTimeout)) {
        co_return MutterError{QStringLiteral("mutter did not take the panes' layout")};
    }

    // Qt hears of the new layout through the Wayland display, after DisplayConfig.
    const auto deadline = Clock::now() + kStepTimeout;
    QScreen* screen = nullptr;
    // A screen that exists but still has its old geometry is not enough: the composite window goes
    // full screen on it and has to match physicalRect_.
    while (!(screen = screenNamed(request_.physicalConnector)) || screen->geometry() != physicalRect_) {
        if (Clock::now() > deadline) {
            co_return MutterError{
                QStringLiteral("the screen %1 did not move below the panes in this application")
                    .arg(request_.physicalConnector)};
        }
        co_await pause(std::chrono::milliseconds(20));
    }
    composite_ = std::make_unique<CompositeWindow>(screen, request_.panes, *pictures_);
    composite_->showFullScreen();
    // Being exposed does not yet mean that a frame was drawn, hence the paint count. The limit is
    // 20 seconds after the deadline's clock was started, including the time the screen took.
    while (!composite_->isExposed() || composite_->paints() == 0) {
        if (Clock::now() > deadline + kStepTimeout) {
            co_return MutterError{QStringLiteral("mutter did not show the composite window")};
        }
        co_await pause(std::chrono::milliseconds(20));
    }
    QList<ScreenCastStream*> streams;
    for (const auto& m : monitors_) streams.append(m.stream);
    sendBack_ = std::make_unique<PointerSendBack>(*session_, streams, paneRects_, physicalRect_, *composite_);
    // The pointer starts in the middle of the target pane.
    const QSize target = paneRects_[request_.targetPane].size();
    // The position is within the pane's own stream and not in the whole layout: for a 1920x1080
    // pane it is (960, 540), wherever the pane lies in the row.
    if (auto error = session_->movePointer(*streams[request_.targetPane],
                                           QPointF(target.width() / 2.0, target.height() / 2.0))) {
        co_return error;
    }
    co_return std::nullopt;
}

QCoro::Task<MutterStatus> GnomeSplit::stop() {
    if (stopped_) co_return std::nullopt;
    // Set before the teardown, which itself may close the session and the streams; the handlers
    // test it and stay quiet. Later calls return at once.
    stopped_ = true;
    // sendBack_ was given the composite window and the session, so it goes first. The keeper goes
    // before the monitors do, so that it does not react to their removal or to the restored
    // layout.
    sendBack_.reset();
    composite_.reset();
    keeper_.reset();
    MutterStatus failure;
    if (session_) failure = session_->stop();
    for (auto& m : monitors_) m.consumer->disconnect();
    monitors_.clear();
    // Comes after the session was stopped, because the restore waits for the virtual monitors to
    // disappear. Its error replaces one from stopping the session.
    if (saved_) {
        const RestoreOutcome outcome = co_await restoreSavedLayout(*displays_, recovery_);
        if (!outcome.restored) failure = MutterError{outcome.message};
    }
    session_.reset();
    co_return failure;
}

}  // namespace vistrel::gnome
