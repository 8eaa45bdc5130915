#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/capture_service.h"
#include "platform/display_services.h"
#include "platform/sim/sim_main_loop.h"

namespace vistrel {

// When something new of a virtual display becomes visible (its modes to allModes, the
// display itself to the capture content): from the `fromPoll`-th look after the event
// (1: the first look already sees it) and no earlier than `afterSeconds` virtual
// seconds after it. Both conditions must hold.
struct SimDelay {
    int fromPoll = 1;
    double afterSeconds = 0;
    static SimDelay immediately() { return {}; }
    static SimDelay onPoll(int poll) { return {poll, 0}; }
    static SimDelay after(double seconds) { return {1, seconds}; }
    static SimDelay never() { return {INT_MAX, 0}; }
};

// A physical monitor to plug into the simulated desktop.
struct SimMonitor {
    std::optional<DisplayId> id;  // assigned when absent
    // A pane display of another run of this system, left on the desktop.
    bool paneDisplay = false;
    Size sizeMM{600, 340};
    Point origin{0, 0};  // global points, top-left origin
    // Listed by allModes in this order; the monitor can also be in `unlistedModes`, which
    // its list leaves out. Mode ids of 0 are replaced by unique ones.
    std::vector<DisplayMode> modes;
    std::vector<DisplayMode> unlistedModes;
    // Index into modes followed by unlistedModes; absent: no current mode.
    std::optional<std::size_t> currentMode = 0;
    DisplayId mirrors = 0;

    // A mode of `pixelWidth` x `pixelHeight` pixels; points default to the pixels.
    static DisplayMode mode(std::int64_t pixelWidth, std::int64_t pixelHeight, double refreshRate,
                            std::int64_t pointWidth = 0, std::int64_t pointHeight = 0);
};

// Whether a display has a screen, and whether the screen names its display.
enum class SimScreen { Listed, Missing, WithoutDisplayId };

// What became of one applySettings call.
struct SimSettingsRecord {
    VirtualDisplaySettings settings;
    bool accepted = false;
};

// A virtual display as the simulation saw it, alive or gone.
struct SimVirtualDisplayRecord {
    DisplayId id = 0;
    VirtualDisplayDescriptor descriptor;  // without its termination handler
    std::vector<SimSettingsRecord> settings;
    bool alive = false;
};

// One arrangement as the desktop took it, or refused it.
struct SimArrangementRecord {
    std::vector<DisplayPlacement> placements;  // in the order given
    bool forSessionOnly = true;
    std::optional<std::string> refusal;      // why it was refused; nothing when it was made
    SplitKind kind = SplitKind::Composited;  // what a successful arrangement made
};

// Displays, modes, arrangements, virtual displays and screens.
// Thread-safe; scripting calls may come from any thread.
class SimDisplayServices : public DisplayServices {
public:
    explicit SimDisplayServices(SimMainLoop& loop);
    ~SimDisplayServices() override;

    // --- the port ---
    std::vector<DisplayId> onlineDisplays() override;
    bool isPaneDisplay(DisplayId display) override;
    DisplayId mirrorsDisplay(DisplayId display) override;
    Rect bounds(DisplayId display) override;
    Size screenSizeMM(DisplayId display) override;
    std::optional<DisplayMode> currentMode(DisplayId display) override;
    std::optional<std::vector<DisplayMode>> allModes(DisplayId display) override;
    Result<SplitKind> arrange(const Arrangement& arrangement) override;
    std::unique_ptr<VirtualDisplay> createVirtualDisplay(const VirtualDisplayDescriptor& descriptor) override;
    std::vector<Screen> screens() override;

    // --- monitors ---
    // Plugs a monitor in at the end of the online list; returns its id.
    DisplayId addMonitor(SimMonitor monitor);
    // Unplugs a monitor (or takes a virtual display offline).
    void removeDisplay(DisplayId display);
    void setOrigin(DisplayId display, Point origin);
    Point origin(DisplayId display);
    void setCurrentModeIndex(DisplayId display, std::optional<std::size_t> index);
    // allModes answers nothing for this display while set.
    void setModesUnreadable(DisplayId display, bool unreadable);
    void setScreen(DisplayId display, SimScreen screen);
    bool isOnline(DisplayId display);

