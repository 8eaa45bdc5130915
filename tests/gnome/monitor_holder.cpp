// Holds virtual monitors laid out above the physical monitors until it is killed:
//   gnome_monitor_holder <bus address> <width>x<height>...
// Prints "ready <connector>..." once the layout is applied. XDG_RUNTIME_DIR names the
// session's PipeWire.
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <cstdio>

#include "platform/gnome/display_config.h"
#include "platform/gnome/monitors_layout.h"
#include "platform/gnome/mutter_sessions.h"
#include "platform/gnome/virtual_monitor.h"

using namespace vistrel::gnome;
using vistrel::Error;
using vistrel::Status;

namespace {

// Returns 1 so that main can report and leave in one statement; standard output stays free for the
// ready line.
int fail(const Error& error) {
    std::fprintf(stderr, "holder: %s\n", error.text.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <bus address> <width>x<height>...\n", argv[0]);
        return 2;
    }
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromUtf8(argv[1]), QStringLiteral("holder"));
    DisplayConfig displays(bus);
    auto session = RemoteDesktopSession::create(bus);
    if (!session) {
        return fail(session.error());
    }
    auto& rd = *(*session);
    std::vector<VirtualMonitor> panes;
    QList<QSize> sizes;
    for (int i = 2; i < argc; ++i) {
        // "2560x1440" gives 2560 and 1440. A missing or non-numeric part reads as 0, because
        // value() and toInt() fall back instead of failing.
        const QStringList wh = QString::fromUtf8(argv[i]).split(QLatin1Char('x'));
        const QSize size(wh.value(0).toInt(), wh.value(1).toInt());
        auto added = QCoro::waitFor(addVirtualMonitor(rd, displays, size, 60, {}));
        if (!added) {
            return fail(added.error());
        }
        panes.push_back(std::move(*added));
        sizes.append(size);
    }
    // Read after the last pane was added, so that it holds their modes. The pointers gathered
    // below point into it, so it must stay unchanged until the layout is built.
    auto state = displays.currentState();
    if (!state) {
        return fail(state.error());
    }
    // The first physical monitor below the panes, any others in a row to its right.
    QList<const Monitor*> physical;
    for (const auto& m : state->monitors) {
        if (!m.isVirtual()) {
            physical.append(&m);
        }
    }
    if (physical.isEmpty()) {
        return fail(errorOf(QStringLiteral("no physical monitor")));
    }
    const DisplayState& now = *state;
    const MonitorMode* first = physical[0]->currentMode();
    // Holds one place for each pane, in their order, and then one for the first physical monitor,
    // which places.last() picks out below.
    const QList<QRect> places = paneRowAbove(sizes, QSize(first->width, first->height));
    MonitorsLayout layout;
    for (std::size_t i = 0; i < panes.size(); ++i) {
        const QRect r = places[static_cast<qsizetype>(i)];
        const Monitor* pane = now.monitor(panes[i].connector);
        if (!pane || !pane->currentMode()) {
            return fail(errorOf(QStringLiteral("the virtual monitor %1 went away").arg(panes[i].connector)));
        }
        // Only the first pane is primary; the physical monitors are added with false, since a
        // layout with two primaries is refused.
        layout.logicalMonitors.append(
            {r.x(), r.y(), 1, 0, i == 0, {{panes[i].connector, pane->currentMode()->id}}});
    }
    // Only the position is used from here on: a monitor 5120 wide at x 0 puts the next at x 5120
    // with the same y, so that their edges touch.
    QRect next = places.last();
    for (const Monitor* m : physical) {
        const MonitorMode* mode = m->currentMode();
        layout.logicalMonitors.append({next.x(), next.y(), 1, 0, false, {{m->spec.connector, mode->id}}});
        next = QRect(next.x() + mode->width, next.y(), 0, 0);
    }
    if (const Status done = displays.apply(layout); !done) {
        return fail(done.error());
    }
    std::printf("ready");
    for (const auto& p : panes) {
        std::printf(" %s", qPrintable(p.connector));
    }
    std::printf("\n");
    // Output to a pipe is fully buffered, so without the flush a reader would wait for this line
    // while the event loop runs.
    std::fflush(stdout);
    return app.exec();
}
