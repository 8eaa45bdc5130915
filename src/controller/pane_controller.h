#pragma once

#include <QCoroTask>
#include <QObject>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/layout.h"
#include "model/physical_display.h"
#include "platform/platform.h"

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
    std::vector<std::string> notices() const { return platform_.notices().current(); }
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
    void stop();
    // Queues a stop or a start on the main thread and returns at once.
    void toggle();
    // Moves the windows hidden on the physical monitor of a composited split into the
    // target pane; never asks the user for anything.
    void gatherWindows();
    // Whether moving hidden windows is offered to the user: the desktop can let Vistrel
    // move other clients' windows, perhaps once the user allows it.
    bool canGatherWindows() const;
    // The user asked for hidden windows to be moved: the desktop is asked to prompt for
    // its permission first when the user has not granted it.
    void gatherWindowsForUser();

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

    // Bumped by every stop(): a start or re-application that resumes to a different
    // value was overtaken by a stop and must not bring anything back.
    std::uint64_t generation_ = 0;
    // Cleared when the controller goes, so that a suspended operation resuming later
    // leaves it alone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    void setRunning(bool running);
    void setBusy(bool busy);
    void setLastError(const std::optional<std::string>& error);
    // lastError <- message, and the same message on the console.
    void fail(const std::string& message);
    // A notice of the display services: reported; one that ends the split stops it.
    void onNotice(const DisplayNotice& notice);
    double rateFor(const PhysicalDisplay& physical) const;
    // Why the display services cannot show the layout's text size beside `physical`,
    // with the sizes they can; nothing when they can.
    std::optional<std::string> textSizeRefusal(const Layout& layout, const PhysicalDisplay& physical);
    // Posts or withdraws the narrow-panes notice for the split of `specs` on `physical`.
    void noteNarrowPanes(const std::vector<PaneSpec>& specs, const PhysicalDisplay& physical);
    // Releases what a stop-overtaken start or re-application may have brought back and
    // ends its busy state.
    void abandon();
    void teardown();

    // How the arrangement and the compositor's show ended for a start or re-application.
    struct ShowOutcome {
        // The controller went, or a stop overtook the operation (and everything it built
        // is released): the operation ends without touching anything.
        bool ended = false;
        // The description of the show's failure.
        std::optional<std::string> failure;
    };
    QCoro::Task<ShowOutcome> arrangeAndShow(PhysicalDisplay physical, double rate, std::uint64_t generation);
};

// Runs `operation` of `controller` from the main thread's event loop and returns at once,
// for callers that must not wait for it (a button, a call from another process).
void queueOnMain(PaneController& controller, QCoro::Task<void> (PaneController::*operation)());

}  // namespace vistrel
