#pragma once
// The simulated desktop: every port of src/platform/ implemented in process, on a
// virtual clock, for tests and headless runs (VISTREL_PLATFORM=sim).
//
//   SimPlatform sim;                                   // an empty desktop
//   const DisplayId monitor = addCommonMonitor(sim);  // 5120 x 1440, 60 Hz + one 144 Hz mode
//   sim.display().setCaptureDelay(SimDelay::onPoll(40));   // panes visible on the 40th query
//   PaneController controller(sim);
//   runToCompletion(sim.mainLoop(), controller.start());   // sim_task.h
//   EXPECT_EQ(sim.display().liveVirtualDisplays().size(), 3u);   // the default layout
//
// Every service accessor returns the simulated service (sim.display() is a
// SimDisplayServices&, and so on): the same object the code under test calls, with
// scripting and inspection calls beside the port's. The objects are documented in
// their own headers; the rules tests rely on:
//
// Threads. Every service is thread-safe (internal mutexes; no lock is held while test
// or production callbacks run). The main thread is the thread that constructs the
// SimPlatform. Anything "queued to the main thread" (capture completions, screen-change
// observers, shortcut presses, termination handlers) is a queued call (SimMainLoop::post),
// so a QCoreApplication must exist and its loop must run (runFor, settle,
// runToCompletion, exec); calls still queued when the SimPlatform goes are dropped. The
// SimPlatform must outlive everything made from it.
//
// Clock (SimMainLoop, sim.mainLoop()). Virtual seconds from 0. Timers of after() fire
// on the main thread only when its event loop is idle, in deadline order, the clock
// jumping to each deadline (equal deadlines in scheduling order, one timer per idle
// moment): runFor(s) advances exactly s; settle() runs what is pending without moving
// the clock. runToCompletion(loop, task[, limit]) (sim_task.h) drives a QCoro::Task to
// its end this way, returns its value and rethrows its exception; SimTaskTimeout after
// `limit` virtual seconds. (QCoro::waitFor also runs on this clock, but never returns
// from a task that throws.) Other threads are not waited for: drain their queues.
// Frame-clock media time is this clock.
//
// Displays (SimDisplayServices, sim.display()). addMonitor(SimMonitor) plugs monitors
// in; the online list keeps plug order, virtual displays join at its end. Bounds are
// the origin plus the current mode's point size. screens() lists each online display's
// screen with its bounds as its frame. An arrangement applies every mode and origin at once, or
// nothing when refuseArrangements gives a reason or a display is unknown or a mode one
// it does not list. Once the last virtual display goes, the monitors take back the
// origins and modes they had before the first arrangement. applySettings refuses a size of zero, an odd one
// at double resolution, or one wider or higher than the descriptor's maximum pixel size (0: no bound). A
// virtual display lists the mode of its accepted settings (hiDPI: its pixels at half as many points, plus the
// 1x twin of those points among the duplicates) only after setModeDelay's SimDelay, counted in allModes polls
// and virtual seconds from that applySettings; it reaches the capture content after setCaptureDelay's
// SimDelay, counted in content queries (anyone's, failed ones excluded) and virtual seconds from its
// creation: SimDelay::onPoll(40) lists it first in the 40th query after it was made. Delays can be set per
// pane name. Refusals: refuseVirtualDisplays(Where), refuseSettings(Where), setArrangementUnavailable,
// refuseArrangements.
//
// Pointer (SimPointerServices, sim.pointer()). setPosition (nothing: cannot be read this
// time), moves(); a move puts the pointer there, though no further out than the
// displays' bounding box. setCanMove(false): moves are refused.
//
// Capture (SimCaptureService, sim.capture()). Content queries list the online displays
// (virtual ones per the capture delay above) and the windows of addWindow.
// failContentQueries, failCreateStream, failStartCapture and failStopCapture script
// errors (the last two for all streams or those a rule picks); setCanEmbedCursor says
// whether streams can draw the cursor. Completions are queued to the main thread, so a
// stream whose stop completion holds it lives until that has run (settle()). streams()
// are the live streams, in creation order; each records its source, settings and
// start/stop calls. The start of a stream of a display that is not online, or of a
// window not added, fails. A stream that starts sends one complete frame at once, after its
// start completion: of its settings' pixel size, or its source's size when they give
// none. A test makes more frames with the SimFrame factories (complete,
// withStatus(FrameStatus::Idle), withoutStatus, withoutPixels, withoutSurface,
// unreadable; SimFrame::pixels(frame) sets BGRA bytes) and hands them to
// stream->deliver(frame): the receiver gets it on its queue, asynchronously;
// waitForDeliveries() (or deliverAndWait) waits for it. stopWithError tells the
// receiver. captureImage answers setImageResult's bitmap or error (default: an opaque
// white bitmap of the asked size).
//
// Compositor surfaces (SimWindowServices, sim.windows()). surfaces() / liveSurfaces() are
// records of every surface: its monitor, the bounds it covers, its fits and its root
// layer; refuseSurfaces() makes creation fail. SimLayer records every property (unset
// ones are absent) and its sublayers in order; layer changes apply at once, and
// unwrappedOffMainChanges() counts changes made off the main thread outside a batch.
// Batches nest per thread; begins, commits and paints are counted.
// Frame clocks: refuseFrameClocks(); tick(display) runs the handler of each started,
// unstopped clock of that display on the clock's own thread and returns when it is
// done; after stop() returns no handler call starts.
//
// Cursor (SimCursorServices, sim.cursor()). setCursor(SimCursor{size, hotSpot,
// rendering, shade}) or nothing; the image object stays the same until the next
// setCursor; bitmaps are rendered at the asked rectangle's size, with data, without
// (empty rgba) or not at all. Whether the cursor is shown and its serial are reported
// unless setReports says otherwise, and read setShown / setSerial.
//
// Window moves (SimWindowMoves, sim.windowMoves()). permission().setAccess(...) (Open by
// default); addWindow(position or nothing, kind) in list order, kind
// Ordinary, Other (a dock, a background program's) or Own. A SimDesktopWindow records
// move requests, obeys them, or ignores / refuses them on demand.
//
// Global shortcuts (SimGlobalShortcuts, sim.globalShortcuts()). press(chord) queues one
// press to the main thread when a grab of that chord is held; there its callback runs
// once unless released meanwhile. takeByOtherClient makes a grab fail; setCanGrab(false)
// is a desktop that takes no global shortcut. The desktop's own shortcuts that run a
// command cannot be added (with setDesktopShortcuts' reason) unless setDesktopShortcuts(true);
// refuseDesktopShortcuts(why) fails additions; desktopShortcuts() lists those in place.
//
// System (sim_system_services.h): sim.preferences() in memory with saves() and seed();
// sim.console().lines(); sim.screenCapturePermission() (a SimPermission, Open by default:
// setAccess()); sim.screenChanges().fire() queues one notification;
// sim.autostart(). sim.texts() speak of a generic desktop; setWindowOwnerId scripts
// the last query.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "platform/sim/sim_capture_service.h"
#include "platform/sim/sim_cursor_services.h"
#include "platform/sim/sim_display_services.h"
#include "platform/sim/sim_global_shortcuts.h"
#include "platform/sim/sim_main_loop.h"
#include "platform/sim/sim_system_services.h"
#include "platform/sim/sim_window_moves.h"
#include "platform/sim/sim_window_services.h"

