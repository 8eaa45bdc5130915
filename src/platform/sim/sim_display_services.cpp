/*
 * Models a desktop's displays in memory and answers the DisplayServices calls from that model.
 * Monitors come in through addMonitor and virtual displays through createVirtualDisplay, whose
 * returned handle passes settings on and removes its display when destroyed. New settings wait in
 * pendingModes until a call to allModes finds their delay over; until then currentMode, bounds and
 * arrange work with the old modes. One non-recursive mutex guards the state, so find, allocateId
 * and the Locked helpers expect it held, while the public calls, applySettings and destroyVirtual
 * take it themselves. Caller-supplied rules and termination handlers run with it released, so they
 * may call back in.
 */
#include "platform/sim/sim_display_services.h"

#include <algorithm>
#include <utility>

namespace vistrel {

// Width and height fall back separately: mode(2560, 1440, 60, 1280, 720) is a double-resolution
// mode, while leaving out the last two gives 2560 x 1440 points. No id is set here; addMonitor
// numbers the modes whose id is 0.
DisplayMode SimMonitor::mode(std::int64_t pixelWidth, std::int64_t pixelHeight, double refreshRate,
                             std::int64_t pointWidth, std::int64_t pointHeight) {
    DisplayMode mode;
    mode.pixelWidth = pixelWidth;
    mode.pixelHeight = pixelHeight;
    mode.width = pointWidth ? pointWidth : pixelWidth;
    mode.height = pointHeight ? pointHeight : pixelHeight;
    mode.refreshRate = refreshRate;
    return mode;
}

struct SimDisplayServices::Display {
    DisplayId id = 0;
    bool isVirtual = false;
    // An offline entry stays in the list but find passes over it, so lookups treat it as unknown.
    // Only destroyVirtual erases entries.
    bool online = true;
    bool paneDisplay = false;
    DisplayId mirrors = 0;
    Size sizeMM;
    Point origin;
    bool modesUnreadable = false;
    SimScreen screen = SimScreen::Listed;
    // The modes listed, and those the display can be in (the listed ones and a monitor's
    // unlisted ones).
    std::vector<DisplayMode> modes;
    std::vector<DisplayMode> allModes;
    // Refers to a mode in allModes by id rather than by position, so an id that is no longer in
    // the list simply matches nothing.
    std::optional<std::uint64_t> currentModeId;
    // Virtual displays: the name, settings waiting to be listed, and the looks since.
    std::string name;
    std::uint32_t maxPixelsWide = 0, maxPixelsHigh = 0;
    std::optional<std::vector<DisplayMode>> pendingModes;
    // Looks through allModes and the time of the last accepted settings; applySettings restarts
    // both, so a mode delay is measured afresh for each accepted change.
    int modePolls = 0;
    double settingsTime = 0;
    // Counted from creation together with createdAt and not restarted by new settings: a display
    // that capture already lists stays listed when its mode changes, unless the delay itself is
    // changed.
    int contentQueries = 0;
    double createdAt = 0;
    std::function<void()> terminationHandler;
};

// The owner's handle to a virtual display. It holds only the id and a reference, so the services
// must outlive it; its destructor calls into them. The entry may go offline first, after which
// applySettings through the handle returns false.
class SimDisplayServices::Virtual : public VirtualDisplay {
public:
    Virtual(SimDisplayServices& services, DisplayId id) : services_(services), id_(id) {}
    ~Virtual() override { services_.destroyVirtual(id_); }
    DisplayId displayId() const override { return id_; }
    bool applySettings(const VirtualDisplaySettings& settings) override {
        return services_.applySettings(id_, settings);
    }

private:
    SimDisplayServices& services_;
    DisplayId id_;
};

SimDisplayServices::SimDisplayServices(SimMainLoop& loop) : loop_(loop) {}
// Defined here, where Display is complete, because destroying the vector of unique_ptr<Display>
// needs the full type and the header only declares it.
SimDisplayServices::~SimDisplayServices() = default;

// Needs mutex_ held, and the pointer is good only while it stays held, since destroyVirtual may
// free the entry afterwards. Ids given to addMonitor should differ from those in use, as the first
// online match wins.
SimDisplayServices::Display* SimDisplayServices::find(DisplayId display) {
    for (auto& entry : displays_)
        if (entry->id == display && entry->online) return entry.get();
    return nullptr;
}

DisplayId SimDisplayServices::allocateId(std::optional<DisplayId> wanted) {
    if (!wanted) return nextId_++;
    // Keeps automatic ids above any requested one: after a request for 7 the next automatic id is
    // 8, and a later request for 3 leaves it at 8.
    nextId_ = std::max(nextId_, *wanted + 1);
    return *wanted;
}

std::vector<DisplayId> SimDisplayServices::onlineDisplays() {
    std::lock_guard guard(mutex_);
    std::vector<DisplayId> ids;
    for (const auto& entry : displays_)
        if (entry->online) ids.push_back(entry->id);
    return ids;
}

// True for this simulation's own virtual displays and for monitors plugged in with paneDisplay
// set; an offline or unknown display gives false.
bool SimDisplayServices::isPaneDisplay(DisplayId display) {
    std::lock_guard guard(mutex_);
    Display* entry = find(display);
    return entry && (entry->isVirtual || entry->paneDisplay);
}

DisplayId SimDisplayServices::mirrorsDisplay(DisplayId display) {
    std::lock_guard guard(mutex_);
    const Display* entry = find(display);
    return entry ? entry->mirrors : 0;
}

// Yields nothing for a monitor without a valid current id, and for a virtual display before its
// first modes are listed.
std::optional<DisplayMode> SimDisplayServices::currentModeLocked(const Display& display) {
    if (display.currentModeId) {
        for (const DisplayMode& mode : display.allModes)
            if (mode.id == *display.currentModeId) return mode;
    }
    // A virtual display runs its first listed mode until it is configured otherwise.
    if (display.isVirtual && !display.allModes.empty()) return display.allModes.front();
    return std::nullopt;
}

// Without a current mode the size is 0 x 0 but the origin is kept. A new virtual display therefore
// has no area until its settings have been applied and a look through allModes has listed them.
Rect SimDisplayServices::boundsLocked(const Display& display) {
    const auto mode = currentModeLocked(display);
    return Rect(display.origin.x, display.origin.y, mode ? static_cast<double>(mode->width) : 0.0,
                mode ? static_cast<double>(mode->height) : 0.0);
}

Rect SimDisplayServices::bounds(DisplayId display) {
    std::lock_guard guard(mutex_);
    const Display* entry = find(display);
    return entry ? boundsLocked(*entry) : Rect();
}

Size SimDisplayServices::screenSizeMM(DisplayId display) {
    std::lock_guard guard(mutex_);
    const Display* entry = find(display);
    return entry ? entry->sizeMM : Size();
}

std::optional<DisplayMode> SimDisplayServices::currentMode(DisplayId display) {
    std::lock_guard guard(mutex_);
    const Display* entry = find(display);
    if (!entry) return std::nullopt;
    return currentModeLocked(*entry);
}

// Looked up at each poll rather than stored with the display, so changing a delay also affects
// settings that are already waiting.
SimDelay SimDisplayServices::modeDelayLocked(const Display& display) const {
    const auto named = modeDelays_.find(display.name);
    return named != modeDelays_.end() ? named->second : modeDelay_;
}

SimDelay SimDisplayServices::captureDelayLocked(const Display& display) const {
    const auto named = captureDelays_.find(display.name);
    return named != captureDelays_.end() ? named->second : captureDelay_;
}

void SimDisplayServices::pollModesLocked(Display& display) {
    // Counted before the comparison, so fromPoll 1 passes on the first look. Looks with nothing
    // pending count too.
    ++display.modePolls;
    if (!display.pendingModes) return;
    const SimDelay delay = modeDelayLocked(display);
    // With fromPoll 3 and afterSeconds 2, a third look at 1.5 seconds still shows the old modes; a
    // fourth at 2.0 seconds lists the new ones.
    if (display.modePolls < delay.fromPoll || loop_.now() - display.settingsTime < delay.afterSeconds) return;
    // Copied first and moved second, since the move empties the pending list. Both lists change
    // together, so currentModeLocked sees the new mode from this look on.
    display.modes = *display.pendingModes;
    display.allModes = std::move(*display.pendingModes);
    display.pendingModes.reset();
}

std::optional<std::vector<DisplayMode>> SimDisplayServices::allModes(DisplayId display) {
    std::lock_guard guard(mutex_);
    Display* entry = find(display);
    // Returning before the poll means that looks at an unreadable or offline display do not count
    // towards its delay.
    if (!entry || entry->modesUnreadable) return std::nullopt;
    pollModesLocked(*entry);
    return entry->modes;
}

// Works in two passes under one lock: the first only checks, the second changes modes and origins.
// The lock is not released in between, so the displays found by the check can be dereferenced
// without another test.
Result<SplitKind> SimDisplayServices::arrange(const Arrangement& arrangement) {
    std::lock_guard guard(mutex_);
    if (arrangementUnavailable_)
        return Error("the desktop takes no arrangement now", Error::Kind::Unavailable);
    SimArrangementRecord record{arrangement.placements, arrangement.forSessionOnly, arrangementRefusal_,
                                SplitKind::Composited};
    if (!record.refusal) {
        // Everything is checked before anything changes: a bad entry applies nothing.
        for (const DisplayPlacement& placement : arrangement.placements) {
            Display* entry = find(placement.display);
            if (!entry) {
                record.refusal = "the desktop has no display " + std::to_string(placement.display);
            } else if (placement.mode &&
                       std::none_of(entry->allModes.begin(), entry->allModes.end(),
                                    [&](const DisplayMode& m) { return m == *placement.mode; })) {
                // The check runs against allModes, so a monitor's unlisted modes are accepted
                // here. A virtual display's pending mode is refused until a look through allModes
                // has listed it.
                record.refusal = "display " + std::to_string(placement.display) + " does not offer that mode";
            }
            if (record.refusal) break;
        }
    }
    if (!record.refusal) {
        record.kind = splitKind_;
        // Taken before any mode or origin changes, and only when no snapshot exists: a second
        // arrangement must not replace the original layout with the split one. Virtual displays
        // are left out because they are gone by the time it is restored.
        if (!layoutBefore_) {
            layoutBefore_.emplace();
            for (const auto& entry : displays_) {
                if (entry->online && !entry->isVirtual)
                    layoutBefore_->push_back({entry->id, entry->origin, entry->currentModeId});
            }
        }
        for (const DisplayPlacement& placement : arrangement.placements) {
            if (placement.mode) find(placement.display)->currentModeId = placement.mode->id;
        }
        // A direct split lays the row over the monitor shown: the monitor keeps its place
        // and the virtual displays go where it shows them.
        Point rowOrigin{0, 0};
        if (record.kind == SplitKind::Direct) {
            for (const DisplayPlacement& placement : arrangement.placements) {
                // With the monitor at (1920, 0), a virtual display placed at (800, 0) ends up at
                // (2720, 0). In a composited split rowOrigin stays (0, 0), so placements are used
                // as desktop coordinates for monitors as well.
                if (!find(placement.display)->isVirtual) rowOrigin = find(placement.display)->origin;
            }
        }
        for (const DisplayPlacement& placement : arrangement.placements) {
            Display* entry = find(placement.display);
            if (record.kind == SplitKind::Direct && !entry->isVirtual) continue;
            entry->origin = Point{rowOrigin.x + placement.x, rowOrigin.y + placement.y};
        }
    }
    // Stored by copy because the record is still read below for the answer. Refused arrangements
    // are stored too, with their reason.
    arrangements_.push_back(record);
    if (record.refusal) return Error(*record.refusal);
    return record.kind;
}

std::unique_ptr<VirtualDisplay> SimDisplayServices::createVirtualDisplay(
    const VirtualDisplayDescriptor& descriptor) {
    // The rule is copied under the lock and called without it: the mutex is not recursive, so a
    // rule that queried these services would otherwise deadlock.
    std::function<bool(const VirtualDisplayDescriptor&)> rule;
    bool refused;
    {
        std::lock_guard guard(mutex_);
        rule = creationRule_;
        refused = refuseCreation_;
    }
    if (!refused && rule) refused = rule(descriptor);

    std::lock_guard guard(mutex_);
    SimVirtualDisplayRecord record;
    record.descriptor = descriptor;
    // Records are kept after the display is gone, so a handler left in one would keep whatever it
    // captured alive.
    record.descriptor.terminationHandler = nullptr;
    if (refused) {
        // The id stays 0 and alive stays false, which is how a refused attempt shows in the list.
        virtualRecords_.push_back(std::move(record));
        return nullptr;
    }
    auto entry = std::make_unique<Display>();
    entry->id = allocateId(std::nullopt);
    entry->isVirtual = true;
    entry->sizeMM = descriptor.sizeInMillimeters;
    entry->name = descriptor.name;
    entry->maxPixelsWide = descriptor.maxPixelsWide;
    entry->maxPixelsHigh = descriptor.maxPixelsHigh;
    entry->terminationHandler = descriptor.terminationHandler;
    entry->createdAt = loop_.now();
    entry->settingsTime = entry->createdAt;
    // New displays join at the right of the desktop.
    double right = 0;
    // Monitors spanning 0 to 1920 and 1920 to 3200 put the new display at x = 3200. The entry is
    // not in the list yet and so does not count itself. Displays wholly left of 0 leave the
    // position at 0.
    for (const auto& other : displays_)
        if (other->online) right = std::max(right, boundsLocked(*other).maxX());
    entry->origin = Point{right, 0};
    record.id = entry->id;
    record.alive = true;
    virtualRecords_.push_back(std::move(record));
    const DisplayId id = entry->id;
    displays_.push_back(std::move(entry));
    return std::make_unique<Virtual>(*this, id);
}

// Reached through the handle. Acceptance only queues the mode; it shows once pollModesLocked lets
// it through.
bool SimDisplayServices::applySettings(DisplayId display, const VirtualDisplaySettings& settings) {
    std::function<bool(DisplayId, const VirtualDisplaySettings&)> rule;
    bool refused;
    {
        std::lock_guard guard(mutex_);
        rule = settingsRule_;
        refused = refuseSettings_;
    }
    if (!refused && rule) refused = rule(display, settings);

    std::lock_guard guard(mutex_);
    // Looked up only after the rule has run, since the display may have gone offline while the
    // lock was released.
    Display* entry = find(display);
    // A mode of no size, or wider or higher than the descriptor's maximum, is refused
    // like the platform would; a maximum of 0 sets no bound.
    if (entry) {
        if (settings.pixelWidth == 0 || settings.pixelHeight == 0) refused = true;
        // An odd pixel count has no whole number of points at double resolution: 2561 pixels would
        // be cut to 1280 points.
        if (settings.hiDPI && (settings.pixelWidth % 2 || settings.pixelHeight % 2)) refused = true;
        if (entry->maxPixelsWide && settings.pixelWidth > entry->maxPixelsWide) refused = true;
        if (entry->maxPixelsHigh && settings.pixelHeight > entry->maxPixelsHigh) refused = true;
    }
    // Written before the early return, so refused settings are recorded as well, as are those for
    // a display that has gone offline, both with accepted false.
    for (auto& record : virtualRecords_)
        if (record.id == display) record.settings.push_back({settings, !refused && entry});
    if (refused || !entry) return false;

    // The one mode of the settings: a double-resolution display offers its pixels at half
    // as many points.
    const auto w = static_cast<std::int64_t>(settings.pixelWidth);
    const auto h = static_cast<std::int64_t>(settings.pixelHeight);
    const std::int64_t points = settings.hiDPI ? 2 : 1;
    // Replaces settings still waiting, so after two quick changes only the second is ever listed.
    // As an example, 3000 x 2000 pixels with hiDPI become one mode of 1500 x 1000 points.
    entry->pendingModes.emplace(
        std::vector<DisplayMode>{{nextModeId(), w, h, w / points, h / points, settings.refreshRate}});
    entry->modePolls = 0;
    entry->settingsTime = loop_.now();
    // The old id must not outlive its mode. Without one, currentModeLocked takes the first listed
    // mode: still the old 1920 x 1080 until the change is listed, then the new one.
    entry->currentModeId.reset();
    if (settings.sizeInMillimeters.width > 0 && settings.sizeInMillimeters.height > 0)
        entry->sizeMM = settings.sizeInMillimeters;
    return true;
}

// Runs from the handle's destructor. It searches the list directly instead of using find, so that
// a display already taken offline is erased too. The record stays, with alive cleared.
void SimDisplayServices::destroyVirtual(DisplayId display) {
    std::lock_guard guard(mutex_);
    for (auto& record : virtualRecords_)
        if (record.id == display) record.alive = false;
    displays_.erase(std::remove_if(displays_.begin(), displays_.end(),
                                   [display](const auto& entry) { return entry->id == display; }),
                    displays_.end());
    // The last pane display gone, the monitors go back to where they were before the
    // split's first arrangement, as a real desktop puts its layout back.
    if (!layoutBefore_ ||
        std::any_of(displays_.begin(), displays_.end(), [](const auto& entry) { return entry->isVirtual; }))
        return;
    // Reached only when no virtual entry is left, offline ones included: a terminated display
    // whose handle is still held delays the restore. Monitors unplugged meanwhile are not found
    // and are skipped.
    for (const Placed& placed : *layoutBefore_) {
        if (Display* entry = find(placed.id)) {
            entry->origin = placed.origin;
            entry->currentModeId = placed.modeId;
        }
    }
    layoutBefore_.reset();
}

std::vector<Screen> SimDisplayServices::screens() {
    std::lock_guard guard(mutex_);
    std::vector<Screen> result;
    for (const auto& entry : displays_) {
        // A display without a screen is left out altogether, whereas one set to WithoutDisplayId
        // still contributes its frame and only lacks the id.
        if (!entry->online || entry->screen == SimScreen::Missing) continue;
        Screen screen;
        if (entry->screen == SimScreen::Listed) screen.displayId = entry->id;
        screen.frame = boundsLocked(*entry);
        result.push_back(screen);
    }
    return result;
}

DisplayId SimDisplayServices::addMonitor(SimMonitor monitor) {
    std::lock_guard guard(mutex_);
    auto entry = std::make_unique<Display>();
    entry->id = allocateId(monitor.id);
    entry->paneDisplay = monitor.paneDisplay;
    entry->mirrors = monitor.mirrors;
    entry->sizeMM = monitor.sizeMM;
    entry->origin = monitor.origin;
    // Ids are filled in before the lists are copied, so modes and allModes carry the same id for
    // the same mode. The parameter is this call's own copy, so the caller's SimMonitor is
    // untouched.
    for (DisplayMode& mode : monitor.modes)
        if (mode.id == 0) mode.id = nextModeId();
    for (DisplayMode& mode : monitor.unlistedModes)
        if (mode.id == 0) mode.id = nextModeId();
    entry->modes = monitor.modes;
    entry->allModes = monitor.modes;
    entry->allModes.insert(entry->allModes.end(), monitor.unlistedModes.begin(), monitor.unlistedModes.end());
    // With two listed modes and one unlisted, index 2 selects the unlisted one. An index past the
    // end, such as the default 0 with no modes at all, leaves the monitor without a current mode.
    if (monitor.currentMode && *monitor.currentMode < entry->allModes.size())
        entry->currentModeId = entry->allModes[*monitor.currentMode].id;
    const DisplayId id = entry->id;
    displays_.push_back(std::move(entry));
    return id;
}

// No termination handler is queued, unlike in terminateVirtualDisplay, and no method puts the
// display back online; a monitor returns through another addMonitor.
void SimDisplayServices::removeDisplay(DisplayId display) {
    std::lock_guard guard(mutex_);
    if (Display* entry = find(display)) entry->online = false;
}

void SimDisplayServices::setOrigin(DisplayId display, Point origin) {
    std::lock_guard guard(mutex_);
    if (Display* entry = find(display)) entry->origin = origin;
}

Point SimDisplayServices::origin(DisplayId display) {
    std::lock_guard guard(mutex_);
    const Display* entry = find(display);
    return entry ? entry->origin : Point{};
}

// The index counts listed modes first, then unlisted ones. Nothing or an index out of range clears
// the choice, which leaves a monitor without a mode but sends a virtual display back to its first
// one.
void SimDisplayServices::setCurrentModeIndex(DisplayId display, std::optional<std::size_t> index) {
    std::lock_guard guard(mutex_);
    Display* entry = find(display);
    if (!entry) return;
    if (index && *index < entry->allModes.size())
        entry->currentModeId = entry->allModes[*index].id;
    else
        entry->currentModeId.reset();
}

void SimDisplayServices::setModesUnreadable(DisplayId display, bool unreadable) {
    std::lock_guard guard(mutex_);
    if (Display* entry = find(display)) entry->modesUnreadable = unreadable;
}

void SimDisplayServices::setScreen(DisplayId display, SimScreen screen) {
    std::lock_guard guard(mutex_);
    if (Display* entry = find(display)) entry->screen = screen;
}

bool SimDisplayServices::isOnline(DisplayId display) {
    std::lock_guard guard(mutex_);
    return find(display) != nullptr;
}

bool SimDisplayServices::isVirtual(DisplayId display) {
    std::lock_guard guard(mutex_);
    const Display* entry = find(display);
    return entry && entry->isVirtual;
}

void SimDisplayServices::setModeDelay(SimDelay delay) {
    std::lock_guard guard(mutex_);
    modeDelay_ = delay;
}

void SimDisplayServices::setModeDelay(const std::string& name, SimDelay delay) {
    std::lock_guard guard(mutex_);
    modeDelays_[name] = delay;
}

void SimDisplayServices::setCaptureDelay(SimDelay delay) {
    std::lock_guard guard(mutex_);
    captureDelay_ = delay;
}

void SimDisplayServices::setCaptureDelay(const std::string& name, SimDelay delay) {
    std::lock_guard guard(mutex_);
    captureDelays_[name] = delay;
}

// The flag and the rule replace each other, here and in refuseVirtualDisplaysWhere, so the latest
// call decides alone; passing false lifts a rule as well. The two settings refusals work the same
// way.
void SimDisplayServices::refuseVirtualDisplays(bool refuse) {
    std::lock_guard guard(mutex_);
    refuseCreation_ = refuse;
    creationRule_ = nullptr;
}

void SimDisplayServices::refuseVirtualDisplaysWhere(
    std::function<bool(const VirtualDisplayDescriptor&)> rule) {
    std::lock_guard guard(mutex_);
    refuseCreation_ = false;
    creationRule_ = std::move(rule);
}

void SimDisplayServices::refuseSettings(bool refuse) {
    std::lock_guard guard(mutex_);
    refuseSettings_ = refuse;
    settingsRule_ = nullptr;
}

void SimDisplayServices::refuseSettingsWhere(
    std::function<bool(DisplayId, const VirtualDisplaySettings&)> rule) {
    std::lock_guard guard(mutex_);
    refuseSettings_ = false;
    settingsRule_ = std::move(rule);
}

// Returns a copy made under the lock, so the caller's list does not follow later changes.
std::vector<SimVirtualDisplayRecord> SimDisplayServices::virtualDisplays() {
    std::lock_guard guard(mutex_);
    return virtualRecords_;
}

std::vector<DisplayId> SimDisplayServices::liveVirtualDisplays() {
    std::lock_guard guard(mutex_);
    std::vector<DisplayId> ids;
    for (const auto& entry : displays_)
        if (entry->online && entry->isVirtual) ids.push_back(entry->id);
    return ids;
}

std::optional<SimVirtualDisplayRecord> SimDisplayServices::virtualDisplay(DisplayId display) {
    std::lock_guard guard(mutex_);
    // Refused attempts all share id 0, so asking for 0 finds nothing rather than the first of
    // them.
    for (const auto& record : virtualRecords_)
        if (record.id == display && display != 0) return record;
    return std::nullopt;
}

// The entry remains until its handle is destroyed, and the record's alive flag stays set until
// then too. A second call finds no online display, so the handler is queued at most once.
void SimDisplayServices::terminateVirtualDisplay(DisplayId display) {
    std::function<void()> handler;
    {
        std::lock_guard guard(mutex_);
        Display* entry = find(display);
        if (!entry || !entry->isVirtual) return;
        entry->online = false;
        handler = entry->terminationHandler;
    }
    // Posted after the lock is released and run by the loop, so the handler may destroy the
    // handle, which takes the mutex in destroyVirtual.
    if (handler) loop_.post(std::move(handler));
}

int SimDisplayServices::modePolls(DisplayId display) {
    std::lock_guard guard(mutex_);
    const Display* entry = find(display);
    return entry ? entry->modePolls : 0;
}

void SimDisplayServices::setArrangementUnavailable(bool unavailable) {
    std::lock_guard guard(mutex_);
    arrangementUnavailable_ = unavailable;
}

// While a reason is set, arrange skips its own checks, so this text is what gets recorded even if
// a placement also names an unknown display.
void SimDisplayServices::refuseArrangements(std::optional<std::string> why) {
    std::lock_guard guard(mutex_);
    arrangementRefusal_ = std::move(why);
}

// Read when an arrangement succeeds; displays already placed and kinds already recorded stay as
// they are.
void SimDisplayServices::setSplitKind(SplitKind kind) {
    std::lock_guard guard(mutex_);
    splitKind_ = kind;
}

std::vector<SimArrangementRecord> SimDisplayServices::arrangements() {
    std::lock_guard guard(mutex_);
    return arrangements_;
}

std::vector<CapturableDisplay> SimDisplayServices::captureContentQuery() {
    std::lock_guard guard(mutex_);
    std::vector<CapturableDisplay> result;
    const double now = loop_.now();
    for (auto& entry : displays_) {
        if (!entry->online) continue;
        if (entry->isVirtual) {
            // Counts towards the delay even when the display is then left out: with fromPoll 3 it
            // is missing from two queries and listed by the third, if afterSeconds have also
            // passed since its creation. Monitors are listed without delay.
            ++entry->contentQueries;
            const SimDelay delay = captureDelayLocked(*entry);
            if (entry->contentQueries < delay.fromPoll || now - entry->createdAt < delay.afterSeconds)
                continue;
        }
        result.push_back({entry->id, boundsLocked(*entry)});
    }
    return result;
}

std::optional<DisplayServices::SplitRefusal> SimDisplayServices::splitRefusal() {
    std::lock_guard guard(mutex_);
    return refusal_;
}

// Changes only what splitRefusal reports; arrange and createVirtualDisplay do not consult it and
// have refusals of their own.
void SimDisplayServices::setSplitRefusal(std::optional<SplitRefusal> refusal) {
    std::lock_guard guard(mutex_);
    refusal_ = std::move(refusal);
}

}  // namespace vistrel
