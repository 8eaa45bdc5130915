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
    std::uint32_t vendor = 0x10AC;
    Size sizeMM{600, 340};
    Point origin{0, 0};  // global points, top-left origin
    // Listed by allModes in this order; `duplicateModes` follow only when duplicates
    // are asked for. Mode ids of 0 are replaced by unique ones.
    std::vector<DisplayMode> modes;
    std::vector<DisplayMode> duplicateModes;
    // Index into modes followed by duplicateModes; absent: no current mode.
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

// One completed (or failed) configuration transaction.
struct SimConfigurationRecord {
    struct ModeChange {
        DisplayId display = 0;
        DisplayMode mode;
    };
    struct OriginChange {
        DisplayId display = 0;
        std::int32_t x = 0, y = 0;
    };
    std::vector<ModeChange> modes;      // in the order configured
    std::vector<OriginChange> origins;  // in the order configured
    bool forSessionOnly = false;
    std::int32_t result = 0;
    SplitKind kind = SplitKind::Composited;  // what a successful completion arranged
};

// The error code a completion returns for a mode or display it does not know.
constexpr std::int32_t kSimIllegalArgument = 1001;

// Displays, modes, the configuration transaction, virtual displays and screens.
// Thread-safe; scripting calls may come from any thread.
class SimDisplayServices : public DisplayServices {
public:
    explicit SimDisplayServices(SimMainLoop& loop);
    ~SimDisplayServices() override;

    // --- the port ---
    std::vector<DisplayId> onlineDisplays() override;
    std::uint32_t vendorNumber(DisplayId display) override;
    DisplayId mirrorsDisplay(DisplayId display) override;
    Rect bounds(DisplayId display) override;
    Size screenSizeMM(DisplayId display) override;
    std::optional<DisplayMode> currentMode(DisplayId display) override;
    std::optional<std::vector<DisplayMode>> allModes(DisplayId display,
                                                     bool includeDuplicateLowResolution) override;
    std::unique_ptr<DisplayConfiguration> beginConfiguration() override;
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

    // --- configuration ---
    void refuseBeginConfiguration(bool refuse = true);
    // The code every completion returns from now on; non-zero applies nothing.
    void setCompletionCode(std::int32_t code);
    int configurationsBegun();
    // The kind of split every successful completion makes from now on (composited at
    // first). A direct split keeps the physical monitors where they are and places the
    // virtual displays relative to the one whose origin the transaction sets.
    void setSplitKind(SplitKind kind);
    std::vector<SimConfigurationRecord> configurations();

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
    class Configuration;
    class Virtual;

    Display* find(DisplayId display);  // mutex_ held
    Rect boundsLocked(const Display& display);
    std::optional<DisplayMode> currentModeLocked(const Display& display);
    void pollModesLocked(Display& display);
    SimDelay modeDelayLocked(const Display& display) const;
    SimDelay captureDelayLocked(const Display& display) const;
    std::int32_t complete(SimConfigurationRecord record);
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
    bool refuseCreation_ = false, refuseSettings_ = false, refuseBegin_ = false;
    std::function<bool(const VirtualDisplayDescriptor&)> creationRule_;
    std::function<bool(DisplayId, const VirtualDisplaySettings&)> settingsRule_;
    std::int32_t completionCode_ = 0;
    SplitKind splitKind_ = SplitKind::Composited;
    int begun_ = 0;
    std::vector<SimConfigurationRecord> configurations_;
    std::vector<SimVirtualDisplayRecord> virtualRecords_;
};

}  // namespace vistrel
