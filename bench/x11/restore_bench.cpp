// What a user feels of the restores, on a private Xorg with openbox and a composited
// split of three panes at --looks-like 1080:
// - the desktop back after a stop (SIGTERM), and after kill -9 (the guardian's work);
// - a start after a crash whose guardian died too, from launch to the split shown, with
//   what the crashed run left intact or made hostile, beside a start with nothing left
//   (the plain alternative).
// Usage: bench_x11_restore [runs per case, default 10]. Prints the median and the
// largest time of each case, in milliseconds.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "desktop_session.h"
#include "platform/x11/randr_state.h"
#include "processes.h"
#include "xorg_fixture.h"

using namespace std::chrono_literals;
using vistrel::testing::DesktopSession;
using vistrel::testing::XorgServer;

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The desktop as the server was reset to: the screen the monitor's size, no panning, no
// monitors but the server's own, none of the split's root properties.
bool pristine(vistrel::x11::Connection& c) {
    const auto s = vistrel::x11::readRandr(c);
    if (!s || s->screenWidth != 5120 || s->screenHeight != 1440) return false;
    for (const auto& m : s->monitors) {
        if (!m.automatic) return false;
    }
    for (const auto& crtc : s->crtcs) {
        if (crtc.panning.active()) return false;
    }
    return c.propertyBytes(c.root(), c.atoms().vistrelSession, XCB_ATOM_ANY).empty() &&
           c.propertyBytes(c.root(), c.atoms().vistrelSaved, XCB_ATOM_ANY).empty();
}

bool until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return condition();
}

struct Figures {
    std::string name;
    std::vector<double> ms;
    int failed = 0;
};

void print(const Figures& f) {
    std::vector<double> v = f.ms;
    std::sort(v.begin(), v.end());
    if (v.empty()) {
        std::printf("%-52s no run succeeded (%d failed)\n", f.name.c_str(), f.failed);
        return;
    }
    std::printf("%-52s median %7.1f ms  max %7.1f ms  (%zu runs%s)\n", f.name.c_str(), v[v.size() / 2],
                v.back(), v.size(), f.failed ? ", some failed" : "");
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    XorgServer server;
    DesktopSession session(server);
    if (!session.startWindowManager()) {
        std::fprintf(stderr, "openbox did not start\n");
        return 1;
    }
    vistrel::x11::Connection& x = session.x();
    const std::vector<std::string> split = {"--layout", "0.25,0.5,0.25", "--looks-like", "1080", "--start"};
    const std::string file = session.home() + "/state/vistrel/x11-restore-" + [&] {
        std::string name;
        for (char ch : server.displayName())
            name += (std::isalnum(static_cast<unsigned char>(ch)) || ch == '.') ? ch : '_';
        return name;
    }() + ".json";
    const auto splitUp = [&] { return session.waitForSplit(3, 30s); };
    const auto clean = [&] {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(session.home() + "/state/vistrel", ec))
            std::filesystem::remove(e.path(), ec);
        server.reset();
    };

    Figures stop{"desktop back after a stop (SIGTERM)", {}, 0};
    Figures guardian{"desktop back after kill -9 (the guardian)", {}, 0};
    for (int i = 0; i < runs; ++i) {
        for (Figures* f : {&stop, &guardian}) {
            const pid_t app = session.startVistrel(split);
            if (!splitUp()) {
                ++f->failed;
                session.stop(app);
                clean();
                continue;
            }
            const auto start = Clock::now();
            ::kill(app, f == &stop ? SIGTERM : SIGKILL);
            if (until([&] { return pristine(x); }, 10s)) {
                f->ms.push_back(millisecondsSince(start));
            } else {
                ++f->failed;
            }
            session.stop(app);
            clean();
        }
    }

    // What a crashed run, its guardian gone with it, leaves for the next start.
    struct Leftover {
        const char* name;
        bool crash;
        std::function<void()> damage;
    };
    const auto fifo = [&] {
        std::filesystem::remove(file);
        ::mkfifo(file.c_str(), 0600);
    };
    const auto bothDamaged = [&] {
        std::ofstream(file, std::ios::trunc) << "not json";
        const std::string text = "{}";
        xcb_change_property(x.get(), XCB_PROP_MODE_REPLACE, x.root(), x.atoms().vistrelSaved,
                            x.atoms().utf8String, 8, static_cast<std::uint32_t>(text.size()), text.data());
        x.sync();
    };
    const auto markerDeleted = [&] {
        xcb_delete_property(x.get(), x.root(), x.atoms().vistrelSession);
        x.sync();
    };
    const Leftover leftovers[] = {
        {"start to split, nothing left (plain start)", false, [] {}},
        {"start to split after a crash, copies intact", true, [] {}},
        {"start to split after a crash, a FIFO at the file", true, fifo},
        {"start to split after a crash, marker deleted", true, markerDeleted},
        {"start to split after a crash, both copies damaged", true, bothDamaged},
    };
    std::vector<Figures> starts;
    for (const Leftover& l : leftovers) starts.push_back({l.name, {}, 0});
    for (int i = 0; i < runs; ++i) {
        for (std::size_t k = 0; k < std::size(leftovers); ++k) {
            const Leftover& l = leftovers[k];
            if (l.crash) {
                const pid_t crashed = session.startVistrel(split);
                if (!splitUp()) {
                    ++starts[k].failed;
                    session.stop(crashed);
                    clean();
                    continue;
                }
                for (pid_t g : vistrel::testing::childrenOf(crashed)) ::kill(g, SIGKILL);
                ::kill(crashed, SIGKILL);
                session.stop(crashed);
                l.damage();
            }
            const auto start = Clock::now();
            const pid_t app = session.startVistrel(split);
            if (splitUp()) {
                starts[k].ms.push_back(millisecondsSince(start));
            } else {
                ++starts[k].failed;
            }
            session.stop(app);
            if (!until([&] { return pristine(x); }, 10s)) ++starts[k].failed;
            clean();
        }
    }

    std::printf("bench_x11_restore: %d runs per case on %s\n", runs, server.displayName().c_str());
    print(stop);
    print(guardian);
    for (const Figures& f : starts) print(f);
    return 0;
}
