// Shows vistrel splitting a private GNOME session (headless mutter, PipeWire and a
// session bus of its own) and keeps screenshots read back through mutter's own screen
// cast: the physical monitor before the split, during it (two panes, a full-screen
// client in the first, a maximised window in the second, the pointer sent back from the
// physical monitor onto the second pane) and after it, and each pane, with the layout
// at each step.
//
//   demo_gnome <output-folder>

#include <QCoreApplication>
#include <QImage>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "app_support.h"
#include "gnome_session_fixture.h"
#include "gnome_test_support.h"
#include "platform/gnome/display_config.h"
#include "platform/gnome/mutter_sessions.h"

using namespace vistrel::gnome;
using namespace vistrel::testing;

namespace {

// A screen cast of one monitor of the session, read here.
class Watch {
public:
    Watch(QDBusConnection bus, const QString& connector, CursorMode cursor) {
        cast_ = take(ScreenCastSession::create(bus));
        ScreenCastStream* stream = take(cast_->recordMonitor(connector, cursor));
        expectOk(cast_->start());
        if (!waitUntil([&] { return stream->nodeId().has_value(); })) throw std::runtime_error("no stream");
        consumer_ = std::make_unique<PipeWireConsumer>(frames_.handler());
        expectOk(consumer_->connectTo(*stream->nodeId(), {}));
    }
    // The monitor's picture once it has had `settle` to repaint. The stream is this
    // watch's own, so its first frame is already of now, and mutter sends the next one
    // only when something changes.
    QImage fresh(std::chrono::milliseconds settle = std::chrono::milliseconds(1500)) {
        waitUntil([] { return false; }, settle);
        waitUntil([&] { return frames_.complete() > 0; }, std::chrono::seconds(20));
        return frames_.lastPicture();
    }

private:
    std::unique_ptr<ScreenCastSession> cast_;
    FrameCollector frames_;
    std::unique_ptr<PipeWireConsumer> consumer_;
};

bool save(const QImage& picture, const std::filesystem::path& file) {
    if (picture.isNull() || !picture.save(QString::fromStdString(file.string()))) {
        std::fprintf(stderr, "demo: could not write %s\n", file.c_str());
        return false;
    }
    std::printf("demo: wrote %s (%dx%d)\n", file.c_str(), picture.width(), picture.height());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output-folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path out = std::filesystem::absolute(argv[1]);
    std::filesystem::create_directories(out);
    try {
        GnomeSession session({"5120x1440"});
        session.exportRuntimeDirectory();
        QDBusConnection bus = connectTo(session);
        DisplayConfig displays(bus);
        std::printf("demo: a private headless mutter with a 5120x1440 monitor\n");
        std::printf("demo: before: %s\n", describe(stateOf(displays)).c_str());
        bool ok = save(Watch(bus, QStringLiteral("Meta-0"), CursorMode::Embedded).fresh(),
                       out / "gnome-before.png");
        struct KeepLog {
            const GnomeSession& session;
            std::filesystem::path to;
            ~KeepLog() {
                std::error_code ec;
                std::filesystem::copy_file(session.directory() + "/mutter.log", to,
                                           std::filesystem::copy_options::overwrite_existing, ec);
            }
        } keepLog{session, out / "mutter.log"};

        VistrelApp vistrel(session);
        auto split = vistrel.launch({"--start", "--layout", "0.5,0.5"});
        if (!vistrel.waitForSplit())
            throw std::runtime_error("the split did not start (" + split->log() + ")");
        const DisplayState during = stateOf(displays);
        std::printf("demo: during: %s\n", describe(during).c_str());
        const QList<QString> panes = paneConnectors(during);
        if (panes.size() != 2) throw std::runtime_error("no two panes: " + describe(during));
        // The pointer put on the physical monitor goes back onto the pane shown there.
        auto mover = take(RemoteDesktopSession::create(bus));
        ScreenCastStream* onPhysical = take(mover->screenCast().recordMonitor("Meta-0", CursorMode::Hidden));
        expectOk(mover->start());
        waitUntil([&] { return onPhysical->nodeId().has_value(); });
        FrameCollector ignored;
        PipeWireConsumer keepsTheStream(ignored.handler());
        expectOk(keepsTheStream.connectTo(*onPhysical->nodeId(), {}));
        expectOk(mover->movePointer(*onPhysical, QPointF(3800, 500)));
        // Mutter opens a window that asks for no monitor on the pointer's.
        waitUntil([] { return false; }, std::chrono::milliseconds(1000));
        Client full(session, {VISTREL_FULLSCREEN_CLIENT_PATH, panes[0].toStdString(), "#c05000",
                              "Pane 1: full screen on " + panes[0].toStdString()});
        Client maximised(session, {VISTREL_FULLSCREEN_CLIENT_PATH, panes[1].toStdString(), "#2050a0",
                                   "Pane 2: maximised on " + panes[1].toStdString(), "maximized"});
        // Each client says when it shows.
        full.line();
        maximised.line();
        std::printf("demo: a window full screen in pane 1, a maximised one in pane 2\n");

        ok = save(Watch(bus, QStringLiteral("Meta-0"), CursorMode::Embedded)
                      .fresh(std::chrono::milliseconds(3000)),
                  out / "gnome-split.png") &&
             ok;
        for (int i = 0; i < 2; ++i) {
            Watch pane(bus, panes[i], CursorMode::Embedded);
            ok = save(pane.fresh(), out / ("gnome-pane-" + std::to_string(i + 1) + ".png")) && ok;
        }
        const std::optional<int> quit = vistrel.control({"--quit"});
        const std::optional<int> ended = split->exitStatus();
        if (quit != 0 || ended != 0) {
            std::fprintf(stderr, "demo: vistrel --quit exited with %d and vistrel with %d (log: %s)\n",
                         quit.value_or(-1), ended.value_or(-1), split->log().c_str());
            ok = false;
        }
        waitUntil([&] { return stateOf(displays).monitors.size() == 1; }, std::chrono::seconds(20));
        std::printf("demo: after: %s\n", describe(stateOf(displays)).c_str());
        ok = save(Watch(bus, QStringLiteral("Meta-0"), CursorMode::Embedded).fresh(),
                  out / "gnome-after.png") &&
             ok;
        std::printf("demo: screenshots in %s\n", out.c_str());
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "demo: %s\n", e.what());
        return 1;
    }
}
