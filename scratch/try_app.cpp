// Scratch: the application on a private headless mutter, used as a person would.
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>

#include "gnome_session_fixture.h"
#include "gnome_test_support.h"
#include "platform/gnome/display_config.h"
#include "platform/gnome/mutter_sessions.h"

using namespace vistrel;
using namespace vistrel::gnome;
using namespace vistrel::testing;

// Starts the program named by argv[1] as a client of a private session with one 5120x1440 monitor
// and asks it for two equal panes. Once the split is up, a video player and a GTK script get a
// pane each, a remote desktop session moves the pointer, and a picture of Meta-0 is saved. The
// pane connectors must be known before those clients start, since they are passed as arguments.
// Results are printed for a person to judge, and the run ends with --status and --quit.
int main(int argc, char** argv) {
    GnomeSession session({"5120x1440"});
    session.exportRuntimeDirectory();
    QCoreApplication app(argc, argv);
    QDBusConnection bus = connectTo(session);
    DisplayConfig displays(bus);
    const std::vector<std::string> env = {"XDG_SESSION_TYPE=wayland"};
    Client vistrelApp(session, {argv[1], "--start", "--layout", "0.5,0.5"}, env);
    std::vector<QString> panes;
    // The list is rebuilt at each poll, so a connector seen earlier is not counted twice. Meta-0
    // at y 1440 means it has moved below the 1440-pixel-high panes.
    waitUntil([&] {
        panes.clear();
        const DisplayState s = stateOf(displays);
        for (const auto& m : s.monitors) if (m.isVirtual()) panes.push_back(m.spec.connector);
        return panes.size() == 2 && s.geometryOf("Meta-0").y() == 1440;
    }, std::chrono::seconds(60));
    std::sort(panes.begin(), panes.end());
    std::printf("split: %s\n", describe(stateOf(displays)).c_str());
    Client video(session, {"/usr/bin/mpv", "--vo=wlshm", "--fs", "--fs-screen-name=" + panes[0].toStdString(), "--loop", "/tmp/g2-clip.mp4"},
                 {"GDK_BACKEND=wayland"});
    Client gtk(session, {"/usr/bin/python3", "/tmp/g2-gtk.py", panes[1].toStdString()}, {"GDK_BACKEND=wayland"});
    for (int i = 0; i < 5; ++i) std::printf("gtk: %s\n", gtk.line(std::chrono::seconds(5)).c_str());
    // The pointer: onto the right pane, then pushed down past its bottom onto Meta-0.
    auto mover = take(RemoteDesktopSession::create(bus));
    ScreenCastStream* onPane = take(mover->screenCast().recordMonitor(panes[1], CursorMode::Hidden));
    ScreenCastStream* onPhysical = take(mover->screenCast().recordMonitor("Meta-0", CursorMode::Hidden));
    expectOk(mover->start());
    // Both node ids are dereferenced below, and they appear only some time after the start.
    waitUntil([&] { return onPane->nodeId() && onPhysical->nodeId(); });
    FrameCollector a, b;
    PipeWireConsumer ca(a.handler()), cb(b.handler());
    expectOk(ca.connectTo(*onPane->nodeId(), {}));
    expectOk(cb.connectTo(*onPhysical->nodeId(), {}));
    expectOk(mover->movePointer(*onPane, QPointF(1280, 700)));
    // The condition never holds, so this waits the full two seconds.
    waitUntil([] { return false; }, std::chrono::seconds(2));
    expectOk(mover->movePointer(*onPhysical, QPointF(3840, 10)));
    waitUntil([] { return false; }, std::chrono::seconds(3));
    const QImage shot = b.lastPicture();
    std::printf("physical %dx%d saved %d\n", shot.width(), shot.height(), shot.save("/tmp/g2shots/physical.png"));
    auto rightCursor = [&] {
        auto w = std::make_unique<ScreenCastSession*>(nullptr);
        return 0;
    };
    (void)rightCursor;
    // A second process of the same program, with the same environment, asks the running one.
    Client status(session, {argv[1], "--status"}, env);
    std::printf("status: %s\n", status.line(std::chrono::seconds(10)).c_str());
    Client quit(session, {argv[1], "--quit"}, env);
    waitUntil([] { return false; }, std::chrono::seconds(5));
    std::printf("after: %s\n", describe(stateOf(displays)).c_str());
    return 0;
}
