// Scratch: a split through the core on a private headless mutter, with GNOME ports.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <QCoro/QCoroTask>
#include <QGuiApplication>
#include <QImage>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <mutex>

#include "controller/pane_controller.h"
#include "display/virtual_pane.h"
#include "core/notices.h"
#include "core/serial_queue.h"
#include "gnome_session_fixture.h"
#include "gnome_test_support.h"
#include "platform/gnome/frame_picture.h"
#include "platform/gnome/gnome_cursor_services.h"
#include "platform/gnome/gnome_desktop.h"
#include "platform/gnome/mutter_sessions.h"
#include "platform/gnome/gnome_pointer_services.h"
#include "platform/gnome/gnome_window_services.h"
#include "platform/platform.h"
#include "platform/qt/qt_main_loop.h"
#include "platform/qt/stderr_console.h"
#include "platform/sim/sim_global_shortcuts.h"
#include "platform/sim/sim_main_loop.h"
#include "platform/sim/sim_system_services.h"
#include "platform/sim/sim_window_moves.h"

using namespace vistrel;

// Runs a two-pane split through PaneController inside this process, on a private session, and
// checks where the cursor lands. TryPlatform hands the controller GNOME services for displays,
// capture, windows, cursor and pointer, and simulated ones for much of the rest. Main then records
// both panes with cursor metadata, moves the pointer over Meta-0 from a separate remote desktop
// session and prints whether each move shows at the expected place in the expected pane. The
// desktop must outlive the platform, and the platform the controller, which the order of
// declaration in main ensures.
struct TryPlatform : Platform {
    gnome::GnomeDesktop& d;
    gnome::GnomeWindowServices w;
    gnome::GnomePointerServices p;
    gnome::GnomeCursorServices c;
    // Declared before shortcuts and changes, whose initialisers take it. The controller itself
    // gets the Qt loop through mainLoop(), not this one.
    SimMainLoop simLoop;
    SimWindowMoves moves;
    SimGlobalShortcuts shortcuts{simLoop};
    SimAutostart autostartS;
    SimPermission permission;
    SimScreenChangeNotifications changes{simLoop};
    SimPreferencesStore prefs;
    StderrConsole consoleS;
    QtMainLoop loop;
    PlatformTexts textsS{"refused", "denied", "no screen", " not capturable", "", "", "", "", "", "", ""};
    Notices noticesS{consoleS};
    // Members are built in the order of their declaration, so w exists by the time p takes its
    // pointer(). The lambdas keep a reference to the desktop and ask it at each call, so they see
    // its session and connectors as they are then.
    explicit TryPlatform(gnome::GnomeDesktop& desk)
        : d(desk),
          w(desk.display(), [&desk](DisplayId id) { return desk.connectorOf(id); }),
          p(w.pointer(), [&desk] { return desk.hasSession(); }, [&desk](Point at) { return desk.movePointerTo(at); }) {}
    DisplayServices& display() override { return d.display(); }
    CaptureService& capture() override { return d.capture(); }
    WindowServices& windows() override { return w; }
    CursorServices& cursor() override { return c; }
    PointerServices& pointer() override { return p; }
    WindowMoves& windowMoves() override { return moves; }
    GlobalShortcuts& globalShortcuts() override { return shortcuts; }
    Autostart& autostart() override { return autostartS; }
    Permission& screenCapturePermission() override { return permission; }
    ScreenChangeNotifications& screenChanges() override { return changes; }
    PreferencesStore& preferences() override { return prefs; }
    Console& console() override { return consoleS; }
    MainLoop& mainLoop() override { return loop; }
    const PlatformTexts& texts() override { return textsS; }
    Notices& notices() override { return noticesS; }
    bool fullScreenSpansDisplays() override { return false; }
    std::optional<std::string> windowOwnerId() override { return std::nullopt; }
};

struct Shot : StreamReceiver {
    std::mutex m;
    QImage last;
    void frameArrived(const CapturedFrame& f) override {
        if (f.status != FrameStatus::Complete) return;
        auto pic = std::dynamic_pointer_cast<gnome::FramePicture>(f.pixels->surface());
        std::lock_guard h(m);
        if (pic) last = pic->image().copy();
    }
    void streamEnded(const CaptureError&) override {}
};

// The condition never holds, so the wait lasts the full time given.
void pump(int ms) { testing::waitUntil([] { return false; }, std::chrono::milliseconds(ms)); }

std::string layout(gnome::DisplayConfig& c) { return testing::describe(testing::stateOf(c)); }


