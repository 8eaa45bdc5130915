/*
 * Brings up one virtual monitor in steps that share a single deadline: mutter adds a stream, the
 * stream gets a PipeWire node, a consumer connects to that node and asks for the size, and the
 * display state then shows a new connector with that size. The last step goes through
 * waitForState, which serves any other condition on the display state as well. Failures come back
 * as a MutterError in the result.
 */
#include "platform/gnome/virtual_monitor.h"

#include <QSet>

#include "core/async.h"

namespace vistrel::gnome {
namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds remaining(Clock::time_point deadline) {
    // Clamped so that a passed deadline gives zero, not a negative wait. The cast drops fractions:
    // 0.6 ms left counts as 0 and ends the wait.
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
        // A failed read counts as not ready; the next change brings another try.
        if (auto* s = std::get_if<DisplayState>(&state); s && ready(*s)) {
            co_return *s;
        }
        // Tested after the read, so the state is judged at least once even with a zero timeout,
        // and once more when the wait below runs out.
        if (remaining(deadline).count() == 0) {
            co_return std::nullopt;
        }
        co_await signalOrTimeout(&displays, &DisplayConfig::monitorsChanged, remaining(deadline));
    }
}

QCoro::Task<MutterResult<VirtualMonitor>> addVirtualMonitor(
    RemoteDesktopSession& session, DisplayConfig& displays, QSize size, int framesPerSecond,
    PipeWireConsumer::FrameHandler frames, CursorMode cursor, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    auto before = displays.currentState();
    if (auto* error = std::get_if<MutterError>(&before)) {
        co_return *error;
    }
    // The connectors present before the stream is added; whatever is not among them later is new.
    QSet<QString> known;
    for (const auto& m : std::get<DisplayState>(before).monitors) {
        known.insert(m.spec.connector);
    }

    auto added = session.addVirtualMonitor(cursor);
    if (auto* error = std::get_if<MutterError>(&added)) {
        co_return *error;
    }
    VirtualMonitor monitor;
    monitor.stream = std::get<ScreenCastStream*>(added);
    if (!session.isStarted()) {
        if (auto error = session.start()) {
            co_return *error;
        }
    }
    // The node id may be there already, and then waiting for its signal could use up the time for
    // nothing.
    if (!monitor.stream->nodeId()) {
        co_await signalOrTimeout(monitor.stream, &ScreenCastStream::pipeWireStreamAdded, remaining(deadline));
    }
    if (!monitor.stream->nodeId()) {
        co_return MutterError{QStringLiteral("mutter made no PipeWire stream for the virtual monitor")};
    }

    // Has to connect before the wait below: the monitor takes its size from what this consumer
    // negotiates.
    monitor.consumer = std::make_unique<PipeWireConsumer>(std::move(frames));
    if (auto error = monitor.consumer->connectTo(*monitor.stream->nodeId(), {size, framesPerSecond})) {
        co_return *error;
    }
    QString connector;
    auto shown = co_await waitForState(
        displays,
        [&](const DisplayState& state) {
            for (const auto& m : state.monitors) {
                const MonitorMode* mode = m.currentMode();
                // The size must match too: with 1920x1080 asked for, a new connector still at
                // another mode, or without one, keeps the wait going.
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
        co_return MutterError{
            QStringLiteral("no virtual monitor of %1x%2 appeared").arg(size.width()).arg(size.height())};
    }
    monitor.connector = connector;
    // The consumer moves to the caller with the result, and the monitor lasts only while it stays
    // connected.
    co_return monitor;
}

}  // namespace vistrel::gnome
