// Frames of a virtual monitor through PipeWire, on a private headless mutter:
//   start    the private session (bus, PipeWire, WirePlumber, mutter) until mutter answers
//   appear   a virtual monitor asked for until DisplayConfig shows it at its size
//   latency  a single pointer move (NotifyPointerMotionAbsolute, the pointer drawn
//            into the frames) to the first complete frame after it, in ms (median, p99)
//   rate     complete frames per second with the pointer moved at every refresh
//   cost     CPU seconds of this consumer, mutter and PipeWire per 1,000 frames
//
//   bench_gnome_pipewire [moves]        (default 600)

#include <sys/resource.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "bench_gnome_support.h"
#include "gnome_session_fixture.h"
#include "platform/gnome/display_config.h"
#include "platform/gnome/mutter_sessions.h"
#include "platform/gnome/virtual_monitor.h"

using namespace vistrel::gnome;
using vistrel::testing::GnomeSession;
using Clock = std::chrono::steady_clock;
using vistrel::bench::cpuSecondsOf;
using vistrel::bench::percentile;

namespace {

double ownCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void pump(std::chrono::microseconds d) {
    const auto until = Clock::now() + d;
    while (Clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Mutter's software rendering on every core, as on a desktop (the test fixture
    // otherwise keeps it to a few threads).
    if (!std::getenv("LP_NUM_THREADS")) {
        ::setenv("LP_NUM_THREADS", std::to_string(std::thread::hardware_concurrency()).c_str(), 1);
    }
    const int moves = argc > 1 ? std::max(10, std::atoi(argv[1])) : 600;
    constexpr QSize kPane(2560, 1440);
    constexpr int kRate = 60;

    std::vector<double> starts;
    for (int i = 0; i < 3; ++i) {
        GnomeSession s;
        starts.push_back(s.startSeconds());
    }
    GnomeSession session;
    session.exportRuntimeDirectory();
    QDBusConnection bus =
        QDBusConnection::connectToBus(QString::fromStdString(session.busAddress()), "bench");
    DisplayConfig displays(bus);
    auto rd = *RemoteDesktopSession::create(bus);

    std::atomic<int> complete{0};
    std::atomic<std::int64_t> lastArrivalNs{0};
    const auto epoch = Clock::now();
    auto frames = [&](const PipeWireFrame& frame) {
        if (frame.status == FrameStatus::Complete) {
            // Touch the picture as a consumer copying it would.
            volatile std::uint8_t sink =
                frame.pixels[static_cast<std::size_t>(frame.stride) * (frame.size.height() / 2)];
            (void)sink;
            lastArrivalNs =
                std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - epoch).count();
            ++complete;
        }
    };
    const auto askedAt = Clock::now();
    auto added = QCoro::waitFor(addVirtualMonitor(*rd, displays, kPane, kRate, frames));
    if (!added) {
        std::fprintf(stderr, "bench: %s\n", qPrintable(textOf(added.error())));
        return 1;
    }
    const double appear = std::chrono::duration<double>(Clock::now() - askedAt).count();
    VirtualMonitor pane = std::move(*added);
    pump(std::chrono::milliseconds(500));

    // Latency: one move at a time, each waiting for the frame that answers it.
    std::vector<double> latencies;
    for (int i = 0; i < moves / 4; ++i) {
        const int seen = complete;
        const auto movedAt = Clock::now();
        const std::int64_t movedNs =
            std::chrono::duration_cast<std::chrono::nanoseconds>(movedAt - epoch).count();
        rd->movePointer(*pane.stream, QPointF(200 + (i % 2) * 600, 300 + (i % 3) * 200));
        while (complete == seen && Clock::now() - movedAt < std::chrono::milliseconds(500)) {
            pump(std::chrono::microseconds(300));
        }
        if (complete != seen) {
            latencies.push_back(static_cast<double>(lastArrivalNs - movedNs) / 1e6);
        }
        pump(std::chrono::milliseconds(20));
    }

    // Rate and cost: a move at every refresh, whatever the frames do.
    const double mutterBefore = cpuSecondsOf(session.mutterPid());
    const double pipewireBefore = cpuSecondsOf(session.pipewirePid());
    const double ownBefore = ownCpuSeconds();
    const int framesBefore = complete;
    const auto began = Clock::now();
    for (int i = 0; i < moves; ++i) {
        const auto next =
            began + std::chrono::microseconds(static_cast<std::int64_t>(i + 1) * 1000000 / kRate);
        rd->movePointer(*pane.stream, QPointF(200 + (i % 40) * 50, 300 + (i % 7) * 100));
        if (Clock::now() < next) {
            pump(std::chrono::duration_cast<std::chrono::microseconds>(next - Clock::now()));
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    const int got = complete - framesBefore;
    const double per = got > 0 ? 1000.0 / got : 0;

    std::printf(
        "bench_gnome_pipewire: %d pointer moves at %d Hz, one %dx%d virtual monitor, headless mutter 43\n",
        moves, kRate, kPane.width(), kPane.height());
    std::printf("start of the private session   %.3f s (median of 3: %.3f s)\n", starts.back(),
                percentile(starts, 0.5));
    std::printf("virtual monitor asked to shown %.3f s\n", appear);
    std::printf(
        "move to next complete frame    median %.1f ms, p99 %.1f ms (%zu of %d single moves answered)\n",
        percentile(latencies, 0.5), percentile(latencies, 0.99), latencies.size(), moves / 4);
    std::printf("complete frames, moves at %d Hz %d in %.2f s = %.1f fps\n", kRate, got, seconds,
                got / seconds);
    std::printf("CPU s per 1000 frames          consumer %.3f  mutter %.3f  PipeWire %.3f\n",
                (ownCpuSeconds() - ownBefore) * per, (cpuSecondsOf(session.mutterPid()) - mutterBefore) * per,
                (cpuSecondsOf(session.pipewirePid()) - pipewireBefore) * per);
    return 0;
}
