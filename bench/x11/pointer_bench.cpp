// What reading the pointer costs the cursor's per-frame tick on a private X server: the
// compositing services' pointer read once a refresh, as a composited split's frame clock
// reads it, with the pointer still and with another client moving it 1,000 times a
// second through XTest (a gaming mouse):
//   read     the reading thread's CPU and wall time per read (mean, p99 wall)
//   cost     CPU milliseconds of this process (reader and the services' threads) and of
//            Xorg per 1,000 frames
//   age      how long before the read the position it gave was sent (median, p99), in
//            the case with motion
//
//   bench_x11_pointer [frames]        (default 300 a case)

#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "bench_x11_support.h"
#include "child_process.h"
#include "platform/x11/composite/composite_services.h"
#include "platform/x11/x11_desktop.h"
#include "xorg_fixture.h"

using namespace std::chrono_literals;
using namespace vistrel;
using vistrel::bench::cpuSeconds;
using vistrel::bench::kRefresh;
using vistrel::bench::monotonic;
using vistrel::testing::ChildProcess;
using vistrel::testing::XorgServer;

namespace {

// Where the mover puts the pointer: one column a step across this many columns.
constexpr int kColumns = 2000;
constexpr int kFirstColumn = 100;
constexpr int kRow = 700;

// When the mover sent the pointer to each column, in shared memory.
struct Sent {
    std::atomic<double> at[kColumns];
};

double threadCpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double processCpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    const auto i = static_cast<std::size_t>(q * double(v.size() - 1));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(i), v.end());
    return v[i];
}

// A child process, forked before this one has threads, that moves the pointer through
// XTest every millisecond from the moment a byte arrives on `go` until it is killed.
ChildProcess startMover(const std::string& display, Sent* sent, int go) {
    return ChildProcess({.body =
                             [display, sent, go] {
                                 char byte;
                                 if (read(go, &byte, 1) != 1) return 0;
                                 xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
                                 if (xcb_connection_has_error(c)) return 1;
                                 const xcb_window_t root =
                                     xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
                                 auto next = std::chrono::steady_clock::now();
                                 for (int i = 0;; i = (i + 1) % kColumns) {
                                     xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root,
                                                         std::int16_t(kFirstColumn + i), kRow, 0);
                                     xcb_flush(c);
                                     sent->at[i] = monotonic();
                                     if (xcb_connection_has_error(c)) return 0;
                                     next += 1ms;
                                     std::this_thread::sleep_until(next);
                                 }
                             },
                         .deathSignal = SIGKILL,
                         .grace = 0ms});
}

void measure(const char* name, PointerServices& pointer, pid_t server, int frames, const Sent* sent) {
    const auto interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(1s / kRefresh);
    std::vector<double> walls, ages;
    double readCpu = 0;
    pointer.position();  // the first read after a pause may set things up
    std::this_thread::sleep_for(100ms);
    const double processBefore = processCpu(), serverBefore = cpuSeconds(server);
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        next += interval;
        std::this_thread::sleep_until(next);
        const double cpu0 = threadCpu(), wall0 = monotonic();
        const auto p = pointer.position();
        const double wall1 = monotonic();
        readCpu += threadCpu() - cpu0;
        walls.push_back(wall1 - wall0);
        if (sent && p) {
            const int column = int(p->x) - kFirstColumn;
            const double at = column >= 0 && column < kColumns ? sent->at[column].load() : 0;
            if (at > 0) ages.push_back(wall1 - at);
        }
    }
    const double processMs = (processCpu() - processBefore) * 1e3 * 1000.0 / frames;
    const double serverMs = (cpuSeconds(server) - serverBefore) * 1e3 * 1000.0 / frames;
    double meanWall = 0;
    for (double w : walls) meanWall += w;
    meanWall /= double(walls.size());
    std::printf(
        "%-22s read: cpu %6.2f us, wall %6.2f us (p99 %6.2f us) | cost per 1000 frames: process %6.1f ms, "
        "Xorg %6.1f ms",
        name, readCpu / frames * 1e6, meanWall * 1e6, quantile(walls, 0.99) * 1e6, processMs, serverMs);
    if (!ages.empty()) {
        std::printf(" | age: median %5.2f ms, p99 %5.2f ms", quantile(ages, 0.5) * 1e3,
                    quantile(ages, 0.99) * 1e3);
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
    XorgServer server;
    auto* sent = static_cast<Sent*>(
        mmap(nullptr, sizeof(Sent), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    int go[2];
    if (sent == MAP_FAILED || pipe(go) != 0) return 1;
    ChildProcess mover = startMover(server.displayName(), sent, go[0]);
    auto opened = x11::X11Desktop::open(server.displayName());
    if (!opened) {
        std::fprintf(stderr, "%s\n", opened.error().text.c_str());
        return 1;
    }
    const auto desktop = std::move(*opened);
    auto made = makeCompositeServices(server.displayName(), desktop->display());
    if (!made) {
        std::fprintf(stderr, "%s\n", made.error().text.c_str());
        return 1;
    }
    CompositeServices services = std::move(*made);
    services.pointer->movePointer({2560, 700});

    measure("pointer still", *services.pointer, server.pid(), frames, nullptr);
    if (write(go[1], "g", 1) != 1) return 1;
    std::this_thread::sleep_for(200ms);
    measure("pointer moved at 1 kHz", *services.pointer, server.pid(), frames, sent);
    mover.stop();
    services = {};
    munmap(sent, sizeof(Sent));
    return 0;
}
