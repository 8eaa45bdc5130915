// A whole split of a private GNOME session (headless mutter 43, software rendering):
//   latency  a client in a pane paints a new colour; the time until the physical
//            monitor's picture (read through mutter's screen cast of it) shows it
//            where the composite shows that pane, in ms (median, p99)
//   cost     with that client painting a new colour at every frame mutter asks for:
//            CPU seconds of the split's process, mutter and PipeWire per 1,000 pictures
//            of the pane in motion, and the rates of pictures and composite paints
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

std::vector<long> numbersAfter(const std::string& line, const std::string& word) {
    std::istringstream in(line);
    std::string w;
    std::vector<long> numbers;
    while (in >> w && w != word) {
    }
    long n = 0;
    while (in >> n) numbers.push_back(n);
    return numbers;
}

}  // namespace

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
        Client split(session, {VISTREL_SPLIT_RUNNER_PATH, "Meta-0", "2560x1440", "2560x1440"});
        const std::string up = split.line(std::chrono::seconds(60));
        if (up.rfind("split ", 0) != 0) throw std::runtime_error("the split did not start: " + up);
        std::istringstream words(up);
        std::string word, firstPane;
        words >> word >> firstPane;
        const std::vector<long> shown = numbersAfter(up, "shown");
        // A quarter into the pane: its middle is where the pointer starts, drawn into the picture.
        const QPoint probe(static_cast<int>(shown.at(0) + shown.at(2) / 4),
                           static_cast<int>(shown.at(1) + shown.at(3) / 4));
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

        split.send("pictures");
        const std::string counted = split.line();
        const std::vector<long> before = numbersAfter(counted, "pictures");
        const long paintsBefore = numbersAfter(counted, "paints").at(0);
        const double splitBefore = cpuSecondsOf(split.pid()),
                     mutterBefore = cpuSecondsOf(session.mutterPid()),
                     pipewireBefore = cpuSecondsOf(session.pipewirePid());
        client.send("animate");
        const auto began = Clock::now();
        waitUntil([] { return false; }, std::chrono::seconds(seconds));
        const double elapsed = std::chrono::duration<double>(Clock::now() - began).count();
        split.send("pictures");
        const std::string recounted = split.line();
        const std::vector<long> after = numbersAfter(recounted, "pictures");
        const double splitCpu = cpuSecondsOf(split.pid()) - splitBefore,
                     mutterCpu = cpuSecondsOf(session.mutterPid()) - mutterBefore,
                     pipewireCpu = cpuSecondsOf(session.pipewirePid()) - pipewireBefore;
        client.send("still");
        const long pictures = after.at(0) - before.at(0);
        const long paints = numbersAfter(recounted, "paints").at(0) - paintsBefore;
        const double per = pictures > 0 ? 1000.0 / static_cast<double>(pictures) : 0;

        std::printf(
            "bench_gnome_split: two 2560x1440 panes above a 5120x1440 monitor, headless mutter 43, %u "
            "cores\n",
            std::thread::hardware_concurrency());
        std::printf(
            "client change to physical picture  median %.1f ms, p99 %.1f ms (%zu of %d changes seen)\n",
            percentile(latencies, 0.5), percentile(latencies, 0.99), latencies.size(), changes);
        std::printf(
            "pane in motion for %.1f s           %.1f pictures/s of the pane, %.1f composite paints/s\n",
            elapsed, static_cast<double>(pictures) / elapsed, static_cast<double>(paints) / elapsed);
        std::printf("CPU s per 1000 pictures            split %.3f  mutter %.3f  PipeWire %.3f\n",
                    splitCpu * per, mutterCpu * per, pipewireCpu * per);
        split.send("stop");
        split.line(std::chrono::seconds(60));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_gnome_split: %s\n", e.what());
        return 1;
    }
}
