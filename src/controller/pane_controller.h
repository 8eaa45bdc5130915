#pragma once

#include <QCoroTask>
#include <QObject>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/layout.h"
#include "model/physical_display.h"
#include "platform/platform.h"
#include "windows/window_places.h"

namespace vistrel {

class Compositor;
class CursorRouter;
class VirtualPane;

// The driver of the split: starts it, re-applies a changed layout, stops it, and
// reports its state. One per process; main thread only. Every assignment to an
// observable field emits that field's change signal on the main thread, whether or
// not the value differs; every assignment to `layout` saves it.
class PaneController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY isBusyChanged)

public:
    // The notice topic of damaged or unsaved preferences.
    static constexpr const char* kPreferencesNotice = "preferences";
    // The notice topic of what the display services tell that is no error (a crashed
    // run's desktop put back).
    static constexpr const char* kDisplayEventNotice = "display event";
    // The notice topic of panes too narrow for many windows, while such a split runs.
    static constexpr const char* kNarrowPanesNotice = "narrow panes";
    // Panes this many points wide or narrower get that notice.
    static constexpr std::int64_t kNarrowPanePoints = 640;

    // Loads the layout; damaged stored preferences are kept aside and reported.
    explicit PaneController(Platform& platform, QObject* parent = nullptr);
    ~PaneController() override;

    const Layout& layout() const { return layout_; }
    void setLayout(const Layout& layout);
    bool isRunning() const { return isRunning_; }
    bool isBusy() const { return isBusy_; }
    const std::optional<std::string>& lastError() const { return lastError_; }
    // The layout the running split was started or last re-applied with; compared with
    // `layout` it tells whether edits wait to be applied.
    const std::optional<Layout>& appliedLayout() const { return applied_; }
    // The platform's notices on show (damaged preferences, a hot key held elsewhere, ...).
    std::vector<std::string> notices() const { return platform_.app().notices().current(); }
    const std::optional<PhysicalDisplay>& physical() const { return physical_; }
    // The kind of split the running split is (meaningful while it runs).
    SplitKind splitKind() const { return splitKind_; }
    // Whether the desktop's point `p` (global points) is out of sight: on the physical
    // monitor of a running composited split, which shows the panes' picture over it.
    bool hides(Point p) const;
    void setPhysical(const std::optional<PhysicalDisplay>& physical);

    // Splits even where the platform says the window manager would not take the panes.
    void setAnyWindowManager(bool any) { anyWindowManager_ = any; }

    QCoro::Task<void> start();
    QCoro::Task<void> apply();
    // Stops at once, overtaking a start or re-application under way; a start or a
    // re-application asked for and not yet begun is dropped.
    void stop();
    // Calls `done` on the main thread once the windows the last split moved are back
    // where they were (at once when none wait to be moved back).
    void whenWindowsPutBack(std::function<void()> done);

    // How long after a start or re-application windows are taken to be where the
    // split leaves them; how often and how long a stop looks for the desktop to settle
    // before it moves windows back.
    static constexpr double kWindowsSettle = 1.0;
    static constexpr double kPutBackPoll = 0.1;
    static constexpr double kPutBackLimit = 2.0;
    // Asks for a stop when the split runs (or when the toggles asked for before this one
    // leave it running), for a start otherwise, and returns at once. While a start is
    // under way the toggle asks for that start, which changes nothing. However many
    // arrive, they are run one after another from the main loop, never inside each
    // other, and only the state the last one asked for is reached.
    void toggle();
    // A start from the main loop, once the operation under way (if any) has ended.
    void requestStart();
    // A re-application of the layout from the main loop. Requests that arrive while one
    // runs coalesce: once it ends, the layout in force then is applied once, unless the
    // split already runs with it.
    void requestApply();
    // Moves the windows hidden on the physical monitor of a composited split into the
    // target pane.
    void gatherWindows();
    // Whether moving hidden windows is offered to the user: the desktop lets Vistrel move
    // other clients' windows.
    bool canGatherWindows() const;

    const std::vector<std::shared_ptr<VirtualPane>>& panes() const { return panes_; }
    Platform& platform() const { return platform_; }

signals:
    void layoutChanged();
    void isRunningChanged();
    void isBusyChanged();
    void lastErrorChanged();
    void physicalChanged();
    void noticesChanged();

