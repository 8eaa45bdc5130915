// A whole split of a private GNOME session (headless mutter 43, software rendering) made
// by vistrel itself:
//   latency  a client in a pane paints a new colour; the time until the physical
//            monitor's picture (read through mutter's screen cast of it) shows it
//            where the surface shows that pane, in ms (median, p99)
//   cost     with that client painting a new colour at every frame mutter asks for:
//            CPU seconds of vistrel, mutter and PipeWire per 1,000 of the client's
//            frames, and the client's frame rate
// and the same client full screen on the physical monitor without a split, in the same
// run, beside it: its latency through the same read-back, its cost, and what the
// read-back itself costs mutter (its cost with the monitor's screen cast running, less
// that without).
//
//   bench_gnome_split [changes] [seconds] [shell]     (defaults 40 and 10, on bare mutter)

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "app_support.h"
#include "bench_gnome_support.h"
#include "gnome_session_fixture.h"
#include "gnome_test_support.h"
#include "platform/gnome/mutter_sessions.h"

using namespace vistrel::gnome;
using namespace vistrel::testing;
using Clock = std::chrono::steady_clock;
using vistrel::bench::cpuSecondsOf;
using vistrel::bench::percentile;

namespace {

struct Figures {
    std::vector<double> latencies;  // ms
    double seconds = 0;
    long frames = 0;
    double vistrelCpu = 0, mutterCpu = 0, pipewireCpu = 0;
    double per() const { return frames > 0 ? 1000.0 / static_cast<double>(frames) : 0; }
};

// The latencies of `changes` colour changes of `client`, read back at `probe` of the
// physical monitor, then the cost of `seconds` of its animation; with `readBackCost`,
// the cost is measured while the monitor's screen cast still runs. `vistrel` is 0
// without a split.
Figures measure(const GnomeSession& session, QDBusConnection bus, Client& client, QPoint probe, int changes,
                int seconds, pid_t vistrel, bool readBackCost = false) {
    Figures f;
    std::atomic<QRgb> seen{0};
    std::atomic<std::int64_t> seenAtNs{0};
    const auto epoch = Clock::now();
    auto cast = take(ScreenCastSession::create(bus));
    ScreenCastStream* stream = take(cast->recordMonitor("Meta-0", CursorMode::Hidden));
    expectOk(cast->start());
    waitUntil([&] { return stream->nodeId().has_value(); });
    auto watch = std::make_unique<PipeWireConsumer>([&](const PipeWireFrame& frame) {
        if (frame.status != FrameStatus::Complete || frame.size.width() <= probe.x()) return;
        const auto* pixel =
            reinterpret_cast<const QRgb*>(frame.pixels + static_cast<std::size_t>(probe.y()) * frame.stride) +
            probe.x();
        seen = *pixel | 0xff000000u;
        seenAtNs = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - epoch).count();
    });
    expectOk(watch->connectTo(*stream->nodeId(), {}));
    client.send("#000000");
    waitUntil([&] { return seen.load() == qRgb(0, 0, 0); }, std::chrono::seconds(30));
    for (int i = 0; i < changes; ++i) {
        const QRgb colour = i % 2 ? qRgb(0xff, 0x20, 0x20) : qRgb(0x20, 0xff, 0x20);
        const auto sentAt = Clock::now();
        client.send(QColor(colour).name().toStdString());
        if (waitUntil([&] { return seen.load() == colour; }, std::chrono::seconds(5))) {
            f.latencies.push_back(
                static_cast<double>(
                    seenAtNs - std::chrono::duration_cast<std::chrono::nanoseconds>(sentAt - epoch).count()) /
                1e6);
        }
        waitUntil([] { return false; }, std::chrono::milliseconds(50));
    }
    // The read-back costs mutter a stream of its own: it ends before the cost is measured,
    // unless that cost is what is asked for.
    if (!readBackCost) {
        watch.reset();
        cast.reset();
    }
    const double vistrelBefore = vistrel ? cpuSecondsOf(vistrel) : 0,
                 mutterBefore = cpuSecondsOf(session.mutterPid()),
                 pipewireBefore = cpuSecondsOf(session.pipewirePid());
    client.send("animate");
    const auto began = Clock::now();
    waitUntil([] { return false; }, std::chrono::seconds(seconds));
    client.send("still");
    f.seconds = std::chrono::duration<double>(Clock::now() - began).count();
    f.vistrelCpu = vistrel ? cpuSecondsOf(vistrel) - vistrelBefore : 0;
    f.mutterCpu = cpuSecondsOf(session.mutterPid()) - mutterBefore;
    f.pipewireCpu = cpuSecondsOf(session.pipewirePid()) - pipewireBefore;
    std::string counted = client.line();
    while (!counted.empty() && counted.rfind("frames ", 0) != 0) counted = client.line();
    if (counted.rfind("frames ", 0) != 0) throw std::runtime_error("the client did not count: " + counted);
    f.frames = std::atol(counted.c_str() + 7);
    return f;
}

