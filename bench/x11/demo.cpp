// Shows a real split on a private X server and keeps screenshots of the physical
// output: before the split, during it (three panes with content, a full-screen
// window in the middle pane) and with the settings window open, asked for by a second vistrel.
//
//   demo [output-folder]

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "desktop_session.h"
#include "xorg_fixture.h"

using namespace std::chrono_literals;
using vistrel::PixelRect;
using vistrel::testing::DesktopSession;
using vistrel::testing::waitUntil;
using vistrel::testing::XorgServer;

namespace {

std::string geometry(const PixelRect& r, int dx, int dy, const char* size) {
    return std::string(size) + "+" + std::to_string(r.x + dx) + "+" + std::to_string(r.y + dy);
}

bool shot(DesktopSession& session, const PixelRect& area, const std::filesystem::path& file) {
    if (!session.savePng(area, file.string())) {
        std::fprintf(stderr, "demo: could not write %s\n", file.c_str());
        return false;
    }
    std::printf("demo: wrote %s\n", file.c_str());
    return true;
}

int fail(const char* what, DesktopSession& session) {
    std::fprintf(stderr, "demo: %s (application log: %s/vistrel.log)\n", what, session.home().c_str());
    std::this_thread::sleep_for(100ms);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path out =
        std::filesystem::absolute(argc > 1 ? argv[1] : "demo-" + std::to_string(std::time(nullptr)));
    std::filesystem::create_directories(out);
    std::printf("demo: starting a private X server with a 5120x1440 monitor\n");
    XorgServer server(vistrel::testing::kMode5120x1440);
    DesktopSession session(server);
    if (!session.startWindowManager()) return fail("openbox did not start", session);
    const PixelRect whole{0, 0, 5120, 1440};
    session.spawn({"xterm", "-geometry", "110x30+80+80", "-bg", "#102040", "-fg", "#e0e0e0", "-fa",
                   "DejaVu Sans Mono", "-fs", "12", "-T", "top", "-e", "top"});
    session.spawn({"xterm", "-geometry", "90x24+2800+300", "-bg", "#f4f0e0", "-fg", "#202020", "-fa",
                   "DejaVu Sans Mono", "-fs", "14", "-T", "notes", "-e",
                   "sh -c 'echo Vistrel demo; echo; ls -l /usr/bin | head -40; exec sh'"});
    std::this_thread::sleep_for(2s);
    if (!shot(session, whole, out / "1-before.png")) return 1;

    std::printf("demo: vistrel --start\n");
    pid_t app = session.startVistrel({"--layout", "0.25,0.5,0.25", "--start"});
    if (!session.waitForSplit(3, 20s)) return fail("the split did not start", session);
    const auto panes = session.panes();
    // Something in every pane: at the monitor's own text size the split is direct and
    // the two terminals stay where they were; more go to the left and right panes, and
    // one fills the middle pane.
    session.spawn({"xterm", "-geometry", geometry(panes[0], 40, 60, "70x40").c_str(), "-bg", "#203018", "-fg",
                   "#c8f0c0", "-fa", "DejaVu Sans Mono", "-fs", "12", "-T", "left", "-e",
                   "sh -c 'while :; do date; sleep 0.5; done'"});
    session.spawn({"xterm", "-geometry", geometry(panes[2], 40, 60, "70x40").c_str(), "-bg", "#301820", "-fg",
                   "#f0c0d0", "-fa", "DejaVu Sans Mono", "-fs", "12", "-T", "right", "-e", "top -d 1"});
    session.spawn({"xterm", "-fullscreen", "-bg", "#000030", "-fg", "#ffff80", "-fa", "DejaVu Sans Mono",
                   "-fs", "16", "-T", "full screen", "-e",
                   "sh -c 'echo This terminal is full screen inside the middle pane.; echo; "
                   "while :; do date; sleep 1; done'"});
    std::this_thread::sleep_for(3s);
    if (!shot(session, session.physicalArea(), out / "2-split.png")) return 1;
    const PixelRect all{0, 0, 5120, session.physicalArea().bottom()};
    if (!shot(session, all, out / "2-split-whole-screen.png")) return 1;

    // A second vistrel hands its options to the one running and ends, as a key binding
    // of the window manager would run it; the split and its windows stay as they are.
    std::printf("demo: vistrel --settings\n");
    const pid_t second = session.startVistrel({"--settings"});
    if (!waitUntil([&] { return !session.running(second); }, 20s))
        return fail("vistrel --settings did not hand over to the running one", session);
    if (!session.running(app)) return fail("the running vistrel ended", session);
    std::this_thread::sleep_for(3s);
    if (!shot(session, session.physicalArea(), out / "3-settings.png")) return 1;
    session.stop(app);
    std::printf("demo: screenshots in %s\n", out.c_str());
    return 0;
}
