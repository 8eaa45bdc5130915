// End-to-end measurements of a real split on a private X server:
//   latency  "mark N" to the first "phys N" in the trace, in refreshes (median, p99)
//   cost     CPU seconds of vistrel and of Xorg per 1,000 frames for a static desktop
//            and for one pane in full motion, beside a minimal program doing the bare
//            XRender composite of the same pixels
//   start    launch of `vistrel --start` to its first composited pane frame
//
//   bench_x11_split [frames]        (default 1000)

#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/render.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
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
using vistrel::x11::toFixed;

using namespace vistrel::bench;

namespace {

// The limit: each refresh, the pane region of the root scaled with the best filter
// into a window on the output, straight from the root picture; with `backBuffer`,
// into a pixmap first and then copied to the window, as a tear-free compositor must.
int bare(const PixelRect& source, const PixelRect& target, int frames, bool backBuffer) {
    const auto connection = connectTo("");
    Connection& x = *connection;
    const xcb_window_t w = x.generateId();
    // Values go in ascending order of their mask bits: black background pixel, then
    // override-redirect on, so the window manager neither frames nor moves the window.
    const std::uint32_t values[] = {0, 1};
    xcb_create_window(x.get(), XCB_COPY_FROM_PARENT, w, x.root(), std::int16_t(target.x),
                      std::int16_t(target.y), std::uint16_t(target.width), std::uint16_t(target.height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(x.get(), w);
    const xcb_render_picture_t src = x.generateId();
    // A picture on the root is by default clipped by its child windows. Including inferiors brings
    // their pixels in, among them the moving window this composite is meant to scale.
    const std::uint32_t inferiors[] = {XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS};
    xcb_render_create_picture(x.get(), src, x.root(), x.renderFormats()->root, XCB_RENDER_CP_SUBWINDOW_MODE,
                              inferiors);
    const xcb_render_picture_t dst = x.generateId();
    xcb_render_create_picture(x.get(), dst, w, x.renderFormats()->root, 0, nullptr);
    // The transform maps target pixels back to source pixels, so the scale is source over target.
    // For 1920x1080 into 2560x1440 both factors are 0.75: target (0,0) reads (960,0) and the far
    // corner (2560,1440) reads (2880,1080).
    const double sx = double(source.width) / target.width, sy = double(source.height) / target.height;
    const xcb_render_transform_t t = {toFixed(sx), 0, toFixed(source.x), 0, toFixed(sy), toFixed(source.y),
                                      0,           0, toFixed(1)};
    xcb_render_set_picture_transform(x.get(), src, t);
    xcb_render_set_picture_filter(x.get(), src, 4, "best", 0, nullptr);
    // The pixmap and its picture are made in both modes, so setup is alike and the modes differ in
    // the per-frame requests. Its depth has to match the window's for the plain copy below, and
    // the root's picture format for the composite.
    const xcb_pixmap_t back = x.generateId();
    xcb_create_pixmap(x.get(), 24, back, x.root(), std::uint16_t(target.width), std::uint16_t(target.height));
    const xcb_render_picture_t backPicture = x.generateId();
    xcb_render_create_picture(x.get(), backPicture, back, x.renderFormats()->root, 0, nullptr);
    const xcb_gcontext_t gc = x.generateId();
    // With graphics exposures on, the server answers a fully satisfied copy with a NoExposure
    // event. This loop reads no events, so they would pile up and add traffic to the cost being
    // measured.
    const std::uint32_t noExposures[] = {0};
    xcb_create_gc(x.get(), gc, w, XCB_GC_GRAPHICS_EXPOSURES, noExposures);
    const auto interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(1s / kRefresh);
    // Deadlines advance by a fixed interval from the start and not from the end of the work, so
    // one late frame does not shift the pace of those after it.
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        xcb_render_composite(x.get(), XCB_RENDER_PICT_OP_SRC, src, XCB_NONE, backBuffer ? backPicture : dst,
                             0, 0, 0, 0, 0, 0, std::uint16_t(target.width), std::uint16_t(target.height));
        if (backBuffer) {
            xcb_copy_area(x.get(), back, w, gc, 0, 0, 0, 0, std::uint16_t(target.width),
                          std::uint16_t(target.height));
        }
        x.sync();
        next += interval;
        std::this_thread::sleep_until(next);
    }
    return 0;
}

// What a trace file yields, with times in seconds. They must come from the same clock as
// monotonic(), because runSplit subtracts its own launch time from the first frame time. Marks and
// phys pair a time with the marker value.
struct Trace {
    std::vector<std::pair<double, int>> marks, phys;
    std::vector<double> frames, ticks;
};

// Reads lines of the form "time word [value]": "12.5 mark 7" becomes the mark {12.5, 7}. Lines
// without a leading number and a word are skipped, and a file that cannot be opened gives an empty
// Trace, which later shows as NaN figures.
Trace readTrace(const std::string& path) {
    Trace t;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::istringstream s(line);
        double time;
        std::string word;
        if (!(s >> time >> word)) continue;
        if (word == "mark" || word == "phys") {
            int value;
            // A mark or phys line with no readable value is dropped, as it could not be matched.
            if (s >> value) (word == "mark" ? t.marks : t.phys).push_back({time, value});
        } else if (word.rfind("frame", 0) == 0) {
            t.frames.push_back(time);
        } else if (word == "tick") {
            t.ticks.push_back(time);
        }
    }
    return t;
}

// Latency of each marker value in refreshes: to the first probe reading of that value.
std::vector<double> latencies(const Trace& t) {
    // Marks and readings have to be in time order, since j moves forward across marks. A mark at
    // 10.000 s whose value is first read at 10.025 s gives 0.025 * 60 = 1.5 refreshes. A mark
    // without a match adds nothing, so the result can be shorter than the list of marks.
    std::vector<double> out;
    std::size_t j = 0;
    for (const auto& [time, value] : t.marks) {
        while (j < t.phys.size() && t.phys[j].first < time) ++j;
        // The search starts at j but leaves it in place, so the next mark can look at the same
        // readings. It gives up one second after the mark, which keeps a much later reading of an
        // equal value from counting.
        for (std::size_t k = j; k < t.phys.size() && t.phys[k].first < time + 1.0; ++k) {
            if (t.phys[k].second == value) {
                out.push_back((t.phys[k].first - time) * kRefresh);
                break;
            }
        }
    }
    return out;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

// CPU figures are totals over the run, which main scales to 1,000 frames. Latency and start stay
// NaN unless a traced run fills them.
struct Run {
    double vistrelCpu = 0, xorgCpu = 0, seconds = 0, latencyMedian = NAN, latencyP99 = NAN, start = NAN;
    std::size_t samples = 0;
};

// One split, static or with its middle pane in full motion. Traced runs give the
// latency and start figures; the cost is measured without tracing, whose marker and
// probe are work of their own.
Run runSplit(XorgServer& server, DesktopSession& session, bool inMotion, bool traced, int frames,
             const std::string& self) {
    Run run;
    const std::string trace =
        traced ? session.home() + (inMotion ? "/trace-motion.log" : "/trace-static.log") : std::string();
    // Taken before the process is spawned, so its own startup counts towards the start figure.
    const double launched = monotonic();
    const pid_t app =
        session.startVistrel({"--layout", "0.25,0.5,0.25", "--looks-like", "1080", "--start"}, trace);
    // Without a split there is nothing to compare, so the whole benchmark ends here. The pane
    // lookup below relies on three panes being present.
    if (!session.waitForSplit(3, 20s)) {
        std::fprintf(stderr, "bench: the split did not start; see %s/vistrel.log\n", session.home().c_str());
        std::exit(1);
    }
    // Stays -1 in a static run, which the stop below tests.
    pid_t mover = -1;
    if (inMotion) {
        const PixelRect p = session.panes()[1];
        // The painter is this same binary in a process of its own, so its CPU time is not charged
        // to vistrel. The server's work in drawing for it does count in the Xorg figure.
        mover = session.spawn({self, "--motion", std::to_string(p.x), std::to_string(p.y),
                               std::to_string(p.width), std::to_string(p.height)});
    }
    std::this_thread::sleep_for(1s);  // settled
    // Both counters run from process start, so differences are taken, leaving out startup and the
    // settling second. The measured span is a fixed time: 1000 frames at 60 Hz are about 16.7 s.
    const double v0 = cpuSeconds(app), x0 = cpuSeconds(server.pid());
    const double seconds = frames / kRefresh;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    run.vistrelCpu = cpuSeconds(app) - v0;
    run.xorgCpu = cpuSeconds(server.pid()) - x0;
    run.seconds = seconds;
    if (mover > 0) session.stop(mover);
    session.stop(app);
    if (!traced) return run;
    const Trace t = readTrace(trace);
    const auto l = latencies(t);
    run.samples = l.size();
    run.latencyMedian = percentile(l, 0.5);
    run.latencyP99 = percentile(l, 0.99);
    // The first frame line of the trace closes the interval opened at launch. A trace without one
    // leaves the figure NaN.
    if (!t.frames.empty()) run.start = t.frames.front() - launched;
    return run;
}

Run runBare(XorgServer& server, DesktopSession& session, int frames, bool backBuffer,
            const std::string& self) {
    Run run;
    // The same pixels as the split's middle pane: a 1920x1080 region scaled into the
    // 2560x1440 middle share of the output below it.
    const PixelRect source{960, 0, 1920, 1080}, target{1280, 1080, 2560, 1440};
    Connection& x = session.x();
    // The target ends at 1080 + 1440 = 2520, below the 1440 lines of the monitor mode, so the root
    // is enlarged to hold it. The size in millimetres keeps about the same pixel density in both
    // directions.
    xcb_randr_set_screen_size(x.get(), x.root(), 5120, 2520, 1355, 667);
    x.sync();
    const pid_t mover = session.spawn({self, "--motion", std::to_string(source.x), std::to_string(source.y),
                                       std::to_string(source.width), std::to_string(source.height)});
    std::this_thread::sleep_for(1s);
    // Read once the painter is running but before the bare program starts, so Xorg's figure
    // includes that program's setup as well as its frames.
    const double x0 = cpuSeconds(server.pid());
    const pid_t limit =
        session.spawn({self, "--bare", std::to_string(source.x), std::to_string(source.y),
                       std::to_string(source.width), std::to_string(source.height), std::to_string(target.x),
                       std::to_string(target.y), std::to_string(target.width), std::to_string(target.height),
                       std::to_string(frames), backBuffer ? "back" : "direct"});
    // The loop is both the wait for the bare program and its meter. A process's /proc entry goes
    // away with it, so its CPU total is read repeatedly while it runs and not once at the end.
    double last = 0;
    while (session.running(limit)) {
        last = cpuSeconds(limit);
        std::this_thread::sleep_for(20ms);
    }
    run.xorgCpu = cpuSeconds(server.pid()) - x0;
    // Here the field holds the bare program's CPU time, so the ratios in main compare like with
    // like.
    run.vistrelCpu = last;  // the last reading before it exited
    session.stop(limit);
    session.stop(mover);
    server.reset();
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    // The runs spawn this binary again as painter or bare compositor. These modes must be handled
    // before the server below is created, or a helper would start an X server of its own.
    if (argc >= 6 && std::string(argv[1]) == "--motion") return motion(parseRect(argv + 2));
    // Arguments 2 to 5 are the source, 6 to 9 the target, 10 the frame count and 11 the mode, in
    // the order runBare passes them.
    if (argc >= 12 && std::string(argv[1]) == "--bare") {
        return bare(parseRect(argv + 2), parseRect(argv + 6), std::atoi(argv[10]),
                    std::string(argv[11]) == "back");
    }
    const int frames = argc > 1 ? std::atoi(argv[1]) : 1000;
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();

    XorgServer server(vistrel::testing::kMode5120x1440);
    // Declared after the server it refers to, so it is destroyed first.
    DesktopSession session(server);
    std::printf("bench_x11_split: %d frames at %.0f Hz per run, private Xorg %s (dummy driver)\n", frames,
                kRefresh, server.displayName().c_str());
    // The cost runs come first and are untraced; the traced ones repeat both cases for latency and
    // start. runSplit leaves the server reset to its caller, while runBare does its own.
    const Run still = runSplit(server, session, false, false, frames, self);
    server.reset();
    const Run moving = runSplit(server, session, true, false, frames, self);
    server.reset();
    const Run limit = runBare(server, session, frames, false, self);
    const Run buffered = runBare(server, session, frames, true, self);
    const Run stillTraced = runSplit(server, session, false, true, frames, self);
    server.reset();
    const Run movingTraced = runSplit(server, session, true, true, frames, self);
    server.reset();
    // Scales run totals to 1,000 frames: with 2000 frames the factor is 0.5. The frame count must
    // be above zero.
    const double per = 1000.0 / frames;
    std::printf(
        "latency mark->phys (refreshes): static median %.2f p99 %.2f (%zu markers); "
        "motion median %.2f p99 %.2f (%zu markers)\n",
        stillTraced.latencyMedian, stillTraced.latencyP99, stillTraced.samples, movingTraced.latencyMedian,
        movingTraced.latencyP99, movingTraced.samples);
    std::printf("cost per 1000 frames (CPU s, tracing off):  vistrel  Xorg\n");
    std::printf("  (a) static desktop           %6.3f  %6.3f\n", still.vistrelCpu * per, still.xorgCpu * per);
    std::printf("  (b) one pane in full motion  %6.3f  %6.3f\n", moving.vistrelCpu * per,
                moving.xorgCpu * per);
    std::printf("  (c) bare XRender composite   %6.3f  %6.3f\n", limit.vistrelCpu * per, limit.xorgCpu * per);
    std::printf("  (c') (c) via a back buffer   %6.3f  %6.3f\n", buffered.vistrelCpu * per,
                buffered.xorgCpu * per);
    // The ratios use unscaled totals, since all these runs share one frame count and the factor
    // would cancel. If (b) took 3.0 s and (c) 2.0 s, the line reads 1.50x.
    const double b = moving.vistrelCpu + moving.xorgCpu;
    // CPU time is counted in clock ticks, so a very short run can total zero; the tiny floor keeps
    // the division finite.
    std::printf("  (b)/(c) total %.2fx, (b)/(c') total %.2fx\n",
                b / std::max(1e-9, limit.vistrelCpu + limit.xorgCpu),
                b / std::max(1e-9, buffered.vistrelCpu + buffered.xorgCpu));
    std::printf(
        "start: launch of vistrel --start to the first pane frame: %.3f s (static run), %.3f s (motion "
        "run)\n",
        stillTraced.start, movingTraced.start);
    return 0;
}