void print(const char* what, const Figures& f, int changes) {
    std::printf("%s\n", what);
    std::printf("  client change to physical picture  median %.1f ms, p99 %.1f ms (%zu of %d changes seen)\n",
                percentile(f.latencies, 0.5), percentile(f.latencies, 0.99), f.latencies.size(), changes);
    std::printf("  in motion for %.1f s                %.1f client frames/s\n", f.seconds,
                static_cast<double>(f.frames) / f.seconds);
    std::printf("  CPU s per 1000 frames              vistrel %.3f  mutter %.3f  PipeWire %.3f\n",
                f.vistrelCpu * f.per(), f.mutterCpu * f.per(), f.pipewireCpu * f.per());
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (!std::getenv("LP_NUM_THREADS")) {
        ::setenv("LP_NUM_THREADS", std::to_string(std::thread::hardware_concurrency()).c_str(), 1);
    }
    const int changes = argc > 1 ? std::max(5, std::atoi(argv[1])) : 40;
    const int seconds = argc > 2 ? std::max(2, std::atoi(argv[2])) : 10;
    const bool shell = argc > 3 && std::string(argv[3]) == "shell";
    try {
        GnomeSession session({"5120x1440"},
                             shell ? GnomeSession::Compositor::Shell : GnomeSession::Compositor::Mutter);
        session.exportRuntimeDirectory();
        QDBusConnection bus = connectTo(session);
        DisplayConfig displays(bus);
        // The physical monitor's picture where the split shows the first pane, a quarter
        // into it; the pointer starts at its middle, drawn into the picture.
        const QRect shown(0, 0, 2560, 1440);
        const QPoint probe(shown.x() + shown.width() / 4, shown.y() + shown.height() / 4);

        // Without a split: the same client full screen on the monitor itself.
        Figures plain, plainReadBack;
        {
            Client client(session, {VISTREL_FULLSCREEN_CLIENT_PATH, "Meta-0", "#000000"});
            const std::string clientShown = client.line(std::chrono::seconds(60));
            if (clientShown.rfind("shown", 0) != 0)
                throw std::runtime_error("the client did not show: " + clientShown);
            plain = measure(session, bus, client, probe, changes, seconds, 0);
            plainReadBack = measure(session, bus, client, probe, 5, seconds, 0, true);
        }

        VistrelApp vistrel(session);
        auto split = vistrel.launch({"--start", "--layout", "0.5,0.5"});
        if (!vistrel.waitForSplit())
            throw std::runtime_error("the split did not start (" + split->log() + ")");
        const bool laidOut = waitUntil(
            [&] {
                const DisplayState s = stateOf(displays);
                const QList<QString> panes = paneConnectors(s);
                return panes.size() == 2 && s.geometryOf(panes[0]) == QRect(0, 0, 2560, 1440) &&
                       s.geometryOf("Meta-0") == QRect(0, 1440, 5120, 1440);
            },
            std::chrono::seconds(60));
        const DisplayState state = stateOf(displays);
        if (!laidOut) throw std::runtime_error("the split has no two panes in a row: " + describe(state));
        const std::string firstPane = paneConnectors(state)[0].toStdString();
        Client client(session, {VISTREL_FULLSCREEN_CLIENT_PATH, firstPane, "#000000"});
        const std::string clientShown = client.line(std::chrono::seconds(60));
        if (clientShown.rfind("shown", 0) != 0)
            throw std::runtime_error("the client did not show: " + clientShown);
        const Figures split2 = measure(session, bus, client, probe, changes, seconds, split->pid());
        const Figures splitReadBack = measure(session, bus, client, probe, 5, seconds, split->pid(), true);

        std::printf("bench_gnome_split: a 5120x1440 monitor, headless %s (software rendering), %u cores\n",
                    shell ? "GNOME Shell 43" : "mutter 43", std::thread::hardware_concurrency());
        print("no split: the client full screen on the monitor", plain, changes);
        print("split: two 2560x1440 panes, the client full screen on the first", split2, changes);
        const auto perFrame = [](const Figures& f) { return f.mutterCpu * f.per(); };
        std::printf("split against no split\n");
        std::printf("  latency at the median              +%.1f ms (target: at most +%.1f ms, one refresh)\n",
                    percentile(split2.latencies, 0.5) - percentile(plain.latencies, 0.5), 1000.0 / 60);
        // Headless mutter paints a monitor only for a consumer of its picture; the screen
        // cast of it keeps it painted, as a real monitor is.
        std::printf(
            "  mutter's CPU, monitor kept painted %.2fx (%.3f against %.3f s per 1000 frames; target: at "
            "most 1.2x)\n",
            perFrame(plainReadBack) > 0 ? perFrame(splitReadBack) / perFrame(plainReadBack) : 0.0,
            perFrame(splitReadBack), perFrame(plainReadBack));
        std::printf("  mutter's CPU, monitor not read     %.3f against %.3f s per 1000 frames\n",
                    perFrame(split2), perFrame(plain));
        std::printf("  vistrel's CPU per 1000 frames      %.3f s (target: at most 0.3 s)\n",
                    split2.vistrelCpu * split2.per());
        std::printf(
            "  the read-back without a split      mutter %.3f s per 1000 frames of it (%.3f with it, %.3f "
            "without)\n",
            perFrame(plainReadBack) - perFrame(plain), perFrame(plainReadBack), perFrame(plain));
        if (vistrel.control({"--quit"}) != 0 || split->exitStatus() != 0)
            throw std::runtime_error("vistrel did not quit cleanly (" + split->log() + ")");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_gnome_split: %s\n", e.what());
        return 1;
    }
}
