// End-to-end latency and cost of each kind of split on a private X server, beside the
// same desktop with no split:
//   latency  a client window inside the middle pane changes colour and syncs; the
//            physical output's pixel where that point shows is polled (MIT-SHM) until
//            it changes: median and p99 in ms and in refreshes
//   cost     CPU seconds of Xorg and of vistrel per 1,000 frames with the middle pane
//            (or every pane) repainted every refresh
// Cases: no split, three plain RandR monitors over the output (no vistrel), direct (text
// size 1440), composited 1:1 (forced, for this benchmark only), scaled to look like 1080
// and 720; each with one pane and with all panes in motion.
//
//   bench_x11_latency [frames] [samples] [case...]   (default 1000 and 300, every case)
// A case is named by the start of its name: "composited", "scaled 1080", "no split".

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_x11_support.h"
#include "desktop_session.h"
#include "xorg_fixture.h"

using namespace std::chrono_literals;
using vistrel::PixelRect;
using vistrel::testing::connectTo;
using vistrel::testing::DesktopSession;
using vistrel::testing::XorgServer;
using vistrel::x11::Connection;
using vistrel::x11::Reply;

using namespace vistrel::bench;

namespace {

// One root pixel read through a shared-memory segment, without copying an image
// through the socket.
class ShmPixel {
public:
    explicit ShmPixel(Connection& x) : x_(x) {
        id_ = shmget(IPC_PRIVATE, 64, IPC_CREAT | 0600);
        data_ = static_cast<std::uint8_t*>(shmat(id_, nullptr, 0));
        shmctl(id_, IPC_RMID, nullptr);
        seg_ = x.generateId();
        xcb_shm_attach(x.get(), seg_, static_cast<std::uint32_t>(id_), 0);
        x.sync();
    }
    ~ShmPixel() {
        xcb_shm_detach(x_.get(), seg_);
        x_.sync();
        shmdt(data_);
    }
    std::uint32_t at(int px, int py) {
        Reply<xcb_shm_get_image_reply_t> r(
            xcb_shm_get_image_reply(x_.get(),
                                    xcb_shm_get_image(x_.get(), x_.root(), std::int16_t(px), std::int16_t(py),
                                                      1, 1, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, seg_, 0),
                                    nullptr));
        if (!r) return 0xff000000u;
        return (std::uint32_t(data_[2]) << 16 | std::uint32_t(data_[1]) << 8 | data_[0]);
    }

private:
    Connection& x_;
    int id_ = -1;
    std::uint8_t* data_ = nullptr;
    xcb_shm_seg_t seg_ = 0;
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

struct Case {
    const char* name;
    std::vector<std::string> arguments;  // empty with `split` false: no vistrel at all
    bool split = true;
    bool composited = false;
    bool forceComposite = false;
    // With `split` false: three RandR monitors over the output set by hand (xrandr), the
    // middle one carrying the output, as a direct split makes them.
    bool plainMonitors = false;
};

struct Result {
    double median = NAN, p99 = NAN;  // ms
    std::size_t samples = 0, missed = 0;
    double xorg = 0, vistrel = 0;  // CPU s per 1,000 frames
};

// The panes as root rectangles and where the middle one shows on the output.
struct Geometry {
    std::vector<PixelRect> panes;
    PixelRect share;  // the output's area showing the middle pane
};

Geometry geometryOf(DesktopSession& session, bool split, bool composited) {
    Geometry g;
    if (!split) {
        g.panes = {{0, 0, 1280, 1440}, {1280, 0, 2560, 1440}, {3840, 0, 1280, 1440}};
        g.share = g.panes[1];
        return g;
    }
    g.panes = session.panes();
    const PixelRect out = composited ? session.physicalArea() : PixelRect{0, 0, 5120, 1440};
    g.share = {out.x + out.width / 4, out.y, out.width / 2, out.height};
    return g;
}

Result run(XorgServer& server, DesktopSession& session, const Case& c, bool allPanes, int frames, int samples,
           const std::string& self) {
    Result result;
    pid_t app = -1;
    if (c.split) {
        std::vector<std::string> argv{session.vistrelPath()};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        argv.push_back("--start");
        std::map<std::string, std::string> env;
        if (c.forceComposite) env["VISTREL_X11_ALWAYS_COMPOSITE"] = "1";
        app = session.spawn(argv, env);
        const bool up = vistrel::testing::waitUntil(
            [&] { return session.panes().size() == 3 && (!c.composited || session.compositorMapped()); },
            20s);
        if (!up) {
            std::fprintf(stderr, "bench: %s did not start; see %s/vistrel.log\n", c.name,
                         session.home().c_str());
            std::exit(1);
        }
    }
    if (c.plainMonitors) {
        const std::string xrandr = "DISPLAY=" + server.displayName() + " xrandr --setmonitor ";
        const std::string output = server.physicalOutput();
        const std::string command = "(" + xrandr + "Plain1 1280/338x1440/381+0+0 none && " + xrandr +
                                    "Plain2 2560/677x1440/381+1280+0 " + output + " && " + xrandr +
                                    "Plain3 1280/338x1440/381+3840+0 none) >/dev/null";
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "bench: could not set the plain monitors\n");
            std::exit(1);
        }
    }
    const Geometry g = geometryOf(session, c.split, c.composited);
    std::vector<pid_t> movers;
    for (std::size_t i = 0; i < g.panes.size(); ++i) {
        if (!allPanes && i != 1) continue;
        const PixelRect& p = g.panes[i];
        movers.push_back(session.spawn({self, "--motion", std::to_string(p.x), std::to_string(p.y),
                                        std::to_string(p.width), std::to_string(p.height)}));
    }
    std::this_thread::sleep_for(1s);  // settled

