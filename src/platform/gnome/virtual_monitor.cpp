/*
 * Creates a virtual monitor through a screen cast stream and waits, without blocking the thread,
 * until the display configuration shows it. addVirtualMonitor() notes the existing connectors,
 * adds the stream, starts the session if needed, waits for the PipeWire node, connects a consumer
 * to it and then uses waitForState() to find the new connector. One deadline covers these waits
 * together. The referenced session and displays must outlive the coroutines.
 */
#include "platform/gnome/virtual_monitor.h"

#include <QSet>

#include "core/async.h"

namespace vistrel::gnome {
namespace {

using Clock = std::chrono::steady_clock;

// Never negative, and cut to whole milliseconds: with 0.4 ms left it answers 0, which ends the
// wait.
std::chrono::milliseconds remaining(Clock::time_point deadline) {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

}  // namespace

QCoro::Task<std::optional<DisplayState>> waitForState(DisplayConfig& displays,
                                                      std::function<bool(const DisplayState&)> ready,
                                                      std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (true) {
        // A change that arrives while the state is read is delivered after it, so the
        // wait below sees it and nothing is missed.
        auto state = displays.currentState();
        // A failed read counts as not ready and is tried again. The state is tested before the
        // deadline, so even a zero timeout gets one look.
        if (state && ready(*state)) {
            co_return *state;
        }
        if (remaining(deadline).count() == 0) {
            co_return std::nullopt;
        }
        co_await signalOrTimeout(&displays, &DisplayConfig::monitorsChanged, remaining(deadline));
    }
}

QCoro::Task<Result<VirtualMonitor>> addVirtualMonitor(RemoteDesktopSession& session, DisplayConfig& displays,
                                                      QSize size, int framesPerSecond,
                                                      PipeWireConsumer::FrameHandler frames,
                                                      CursorMode cursor, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    auto before = displays.currentState();
    if (!before) {
        co_return before.error();
    }
    QSet<QString> known;
    for (const auto& m : before->monitors) {
        known.insert(m.spec.connector);
    }

    auto added = session.addVirtualMonitor(cursor);
    if (!added) {
        co_return added.error();
    }
    VirtualMonitor monitor;
    monitor.stream = *added;
    if (!session.isStarted()) {
        if (Status done = session.start(); !done) {
            co_return std::move(done).error();
        }
    }
    // The node may already be known once start() returns; waiting for its signal then would only
    // use up the deadline.
    if (!monitor.stream->nodeId()) {
        co_await signalOrTimeout(monitor.stream, &ScreenCastStream::pipeWireStreamAdded, remaining(deadline));
    }
    if (!monitor.stream->nodeId()) {
        co_return errorOf(QStringLiteral("mutter made no PipeWire stream for the virtual monitor"));
    }

    monitor.consumer = std::make_unique<PipeWireConsumer>(std::move(frames));
    if (Status done = monitor.consumer->connectTo(*monitor.stream->nodeId(), {size, framesPerSecond});
        !done) {
        co_return std::move(done).error();
    }
    QString connector;
    auto shown = co_await waitForState(
        displays,
        [&](const DisplayState& state) {
            for (const auto& m : state.monitors) {
                const MonitorMode* mode = m.currentMode();
                // A new monitor counts only once its current mode has the requested size: for
                // 1920x1080, one still at 1280x720 or without a current mode keeps the wait going.
                if (m.isVirtual() && !known.contains(m.spec.connector) && mode &&
                    mode->width == size.width() && mode->height == size.height()) {
                    connector = m.spec.connector;
                    return true;
                }
            }
            return false;
        },
        remaining(deadline));
    if (!shown) {
        co_return errorOf(
            QStringLiteral("no virtual monitor of %1x%2 appeared").arg(size.width()).arg(size.height()));
    }
    monitor.connector = connector;
    co_return monitor;
}

}  // namespace vistrel::gnome
