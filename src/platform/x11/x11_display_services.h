#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/display_services.h"
#include "platform/pane_display_handle.h"
#include "platform/x11/connection.h"
#include "platform/x11/foreign_change.h"
#include "platform/x11/guardian.h"
#include "platform/x11/layout_plan.h"
#include "platform/x11/randr_state.h"
#include "platform/x11/saved_configuration.h"

namespace vistrel::x11 {

// The display services over RandR 1.5.
//
// Displays are the outputs that have a CRTC (id: the output's XID) and the panes this
// process creates (id: 0x5050 in the high half, the pane's serial in the low half). A
// pane is published as a RandR monitor named after the descriptor once an arrangement
// places it. An arrangement makes one of two kinds of split:
// - direct, when every pane is shown 1:1 and the row is exactly the physical output's
//   area: the panes' monitors lie over the output's own CRTC area, which keeps its
//   place, and the screen keeps its size;
// - composited otherwise: a pane is a region of the X screen that no CRTC scans out,
//   and the output moves below the row, panning over the whole screen.
// Either way the target pane's monitor carries the output and is primary, and the
// output switches to its mode of the panes' rate when it has one. The screen has
// one pixel per point: a pane's region is its current mode's size in points; a
// double-resolution pane lists its pixel size at half that in points (and, among the
// duplicates, those points at one pixel each), so the region a 1920 x 2160 hiDPI pane
// gives is 960 x 1080 pixels of the screen.
//
// The first configuration saves the server's configuration, in memory and in a
// recovery file; releasing the last pane, restore() and the destructor put it back.
//
// Main thread, except bounds(), which any thread may call: bounds come from a copy
// guarded by a mutex.
class X11DisplayServices final : public DisplayServices {
public:
    // `main` is the main thread's connection; its events are handed to handleEvent().
    X11DisplayServices(Connection& main, std::string displayName);
    ~X11DisplayServices() override;

    // Xwayland, or a window manager known to ignore RandR monitors.
    std::optional<SplitRefusal> splitRefusal() override;
    X11DisplayServices(const X11DisplayServices&) = delete;
    X11DisplayServices& operator=(const X11DisplayServices&) = delete;

    std::vector<DisplayId> onlineDisplays() override;
    bool isPaneDisplay(DisplayId display) override;
    DisplayId mirrorsDisplay(DisplayId display) override;
    Rect bounds(DisplayId display) override;
    Size screenSizeMM(DisplayId display) override;
    std::optional<DisplayMode> currentMode(DisplayId display) override;
    std::optional<std::vector<DisplayMode>> allModes(DisplayId display) override;
    Result<SplitKind> arrange(const vistrel::Arrangement& arrangement) override;
    std::unique_ptr<VirtualDisplay> createVirtualDisplay(const VirtualDisplayDescriptor& descriptor) override;
    std::vector<Screen> screens() override;

    // True for a RandR event or the root's ConfigureNotify (monitors set or deleted),
    // which mark the configuration as changed.
    bool handleEvent(const xcb_generic_event_t* event);
    // After a batch of events: re-reads a changed configuration; true when it changed.
    // When another client changed what the split stands on (a pane's monitor, the
    // physical output's mode, the screen's size), that is reported as ending the split.
    bool takeChange();
    // Re-reads the server's configuration now.
    void refresh();

    // Puts back the configuration saved at the first change, if any; later calls do
    // nothing until the next change. `over` is the connection to use (the main one
    // when null, e.g. a fresh one after the main connection broke); when it is broken
    // or the restore fails, the saved configuration, its copies and the guardian stay.
    void restore(Connection* over = nullptr);
    bool hasSavedConfiguration() const { return saved_.has_value(); }
    const std::string& recoveryPath() const { return recoveryPath_; }
    // The guardian of the current change, 0 without one.
    pid_t guardianPid() const;

    // Removes the monitors of panes released since the last call (main thread, once
    // the current work is done): a stop that releases every pane restores the
    // configuration in one grab instead, so the desktop never sees a pane row without
    // panes.
    void flushReleasedPanes();

    // Tells the handler of notices (see DisplayServices) of `notice`.
    void report(const DisplayNotice& notice) { notify(notice); }

    // What a recovery found and did.
    struct Recovery {
        bool undone = false;              // something on the server was put back
        std::vector<std::string> report;  // lines for the user: what was found, skipped, kept
    };
    // Puts back what a crashed run on this display left (from the copy on the server,
    // else its recovery file; else at least its monitors go) unless that run still
    // lives. With `deadRun` (a guardian's: the token of a run known to be dead) only that
    // run's change is undone, whoever else seems alive. A copy that cannot be used is
    // kept (a file is moved aside) and named in the report.
    static Recovery recoverCrashedRun(Connection& c, const std::string& displayName,
                                      const std::string& deadRun = {});

private:
    struct Pane;
    friend class PaneDisplayHandle<X11DisplayServices>;

    struct Transaction {
        std::map<DisplayId, DisplayMode> modes;
        std::map<DisplayId, std::pair<std::int32_t, std::int32_t>> origins;
        std::optional<DisplayId> primary;
    };

    // Plans the transaction over the configuration read under the grab, saves what the
    // first change finds, and applies the plan; after a refusal, puts back what was there.
    Status apply(const Transaction& transaction);
    bool applyPaneSettings(DisplayId id, const VirtualDisplaySettings& settings);
    void releasePane(DisplayId id);

    Pane* pane(DisplayId id);
    const RandrOutput* onlineOutput(DisplayId id) const;
    std::vector<DisplayMode> paneModes(const Pane& pane) const;
    std::optional<DisplayMode> paneCurrentMode(const Pane& pane) const;
    Rect paneRect(const Pane& pane) const;
    DisplayMode outputMode(const RandrCrtc* crtc, const RandrMode& mode) const;
    void rebuildCache();
    // Its size in millimetres at its current settings.
    static Size paneMillimetres(const Pane& pane);
    PaneRequest paneRequest(const Pane& pane, const std::optional<DisplayMode>& mode,
                            std::optional<Point> origin) const;
    RootProperty publishedPanesProperty() const;
    void persistSaved();
    // Notes the server's configuration as this process arranged it, to tell another
    // client's change from its own.
    void noteArrangement();

    Connection& main_;
    std::string displayName_;
    std::string recoveryPath_;
    bool usable_ = false;
    bool changed_ = false;
    std::optional<RandrState> state_;
    std::vector<std::unique_ptr<Pane>> panes_;
    std::optional<SavedConfiguration> saved_;
    // Whether a split whose panes are all shown 1:1 over the output is made direct; the
    // kind the last successful configuration made.
    bool directSplits_ = true;
    SplitKind arranged_ = SplitKind::Composited;
    std::unique_ptr<Guardian> guardian_;
    bool fileProblemReported_ = false;
    std::vector<std::string> releasedMonitors_;  // of panes released, still on the server
    std::optional<Arrangement> arrangement_;     // while a split is arranged
    std::uint64_t modeGeneration_ = 1;
    // Lets pane displays that outlive these services do nothing.
    std::shared_ptr<X11DisplayServices*> self_;

    mutable std::mutex cacheMutex_;
    std::map<DisplayId, Rect> boundsCache_;
};

}  // namespace vistrel::x11