namespace vistrel {

// The simulated desktop and the application's services of its session, in one object.
class SimPlatform : public Platform, public AppServices {
public:
    SimPlatform();
    ~SimPlatform() override;

    SimPlatform(const SimPlatform&) = delete;
    SimPlatform& operator=(const SimPlatform&) = delete;

    SimDisplayServices& display() override { return display_; }
    SimCaptureService& capture() override { return capture_; }
    SimWindowServices& windows() override { return windows_; }
    SimCursorServices& cursor() override { return cursor_; }
    SimPointerServices& pointer() override { return pointer_; }
    SimWindowMoves& windowMoves() override { return windowMoves_; }
    SimGlobalShortcuts& globalShortcuts() override { return shortcuts_; }
    SimPermission& screenCapturePermission() override { return screenCapture_; }
    SimScreenChangeNotifications& screenChanges() override { return screenChanges_; }
    const PlatformTexts& texts() override { return texts_; }
    AppServices& app() override { return *this; }

    // The application's services.
    SimConsole& console() override { return console_; }
    Notices& notices() override { return notices_; }
    SimPreferencesStore& preferences() override { return preferences_; }
    SimMainLoop& mainLoop() override { return loop_; }
    SimAutostart& autostart() override { return autostart_; }

    std::optional<std::string> windowOwnerId() override;
    void setWindowOwnerId(std::optional<std::string> id);

private:
    SimMainLoop loop_;
    SimDisplayServices display_{loop_};
    SimCaptureService capture_{display_, loop_};
    SimWindowServices windows_{loop_, display_};
    SimCursorServices cursor_;
    SimPointerServices pointer_{display_};
    SimWindowMoves windowMoves_;
    SimGlobalShortcuts shortcuts_{loop_};
    SimAutostart autostart_;
    SimPermission screenCapture_;
    SimScreenChangeNotifications screenChanges_{loop_};
    SimPreferencesStore preferences_;
    SimConsole console_;
    Notices notices_{console_};
    const PlatformTexts texts_ = simPlatformTexts();
    std::mutex mutex_;
    std::optional<std::string> windowOwnerId_{"org.vistrel.Vistrel"};
};

// The monitor most tests split: 5120 x 1440 pixels (and points) at 60 Hz, with one
// 144 Hz mode of the same size and a 3840 x 1080 mode, 1190 x 340 mm,
// at the origin.
SimMonitor commonMonitor();
// Plugs commonMonitor() into `sim`; returns its id.
DisplayId addCommonMonitor(SimPlatform& sim);

// A desktop with the common monitor plugged in, ready for `vistrel` to run on.
std::unique_ptr<SimPlatform> makeSimPlatform();

}  // namespace vistrel
