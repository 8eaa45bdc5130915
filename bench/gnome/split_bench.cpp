// A whole split of a private GNOME session (headless mutter 43, software rendering) made
// by vistrel itself:
//   latency  a client in a pane paints a new colour; the time until the physical
//            monitor's picture (read through mutter's screen cast of it) shows it
//            where the surface shows that pane, in ms (median, p99)
//   cost     with that client painting a new colour at every frame mutter asks for:
//            CPU seconds of vistrel, mutter and PipeWire per 1,000 of the client's
//            frames, and the client's frame rate
//
//   bench_gnome_split [changes] [seconds]     (defaults 40 and 10)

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

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (!std::getenv("LP_NUM_THREADS")) {
        ::setenv("LP_NUM_THREADS", std::to_string(std::thread::hardware_concurrency()).c_str(), 1);
    }
    const int changes = argc > 1 ? std::max(5, std::atoi(argv[1])) : 40;
    const int seconds = argc > 2 ? std::max(2, std::atoi(argv[2])) : 10;
    try {
        GnomeSession session({"5120x1440"});
        session.exportRuntimeDirectory();
        QDBusConnection bus = connectTo(session);
        VistrelApp app(session);
        auto split = app.launch({"--start", "--layout", "0.5,0.5"});
        if (!app.waitForSplit()) throw std::runtime_error("the split did not start (" + split->log() + ")");
        DisplayConfig displays(bus);
        const DisplayState state = stateOf(displays);
        const QList<QString> panes = paneConnectors(state);
        if (panes.size() != 2) throw std::runtime_error("the split has no two panes: " + describe(state));
        const std::string firstPane = panes[0].toStdString();
        // The surface shows the first pane 1:1 at the left of the physical monitor. A
        // quarter into it: its middle is where the pointer starts, drawn into the picture.
        const QRect shown(QPoint(0, 0), state.geometryOf(panes[0]).size());
        const QPoint probe(shown.x() + shown.width() / 4, shown.y() + shown.height() / 4);
        Client client(session, {VISTREL_FULLSCREEN_CLIENT_PATH, firstPane, "#000000"});
        const std::string clientShown = client.line();
        if (clientShown.rfind("shown", 0) != 0)
            throw std::runtime_error("the client did not show: " + clientShown);

        // The physical monitor's picture at the middle of the first pane, as it arrives.
        std::atomic<QRgb> seen{0};
        std::atomic<std::int64_t> seenAtNs{0};
        const auto epoch = Clock::now();
        auto cast = take(ScreenCastSession::create(bus));
        ScreenCastStream* stream = take(cast->recordMonitor("Meta-0", CursorMode::Hidden));
        expectOk(cast->start());
        waitUntil([&] { return stream->nodeId().has_value(); });
        auto watch = std::make_unique<PipeWireConsumer>([&](const PipeWireFrame& frame) {
            if (frame.status != FrameStatus::Complete || frame.size.width() <= probe.x()) return;
            const auto* pixel = reinterpret_cast<const QRgb*>(
                                    frame.pixels + static_cast<std::size_t>(probe.y()) * frame.stride) +
                                probe.x();
            seen = *pixel | 0xff000000u;

            seenAtNs = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - epoch).count();
        });
        expectOk(watch->connectTo(*stream->nodeId(), {}));
        waitUntil([&] { return seen.load() == qRgb(0, 0, 0); }, std::chrono::seconds(30));

        std::vector<double> latencies;
        for (int i = 0; i < changes; ++i) {
            const QRgb colour = i % 2 ? qRgb(0xff, 0x20, 0x20) : qRgb(0x20, 0xff, 0x20);
            const auto sentAt = Clock::now();
            client.send(QColor(colour).name().toStdString());
            if (waitUntil([&] { return seen.load() == colour; }, std::chrono::seconds(5))) {
                latencies.push_back(
                    static_cast<double>(
                        seenAtNs -
                        std::chrono::duration_cast<std::chrono::nanoseconds>(sentAt - epoch).count()) /
                    1e6);
            }
            waitUntil([] { return false; }, std::chrono::milliseconds(50));
        }
        // The read-back costs mutter a stream of its own: it ends before the cost is measured.
        watch.reset();
        cast.reset();

        const double splitBefore = cpuSecondsOf(split->pid()),
                     mutterBefore = cpuSecondsOf(session.mutterPid()),
                     pipewireBefore = cpuSecondsOf(session.pipewirePid());
        client.send("animate");
        const auto began = Clock::now();
        waitUntil([] { return false; }, std::chrono::seconds(seconds));
        client.send("still");
        const double elapsed = std::chrono::duration<double>(Clock::now() - began).count();
        const double splitCpu = cpuSecondsOf(split->pid()) - splitBefore,
                     mutterCpu = cpuSecondsOf(session.mutterPid()) - mutterBefore,
                     pipewireCpu = cpuSecondsOf(session.pipewirePid()) - pipewireBefore;
        const std::string counted = client.line();
        if (counted.rfind("frames ", 0) != 0)
            throw std::runtime_error("the client did not count: " + counted);
        const long frames = std::atol(counted.c_str() + 7);
        const double per = frames > 0 ? 1000.0 / static_cast<double>(frames) : 0;

        std::printf(
            "bench_gnome_split: two 2560x1440 panes above a 5120x1440 monitor, headless mutter 43, %u "
            "cores\n",
            std::thread::hardware_concurrency());
        std::printf(
            "client change to physical picture  median %.1f ms, p99 %.1f ms (%zu of %d changes seen)\n",
            percentile(latencies, 0.5), percentile(latencies, 0.99), latencies.size(), changes);
        std::printf("pane in motion for %.1f s           %.1f client frames/s\n", elapsed,
                    static_cast<double>(frames) / elapsed);
        std::printf("CPU s per 1000 frames              vistrel %.3f  mutter %.3f  PipeWire %.3f\n",
                    splitCpu * per, mutterCpu * per, pipewireCpu * per);
        if (app.control({"--quit"}) != 0 || split->exitStatus() != 0)
            throw std::runtime_error("vistrel did not quit cleanly (" + split->log() + ")");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_gnome_split: %s\n", e.what());
        return 1;
    }
}
