// The compositor's memory through a day of use, on a private headless mutter or GNOME
// Shell (a 5120x1440 monitor):
//   bench_gnome_memory [mutter|shell] [toggles] [changes]      (default shell 20 20)
// Prints the compositor's resident memory (VmRSS) before the split, after its first
// start, after `toggles` toggles (each a stop or a start) and after `changes` pane-count
// changes (two panes to three and back), with the pane monitors mutter lists and how
// many times it laid the monitors out anew (MonitorsChanged). Mutter 43 keeps memory of
// every new layout; the figures say how much of the growth each layout carries, beside
// what a new layout of the monitor alone (its scale changed) and the same layout applied
// again cost, before Vistrel runs. The ApplyMonitorsConfig calls on the session bus are
// counted apart from mutter's own layouts. With VISTREL_BENCH_TRIM=1 mutter is asked
// through gdb to give back freed heap (malloc_trim) at the end, which tells freed-but-kept
// memory from memory mutter still holds.

#include <QCoreApplication>
#include <QProcess>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "app_support.h"
#include "gnome_session_fixture.h"
#include "gnome_test_support.h"

using namespace vistrel::gnome;
using namespace vistrel::testing;

namespace {

// Mutter's growth would take the machine's memory: the run stops before it does.
constexpr double kKeepAvailableMB = 6000;

struct Counts {
    int listed = 0;  // pane monitors mutter lists
    int on = 0;      // of them, in the layout
};

Counts paneMonitors(const DisplayState& s) {
    Counts c;
    for (const Monitor& m : s.monitors) {
        if (!m.isVirtual()) continue;
        ++c.listed;
        c.on += s.logicalMonitorOf(m.spec.connector) ? 1 : 0;
    }
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication qt(argc, argv);
    const bool shell = argc < 2 || std::string(argv[1]) != "mutter";
    const int toggles = argc > 2 ? std::max(2, std::atoi(argv[2])) : 20;
    const int changes = argc > 3 ? std::max(2, std::atoi(argv[3])) : 20;
    try {
        GnomeSession session({"5120x1440"},
                             shell ? GnomeSession::Compositor::Shell : GnomeSession::Compositor::Mutter);
        session.exportRuntimeDirectory();
        QDBusConnection bus = connectTo(session);
        DisplayConfig displays(bus);
        int layouts = 0;
        QObject::connect(&displays, &DisplayConfig::monitorsChanged, [&] { ++layouts; });
        // Every ApplyMonitorsConfig call on the bus, whoever makes it.
        QProcess monitor;
        int applies = 0;
        QObject::connect(&monitor, &QProcess::readyReadStandardOutput, [&] {
            while (monitor.canReadLine()) {
                if (monitor.readLine().contains("member=ApplyMonitorsConfig")) ++applies;
            }
        });
        monitor.start(QStringLiteral("dbus-monitor"),
                      {QStringLiteral("--address"), QString::fromStdString(session.busAddress()),
                       QStringLiteral("type='method_call',member='ApplyMonitorsConfig'")});
        if (!monitor.waitForStarted()) throw std::runtime_error("dbus-monitor did not start");
        struct Stop {
            QProcess& process;
            ~Stop() {
                process.kill();
                process.waitForFinished();
            }
        } stopMonitor{monitor};
        waitUntil([] { return false; }, std::chrono::milliseconds(500));
        VistrelApp app(session);
        const pid_t compositor = session.mutterPid();
        const DisplayState before = stateOf(displays);

        // Settled: the split runs (or not) with `panes` pane monitors in the layout, and
        // mutter has made no new layout for a second.
        const auto settle = [&](bool running, int panes, const char* what) {
            const bool reached = waitUntil(
                [&] {
                    if ((app.control({"--status"}) == 0) != running) return false;
                    const DisplayState s = stateOf(displays);
                    if (paneMonitors(s).on != panes) return false;
                    return running || vistrel::gnome::samePlaces(s.layout(), before.layout());
                },
                std::chrono::seconds(120));
            if (!reached)
                throw std::runtime_error(std::string("not reached: ") + what + "; " +
                                         describe(stateOf(displays)));
            if (availableMB() < kKeepAvailableMB)
                throw std::runtime_error("stopped early: the machine has less than " +
                                         std::to_string(static_cast<int>(kKeepAvailableMB)) +
                                         " MB left, the compositor takes " +
                                         std::to_string(static_cast<int>(rssMB(compositor))) + " MB");
            for (int quiet = layouts, i = 0; i < 3; quiet = layouts) {
                waitUntil([] { return false; }, std::chrono::milliseconds(500));
                i = quiet == layouts ? i + 1 : 0;
            }
        };
        const auto row = [&](const char* what) {
            const Counts c = paneMonitors(stateOf(displays));
            QCoreApplication::processEvents();
            std::printf("%-40s %8.0f MB   pane monitors %d listed, %d on   layouts so far %d, applies %d\n",
                        what, rssMB(compositor), c.listed, c.on, layouts, applies);
            std::fflush(stdout);
        };

        std::printf("%s, a 5120x1440 monitor, vistrel --layout 0.5,0.5\n", shell ? "GNOME Shell" : "mutter");
        row("at the start");
        // The plain alternative: new layouts of the monitor alone (its scale 2, then 1
        // again), no Vistrel, no virtual monitor.
        constexpr int kPlainLayouts = 6;
        const double plainStart = rssMB(compositor);
        for (int i = 0; i < kPlainLayouts; ++i) {
            MonitorsLayout plain = before.layout();
            plain.logicalMonitors[0].scale = i % 2 == 0 ? 2 : 1;
            if (const vistrel::Status done = displays.apply(plain); !done)
                throw std::runtime_error(done.error().text);
            waitUntil(
                [&] { return stateOf(displays).logicalMonitors[0].scale == plain.logicalMonitors[0].scale; });
        }
        waitUntil([] { return false; }, std::chrono::milliseconds(1500));
        const double plainPerLayout = (rssMB(compositor) - plainStart) / kPlainLayouts;
        row(("after " + std::to_string(kPlainLayouts) + " layouts of the monitor alone").c_str());
        // The same layout again: no framebuffer changes size.
        const double sameStart = rssMB(compositor);
        for (int i = 0; i < kPlainLayouts; ++i) {
            if (const vistrel::Status done = displays.apply(before.layout()); !done)
                throw std::runtime_error(done.error().text);
        }
        waitUntil([] { return false; }, std::chrono::milliseconds(1500));
        const double samePerLayout = (rssMB(compositor) - sameStart) / kPlainLayouts;
        row(("after the same layout " + std::to_string(kPlainLayouts) + " times").c_str());
        const double start = rssMB(compositor);
        auto running = app.launch({"--start", "--layout", "0.5,0.5"});
        settle(true, 2, "the first start");
        row("after the first start");
        const double first = rssMB(compositor);
        const int firstLayouts = layouts, firstApplies = applies;
        bool on = true;
        for (int i = 0; i < toggles; ++i) {
            if (app.control({"--toggle"}) != 0) throw std::runtime_error("--toggle failed");
            on = !on;
            settle(on, on ? 2 : 0, "a toggle");
        }
        if (!on) {
            app.control({"--toggle"});
            settle(true, 2, "the split back on");
        }
        row(("after " + std::to_string(toggles) + " toggles").c_str());
        const double toggled = rssMB(compositor);
        const int toggledLayouts = layouts, toggledApplies = applies;
        for (int i = 0; i < changes; ++i) {
            const bool three = i % 2 == 0;
            if (app.control({"--layout", three ? "0.25,0.5,0.25" : "0.5,0.5"}) != 0)
                throw std::runtime_error("--layout failed");
            settle(true, three ? 3 : 2, "a pane-count change");
        }
        row(("after " + std::to_string(changes) + " pane-count changes").c_str());
        const double changed = rssMB(compositor);
        const int changedLayouts = layouts, changedApplies = applies;
        if (const char* trim = std::getenv("VISTREL_BENCH_TRIM"); trim && std::string(trim) == "1") {
            const double untrimmed = rssMB(compositor);
            QProcess gdb;
            gdb.start(QStringLiteral("gdb"),
                      {QStringLiteral("-p"), QString::number(compositor), QStringLiteral("-batch"),
                       QStringLiteral("-ex"), QStringLiteral("call (int) malloc_trim(0)")});
            gdb.waitForFinished(120000);
            std::printf("malloc_trim in mutter: %.0f MB -> %.0f MB\n", untrimmed, rssMB(compositor));
        }
        app.control({"--quit"});
        running->exitStatus();
        waitUntil([&] { return paneMonitors(stateOf(displays)).listed == 0; }, std::chrono::seconds(30));
        row("after quitting");
        std::printf(
            "growth over the %d toggles and %d changes: %.0f MB (%.0f toggles, %.0f changes); "
            "first start %.0f MB\n",
            toggles, changes, changed - first, toggled - first, changed - toggled, first - start);
        std::printf(
            "per layout mutter made: %.1f MB alone, %.1f MB the same layout again, %.1f MB over the "
            "toggles, %.1f MB over the changes\n",
            plainPerLayout, samePerLayout, (toggled - first) / std::max(1, toggledLayouts - firstLayouts),
            (changed - toggled) / std::max(1, changedLayouts - toggledLayouts));
        std::printf(
            "per toggle: %.1f layouts, %.1f ApplyMonitorsConfig; per pane-count change: %.1f layouts, "
            "%.1f ApplyMonitorsConfig\n",
            double(toggledLayouts - firstLayouts) / toggles, double(toggledApplies - firstApplies) / toggles,
            double(changedLayouts - toggledLayouts) / changes,
            double(changedApplies - toggledApplies) / changes);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_gnome_memory: %s\n", e.what());
        return 1;
    }
}