    // Cost: the motion alone.
    const double x0 = cpuSeconds(server.pid()), v0 = app > 0 ? cpuSeconds(app) : 0;
    std::this_thread::sleep_for(std::chrono::duration<double>(frames / kRefresh));
    const double per = 1000.0 / frames;
    result.xorg = (cpuSeconds(server.pid()) - x0) * per;
    result.vistrel = app > 0 ? (cpuSeconds(app) - v0) * per : 0;

    // Latency: a probe window in the middle pane, away from its centre, where the
    // pointer was placed and a composited split draws the cursor.
    const auto connection = connectTo(server.displayName());
    Connection& x = *connection;
    const PixelRect pane = g.panes[1];
    const int cx = pane.x + pane.width / 4, cy = pane.y + pane.height / 4;
    const xcb_window_t probe = x.generateId();
    const std::uint32_t values[] = {0, 1};
    xcb_create_window(x.get(), XCB_COPY_FROM_PARENT, probe, x.root(), std::int16_t(cx - 32),
                      std::int16_t(cy - 32), 64, 64, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(x.get(), probe);
    const xcb_gcontext_t gc = x.generateId();
    xcb_create_gc(x.get(), gc, probe, 0, nullptr);
    x.sync();
    const int ox = g.share.x + (cx - pane.x) * g.share.width / pane.width;
    const int oy = g.share.y + (cy - pane.y) * g.share.height / pane.height;
    ShmPixel reader(x);
    std::vector<double> ms;
    for (int i = 0; i < samples; ++i) {
        // Distinct colours far from the movers' sequence.
        const std::uint32_t colour = i % 2 ? 0xff00ffu : 0x00ff00u;
        xcb_change_gc(x.get(), gc, XCB_GC_FOREGROUND, &colour);
        const xcb_rectangle_t r = {0, 0, 64, 64};
        xcb_poly_fill_rectangle(x.get(), probe, gc, 1, &r);
        x.sync();
        const double t0 = monotonic();
        bool seen = false;
        while (monotonic() - t0 < 0.5) {
            if (reader.at(ox, oy) == colour) {
                seen = true;
                break;
            }
            // Spaced, so the reads hardly load the server they measure.
            std::this_thread::sleep_for(100us);
        }
        if (seen) {
            ms.push_back((monotonic() - t0) * 1000.0);
        } else {
            if (result.missed++ == 0)
                std::fprintf(stderr, "bench: %s: the output shows %06x at %d,%d, not %06x\n", c.name,
                             reader.at(ox, oy), ox, oy, colour);
        }
        // A new change at a random phase of the refresh.
        std::this_thread::sleep_for(std::chrono::microseconds(5000 + (i * 7919) % 20000));
    }
    xcb_destroy_window(x.get(), probe);
    x.sync();
    result.samples = ms.size();
    result.median = percentile(ms, 0.5);
    result.p99 = percentile(ms, 0.99);
    for (pid_t m : movers) session.stop(m);
    if (app > 0) session.stop(app);
    server.reset();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 6 && std::string(argv[1]) == "--motion") return motion(parseRect(argv + 2));
    const int frames = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int samples = argc > 2 ? std::atoi(argv[2]) : 300;
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    const std::vector<std::string> only(argv + std::min(argc, 3), argv + argc);

    XorgServer server(vistrel::testing::kMode5120x1440);
    DesktopSession session(server);
    std::printf(
        "bench_x11_latency: %d frames (cost) and %d changes (latency) per run at %.0f Hz, private Xorg %s\n",
        frames, samples, kRefresh, server.displayName().c_str());
    const std::vector<Case> cases = {
        {"no split", {}, false, false, false},
        {"plain monitors", {}, false, false, false, true},
        {"direct (1440)", {"--layout", "0.25,0.5,0.25", "--looks-like", "1440"}, true, false, false},
        {"composited 1:1 (forced)", {"--layout", "0.25,0.5,0.25", "--looks-like", "1440"}, true, true, true},
        {"scaled 1080", {"--layout", "0.25,0.5,0.25", "--looks-like", "1080"}, true, true, false},
        {"scaled 720", {"--layout", "0.25,0.5,0.25", "--looks-like", "720"}, true, true, false},
    };
    std::printf("%-24s %-6s %9s %9s %9s %9s %8s %9s %9s\n", "case", "motion", "median ms", "p99 ms",
                "median rf", "p99 rf", "samples", "Xorg s/k", "vistrel s/k");
    for (const Case& c : cases) {
        const bool chosen = only.empty() || std::any_of(only.begin(), only.end(), [&](const std::string& o) {
                                return std::string(c.name).starts_with(o);
                            });
        if (!chosen) continue;
        for (bool all : {false, true}) {
            const Result r = run(server, session, c, all, frames, samples, self);
            std::printf("%-24s %-6s %9.2f %9.2f %9.2f %9.2f %5zu/%-3zu %9.3f %9.3f\n", c.name,
                        all ? "all" : "one", r.median, r.p99, r.median * kRefresh / 1000.0,
                        r.p99 * kRefresh / 1000.0, r.samples, r.missed, r.xorg, r.vistrel);
            std::fflush(stdout);
        }
    }
    return 0;
}