private:
    Platform& platform_;
    Layout layout_;
    bool isRunning_ = false;
    bool isBusy_ = false;
    std::optional<std::string> lastError_;
    std::optional<PhysicalDisplay> physical_;
    std::optional<Layout> applied_;
    bool anyWindowManager_ = false;
    std::vector<std::shared_ptr<VirtualPane>> panes_;
    // What the last arrangement made: the compositor and the cursor router run only for
    // a composited split.
    SplitKind splitKind_ = SplitKind::Composited;
    std::shared_ptr<Compositor> compositor_;
    std::shared_ptr<CursorRouter> cursor_;
    std::optional<ScreenChangeNotifications::Token> screenObserver_;
    WindowPlaces places_;
    std::vector<std::function<void()>> putBackDone_;
    std::uint64_t putBackWatch_ = 0;  // the watch of the latest stop

    // The layout loaded, or the last one a split started or was re-applied with: what a
    // layout the platform refuses gives way to, so that no refused value stays stored.
    Layout lastGood_;

    // The stored values checked by the rules their input follows (the looks-like height
    // and the pane widths against the monitor, when one is found; the refresh rate above
    // 0): each that fails is replaced by its default and named.
    struct StoredCheck {
        Layout layout;
        std::vector<std::string> failures;
        // What is in use instead, for the user.
        std::string instead;
    };
    // With `textSizeOnly`, the looks-like height alone.
    static StoredCheck checkStored(const Layout& stored, const std::optional<PhysicalDisplay>& physical,
                                   bool textSizeOnly = false);
    // Applies checkStored to the layout in force; true, with the failures reported, when
    // a value was replaced.
    bool repairValues(const std::optional<PhysicalDisplay>& physical, bool textSizeOnly = false);
    // Keeps the preferences aside, stores what is in use instead and says so.
    void reportStored(const std::string& problem, const std::string& instead);

    // What the toggles and start requests asked for and the main loop has not yet done:
    // true a running split, false a stopped one.
    std::optional<bool> wanted_;
    bool applyWanted_ = false;
    bool driveQueued_ = false;
    void queueDrive();
    // Runs what was asked for, one operation at a time; called again when the busy
    // flag falls.
    void drive();

    // Bumped by every stop(): a start or re-application that resumes to a different
    // value was overtaken by a stop and must not bring anything back.
    std::uint64_t generation_ = 0;
    // Cleared when the controller goes, so that a suspended operation resuming later
    // leaves it alone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    void setRunning(bool running);
    void setBusy(bool busy);
    void setLastError(const std::optional<std::string>& error);
    // A layout the platform refused is not kept: the last good one is put back and
    // saved. The sentence that says so, or nothing when the layout was that one.
    std::string forgetRefused();
    // lastError <- message, and the same message on the console.
    void fail(const std::string& message);
    // A notice of the display services: reported; one that ends the split stops it.
    void onNotice(const DisplayNotice& notice);
    double rateFor(const PhysicalDisplay& physical) const;
    // Whether the display services can show the layout's text size beside `physical`;
    // when not, why, with the sizes they can.
    Status textSizeShown(const Layout& layout, const PhysicalDisplay& physical);
    // Posts or withdraws the narrow-panes notice for the split of `specs` on `physical`.
    void noteNarrowPanes(const std::vector<PaneSpec>& specs, const PhysicalDisplay& physical);
    // Releases what a stop-overtaken start or re-application may have brought back and
    // ends its busy state.
    void abandon();
    void teardown();
    // Where the windows are once the desktop has taken the arrangement, a moment later.
    void settleWindowsLater();
    // The split is over and its windows picked (WindowPlaces::leaving, before the
    // teardown): moves them back once the desktop has settled.
    void putWindowsBack();
    void watchPutBack(std::uint64_t watch, double elapsed, std::map<std::uint64_t, Point> previous);
    void finishPutBack();
    // After an arrangement: the trace's lines of it ("split start", "split apply"), and
    // for a direct split, which has no cursor router, the pointer onto the target pane.
    void arranged(const char* what, const PhysicalDisplay& physical);

    // How the arrangement and the compositor's show ended for a start or re-application.
    struct ShowOutcome {
        // The controller went, or a stop overtook the operation (and everything it built
        // is released): the operation ends without touching anything.
        bool ended = false;
        // The description of the show's failure.
        std::optional<std::string> failure;
        // Why the desktop refused the arrangement, when the split goes on composited.
        std::optional<std::string> refusal;
    };
    QCoro::Task<ShowOutcome> arrangeAndShow(PhysicalDisplay physical, double rate, std::uint64_t generation);
};

// Runs `operation` of `controller` from the main thread's event loop and returns at once,
// for callers that must not wait for it (a button, a call from another process). A start
// or an apply goes through requestStart or requestApply, so it neither runs inside
// another operation nor is lost while one runs.
void queueOnMain(PaneController& controller, QCoro::Task<void> (PaneController::*operation)());

}  // namespace vistrel