    // --- virtual displays ---
    // Applies to every virtual display from the next look on; a named override (the
    // descriptor's name, "Pane 2") wins over the default.
    void setModeDelay(SimDelay delay);
    void setModeDelay(const std::string& name, SimDelay delay);
    void setCaptureDelay(SimDelay delay);
    void setCaptureDelay(const std::string& name, SimDelay delay);
    // Refusals: every creation / settings change, or those the rule picks.
    void refuseVirtualDisplays(bool refuse = true);
    void refuseVirtualDisplaysWhere(std::function<bool(const VirtualDisplayDescriptor&)> rule);
    void refuseSettings(bool refuse = true);
    void refuseSettingsWhere(std::function<bool(DisplayId, const VirtualDisplaySettings&)> rule);
    // Every creation attempt, in order, refused ones included (their id is 0).
    std::vector<SimVirtualDisplayRecord> virtualDisplays();
    std::vector<DisplayId> liveVirtualDisplays();
    std::optional<SimVirtualDisplayRecord> virtualDisplay(DisplayId display);
    // The platform ends a virtual display: it goes offline and its termination handler
    // is queued to the main thread.
    void terminateVirtualDisplay(DisplayId display);
    // allModes calls made on this display since its settings last changed.
    int modePolls(DisplayId display);

    // --- arrangements ---
    // While set, the desktop cannot take an arrangement: arrange() answers unavailable.
    void setArrangementUnavailable(bool unavailable = true);
    // Every arrangement from now on is refused with this reason (nothing: none is); a
    // display it does not know or a mode the display does not list refuses one as well.
    // A refused arrangement changes nothing.
    void refuseArrangements(std::optional<std::string> why);
    // The kind of split every successful arrangement makes from now on (composited at
    // first). A direct split keeps the physical monitors where they are and places the
    // virtual displays relative to the one the arrangement places.
    void setSplitKind(SplitKind kind);
    // Every arrangement asked for while available, in order.
    std::vector<SimArrangementRecord> arrangements();

    // Hands `notice` to the handler, as the services do when they meet a problem.
    std::optional<SplitRefusal> splitRefusal() override;
    // What splitRefusal answers from now on.
    void setSplitRefusal(std::optional<SplitRefusal> refusal);
    void raiseNotice(const DisplayNotice& notice) { notify(notice); }

    // --- for the capture service ---
    // The displays the capture content lists now, counting this as one content query.
    std::vector<CapturableDisplay> captureContentQuery();
    bool isVirtual(DisplayId display);

private:
    struct Display;
    class Virtual;

    Display* find(DisplayId display);  // mutex_ held
    Rect boundsLocked(const Display& display);
    std::optional<DisplayMode> currentModeLocked(const Display& display);
    void pollModesLocked(Display& display);
    SimDelay modeDelayLocked(const Display& display) const;
    SimDelay captureDelayLocked(const Display& display) const;
    bool applySettings(DisplayId display, const VirtualDisplaySettings& settings);
    void destroyVirtual(DisplayId display);
    DisplayId allocateId(std::optional<DisplayId> wanted);
    std::uint64_t nextModeId() { return ++modeIds_; }

    SimMainLoop& loop_;
    std::mutex mutex_;
    std::optional<SplitRefusal> refusal_;
    std::vector<std::unique_ptr<Display>> displays_;  // online order; offline ones stay, flagged
    DisplayId nextId_ = 1;
    std::uint64_t modeIds_ = 0;
    SimDelay modeDelay_, captureDelay_;
    std::map<std::string, SimDelay> modeDelays_, captureDelays_;
    bool refuseCreation_ = false, refuseSettings_ = false, arrangementUnavailable_ = false;
    std::function<bool(const VirtualDisplayDescriptor&)> creationRule_;
    std::function<bool(DisplayId, const VirtualDisplaySettings&)> settingsRule_;
    std::optional<std::string> arrangementRefusal_;
    SplitKind splitKind_ = SplitKind::Composited;
    std::vector<SimArrangementRecord> arrangements_;
    std::vector<SimVirtualDisplayRecord> virtualRecords_;
    // Where the monitors were before the split's first arrangement, while a split lasts.
    struct Placed {
        DisplayId id = 0;
        Point origin;
        std::optional<std::uint64_t> modeId;
    };
    std::optional<std::vector<Placed>> layoutBefore_;
};

}  // namespace vistrel