int main(int argc, char** argv) {
    testing::GnomeSession session({"5120x1440"});
    // putenv keeps the pointer it is given instead of copying the text, so each string is
    // duplicated to outlast the loop. This and the platform choice come before QGuiApplication,
    // which reads them as it is built.
    for (const std::string& e : session.clientEnvironment()) putenv(strdup(e.c_str()));
    setenv("QT_QPA_PLATFORM", "wayland", 1);
    QGuiApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    gnome::LayoutRecovery recovery(QString::fromStdString(session.directory() + "/rec/gnome-layout.json"));
    // With SCALE2 set, the monitor is at scale 2 before the desktop object and the split exist.
    if (getenv("SCALE2")) {
        gnome::DisplayConfig cfg(bus);
        auto l = testing::stateOf(cfg).layout();
        l.logicalMonitors[0].scale = 2;
        testing::expectOk(cfg.apply(l));
    }
    gnome::GnomeDesktop desktop(bus, recovery);
    TryPlatform platform(desktop);
    PaneController controller(platform);
    Layout two;
    two.fractions = {0.5, 0.5};
    controller.setLayout(two);
    auto task = controller.start();
    // An error ends the wait only once the controller is no longer busy, so the layout is not
    // printed in the middle of its work.
    testing::waitUntil([&] { return controller.isRunning() || (controller.lastError() && !controller.isBusy()); },
                       std::chrono::seconds(60));
    std::printf("running %d error %s\n", controller.isRunning(), controller.lastError() ? controller.lastError()->c_str() : "-");
    std::printf("split: %s\n", layout(desktop.displayConfig()).c_str());
    pump(2000);
    std::vector<QString> conns;
    for (const auto& pane : controller.panes()) conns.push_back(desktop.connectorOf(pane->displayId()));
    // Members are destroyed in reverse order: the consumer goes before the collector whose handler
    // it was given, and the cast goes last.
    struct W { std::unique_ptr<gnome::ScreenCastSession> cast; testing::FrameCollector frames; std::unique_ptr<gnome::PipeWireConsumer> consumer; };
    // Records one connector. The cast has to start before its node id appears, and the consumer
    // needs that id to connect. Metadata mode delivers the cursor's position beside the picture,
    // which is what lastCursor() reads.
    auto watch = [&](const QString& c) {
        auto w = std::make_unique<W>();
        w->cast = testing::take(gnome::ScreenCastSession::create(bus));
        auto* st = testing::take(w->cast->recordMonitor(c, gnome::CursorMode::Metadata));
        testing::expectOk(w->cast->start());
        testing::waitUntil([&] { return st->nodeId().has_value(); });
        w->consumer = std::make_unique<gnome::PipeWireConsumer>(w->frames.handler());
        testing::expectOk(w->consumer->connectTo(*st->nodeId(), {}));
        return w;
    };
    auto left = watch(conns[0]);
    auto right = watch(conns[1]);
    auto mover = testing::take(gnome::RemoteDesktopSession::create(bus));
    auto* phys = testing::take(mover->screenCast().recordMonitor("Meta-0", gnome::CursorMode::Hidden));
    testing::expectOk(mover->start());
    testing::waitUntil([&] { return phys->nodeId().has_value(); });
    testing::FrameCollector pf;
    gnome::PipeWireConsumer consumer(pf.handler());
    testing::expectOk(consumer.connectTo(*phys->nodeId(), {}));
    // A move in Meta-0's coordinates, the pane that should show the cursor, and the position
    // expected within that pane.
    struct Case { QPointF at; W* pane; QPoint expected; };
    // Each pane is 2560 wide, so x 3000 falls in the right one at 3000 - 2560 = 440, and x 4000 at
    // 1440. Heights 700 and 1000 are expected unchanged, while 3 and 20, close to the monitor's
    // top edge, are expected on the pane's last row, 1439.
    Case cases[] = {{{3000, 700}, right.get(), {440, 700}}, {{100, 3}, left.get(), {100, 1439}},
                    {{4000, 20}, right.get(), {1440, 1439}}, {{1280, 1000}, left.get(), {1280, 1000}}};
    for (auto& c : cases) {
        testing::expectOk(mover->movePointer(*phys, c.at));
        // Successive cases for the same pane expect different positions, so one left over from an
        // earlier case cannot pass for a new one.
        bool ok = testing::waitUntil([&] { return c.pane->frames.lastCursor() == c.expected; }, std::chrono::seconds(15));
        auto seen = c.pane->frames.lastCursor();
        // Both panes are printed, with -1,-1 for a pane that has reported no cursor, so a wrong
        // move shows where the pointer went instead.
        auto ls = left->frames.lastCursor(); auto rs = right->frames.lastCursor();
        std::printf("move %.0f,%.0f -> %s; left %d,%d right %d,%d\n", c.at.x(), c.at.y(), ok ? "OK" : "WRONG",
                    ls ? ls->x() : -1, ls ? ls->y() : -1, rs ? rs->x() : -1, rs ? rs->y() : -1);
        (void)seen;
    }
    controller.stop();
    // The stop may still be at work when the call returns, so the layout is read once the
    // controller is idle, or after 30 seconds.
    testing::waitUntil([&] { return !controller.isBusy(); }, std::chrono::seconds(30));
    std::printf("after: %s\n", layout(desktop.displayConfig()).c_str());
    return 0;
}
