// The compositor's memory through a day of use, on a private headless mutter or GNOME
// Shell (a 5120x1440 monitor):
//   bench_gnome_memory [mutter|shell] [toggles] [changes] [seconds]  (default shell 20 20 20)
// Prints the compositor's resident memory (VmRSS, and of it the anonymous memory) before
// the split, after its first start, after `seconds` of a client animating full screen on
// a pane (its stream consumed, no new layout), after `toggles` toggles (each a stop or a
// start) and after `changes` pane-count changes (two panes to three and back), with the
// pane monitors mutter lists and how many times it laid the monitors out anew
// (MonitorsChanged). Mutter 43 keeps memory of every new layout; the figures say how
// much of the growth each layout carries, beside what a new layout of the monitor alone
// (its scale changed) and the same layout applied again cost, before Vistrel runs. The
// ApplyMonitorsConfig calls on the session bus are counted apart from mutter's own
// layouts. Beside each growth stands what the framebuffers of the layouts mutter replaced
// in it come to (a colour and a depth-stencil buffer of 4 bytes a pixel for each monitor
// in the layout): headless mutter, which has no monitor of its own to finish a mode set
// on, never frees them. With VISTREL_BENCH_TRIM=1 mutter is asked through gdb to give
// back freed heap (malloc_trim) at the end, which tells freed-but-kept memory from memory
// mutter still holds.

#include <QCoreApplication>
#include <QProcess>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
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

