// How soon the pointer comes back from the physical monitor onto a pane, with vistrel
// splitting a private GNOME session (headless mutter 43, or GNOME Shell 43): from the
// pointer's first motion onto the monitor, which this program makes through a remote
// desktop session of its own, to the pointer's arrival on the pane shown there, which a
// full-screen client on that pane reports as the pointer's entry. The pointer is taken
// back onto the other pane between trials. The time includes the D-Bus call that moves
// the pointer onto the monitor, so it is an upper bound; the same move made straight
// onto the pane, which needs no work of the split's, is measured beside it, and a move
// onto the monitor that this program itself sends on onto the pane at once, before the
// split can: what mutter's handling of the visit costs alone. The send-on is made twice
// more as the split makes it, on a connection and a remote desktop session of its own
// with no reply awaited: at once, and a few milliseconds later, when the split hears of
// the visit. That tells the way the call takes from the time it reaches mutter. With
// `extension`, GNOME Shell runs Vistrel's extension, which sends the pointer back inside
// the compositor; the send-ons of this program are left out then.
//
//   bench_gnome_pointer [trials] [shell|extension]     (default 100, on bare mutter)

#include <QCoreApplication>
#include <QDBusMessage>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <random>
#include <thread>

#include "app_support.h"
#include "bench_gnome_support.h"
#include "gnome_session_fixture.h"
#include "gnome_test_support.h"
#include "platform/gnome/mutter_sessions.h"

using namespace vistrel::gnome;
using namespace vistrel::testing;
using vistrel::bench::percentile;