// The framebuffers mutter renders the layout `s` into: a colour and a depth-stencil
// buffer of 4 bytes a pixel for each monitor in the layout, in MB.
double framebuffersMB(const DisplayState& s) {
    double bytes = 0;
    for (const Monitor& m : s.monitors) {
        const MonitorMode* mode = m.currentMode();
        if (mode && s.logicalMonitorOf(m.spec.connector)) bytes += 2.0 * 4 * mode->width * mode->height;
    }
    return bytes / (1024 * 1024);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication qt(argc, argv);
    const bool shell = argc < 2 || std::string(argv[1]) != "mutter";
    const int toggles = argc > 2 ? std::max(2, std::atoi(argv[2])) : 20;
    const int changes = argc > 3 ? std::max(2, std::atoi(argv[3])) : 20;
    const int seconds = argc > 4 ? std::max(0, std::atoi(argv[4])) : 20;
    try {
        GnomeSession session({"5120x1440"},
                             shell ? GnomeSession::Compositor::Shell : GnomeSession::Compositor::Mutter);
        session.exportRuntimeDirectory();
        QDBusConnection bus = connectTo(session);
        DisplayConfig displays(bus);
        int layouts = 0;
        // The framebuffers of the layout in place, and of all the layouts mutter replaced.
        double shownMB = framebuffersMB(stateOf(displays)), replacedMB = 0;
        QObject::connect(&displays, &DisplayConfig::monitorsChanged, [&] {
            ++layouts;
            replacedMB += shownMB;
            shownMB = framebuffersMB(stateOf(displays));
        });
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
        // A control command run to its end; one that fails ends the run with what it and the
        // running Vistrel said.
        std::string vistrelLog;
        const auto command = [&](std::vector<std::string> arguments) {
            auto run = app.launch(arguments);
            const std::optional<int> status = run->exitStatus();
            if (status == 0) return;
            const auto text = [](const std::string& path) {
                std::ifstream in(path);
                return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            };
            throw std::runtime_error(
                arguments.front() + " failed (" +
                (status ? "exit status " + std::to_string(*status) : "no end within 60 s") +
                "): " + run->line(std::chrono::seconds(1)) + " " + text(run->log()) +
                "\nthe running vistrel's log:\n" + text(vistrelLog));
        };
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
            std::printf(
                "%-44s %6.0f MB (anonymous %6.0f MB)   pane monitors %d listed, %d on   layouts so far %d, "
                "applies %d, their framebuffers replaced %6.0f MB\n",
                what, rssMB(compositor), anonymousMB(compositor), c.listed, c.on, layouts, applies,
                replacedMB);
            std::fflush(stdout);
        };

        // The compositor's memory and the counts at one moment.
        struct Mark {
            double mb = 0, replacedMB = 0;
            int layouts = 0, applies = 0;
        };
        const auto mark = [&] {
            QCoreApplication::processEvents();
            return Mark{rssMB(compositor), replacedMB, layouts, applies};
        };
        // What happened between two moments: the growth, beside what the framebuffers of
        // the layouts mutter replaced come to.
        const auto between = [](const char* what, const Mark& from, const Mark& to, int times) {
            const int made = to.layouts - from.layouts;
            std::printf(
                "%-28s growth %6.0f MB, framebuffers replaced %6.0f MB; %5.1f layouts and %4.1f "
                "ApplyMonitorsConfig each of %d, %6.1f MB a layout\n",
                what, to.mb - from.mb, to.replacedMB - from.replacedMB, double(made) / times,
                double(to.applies - from.applies) / times, times, made ? (to.mb - from.mb) / made : 0.0);
        };

        std::printf("%s, a 5120x1440 monitor, vistrel --layout 0.5,0.5\n", shell ? "GNOME Shell" : "mutter");
        row("at the start");
        // The plain alternative: new layouts of the monitor alone (its scale 2, then 1
        // again), no Vistrel, no virtual monitor.
        constexpr int kPlainLayouts = 6;
        const Mark plainStart = mark();
        for (int i = 0; i < kPlainLayouts; ++i) {
            MonitorsLayout plain = before.layout();
            plain.logicalMonitors[0].scale = i % 2 == 0 ? 2 : 1;
            if (const vistrel::Status done = displays.apply(plain); !done)
                throw std::runtime_error(done.error().text);
            waitUntil(
                [&] { return stateOf(displays).logicalMonitors[0].scale == plain.logicalMonitors[0].scale; });
        }
        waitUntil([] { return false; }, std::chrono::milliseconds(1500));
        row(("after " + std::to_string(kPlainLayouts) + " layouts of the monitor alone").c_str());
        // The same layout again: no framebuffer changes size.
        const Mark sameStart = mark();
        for (int i = 0; i < kPlainLayouts; ++i) {
            if (const vistrel::Status done = displays.apply(before.layout()); !done)
                throw std::runtime_error(done.error().text);
        }
        waitUntil([] { return false; }, std::chrono::milliseconds(1500));
        row(("after the same layout " + std::to_string(kPlainLayouts) + " times").c_str());
        const Mark start = mark();
        auto running = app.launch({"--start", "--layout", "0.5,0.5"});
        vistrelLog = running->log();
        settle(true, 2, "the first start");
        row("after the first start");
        const Mark first = mark();
        // A pane's stream consumed while its client paints, with no new layout.
        if (seconds > 0) {
            const DisplayState s = stateOf(displays);
            QString pane;
            for (const Monitor& m : s.monitors) {
                if (m.isVirtual() && s.logicalMonitorOf(m.spec.connector)) pane = m.spec.connector;
            }
            Client client(session, {VISTREL_FULLSCREEN_CLIENT_PATH, pane.toStdString(), "#000000"});
            if (const std::string shown = client.line(std::chrono::seconds(60)); shown.rfind("shown", 0) != 0)
                throw std::runtime_error("the client did not show: " + shown);
            row("with a client full screen on a pane");
            client.send("animate");
            waitUntil([] { return false; }, std::chrono::seconds(seconds));
            client.send("still");
            std::string counted = client.line();
            while (!counted.empty() && counted.rfind("frames ", 0) != 0) counted = client.line();
            row(("after " + std::to_string(seconds) + " s of it animating (" + counted + ")").c_str());
        }
        const Mark streamed = mark();
        bool on = true;
        for (int i = 0; i < toggles; ++i) {
            command({"--toggle"});
            on = !on;
            settle(on, on ? 2 : 0, "a toggle");
        }
        if (!on) {
            command({"--toggle"});
            settle(true, 2, "the split back on");
        }
        row(("after " + std::to_string(toggles) + " toggles").c_str());
        const Mark toggled = mark();
        for (int i = 0; i < changes; ++i) {
            const bool three = i % 2 == 0;
            command({"--layout", three ? "0.25,0.5,0.25" : "0.5,0.5"});
            settle(true, three ? 3 : 2, "a pane-count change");
        }
        row(("after " + std::to_string(changes) + " pane-count changes").c_str());
        const Mark changed = mark();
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
        between("the monitor alone", plainStart, sameStart, kPlainLayouts);
        between("the same layout again", sameStart, start, kPlainLayouts);
        between("the first start", start, first, 1);
        if (seconds > 0) between("a pane's stream consumed", first, streamed, 1);
        between("a toggle", streamed, toggled, toggles);
        between("a pane-count change", toggled, changed, changes);
        std::printf("growth over the %d toggles and %d changes: %.0f MB; first start %.0f MB\n", toggles,
                    changes, changed.mb - streamed.mb, first.mb - start.mb);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_gnome_memory: %s\n", e.what());
        return 1;
    }
}