namespace {

std::int64_t monotonicNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication qapp(argc, argv);
    const int trials = argc > 1 ? std::max(5, std::atoi(argv[1])) : 100;
    const bool extension = argc > 2 && std::string(argv[2]) == "extension";
    const bool shell = extension || (argc > 2 && std::string(argv[2]) == "shell");
    try {
        GnomeSession session({"5120x1440"},
                             shell ? GnomeSession::Compositor::Shell : GnomeSession::Compositor::Mutter,
                             extension);
        session.exportRuntimeDirectory();
        QDBusConnection bus = connectTo(session);
        VistrelApp app(session);
        auto split = app.launch({"--start", "--layout", "0.5,0.5"});
        if (!app.waitForSplit()) throw std::runtime_error("the split did not start");
        DisplayConfig displays(bus);
        QList<QString> panes;
        // Mutter lays the monitors out anew after each pane's arrival; the split puts its
        // row back each time.
        const bool laidOut = waitUntil(
            [&] {
                const DisplayState s = stateOf(displays);
                panes = paneConnectors(s);
                return panes.size() == 2 && s.geometryOf(panes[1]) == QRect(2560, 0, 2560, 1440) &&
                       s.geometryOf("Meta-0") == QRect(0, 1440, 5120, 1440);
            },
            std::chrono::seconds(60));
        if (!laidOut) throw std::runtime_error("the panes were not laid out: " + describe(stateOf(displays)));

        Client client(session, {VISTREL_FULLSCREEN_CLIENT_PATH, panes[1].toStdString(), "#2040ff"});
        if (client.line(std::chrono::seconds(60)).rfind("shown", 0) != 0)
            throw std::runtime_error("the client did not show");
        client.send("pointer");

        auto mover = take(RemoteDesktopSession::create(bus));
        ScreenCastStream* physical = take(mover->screenCast().recordMonitor("Meta-0", CursorMode::Hidden));
        ScreenCastStream* away = take(mover->screenCast().recordMonitor(panes[0], CursorMode::Hidden));
        ScreenCastStream* onPane = take(mover->screenCast().recordMonitor(panes[1], CursorMode::Hidden));
        expectOk(mover->start());
        if (!waitUntil([&] { return physical->nodeId() && away->nodeId() && onPane->nodeId(); }))
            throw std::runtime_error("no streams to move the pointer on");

        // The split's way of sending the pointer on: another connection, another
        // session, no reply awaited.
        QDBusConnection sideBus = connectTo(session);
        auto side = take(RemoteDesktopSession::create(sideBus));
        ScreenCastStream* sideOnPane = take(side->screenCast().recordMonitor(panes[1], CursorMode::Hidden));
        expectOk(side->start());
        if (!waitUntil([&] { return sideOnPane->nodeId().has_value(); }))
            throw std::runtime_error("no stream of the second session");
        const auto sendLikeTheSplit = [&](QPointF to) {
            QDBusMessage call = QDBusMessage::createMethodCall(
                QStringLiteral("org.gnome.Mutter.RemoteDesktop"), side->objectPath(),
                QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session"),
                QStringLiteral("NotifyPointerMotionAbsolute"));
            call.setArguments({sideOnPane->objectPath(), to.x(), to.y()});
            call.setAutoStartService(false);
            if (!sideBus.send(call)) throw std::runtime_error("the send-on was not sent");
        };

        std::mt19937 random(7);
        std::uniform_real_distribution<double> xs(2700, 4900), ys(100, 1300);
        // The times from a move of the pointer until the client saw it enter, in ms, of
        // the trials in which it did within 2 s.
        // With `sendOn`, the move onto `onto` goes onto the monitor first, and `sendOn`
        // takes it on to the pane.
        const auto measure = [&](ScreenCastStream& onto, double dx, int* missed,
                                 std::function<void(QPointF)> sendOn = {}) {
            std::vector<double> ms;
            for (int i = 0; i < trials; ++i) {
                // Off the client, onto the other pane, and settled there.
                expectOk(mover->movePointer(*away, QPointF(1280, 720)));
                for (std::string line = client.line(std::chrono::milliseconds(300)); !line.empty();
                     line = client.line(std::chrono::milliseconds(300))) {
                }
                const QPointF to(xs(random) + dx, ys(random));
                const std::int64_t before = monotonicNs();
                if (sendOn) {
                    expectOk(mover->movePointer(*physical, QPointF(to.x() - dx, to.y())));
                    sendOn(to);
                } else {
                    expectOk(mover->movePointer(onto, to));
                }
                std::string line = client.line(std::chrono::seconds(2));
                while (!line.empty() && line.rfind("entered ", 0) != 0)
                    line = client.line(std::chrono::seconds(2));
                if (line.empty()) {
                    ++*missed;
                    continue;
                }
                ms.push_back(static_cast<double>(std::stoll(line.substr(8)) - before) / 1e6);
            }
            return ms;
        };
        int missedBack = 0, missedDirect = 0;
        const std::vector<double> back = measure(*physical, 0, &missedBack);
        if (!waitUntil([&] { return onPane->nodeId().has_value(); }))
            throw std::runtime_error("no pane stream");
        const std::vector<double> direct = measure(*onPane, -2560, &missedDirect);
        int missedVisit = 0, missedLikeSplit = 0, missedLater = 0;
        std::vector<double> visit, likeSplit, later;
        if (!extension) {
            visit = measure(*onPane, -2560, &missedVisit,
                            [&](QPointF to) { expectOk(mover->movePointer(*onPane, to)); });
            likeSplit = measure(*onPane, -2560, &missedLikeSplit, sendLikeTheSplit);
            constexpr auto kLater = std::chrono::milliseconds(2);
            later = measure(*onPane, -2560, &missedLater, [&](QPointF to) {
                std::this_thread::sleep_for(kLater);
                sendLikeTheSplit(to);
            });
        }
        if (back.empty()) throw std::runtime_error("the pointer never came onto the pane");
        std::printf("on %s, %d trials each\n",
                    extension ? "GNOME Shell with Vistrel's extension"
                    : shell   ? "GNOME Shell"
                              : "bare mutter",
                    trials);
        const auto print = [](const char* what, const std::vector<double>& ms, int missed) {
            if (ms.empty()) return;
            std::printf("%-48s median %6.1f  p90 %6.1f  p99 %6.1f  max %6.1f ms  (%d not within 2 s)\n", what,
                        percentile(ms, 0.5), percentile(ms, 0.9), percentile(ms, 0.99),
                        *std::max_element(ms.begin(), ms.end()), missed);
        };
        print("onto the monitor, until back on the pane", back, missedBack);
        print("straight onto the pane (no split's work)", direct, missedDirect);
        print("onto the monitor, sent on by this program", visit, missedVisit);
        print("  ... as the split sends it, at once", likeSplit, missedLikeSplit);
        print("  ... as the split sends it, 2 ms later", later, missedLater);
        app.control({"--quit"});
        split->exitStatus();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_gnome_pointer: %s\n", e.what());
        return 1;
    }
    return 0;
}
